// vesk: the command-line client of the simulated device. Every run boots
// the stand-in on a state directory, loads tessera, runs the boot chain and
// sends the commands one subcommand needs; keys live in blob files the user
// keeps, device state (the device key, the replay-protected partitions, the
// root of trust) in the state directory.
#include <CLI/CLI.hpp>

#include <csignal>
#include <cstdio>
#include <exception>

#include "attest_commands.h"
#include "demo.h"
#include "gk_commands.h"
#include "io.h"
#include "kest_commands.h"
#include "km_commands.h"
#include "soter_commands.h"

int main(int argc, char **argv) {
    using namespace vesk::cli;
    // A reader that goes away is a write error to report (and to recover
    // from), not a signal that ends vesk in the middle of a command.
    std::signal(SIGPIPE, SIG_IGN);
    GlobalOptions global;
    CLI::App app{"vesk: keys in tessera and kest, the simulated device's key-management and provisioning applications", "vesk"};
    app.add_option("--state", global.state_dir,
                   "Device state directory (default: $VESK_STATE, else $XDG_DATA_HOME/vesk or ~/.local/share/vesk)")
        ->type_name("DIR")
        ->check(CLI::Validator(
            [](std::string &dir) { return dir.empty() ? std::string("the state directory cannot be empty") : ""; },
            "", "non-empty"));
    app.add_flag("-v,--verbose", global.verbose, "Show tessera's log lines on standard error");

    CLI::App *km = app.add_subcommand("km", "Keymaster key commands");
    // Not require_subcommand: with it a misspelt subcommand is reported as a
    // missing one instead of by name.
    km->callback([km] {
        if (km->get_subcommands().empty()) throw Failure("km: name a subcommand (vesk km --help lists them)", 2);
    });
    add_km_commands(*km, global);

    CLI::App *gk = app.add_subcommand("gk", "Gatekeeper: users' passwords and the auth tokens that unlock their keys");
    gk->callback([gk] {
        if (gk->get_subcommands().empty()) throw Failure("gk: name a subcommand (vesk gk --help lists them)", 2);
    });
    add_gk_commands(*gk, global);

    CLI::App *kest = app.add_subcommand("kest", "kest, the provisioning application: fuses, lock state, key store");
    kest->callback([kest] {
        if (kest->get_subcommands().empty()) throw Failure("kest: name a subcommand (vesk kest --help lists them)", 2);
    });
    add_kest_commands(*kest, global);

    CLI::App *prov = app.add_subcommand("prov", "Attestation provisioning: tessera's attestation keys and device identifiers");
    prov->callback([prov] {
        if (prov->get_subcommands().empty()) throw Failure("prov: name a subcommand (vesk prov --help lists them)", 2);
    });
    add_prov_commands(*prov, global);
    CLI::App *soter = app.add_subcommand("soter", "SOTER: the device's attestation key and device id");
    soter->callback([soter] {
        if (soter->get_subcommands().empty()) throw Failure("soter: name a subcommand (vesk soter --help lists them)", 2);
    });
    add_soter_commands(*soter, global);

    DemoOptions demo;
    int demo_status = 0;
    CLI::App *d = app.add_subcommand(
        "demo", "Show a key's life, a Gatekeeper user's password, throttle and token, RSA and ECDSA signatures "
                "OpenSSL checks, those keys attested under a throwaway test PKI, SOTER's attestation key and signed "
                "statements, and kest's keys, lock state and fuses on a throwaway state directory of its own "
                "(--state is not used)");
    d->add_flag("--keep", demo.keep, "Keep the state directory and say where it is");
    d->callback([&] {
        demo.verbose = global.verbose;
        demo_status = run_demo(demo);
    });

    app.footer(
        "Examples:\n"
        "  vesk km generate -a aes --size 256 --mode gcm -o key.blob\n"
        "  vesk km encrypt -k key.blob -i note.txt -o note.enc --nonce-out note.nonce\n"
        "  vesk km decrypt -k key.blob -i note.enc --nonce-file note.nonce\n"
        "  vesk km generate -a hmac --digest sha256 -o mac.blob\n"
        "  vesk km sign -k mac.blob -i note.txt -o note.mac && vesk km verify -k mac.blob -i note.txt -s note.mac\n"
        "  vesk km generate -a rsa --size 2048 -o rsa.blob && vesk km export -k rsa.blob -o rsa.pem\n"
        "  vesk km sign -k rsa.blob --padding pss -i note.txt -o note.sig\n"
        "  openssl dgst -sha256 -verify rsa.pem -sigopt rsa_padding_mode:pss -signature note.sig note.txt\n"
        "  vesk km generate -a ec --curve p256 -o ec.blob   (signatures as DER; --raw for r || s)\n"
        "  vesk km import --key-file key.pem -o imported.blob   (an RSA or EC private key, PEM or DER)\n"
        "  vesk gk enroll -u 0 -o user0.handle   (asks for the new password)\n"
        "  vesk km generate -a aes --handle user0.handle --auth-timeout 60 -o user.blob\n"
        "  vesk km encrypt -k user.blob --handle user0.handle -i note.txt -o note.enc --nonce-out note.nonce\n"
        "  vesk kest key import --id 1 --exportable -i key.bin && vesk kest hmac --id 1 -i note.txt --hex\n"
        "  vesk kest key create --id 2 --size 32 --protected && vesk kest hmac --id 2 --lock -i note.txt --hex\n"
        "  vesk kest fuse read && vesk kest fuse blow\n"
        "  vesk prov attest-key --rsa-key rsa.pem --rsa-chain rsa-chain.pem --ec-key ec.pem --ec-chain ec-chain.pem\n"
        "  vesk km attest -k ec.blob --challenge 00112233 --app-id com.example -o chain.pem\n"
        "  vesk soter generate-attk && vesk soter export-attk -o attk.pem\n"
        "  vesk km generate -a rsa --soter --soter-fingerprint -o soter.blob\n"
        "  vesk km export -k soter.blob --soter -o key.json --signature-out key.sig   (signed by the ATTK)\n"
        "  vesk km sign -k soter.blob --fingerprint -i note.txt -o note.json --signature-out note.sig\n"
        "Failures exit 1 and name the Keymaster error, e.g. KM_ERROR_INVALID_KEY_BLOB (-33), or kest's status;\n"
        "bad usage exits 2.");

    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp &e) {
        return app.exit(e);
    } catch (const CLI::CallForAllHelp &e) {
        return app.exit(e);
    } catch (const CLI::ParseError &e) {
        std::fprintf(stderr, "vesk: %s\nRun with --help for more information.\n", printable(e.what()).c_str());
        return 2;
    } catch (const Failure &f) {
        std::fprintf(stderr, "vesk: %s\n", printable(f.what()).c_str());
        return f.code;
    } catch (const std::exception &e) {
        std::fprintf(stderr, "vesk: %s\n", printable(e.what()).c_str());
        return 1;
    }
    if (app.get_subcommands().empty()) {
        std::fprintf(stderr, "vesk: name a subcommand: km, gk, kest, prov, soter or demo (vesk --help says more)\n");
        return 2;
    }
    return demo_status;
}
