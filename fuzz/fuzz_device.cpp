#include "fuzz_device.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "client/wire.h"

namespace vesk::fuzz {

namespace fs = std::filesystem;

namespace {

// Long enough for the slowest command of a sanitised build (RSA-2048 key
// generation); libFuzzer's own -timeout catches a hang before this does.
constexpr unsigned kInvokeTimeoutMs = 60000;
// A clock that has been running for a while: an uptime of 0 refuses
// Gatekeeper verification and time-bound key use outright.
constexpr uint64_t kBootUptimeMs = 5000;
// Every fuzz boot is the same device: key blobs the seed writer recorded
// authenticate on the devices the targets boot.
constexpr char kDeviceSecret[] = "vesk fuzzing device secret 0001";
static_assert(sizeof kDeviceSecret == 32, "the stand-in's device secret is 32 bytes");

std::vector<fs::path> &roots() {
    static auto *r = new std::vector<fs::path>;
    return *r;
}

void remove_roots() {
    std::error_code ec;
    for (const fs::path &r : roots()) fs::remove_all(r, ec);
}

}  // namespace

uint32_t Reply::u32(size_t off) const { return get32(bytes, off); }

uint64_t Reply::u64(size_t off) const { return u32(off) | (static_cast<uint64_t>(u32(off + 4)) << 32); }

FuzzDevice::FuzzDevice(const std::string &image_path)
    : image_path_(image_path), trace_(std::getenv("VESK_FUZZ_TRACE") != nullptr) {
    std::string tmpl = (fs::temp_directory_path() / "vesk-fuzz-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr) {
        std::perror("mkdtemp");
        std::abort();
    }
    root_ = tmpl;
    if (roots().empty()) std::atexit(remove_roots);
    roots().push_back(root_);
    boot();
}

void FuzzDevice::boot() {
    state_dir_ = root_ / "device";
    const fs::path image = root_ / "image.so";
    fs::copy_file(image_path_, image);
    fs::create_directories(state_dir_ / "device");
    {
        std::FILE *f = std::fopen((state_dir_ / "device" / "secret").c_str(), "wb");
        if (f == nullptr || std::fwrite(kDeviceSecret, 1, 32, f) != 32 || std::fclose(f) != 0) {
            std::perror("device secret");
            std::abort();
        }
    }
    kernel::KernelConfig c;
    c.state_dir = state_dir_;
    c.library_path = BASALT_LIBRARY_PATH;
    c.invoke_timeout_ms = kInvokeTimeoutMs;
    c.keep_history = false;
    kernel_ = std::make_unique<kernel::Kernel>(c);
    kernel_->set_clock(kBootUptimeMs);
    if (!arena_) arena_ = std::make_unique<client::Arena>();
    nw_ = std::make_unique<client::Client>(*kernel_, *arena_);
    app_ = &kernel_->load(image.string());
    if (app_->state() != kernel::AppState::Ready) die("the image did not start");
    cmd_ = nw_->open(*app_, 0);
    if (!cmd_) die("the image refused its command object");
}

Reply FuzzDevice::send(const Bytes &request, size_t response_len, size_t address_at) {
    auto req = arena_->alloc(request.size());
    if (!request.empty()) std::memcpy(req.data(), request.data(), request.size());
    if (address_at != kNoAddress && address_at <= request.size() && request.size() - address_at >= 4)
        req.put_u32(address_at, static_cast<uint32_t>(reinterpret_cast<uintptr_t>(req.data())));
    auto rsp = arena_->alloc(response_len);
    Reply r;
    r.invoke_result = nw_->command(cmd_, req, rsp);
    r.bytes = rsp.bytes();
    if (app_->state() != kernel::AppState::Ready) die("after a command");
    if (trace_)
        std::fprintf(stderr, "==fuzz== command 0x%x (%zu bytes, response %zu): invoke %d, word 0 %d\n",
                     get32(request, 0), request.size(), response_len, r.invoke_result,
                     static_cast<int32_t>(get32(r.bytes, 0)));
    return r;
}

void FuzzDevice::die(const std::string &what) {
    std::fprintf(stderr, "==fuzz== %s: %s is %s: %s\n", what.c_str(), image_path_.c_str(),
                 kernel::to_string(app_->state()), app_->end_reason().c_str());
    std::fflush(stderr);
    std::abort();
}

void put32(Bytes &b, size_t at, uint32_t v) {
    if (b.size() < at + 4) b.resize(at + 4);
    km::wire::put32(b, at, v);
}

void put64(Bytes &b, size_t at, uint64_t v) {
    if (b.size() < at + 8) b.resize(at + 8);
    km::wire::put64(b, at, v);
}

uint32_t get32(const Bytes &b, size_t at) {
    if (at > b.size() || b.size() - at < 4) return 0;
    return km::wire::get32(b.data() + at);
}

uint8_t InputReader::u8() {
    if (left_ == 0) return 0;
    --left_;
    return *p_++;
}

uint16_t InputReader::u16() {
    const uint16_t lo = u8();
    return static_cast<uint16_t>(lo | (u8() << 8));
}

uint32_t InputReader::u32() {
    const uint32_t lo = u16();
    return lo | (static_cast<uint32_t>(u16()) << 16);
}

Bytes InputReader::take(size_t n) {
    if (n > left_) n = left_;
    Bytes out(p_, p_ + n);
    p_ += n;
    left_ -= n;
    return out;
}

}  // namespace vesk::fuzz
