#include "kernel_fixture.h"

#include <unistd.h>

#include <cstring>

namespace vesk::test {

std::vector<uint8_t> operator+(std::vector<uint8_t> a, const std::vector<uint8_t> &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

void KernelTest::SetUp() {
    const auto *info = ::testing::UnitTest::GetInstance()->current_test_info();
    state_dir = std::filesystem::temp_directory_path() /
                ("vesk-test-" + std::to_string(getpid()) + "-" + info->test_suite_name() + "-" + info->name());
    // A directory left under the same name by an earlier run would leak old state into this one.
    std::filesystem::remove_all(state_dir);
    arena = std::make_unique<client::Arena>();
}

void KernelTest::TearDown() {
    // The client is built on the kernel, so it goes first, here and in boot().
    nw.reset();
    if (k) k->unload_all();
    k.reset();
    std::filesystem::remove_all(state_dir);
}

kernel::KernelConfig KernelTest::config() {
    kernel::KernelConfig c;
    c.state_dir = state_dir;
    c.library_path = BASALT_LIBRARY_PATH;
    c.invoke_timeout_ms = invoke_timeout_ms;
    return c;
}

void KernelTest::boot() {
    nw.reset();
    k.reset();
    k = std::make_unique<kernel::Kernel>(config());
    nw = std::make_unique<client::Client>(*k, *arena);
}

kernel::KObjectPtr KernelTest::legacy(kernel::App &app) { return nw->open(app, 0); }

kernel::App &KernelTest::load_probe() { return k->load(PROBE_IMAGE); }

uint32_t KernelTest::Reply::u32(size_t i) const {
    uint32_t v = 0;
    // A word beyond the data reads as 0, so an expected 0 does not prove that the reply was long
    // enough.
    if (4 * i + 4 <= data.size()) std::memcpy(&v, data.data() + 4 * i, 4);
    return v;
}

KernelTest::Reply KernelTest::probe(kernel::App &app, uint32_t cmd, const std::vector<uint8_t> &payload,
                                    size_t response) {
    auto obj = legacy(app);
    auto req = arena->alloc(4 + payload.size());
    req.fill(u32le(cmd) + payload);
    auto rsp = arena->alloc(response);
    Reply r{};
    r.invoke_result = obj ? nw->command(obj, req, rsp) : kernel::kInvokeTargetDead;
    r.status = rsp.i32(0);
    auto bytes = rsp.bytes();
    // The first 4 bytes are the status, so response must be at least 4.
    r.data.assign(bytes.begin() + 4, bytes.end());
    return r;
}

std::vector<std::string> KernelTest::log_texts(const std::string &app) const {
    std::vector<std::string> out;
    for (const auto &l : k->logs())
        if (l.app == app) out.push_back(l.text);
    return out;
}

}  // namespace vesk::test
