/*
 * Carries an application's request to a normal-world listener and supplies the two listeners
 * present from boot. RequestService checks the call's shape, takes the listener id from the first
 * input buffer and passes the second on as the request through Kernel::request_listener(). The
 * listener writes straight into the caller's output buffer and sets its length.
 */
#include "kernel/services.h"

#include <cstring>
#include <ctime>

#include "kernel/app.h"
#include "kernel/kernel.h"

namespace vesk::kernel {

int32_t RequestService::invoke(KCall &call) {
    Faults::Decision d = k_.faults.on_call("service:48");
    if (d.fail) return *d.fail;
    // Only the low 16 bits of op select the method, and 0 is the one accepted; the call must have
    // two input buffers and one output buffer.
    if ((call.op & 0xffff) != 0 || call.counts != VESK_COUNTS(2, 1, 0, 0)) return VESK_INVOKE_ERROR_INVALID;
    if (call.in_buf(0).size != 4 || call.in_buf(0).ptr == nullptr || call.caller == nullptr)
        return VESK_INVOKE_ERROR_INVALID;
    uint32_t id;
    std::memcpy(&id, call.in_buf(0).ptr, 4);
    KArg &resp = call.out_buf(0);
    // A null response buffer is accepted only with size zero.
    if (resp.ptr == nullptr && resp.size != 0) return VESK_INVOKE_ERROR_INVALID;
    // resp.size is passed by reference, so the length the listener sets reaches the caller.
    return k_.request_listener(*call.caller, id, arg_bytes(call.in_buf(1)), static_cast<uint8_t *>(resp.ptr),
                               resp.size);
}

namespace {

// Time service (listener 11): 0x302 current time in seconds, 0x303 the
// broken-down date and time (nine u32 fields: sec, min, hour, mday, mon,
// year, wday, yday, isdst as struct tm has them).
int32_t time_listener(const std::vector<uint8_t> &req, uint8_t *resp, size_t &len) {
    if (req.size() < 4) return VESK_INVOKE_ERROR_INVALID;
    uint32_t cmd;
    std::memcpy(&cmd, req.data(), 4);
    std::time_t now = std::time(nullptr);
    int32_t status = 0;
    // Bytes 4 to 11 hold the seconds and 12 to 15 the status; bytes 0 to 3 are left unwritten. A
    // shorter buffer falls through to VESK_INVOKE_ERROR.
    if (cmd == 0x302 && len >= 16) {
        uint64_t secs = static_cast<uint64_t>(now);
        std::memcpy(resp + 4, &secs, 8);
        std::memcpy(resp + 12, &status, 4);
        len = 16;
        return 0;
    }
    // Nine fields fill bytes 4 to 39 and the status 40 to 43, hence 44. The time is UTC, and the
    // values stay as struct tm counts them, so January is month 0.
    if (cmd == 0x303 && len >= 44) {
        std::tm tm{};
        gmtime_r(&now, &tm);
        const int fields[9] = {tm.tm_sec, tm.tm_min, tm.tm_hour, tm.tm_mday, tm.tm_mon,
                               tm.tm_year, tm.tm_wday, tm.tm_yday, tm.tm_isdst};
        for (int i = 0; i < 9; ++i) {
            uint32_t v = static_cast<uint32_t>(fields[i]);
            std::memcpy(resp + 4 + 4 * i, &v, 4);
        }
        std::memcpy(resp + 40, &status, 4);
        len = 44;
        return 0;
    }
    return VESK_INVOKE_ERROR;
}

}  // namespace

void register_default_services(Kernel &k) {
    k.register_service(VESK_CLASS_IREQUESTSERVICE, [&k](App &) { return std::make_shared<RequestService>(k); });
    k.register_listener(VESK_LISTENER_TIME, [](App &, const std::vector<uint8_t> &req, uint8_t *resp, size_t &len) {
        return time_listener(req, resp, len);
    });
    // Cooperative yields: the normal world only learns that the secure side
    // is still busy; the kernel records each one.
    k.register_listener(VESK_LISTENER_YIELD, [&k](App &app, const std::vector<uint8_t> &req, uint8_t *, size_t &len) {
        Kernel::Recorded r{app.name(), static_cast<int32_t>(VESK_LISTENER_YIELD), {}, ""};
        // Records the request as 32-bit words. A 9-byte request gives the words at offsets 0 and
        // 4, and then its last byte as a third argument.
        for (size_t i = 0; i + 4 <= req.size(); i += 4) {
            uint32_t v;
            std::memcpy(&v, req.data() + i, 4);
            r.args.push_back(v);
        }
        if (req.size() % 4) r.args.push_back(req.back());
        k.record(std::move(r));
        len = 0;
        return 0;
    });
}

}  // namespace vesk::kernel
