// The state directory and its replay-protected storage as a person meets
// them: damage is named instead of silently made anew, failing storage is
// not reported as a wrong password or a missing record, and deletion says
// what it did.
#include "vesk_cli_fixture.h"

namespace {

using namespace vesk_cli_test;

// A whole environment entry, variable name included, because `with_faults` hands it to the run
// unchanged.
const std::string kFailingWrites = "VESK_FAULTS=fail rpmb:write 1+ -1";

class VeskState : public VeskCli {
protected:
    // The plan sits in the environment of this one run, so the next plain `vesk` or `ok` call
    // meets working storage again.
    Result with_faults(const std::vector<std::string> &args, const std::string &plan = kFailingWrites) {
        How how;
        how.env = {plan};
        return run(args, how);
    }
    // Judges a blob by using it, since the blob file stays on disk when its key is deleted. Each
    // call writes to the same `probe` file.
    bool works(const std::string &blob) {
        return vesk({"km", "encrypt", "-k", blob, "-o", file("probe").string()}, "x").status == 0;
    }
};

// An empty path has to be refused as a usage error, with no blob written.
TEST_F(VeskState, AnEmptyStateDirectoryIsAUsageError) {
    Result r = vesk({"--state", "", "km", "generate", "-a", "aes", "-o", file("k")}, "", false);
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("--state"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(file("k")));
}

// Losing what every blob depends on is refused by name; nothing is made
// anew. Deleting the directory starts over.
TEST_F(VeskState, AStateDirectoryThatLostAPieceIsRefusedByName) {
    for (const char *piece : {"client/root-of-trust", "device/secret", "rpmb"}) {
        SCOPED_TRACE(piece);
        // A directory per piece, named by its first three letters: "client/root-of-trust" gives
        // `state-cli`, "device/secret" gives `state-dev`. Cutting there also keeps the slash out
        // of the name.
        state = dir / ("state-" + std::string(piece).substr(0, 3));
        ok({"km", "generate", "-a", "aes", "-o", file("key.blob")});
        const std::string manifest = slurp(state / "client" / "manifest");
        // Checked before the removal, so a piece the manifest fails to list shows up here and not
        // as a puzzling failure further down.
        EXPECT_NE(manifest.find(piece), std::string::npos) << manifest;
        // `remove_all` because a piece may be a directory, as `rpmb` is, or a single file.
        fs::remove_all(state / piece);
        Result r = vesk({"km", "encrypt", "-k", file("key.blob"), "-o", file("c")}, "x");
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find("state directory " + state.string() + " is damaged: " + piece + " is missing"),
                  std::string::npos)
            << r.err;
        EXPECT_FALSE(fs::exists(state / piece)) << "made anew";
        // Only with the whole directory gone may the next command build a new one; with one piece
        // gone it had to refuse.
        fs::remove_all(state);
        ok({"km", "generate", "-a", "aes", "-o", file("key.blob")});
    }
}

// The medium's damage is a device failure named by its file, never zeros
// or an unrelated Keymaster error.
TEST_F(VeskState, DamagedReplayProtectedStorageIsNamed) {
    const std::string km = "rpmb/4b4d5442/", gk = "rpmb/474b3232/";
    // The sector count is wrong in both directions, 41 and 24 against 40, so a check for only "too
    // large" or only "too small" would fail one of the cases.
    const struct {
        const char *name;
        std::string file, content;  // an empty content removes the file
        std::vector<std::string> command;
        std::string says;
    } cases[] = {
        {"a short sector", km + "00000010", std::string(100, 'x'), {"km", "encrypt"},
         km + "00000010 is 100 bytes, not 512"},
        {"a deleted sector", km + "00000010", "", {"km", "encrypt"}, km + "00000010 is missing"},
        {"a sector count too large", km + "sectors", "41", {"km", "encrypt"},
         km + "sectors says 41 sectors, the partition has 40"},
        {"a sector count too small", km + "sectors", "24", {"km", "encrypt"},
         km + "sectors says 24 sectors, the partition has 40"},
        {"a deleted Gatekeeper sector", gk + "00000001", "", {"gk", "verify"}, gk + "00000001 is missing"},
    };
    // A fresh state directory for each case keeps one case's damage from being reported in the
    // next.
    int n = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        state = dir / ("state" + std::to_string(n++));
        // Both a key and a password are set up while storage is whole, so the later command has a
        // valid blob or handle and can only fail on the damage.
        ok({"km", "generate", "-a", "aes", "-o", file("key.blob")});
        ok({"gk", "enroll", "-u", "1", "--password", "pw", "-o", file("h")});
        if (c.content.empty())
            fs::remove(state / c.file);
        else
            spit(state / c.file, c.content);
        std::vector<std::string> args = c.command;
        if (args[0] == "km")
            args.insert(args.end(), {"-k", file("key.blob"), "-o", file("c")});
        else
            args.insert(args.end(), {"-u", "1", "--handle", file("h"), "--password", "pw"});
        // The arguments are right, the password included, so any message other than the damaged
        // file's name would be misleading.
        Result r = vesk(args, "x");
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find("replay-protected storage damaged: " + c.says), std::string::npos) << r.err;
    }
}

