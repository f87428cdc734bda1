// The seed writer: boots the fuzz devices, speaks to tessera and kest
// through the project's own clients, records every request they send, and
// writes the recorded requests as seed inputs of each target:
//
//   fuzz_make_seeds <fuzz source folder> [group ...]   writes corpus/<target>/seed-*
//
// Groups: tessera (tessera_commands and tessera_keyblob), kest, parsers
// (tessera_parsers), library (library_parsers), storage (listener_storage),
// objstore (objstore_formats), attest (tessera_attest and one tessera_commands
// seed);
// all of them when none is named.
//
// The seeds are committed; run this again only when a request layout
// changes. Every fuzz boot is the same device (fuzz_device.cpp), so the key
// blobs recorded here authenticate where the targets replay them.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "seed_writer.h"

namespace vesk::fuzz {

// One command input: the setup byte and the records of `sent` (at most
// kMaxRecords), each with its flags.
Bytes command_input(uint8_t setup, const std::vector<uint32_t> &table, const std::vector<Sent> &sent,
                    const std::vector<uint8_t> &flags) {
    Bytes in = {setup};
    for (size_t i = 0; i < sent.size() && i < kMaxRecords; ++i) {
        const Bytes r = encode_record(table, sent[i].request, sent[i].response_len, i < flags.size() ? flags[i] : 0);
        in.insert(in.end(), r.begin(), r.end());
    }
    return in;
}

Bytes blob_arg(const Bytes &b) {
    Bytes out;
    put32(out, 0, static_cast<uint32_t>(b.size()));
    out.insert(out.end(), b.begin(), b.end());
    return out;
}

Bytes words(std::initializer_list<uint32_t> ws) {
    Bytes out;
    for (uint32_t w : ws) put32(out, out.size(), w);
    return out;
}

Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes &p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

}  // namespace vesk::fuzz

int main(int argc, char **argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <fuzz source folder> [tessera|kest|parsers|library|storage|objstore|attest ...]\n",
                     argv[0]);
        return 2;
    }
    const std::vector<std::string> groups(argv + 2, argv + argc);
    auto wanted = [&](const char *g) {
        return groups.empty() || std::find(groups.begin(), groups.end(), g) != groups.end();
    };
    if (wanted("tessera")) vesk::fuzz::tessera_command_seeds(argv[1]);
    if (wanted("kest")) vesk::fuzz::kest_command_seeds(argv[1]);
    if (wanted("parsers")) vesk::fuzz::tessera_parser_seeds(argv[1]);
    if (wanted("library")) vesk::fuzz::library_seeds(argv[1]);
    if (wanted("storage")) vesk::fuzz::storage_seeds(argv[1]);
    if (wanted("objstore")) vesk::fuzz::objstore_seeds(argv[1]);
    if (wanted("attest")) vesk::fuzz::attest_seeds(argv[1]);
    return 0;
}
