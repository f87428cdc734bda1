// Fault injection for every service, listener and device of the stand-in.
//
// A fault point is a name ("listener:0x7000", "service:17", "rpmb:write",
// ...) that the code serving it consults once per call: fail the Nth call
// (or every call from the Nth on) with a given result, cut the Nth reply
// short, or cut the power after N more writes (every write after that is
// lost, as if the device lost power between two writes).
//
// Power cuts come in two forms. power_cut_after(point, n) counts the writes
// of one point only. power_cut_after_all(n) is one ordered count over every
// medium (object-store files, RPMB sectors, fuses, listener-served sectors):
// the first n writes land, and after the cut nothing lands anywhere. With a
// torn length k, the write that meets the cut lands only its first k bytes
// where the medium can tear (object-store file writes); media that write
// atomically (RPMB sectors, fuses, renames and removes) lose it whole.
//
// A plan can also be given as text, for a stand-in hosted by another
// process (vesk reads it from $VESK_FAULTS): steps separated by ';' or
// line ends, each one of
//
//   fail POINT N RESULT     the Nth call from now fails with RESULT
//   fail POINT N+ RESULT    that call and every later one
//   short POINT N BYTES     the Nth call delivers only BYTES of its reply
//   cut POINT N             after N more writes every write is lost
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace vesk::kernel {

class Faults {
public:
    // The nth call from now (1 = the next one) to `point` fails with `result`.
    void fail_nth(const std::string &point, unsigned nth, int32_t result);
    // The nth call from now and every call after it fail with `result`.
    void fail_from(const std::string &point, unsigned nth, int32_t result);
    // The nth call from now to `point` delivers only `bytes` bytes of its reply.
    void short_nth(const std::string &point, unsigned nth, size_t bytes);
    // After `writes` more writes through `point`, every further write is lost.
    void power_cut_after(const std::string &point, unsigned writes);
    // After `writes` more writes through any medium, every further write is
    // lost; with `torn`, the write that meets the cut lands its first `torn`
    // bytes where the medium can tear.
    void power_cut_after_all(unsigned writes, std::optional<size_t> torn = std::nullopt);
    void clear();
    // Adds the steps of a plan in the text form above; false (and nothing
    // added) when a step cannot be read, *problem naming it.
    bool add_plan(const std::string &text, std::string *problem);

    // Consulted by the code serving a point, once per call.
    struct Decision {
        std::optional<int32_t> fail;
        std::optional<size_t> short_reply;
    };
    Decision on_call(const std::string &point);
    // Consulted once per atomic write; false: the write never reaches the medium.
    bool write_survives(const std::string &point);
    // Consulted once per write of `size` bytes that the medium can tear:
    // how many of its first bytes land (size, fewer, or 0).
    size_t write_lands(const std::string &point, size_t size);
    unsigned calls(const std::string &point) const;

    // Writes counted by power_cut_after_all since it was set, cut ones included.
    unsigned medium_writes() const { return all_writes_; }
    // Whether the power cut of power_cut_after_all has happened.
    bool power_was_cut() const { return cut_seen_; }

private:
    struct Plan {
        unsigned calls = 0;
        std::map<unsigned, int32_t> fail_at;    // absolute call number -> result
        std::map<unsigned, size_t> short_at;    // absolute call number -> bytes
        std::optional<std::pair<unsigned, int32_t>> fail_from;  // absolute call number, result
        std::optional<unsigned> writes_left;
    };
    // One write of `size` bytes; `tearable` media may land a prefix.
    size_t fate(const std::string &point, size_t size, bool tearable);

    std::map<std::string, Plan> plans_;
    std::optional<unsigned> all_left_;
    std::optional<size_t> torn_;
    unsigned all_writes_ = 0;
    bool cut_seen_ = false;
};

}  // namespace vesk::kernel