// Storage that fails under Gatekeeper is not a wrong password, nor a user
// without a record; once it works again, so does the password.
TEST_F(VeskState, FailingStorageIsNotAWrongPasswordOrAMissingRecord) {
    ok({"gk", "enroll", "-u", "4", "--password", "right", "-o", file("h")});
    // Verifying the right password is listed too: it must also fail when writes fail, and must not
    // blame the password.
    const std::vector<std::vector<std::string>> commands = {
        {"gk", "verify", "-u", "4", "--handle", file("h"), "--password", "right"},
        {"gk", "delete", "-u", "4"},
        {"gk", "delete", "--all", "--yes"},
    };
    for (const auto &c : commands) {
        SCOPED_TRACE(joined(c));
        Result r = with_faults(c);
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find("replay-protected storage failed"), std::string::npos) << r.err;
        // Status 1 is also what other refusals return, so the messages that would mislead the user
        // are ruled out by their text.
        EXPECT_EQ(r.err.find("wrong password"), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("no Gatekeeper record"), std::string::npos) << r.err;
    }
    // Has to come after the failed deletions: it shows that neither of them removed the record of
    // user 4.
    ok({"gk", "verify", "-u", "4", "--handle", file("h"), "--password", "right"});
}

// "deleted" only when the key id left the rollback table.
TEST_F(VeskState, DeletionSaysWhatItDid) {
    // Two kinds of key: the generated one takes a rollback entry, the imported one does not. The
    // rest of the test rests on that difference.
    ok({"km", "generate", "-a", "aes", "-o", file("key.blob")});
    ok({"km", "import", "-a", "aes", "--key-hex", std::string(32, 'a'), "-o", file("imported.blob")});
    spit(file("empty.blob"), "");

    // The failing deletion runs before the real one, while there is still a key that can be shown
    // to survive.
    Result r = with_faults({"km", "delete", "-k", file("key.blob")});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("replay-protected storage failed"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("deleted key"), std::string::npos) << r.err;
    EXPECT_TRUE(works(file("key.blob"))) << "the key survived the failed deletion";

    r = ok({"km", "delete", "-k", file("key.blob")});
    EXPECT_NE(r.err.find("deleted key"), std::string::npos) << r.err;
    r = vesk({"km", "encrypt", "-k", file("key.blob"), "-o", file("c")}, "x");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("KM_ERROR_INVALID_KEY_BLOB (-33)"), std::string::npos) << r.err;
    // Zero although the imported key still works, because importing it added no entry.
    EXPECT_EQ(rollback_ids(state), 0u);

    // The first case needs the successful deletion above: the blob file is still there, but its
    // key id has left the table.
    const struct {
        const char *name;
        std::string blob, says;
    } refusals[] = {
        {"twice", file("key.blob"), "it was deleted before"},
        {"not rollback resistant", file("imported.blob"),
         "this key is not rollback resistant: its blob stays usable; destroy the file"},
        {"an empty file", file("empty.blob"), "is not a key blob"},
    };
    for (const auto &c : refusals) {
        SCOPED_TRACE(c.name);
        r = vesk({"km", "delete", "-k", c.blob});
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("deleted key"), std::string::npos) << r.err;
    }
    // The refused deletion must leave this key usable, as its message says.
    EXPECT_TRUE(works(file("imported.blob")));

    // delete-all says what it covers.
    EXPECT_NE(vesk({"km", "delete-all", "--help"}, "", false).out.find("rollback-resistant"), std::string::npos);
    // The first generated key is already gone, so `delete-all` needs a new one to act on.
    ok({"km", "generate", "-a", "aes", "-o", file("key2.blob")});
    r = ok({"km", "delete-all", "--yes"});
    EXPECT_NE(r.err.find("every rollback-resistant key"), std::string::npos) << r.err;
    EXPECT_FALSE(works(file("key2.blob")));
    // Without a rollback entry there is nothing for `delete-all` to take away, so this blob
    // outlives it.
    EXPECT_TRUE(works(file("imported.blob")));
}

}  // namespace
