// Fault injection for every service, listener and device of the stand-in.
//
// A fault point is a name ("listener:0x7000", "service:17", "rpmb:write",
// ...) that the code serving it consults once per call: fail the Nth call
// with a given result, cut the Nth reply short, or cut the power after N
// more writes (every write after that is lost, as if the device lost power
// between two writes).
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
    // The nth call from now to `point` delivers only `bytes` bytes of its reply.
    void short_nth(const std::string &point, unsigned nth, size_t bytes);
    // After `writes` more writes through `point`, every further write is lost.
    void power_cut_after(const std::string &point, unsigned writes);
    void clear();

    // Consulted by the code serving a point, once per call.
    struct Decision {
        std::optional<int32_t> fail;
        std::optional<size_t> short_reply;
    };
    Decision on_call(const std::string &point);
    // Consulted once per write; false: the write never reaches the medium.
    bool write_survives(const std::string &point);
    unsigned calls(const std::string &point) const;

private:
    struct Plan {
        unsigned calls = 0;
        std::map<unsigned, int32_t> fail_at;    // absolute call number -> result
        std::map<unsigned, size_t> short_at;    // absolute call number -> bytes
        std::optional<unsigned> writes_left;
    };
    std::map<std::string, Plan> plans_;
};

}  // namespace vesk::kernel
