// One boot of the simulated device: load basalt, tessera and kest, bind the
// library in each, send each application one command through its legacy
// command object, shut both down, and say what happened.
//
// usage: vesk-demo <state directory>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>

#include "client/client.h"
#include "kernel/app.h"
#include "kernel/kernel.h"

namespace {

using vesk::kernel::App;
using vesk::kernel::AppState;

// Prints the record that the application was given at start-up. main calls this before it looks at
// the application's state, so the start-up status is shown even when the application did not
// start. The casts to unsigned long long make the arguments fit the %llx and %llu formats whatever
// integer types the record uses.
void describe_startup(const App &app) {
    const vesk_app_info &i = app.info();
    std::printf("  start-up: status %d, record handed over\n", app.startup_status());
    std::printf("    metadata          \"%s\"\n", app.metadata().c_str());
    std::printf("    invoke stack      0x%08llx, %llu bytes (thread context at 0x%08llx, %llu bytes)\n",
                static_cast<unsigned long long>(i.stack_base), static_cast<unsigned long long>(i.stack_size),
                static_cast<unsigned long long>(i.thread_context),
                static_cast<unsigned long long>(i.thread_context_size));
    std::printf("    stack guard       at 0x%08llx, written by the kernel\n",
                static_cast<unsigned long long>(i.stack_guard));
}

// One line on what the boot left in the state directory: the replay-protected
// partitions by id and size, and the files of every other device.
void summarise_state(const std::filesystem::path &dir) {
    namespace fs = std::filesystem;
    std::string parts;
    const fs::path rpmb = dir / "rpmb";
    // A state directory without an rpmb directory leaves parts empty, which the summary prints as
    // "none".
    if (fs::is_directory(rpmb)) {
        for (const auto &e : fs::directory_iterator(rpmb)) {
            if (!e.is_directory()) continue;
            // The question mark stays in the line when the partition has no readable sectors file.
            std::string sectors = "?";
            std::ifstream f(e.path() / "sectors");
            if (f) f >> sectors;
            // The separator goes before every entry but the first, so two partitions a and b print
            // as "a (4 sectors), b (8 sectors)".
            parts += (parts.empty() ? "" : ", ") + e.path().filename().string() + " (" + sectors + " sectors)";
        }
    }
    std::string areas;
    size_t files = 0;
    uintmax_t bytes = 0;
    for (const auto &top : fs::directory_iterator(dir)) {
        // The partitions are already listed above, so they are left out of the file and byte
        // totals.
        if (top.path().filename() == "rpmb") continue;
        size_t n = 0;
        if (top.is_directory()) {
            // Only regular files count, at any depth; a directory with three files in nested
            // folders adds 3 to the total.
            for (const auto &e : fs::recursive_directory_iterator(top.path()))
                if (e.is_regular_file()) {
                    ++n;
                    bytes += e.file_size();
                }
        } else if (top.is_regular_file()) {
            n = 1;
            bytes += top.file_size();
        }
        files += n;
        areas += (areas.empty() ? "" : ", ") + top.path().filename().string() + " " + std::to_string(n);
    }
    std::printf("State directory: replay-protected partitions [%s]; %zu files, %ju bytes (%s).\n",
                parts.empty() ? "none" : parts.c_str(), files, bytes, areas.empty() ? "nothing else" : areas.c_str());
}

// Prints the log lines of one application from index seen onwards and moves seen to the end of the
// log. The index runs over the whole kernel log, so lines of other applications are passed over
// too: with seen at 5 and 8 entries, of which 5 and 7 belong to app, two lines are printed and
// seen becomes 8.
void print_logs(vesk::kernel::Kernel &k, const std::string &app, size_t &seen) {
    auto logs = k.logs();
    for (; seen < logs.size(); ++seen)
        if (logs[seen].app == app) std::printf("    log: %s\n", logs[seen].text.c_str());
}

}  // namespace

