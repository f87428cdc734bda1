#include "gk_commands.h"

#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <thread>

#include "input.h"
#include "io.h"
#include "key_text.h"
#include "output.h"

namespace vesk::cli {

namespace {

// Compared against before the general status text is used, so that a rejected password gets its
// own wording in enroll, verify and gk_status_text.
constexpr int32_t kVerificationFailed = -30;
// GK_DELETE_USER's answer when the user has no record.
constexpr int32_t kNoSuchUser = -1;

std::string user_text(uint32_t user_id) { return "user " + std::to_string(user_id); }

// A failing replay-protected medium turns into "wrong password" or "no
// record" inside tessera; the person is told what really happened.
void fail_on_storage(const Session &s, const std::string &what, const char *command, int32_t status) {
    const std::string storage = s.storage_problem();
    if (!storage.empty())
        throw Failure(what + ": " + storage + " (" + command + " answered " + std::to_string(status) + ")");
}

// CLI11 keeps a reference to user_id and writes it during parsing, so the variable must stay at
// its address until the parser has run.
void add_user_id(CLI::App *c, uint32_t &user_id, bool required) {
    auto *o = c->add_option("-u,--user-id", user_id, "Android user id (0: the primary user)")->type_name("N");
    if (required) o->required();
}

// ---- enroll -------------------------------------------------------------------

void add_enroll(CLI::App &gk, const GlobalOptions &g) {
    struct Enroll {
        uint32_t user_id = 0;
        PasswordSource fresh, current;
        std::string current_handle;
        std::string out = "-";
        bool hex = false;
        CLI::Option *handle_opt = nullptr;
    };
    auto o = std::make_shared<Enroll>();
    CLI::App *c = gk.add_subcommand(
        "enroll", "Enrol a user's password and write the password handle (re-enrolment: give the current handle "
                  "and password; the secure user id stays)");
    add_user_id(c, o->user_id, true);
    o->fresh.add(c, "password", "The new password");
    o->handle_opt = c->add_option("--current-handle", o->current_handle,
                                  "Re-enrolment: the user's current password handle (binary or hex)")
                        ->type_name("FILE");
    o->current.add(c, "current-password", "Re-enrolment: the current password");
    c->add_option("-o,--out", o->out, "Where the 58-byte password handle goes ('-': standard output)")
        ->capture_default_str()
        ->type_name("FILE");
    c->add_flag("--hex", o->hex, "Write hex text instead of binary");
    c->footer("Passwords read from standard input come one a line: the current one first, then the new one.");
    c->callback([o, &g] {
        const bool again = o->handle_opt->count() > 0;
        if (!again && o->current.given())
            throw Failure("--current-password is for re-enrolment: give --current-handle FILE too", 2);
        // The handle's target is checked before anyone is asked for a password.
        Output out(o->out, o->hex, OutputKind::Private);
        km::Bytes handle, current;
        if (again) {
            handle = read_password_handle(o->current_handle, "--current-handle");
            current = o->current.read("Current password of " + user_text(o->user_id) + ": ");
        }
        const km::Bytes fresh = o->fresh.read("New password of " + user_text(o->user_id) + ": ", true);

        Session s(g.session());
        km::Bytes made;
        const int32_t st = s.gk().enroll(o->user_id, again ? &handle : nullptr, again ? &current : nullptr, fresh,
                                         &made);
        if (st != 0) {
            fail_on_storage(s, "gk enroll", "GK_ENROLL", st);
            // A re-enrolment checks the current password first, throttled like a verification.
            if (again && (st > 0 || st == kVerificationFailed))
                throw Failure("gk enroll: current password: " + gk_status_text(st));
            throw Failure("gk enroll: GK_ENROLL answered " + status_text(st));
        }
        try {
            out.write(made);
            out.commit();
        } catch (const Failure &f) {
            // The password is enrolled now (and a former handle retired): keep the new handle.
            std::string problem;
            const auto saved =
                save_recovered(s.state_dir(), "user-" + std::to_string(o->user_id) + ".handle", made, &problem);
            throw Failure(std::string(f.what()) + "; the password is enrolled, so the new handle was " +
                          (saved.empty() ? "not saved either (" + problem + "); here it is as hex: " + to_hex(made)
                                         : "saved as " + saved.string()));
        }
        const auto h = km::decode_password_handle(made);
        std::fprintf(stderr, "%s %s: secure user id %s%s\n", again ? "re-enrolled" : "enrolled",
                     user_text(o->user_id).c_str(), h ? secure_id_text(h->secure_user_id).c_str() : "?",
                     again ? " (kept)" : "");
        if (h && (h->flags & km::kHandleFlagMemoryOnly) != 0)
            std::fputs("note: tessera has no replay-protected storage here; the record lives in memory only\n",
                       stderr);
    });
}

// ---- verify -------------------------------------------------------------------

void add_verify(CLI::App &gk, const GlobalOptions &g) {
    struct Verify {
        uint32_t user_id = 0;
        PasswordSource password;
        std::string handle, challenge = "0", token_out;
        bool hex = false, wait = false;
        CLI::Option *token_opt = nullptr;
    };
    auto o = std::make_shared<Verify>();
    CLI::App *c = gk.add_subcommand(
        "verify", "Check a user's password against the handle; on success tessera issues an auth token");
    add_user_id(c, o->user_id, true);
    c->add_option("--handle", o->handle, "The user's password handle (binary or hex)")
        ->required()
        ->type_name("FILE");
    o->password.add(c, "password", "The password");
    c->add_option("--challenge", o->challenge, "Challenge the token carries (decimal or 0x hex)")
        ->capture_default_str()
        ->type_name("U64");
    o->token_opt = c->add_option("--token-out", o->token_out,
                                 "Write the 69-byte auth token to this file ('-': standard output). tessera "
                                 "draws its token key at every load, so the token is good only within this run")
                       ->type_name("FILE");
    c->add_flag("--hex", o->hex, "Write the token as hex text");
    c->add_flag("--wait", o->wait,
                "When throttled, wait the retry time out (really) and try once more. tessera forgets the time of "
                "the last attempt at every load and every vesk run boots anew, so after five wrong passwords each "
                "run starts inside the window");
    c->callback([o, &g] {
        const uint64_t challenge = parse_u64(o->challenge, "--challenge");
        const km::Bytes handle = read_password_handle(o->handle, "--handle");
        std::unique_ptr<Output> token_out;
        if (o->token_opt->count() > 0) token_out = std::make_unique<Output>(o->token_out, o->hex, OutputKind::Private);
        const km::Bytes password = o->password.read("Password of " + user_text(o->user_id) + ": ");

        Session s(g.session());
        km::Bytes token;
        int32_t st = s.gk().verify(o->user_id, challenge, handle, password, &token);
        if (st > 0 && o->wait) {
            std::fprintf(stderr, "throttled: waiting %d ms before trying again\n", st);
            std::this_thread::sleep_for(std::chrono::milliseconds(st));
            s.kernel().advance_clock(static_cast<uint64_t>(st));
            st = s.gk().verify(o->user_id, challenge, handle, password, &token);
        }
        if (st != 0) fail_on_storage(s, "gk verify", "GK_VERIFY", st);
        if (st > 0 && !o->wait) throw Failure("gk verify: " + gk_status_text(st) + " (--wait waits it out)");
        if (st == kVerificationFailed)
            throw Failure("gk verify: wrong password (or not the current handle of " + user_text(o->user_id) + ")");
        if (st != 0) throw Failure("gk verify: " + gk_status_text(st));
        const auto t = km::decode_auth_token(token);
        // With the token on standard output the words go to standard error.
        FILE *words = o->token_opt->count() > 0 && o->token_out == "-" ? stderr : stdout;
        std::fprintf(words, "password accepted for %s\n", user_text(o->user_id).c_str());
        std::fprintf(words, "secure user id: %s\n", t ? secure_id_text(t->user_id).c_str() : "?");
        if (t)
            std::fprintf(words, "auth token: %zu bytes, challenge %" PRIu64 ", issued at %" PRIu64
                                " ms of uptime (good only within this run)\n",
                         token.size(), t->challenge, t->timestamp);
        if (token_out) {
            token_out->write(token);
            token_out->commit();
        }
    });
}

// ---- delete -------------------------------------------------------------------

void add_delete(CLI::App &gk, const GlobalOptions &g) {
    struct Delete {
        uint32_t user_id = 0;
        bool all = false, yes = false;
        CLI::Option *user_opt = nullptr, *all_opt = nullptr;
    };
    auto o = std::make_shared<Delete>();
    CLI::App *c = gk.add_subcommand(
        "delete", "Delete a user's Gatekeeper record (its handles stop verifying), or every user's with --all --yes");
    o->user_opt = c->add_option("-u,--user-id", o->user_id, "Android user id")->type_name("N");
    o->all_opt = c->add_flag("--all", o->all, "Every user's record (needs --yes)");
    c->add_flag("--yes", o->yes, "Really delete every user's record (with --all)");
    o->user_opt->excludes(o->all_opt);
    o->all_opt->excludes(o->user_opt);
    c->callback([o, &g] {
        if (!o->all && o->user_opt->count() == 0) throw Failure("gk delete: give --user-id N, or --all --yes", 2);
        if (o->all && !o->yes)
            throw Failure("gk delete --all forgets every user's password for good; add --yes to go ahead", 2);
        Session s(g.session());
        if (o->all) {
            const int32_t st = s.gk().delete_all_users();
            if (st != 0) fail_on_storage(s, "gk delete", "GK_DELETE_ALL_USERS", st);
            if (st != 0) throw Failure("gk delete: GK_DELETE_ALL_USERS answered " + status_text(st));
            std::fputs("deleted every user's Gatekeeper record\n", stderr);
            return;
        }
        const int32_t st = s.gk().delete_user(o->user_id);
        if (st != 0) fail_on_storage(s, "gk delete", "GK_DELETE_USER", st);
        if (st == kNoSuchUser) throw Failure("gk delete: " + user_text(o->user_id) + " has no Gatekeeper record");
        if (st != 0) throw Failure("gk delete: GK_DELETE_USER answered " + status_text(st));
        std::fprintf(stderr, "deleted the Gatekeeper record of %s\n", user_text(o->user_id).c_str());
    });
}

}  // namespace

uint64_t parse_u64(const std::string &text, const std::string &option) {
    const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    const std::string digits = hex ? text.substr(2) : text;
    bool ok = !digits.empty();
    for (char ch : digits)
        ok = ok && (hex ? std::isxdigit(static_cast<unsigned char>(ch)) : std::isdigit(static_cast<unsigned char>(ch)));
    if (ok) {
        errno = 0;
        char *end = nullptr;
        const unsigned long long v = std::strtoull(digits.c_str(), &end, hex ? 16 : 10);
        if (errno == 0 && end != nullptr && *end == 0) return v;
    }
    throw Failure(option + ": not a 64-bit number (decimal or 0x hex): " + excerpt(text), 2);
}

std::string secure_id_text(uint64_t id) {
    char b[64];
    std::snprintf(b, sizeof b, "0x%016" PRIx64 " (%" PRIu64 ")", id, id);
    return b;
}

std::string gk_status_text(int32_t status) {
    if (status > 0) return "throttled: retry in " + std::to_string(status) + " ms";
    if (status == kVerificationFailed) return "wrong password";
    return status_text(status);
}

// The length is checked after hex decoding, so a 58-byte handle may also come as 116 hex digits
// with a line end. Nothing but the length is judged here; whether the handle belongs to the user
// is for tessera to decide.
km::Bytes read_password_handle(const std::string &path, const std::string &option) {
    const km::Bytes h = decode_maybe_hex(read_input(path));
    if (h.size() != km::kPasswordHandleSize)
        throw Failure(option + ": " + path + " holds " + std::to_string(h.size()) + " bytes, not a " +
                          std::to_string(km::kPasswordHandleSize) + "-byte password handle",
                      2);
    return h;
}

// Must run before wanted(), which dereferences the option pointers set here. CLI11 holds
// references to the members, so the object must not be copied or moved between this call and the
// end of parsing.
void UserAuth::add(CLI::App *c) {
    user_opt = c->add_option("-u,--user-id", user_id, "Gatekeeper user id the password belongs to (default 0)")
                   ->type_name("N");
    handle_opt = c->add_option("--handle", handle_path,
                               "Authenticate first: GK_VERIFY with this password handle (binary or hex) and the "
                               "password, and hand the auth token to BEGIN")
                     ->type_name("FILE");
    password.add(c, "password", "The user's password (with --handle)");
}

// Returns false only when none of the three options was given. A password or user id without a
// handle throws, so the key operation does not quietly go ahead unauthenticated. Counting the
// option means an explicit "--user-id 0" is noticed too.
bool UserAuth::wanted() const {
    if (handle_opt->count() > 0) return true;
    if (password.given() || user_opt->count() > 0)
        throw Failure("--password and --user-id need the user's password handle: give --handle FILE", 2);
    return false;
}

// Call it only after wanted() has returned true, since handle_path is empty without --handle. It
// fills the two members that token() sends.
void UserAuth::prepare() {
    handle = read_password_handle(handle_path, "--handle");
    secret = password.read("Password of " + user_text(user_id) + ": ");
}

km::Bytes UserAuth::token(Session &s, uint64_t challenge, const std::string &what) const {
    km::Bytes t;
    const int32_t st = s.gk().verify(user_id, challenge, handle, secret, &t);
    if (st != 0) fail_on_storage(s, what, "GK_VERIFY", st);
    if (st != 0) throw Failure(what + ": GK_VERIFY for " + user_text(user_id) + ": " + gk_status_text(st));
    return t;
}

// The callbacks hold g by reference and read it when they run, so it must outlive parsing.
void add_gk_commands(CLI::App &gk, const GlobalOptions &g) {
    add_enroll(gk, g);
    add_verify(gk, g);
    add_delete(gk, g);
}

}  // namespace vesk::cli
