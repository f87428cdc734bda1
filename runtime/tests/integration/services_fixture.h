// Helpers of the platform-service tests: the probe_services image and its
// command numbers, a recording service that stands in for a class to show
// what the runtime sends, and host-side calls straight into a service.
#pragma once

#include <algorithm>
#include <cstring>
#include <optional>
#include <memory>
#include <string>
#include <vector>

#include "kernel_fixture.h"
#include "services/platform_services.h"

namespace vesk::test {

using Bytes = std::vector<uint8_t>;

// Commands of probe/probe_services.cpp.
enum ServicesProbe : uint32_t {
    kLookup = 1, kEnvPrint = 2, kRandom = 3, kDevice32 = 4, kDevice64 = 5, kDeviceBuffer = 6, kNonsecure = 7,
    kRangeSet = 8, kRangeQuery = 9, kRangeApply = 10, kRegister = 11, kDeregister = 12, kPrepareSecure = 13,
    kPrepareNs = 14, kEncapsulate = 15, kDecapsulate = 16, kRequest = 17,
    kCipherInit = 20, kCipherFree = 21, kCipherSetParam = 22, kCipherGetParam = 23, kCipherEnc = 24, kCipherDec = 25,
    kCipherLinked = 26, kCipherReset = 27,
    kHashInit = 30, kHashUpdate = 31, kHashFinal = 32, kHashFree = 33, kHashSetParam = 34, kHashOneShot = 35,
    kHashReset = 36,
    kHmacOpen = 40, kHmacInit = 41, kHmacFree = 42, kHmacSetParam = 43, kHmacUpdate = 44, kHmacFinal = 45,
    kHmacOneShot = 46,
    kBioSet = 50, kBioGet = 51, kBioWait = 52, kBioCategory = 53, kBulletinPost = 54, kBulletinRead = 55,
    kHeapBytes = 60,
};
constexpr uint32_t kNullSlot = 0xff;

inline Bytes u64le(uint64_t v) {
    Bytes b(8);
    std::memcpy(b.data(), &v, 8);
    return b;
}

inline Bytes text(const std::string &s) { return Bytes(s.begin(), s.end()); }

// The {u32 length, bytes} a probe command returns at the start of its data.
inline Bytes sized(const Bytes &data, size_t off = 0) {
    uint32_t n = get32(data, off);
    if (off + 4 + n > data.size()) n = static_cast<uint32_t>(data.size() - off - 4);
    return Bytes(data.begin() + static_cast<std::ptrdiff_t>(off + 4),
                 data.begin() + static_cast<std::ptrdiff_t>(off + 4 + n));
}

// Stands in for one service class: records each invocation and answers a
// scripted result, copying `reply` into the first output buffer.
class Recorder : public kernel::KObject {
public:
    struct Seen {
        uint32_t op;
        uint32_t counts;
        std::vector<Bytes> in;         // input buffers
        std::vector<size_t> out_sizes; // output buffer sizes as offered
        size_t objects_in = 0;         // non-empty input objects
    };

    explicit Recorder(uint32_t cls) : cls_(cls) {}
    int32_t invoke(kernel::KCall &call) override {
        Seen s{call.op & 0xffff, call.counts, {}, {}, 0};
        for (unsigned i = 0; i < VESK_COUNTS_BI(call.counts); ++i) s.in.push_back(kernel::arg_bytes(call.in_buf(i)));
        for (unsigned i = 0; i < VESK_COUNTS_BO(call.counts); ++i) s.out_sizes.push_back(call.out_buf(i).size);
        for (unsigned i = 0; i < VESK_COUNTS_OI(call.counts); ++i) s.objects_in += call.in_obj(i).obj != nullptr;
        seen.push_back(s);
        if (VESK_COUNTS_BO(call.counts) != 0) {
            kernel::KArg &o = call.out_buf(0);
            const size_t n = std::min(o.size, reply.size());
            if (n) std::memcpy(o.ptr, reply.data(), n);
            if (reply_size) o.size = *reply_size;
        }
        return result;
    }
    std::string kind() const override { return "recorder"; }
    uint32_t service_class() const override { return cls_; }

    std::vector<Seen> seen;
    int32_t result = 0;
    Bytes reply;                       // copied into the first output buffer
    std::optional<size_t> reply_size;  // set: the size reported back

private:
    uint32_t cls_;
};

class ServicesTest : public KernelTest {
protected:
    kernel::App &load_services() { return k->load(PROBE_SERVICES_IMAGE); }
    services::PlatformState &platform() { return services::platform_state(*k); }

    std::shared_ptr<Recorder> record(uint32_t cls) {
        auto r = std::make_shared<Recorder>(cls);
        k->register_service(cls, [r](kernel::App &) { return r; });
        return r;
    }

    // Lines the application logged, without their "<level>name: " prefix.
    std::vector<std::string> messages(const std::string &app = "probe_services") const {
        std::vector<std::string> out;
        for (const std::string &t : log_texts(app)) {
            const size_t at = t.find(": ");
            out.push_back(at == std::string::npos ? t : t.substr(at + 2));
        }
        return out;
    }
    bool logged(const std::string &message) const {
        for (const std::string &m : messages())
            if (m == message) return true;
        return false;
    }

    std::vector<size_t> reported;  // output sizes the last call_service reported

    // A host-side invocation of a service object: input buffers, then the
    // sizes of the output buffers; outputs come back cut to their sizes.
    int32_t call_service(const kernel::KObjectPtr &obj, uint32_t op, const std::vector<Bytes> &ins,
                         std::vector<Bytes> &outs) {
        std::vector<Bytes> in_copies = ins;
        kernel::KCall c = kernel::make_call(
            op, VESK_COUNTS(static_cast<uint32_t>(ins.size()), static_cast<uint32_t>(outs.size()), 0, 0));
        for (size_t i = 0; i < in_copies.size(); ++i) {
            c.in_buf(static_cast<unsigned>(i)).ptr = in_copies[i].empty() ? nullptr : in_copies[i].data();
            c.in_buf(static_cast<unsigned>(i)).size = in_copies[i].size();
        }
        for (size_t i = 0; i < outs.size(); ++i) {
            c.out_buf(static_cast<unsigned>(i)).ptr = outs[i].empty() ? nullptr : outs[i].data();
            c.out_buf(static_cast<unsigned>(i)).size = outs[i].size();
        }
        const int32_t r = obj->invoke(c);
        reported.clear();
        for (size_t i = 0; i < outs.size(); ++i) {
            reported.push_back(c.out_buf(static_cast<unsigned>(i)).size);
            outs[i].resize(std::min(outs[i].size(), reported.back()));
        }
        return r;
    }
};

}  // namespace vesk::test