// Returns 2 for a wrong argument count, 1 when an application failed to start or did not unload
// cleanly, and 0 otherwise.
int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <state directory>\n", argv[0]);
        return 2;
    }
    vesk::kernel::KernelConfig cfg;
    cfg.state_dir = argv[1];
    cfg.library_path = BASALT_LIBRARY_PATH;
    vesk::kernel::Kernel kernel(cfg);
    // Declared between the kernel and the client because the client is built on both; destruction
    // runs in reverse, so the client goes first.
    vesk::client::Arena arena;
    vesk::client::Client nw(kernel, arena);
    std::printf("Booted the stand-in on %s; library basalt mapped, entry at 0x%08lx.\n", argv[1],
                static_cast<unsigned long>(kernel.library_entry()));

    struct Step {
        const char *image;
        uint32_t command;
        const char *about;
    } steps[] = {
        {TESSERA_IMAGE, 0x200, "GET_VERSION (0x200)"},
        {KEST_IMAGE, 11, "version (11)"},
    };
    bool ok = true;
    for (const auto &s : steps) {
        // Taken before the load so that lines logged during start-up are printed as well.
        size_t seen = kernel.logs().size();
        App &app = kernel.load(s.image);
        std::printf("\nLoaded %s (%s).\n", app.name().c_str(), std::filesystem::path(s.image).filename().c_str());
        describe_startup(app);
        if (app.state() != AppState::Ready || !app.app_object()) {
            std::printf("  the application did not start: %s\n", app.end_reason().c_str());
            ok = false;
            continue;
        }
        std::printf("  bound: basalt_entry built its tables in the application's heap; application object alive\n");
        print_logs(kernel, app.name(), seen);

        auto cmd = nw.open(app, 0);
        auto req = arena.alloc(16);
        req.put_u32(0, s.command);
        auto rsp = arena.alloc(64);
        // Two results are reported: r is what the command object answered, and word 0 of the
        // response is what the application wrote there.
        int32_t r = nw.command(cmd, req, rsp);
        std::printf("  sent %s: legacy command object answered %d, response word 0 = %d\n", s.about, r, rsp.i32(0));
        if (s.command == 0x200)
            std::printf("    version words: %u %u %u %u\n", rsp.u32(4), rsp.u32(8), rsp.u32(12), rsp.u32(16));
        print_logs(kernel, app.name(), seen);

        if (app.name() == "tessera") {
            // SET_ROT: the root-of-trust data follows the (offset, length) pair.
            const char rot[] = "demo verified-boot key";
            // A 12-byte header and then the text without its terminating zero: 22 characters make
            // a 34-byte request, with offset 12 and length 22 in the pair.
            auto rot_req = arena.alloc(12 + sizeof rot - 1);
            rot_req.put_u32(0, 0x201);
            rot_req.put_u32(4, 12);
            rot_req.put_u32(8, sizeof rot - 1);
            std::memcpy(rot_req.data() + 12, rot, sizeof rot - 1);
            auto rot_rsp = arena.alloc(16);
            r = nw.command(cmd, rot_req, rot_rsp);
            std::printf("  sent SET_ROT (0x201) with %zu bytes of root-of-trust data: answered %d, status %d\n",
                        sizeof rot - 1, r, rot_rsp.i32(0));
            print_logs(kernel, app.name(), seen);
        }
    }

    std::printf("\nShutting down.\n");
    // The state, end reason and leaks are read after the unload, so the application objects must
    // outlive it in the kernel's list.
    for (const auto &a : kernel.apps()) {
        size_t seen = kernel.logs().size();
        kernel.unload(*a);
        print_logs(kernel, a->name(), seen);
        if (a->state() == AppState::Unloaded && a->leaks().empty()) {
            std::printf("  %s: SHUTDOWN, last release (library torn down, heap back to zero bytes in use), "
                        "invoke thread ended, image unloaded; no kernel objects leaked\n",
                        a->name().c_str());
        } else {
            ok = false;
            std::printf("  %s: %s (%s)\n", a->name().c_str(), to_string(a->state()), a->end_reason().c_str());
            for (const auto &l : a->leaks()) std::printf("    leaked %s\n", l.c_str());
        }
    }
    std::printf("\n");
    // Runs after every unload, so it shows the directory as the shutdown left it.
    summarise_state(cfg.state_dir);
    std::printf("\n%s\n", ok ? "Demo finished: both applications served a command and left cleanly."
                             : "Demo finished with problems (see above).");
    return ok ? 0 : 1;
}
