// kest (the probe build, with its test hooks) on a fresh boot of the
// stand-in, spoken to through the normal-world kest client; raw command
// buffers for the cases the client never sends.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "client/kest_client.h"
#include "kernel_fixture.h"
#include "services/platform_services.h"
#include "testing/bytes.h"

namespace vesk::test {

using Bytes = std::vector<uint8_t>;

class KestTest : public KernelTest {
protected:
    void SetUp() override {
        KernelTest::SetUp();
        boot();
        load();
    }

    // Loads the probe build of kest on the current boot.
    kernel::App &load();
    // Unloads kest and loads it again on the same boot: every state of the
    // load is fresh, the store and the fuses stay.
    void reload();
    // A new boot on the same state directory.
    void reboot();

    kest::Kest &kest() { return *client_; }
    // One command as given; the response buffer is preset to kResponseFill.
    struct Raw {
        int32_t invoke_result;
        Bytes bytes;
    };
    Raw send(const Bytes &request, size_t response_len);

    // A key object of any content (the hook writes it as it stands).
    uint32_t plant(uint32_t key_id, const Bytes &content);
    uint32_t heap_in_use();

    services::PlatformState &platform() { return services::platform_state(*k); }
    std::vector<std::string> logs() const { return log_texts("kest"); }
    bool logged(const std::string &text) const;

    kernel::App *app = nullptr;

private:
    std::unique_ptr<kest::Kest> client_;
};

// The flags word of a key object followed by its key bytes.
Bytes key_object(uint32_t flags, const Bytes &key);

}  // namespace vesk::test
