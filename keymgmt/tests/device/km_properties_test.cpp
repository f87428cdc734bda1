// Configuration properties: defaults when absent, values read once and
// cached (the default too), the failure lines, and the text properties that
// are read at every use.
#include <fstream>
#include <string>
#include <vector>

#include "km_test_support.h"

namespace vesk::test {
namespace {

// Indices of the numeric properties (km_numeric_property).
enum : uint32_t {
    kGkTimeoutConfig, kAllowReprovision, kEnableSetBandwidth, kUse128256, kEnableThrottleIterations,
    kGkEnableSoterTest, kFpSensorVersion, kEnableFingerId, kEnableSoter,
};

struct Numeric {
    uint32_t index;
    const char *name;
    uint32_t fallback;
    const char *failure_line;
};
const Numeric kNumeric[] = {
    {kGkTimeoutConfig, "gk_timeout_config", 0,
     "Error: vesk_cfg_getpropval in ComputeRetryTimeout failed for gk_timeout_config, ret_size = 0"},
    {kAllowReprovision, "allow_reprovision", 0,
     "Error: vesk_cfg_getpropval in get_allow_reprovision failed for allow_reprovision, ret_size = 0"},
    {kEnableSetBandwidth, "enable_set_bandwidth", 1,
     "Error: vesk_cfg_getpropval in get_enable_set_bandwidth failed for enable_set_bandwidth, ret_size = 0"},
    {kUse128256, "use_128_256", 256,
     "Error: vesk_cfg_getpropval in get_use_128_256 failed for use_128_256, ret_size = 0"},
    {kEnableThrottleIterations, "enable_throttle_iterations", 0,
     "Failed to get enable_throttle_iterations, ret_size = 0"},
    {kGkEnableSoterTest, "gk_enable_soter_test", 0,
     "Error: vesk_cfg_getpropval in get_gk_enable_soter_test failed for gk_enable_soter_test, ret_size = 0"},
    {kFpSensorVersion, "fp_sensor_version", 0,
     "Error: vesk_cfg_getpropval in get_fp_sensor_version failed for fp_sensor_version, ret_size = 0"},
    {kEnableFingerId, "enable_finger_id", 0,
     "Error: vesk_cfg_getpropval in get_enable_finger_id failed for enable_finger_id, ret_size = 0"},
    {kEnableSoter, "enable_soter", 0,
     "Error: vesk_cfg_getpropval in get_soter_enable failed for enable_soter, ret_size = 0"},
};

class PropertiesTest : public KmTest {
protected:
    uint32_t get(uint32_t index) {
        Rsp r = send(Req(kHookProperty).u32(index), 8);
        EXPECT_EQ(r.status(), 0);
        return r.u32(4);
    }
    std::pair<uint32_t, bool> peek(uint32_t index) {
        Rsp r = send(Req(kHookPropertyPeek).u32(index), 12);
        return {r.u32(4), r.u32(8) != 0};
    }
    Rsp text(uint32_t kind, uint32_t size) { return send(Req(kHookTextProperty).u32(kind).u32(size), 4 + 128); }
    static std::string text_of(const Rsp &r) { return std::string(reinterpret_cast<const char *>(r.bytes.data() + 4)); }
};

TEST_F(PropertiesTest, AbsentNumericPropertiesGiveTheirDefaultsAndCacheThem) {
    load_tessera();
    for (const Numeric &p : kNumeric) {
        SCOPED_TRACE(p.name);
        // The bandwidth vote of every command reads enable_set_bandwidth.
        if (p.index != kEnableSetBandwidth) {
            EXPECT_FALSE(peek(p.index).second) << "nothing read before first use";
        }
        EXPECT_EQ(get(p.index), p.fallback);
        EXPECT_EQ(count_logged(p.failure_line), 1u);
        EXPECT_EQ(peek(p.index), std::make_pair(p.fallback, true));

        k->set_property(p.name, 7u);
        EXPECT_EQ(get(p.index), p.fallback) << "the default stays cached";
        EXPECT_EQ(count_logged(p.failure_line), 1u) << "not read again";
    }
}

TEST_F(PropertiesTest, NumericPropertiesAreReadOncePerLoad) {
    boot();
    for (const Numeric &p : kNumeric) k->set_property(p.name, 1000u + p.index);
    load_tessera();
    for (const Numeric &p : kNumeric) {
        SCOPED_TRACE(p.name);
        EXPECT_EQ(get(p.index), 1000u + p.index);
        k->set_property(p.name, 2000u + p.index);
        EXPECT_EQ(get(p.index), 1000u + p.index);
    }
    reload();
    for (const Numeric &p : kNumeric) EXPECT_EQ(get(p.index), 2000u + p.index) << p.name;
}

TEST_F(PropertiesTest, AllowReprovisionWithoutARootOfTrustStaysOff) {
    // Fuse 12 blown on a secure-boot device, but no root of trust has been
    // set: the fallback does not apply.
    boot();
    std::vector<uint8_t> fuses(32, 0);
    fuses[1] = 0x10;
    std::ofstream(state_dir / "sw_fuses", std::ios::binary).write(reinterpret_cast<const char *>(fuses.data()), 32);
    k->security_state = 0x40;
    load_tessera();
    EXPECT_EQ(get(kAllowReprovision), 0u);
    reload();
    k->set_property("allow_reprovision", 1u);
    EXPECT_EQ(get(kAllowReprovision), 1u);
}

TEST_F(PropertiesTest, TextPropertiesComeFromThePlatformOrTheirDefaults) {
    struct Case {
        const char *what;
        uint32_t kind;  // 0: fp_sensor_name, else the authenticator type
        const char *property;
        const char *value;  // nullptr: absent
        uint32_t out_size;
        int32_t status;
        const char *expect;
    };
    const std::string long55(55, 'x');  // with its terminator and the 8-byte header: 64
    const std::string long56(56, 'y');
    const Case cases[] = {
        {"fingerprint default", 2, "fpta_name", nullptr, 64, 0, "fingerprint"},
        {"fingerprint set", 2, "fpta_name", "fp_ta", 64, 0, "fp_ta"},
        {"iris default", 4, "irista_name", nullptr, 64, 0, "iris"},
        {"iris set", 4, "irista_name", "iris2", 64, 0, "iris2"},
        {"face default", 16, "faceauth_ta_name", nullptr, 64, 0, "vorrel"},
        {"face set", 16, "faceauth_ta_name", "faceX", 64, 0, "faceX"},
        {"longest value that fits", 2, "fpta_name", long55.c_str(), 64, 0, long55.c_str()},
        {"value too long", 2, "fpta_name", long56.c_str(), 64, 0, "fingerprint"},
        {"value beyond the buffer", 2, "fpta_name", "0123456789012345678901234567890123456789012345678901234567890123456789",
         64, 0, "fingerprint"},
        {"default too long for the output", 2, "fpta_name", nullptr, 5, kUnknownError, nullptr},
        {"password is not a named application", 1, "fpta_name", nullptr, 64, kInvalidArgument, nullptr},
        {"unknown type", 8, "fpta_name", nullptr, 64, kInvalidArgument, nullptr},
        {"sensor default", 0, "fp_sensor_name", nullptr, 64, 0, "Lumivane"},
        {"sensor set", 0, "fp_sensor_name", "Sensor9", 64, 0, "Sensor9"},
        {"sensor value too long for the output", 0, "fp_sensor_name", "LongSensorName", 12, 0, "Lumivane"},
    };
    load_tessera();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        if (c.value != nullptr)
            k->set_property(c.property, std::string(c.value));
        else
            k->remove_property(c.property);
        Rsp r = text(c.kind, c.out_size);
        EXPECT_EQ(r.status(), c.status);
        if (c.expect != nullptr) {
            EXPECT_EQ(text_of(r), c.expect);
        }
        k->remove_property(c.property);
    }
}

TEST_F(PropertiesTest, TextPropertiesAreReadAtEveryUse) {
    load_tessera();
    k->set_property("faceauth_ta_name", std::string("first"));
    k->clear_logs();
    EXPECT_EQ(text_of(text(16, 64)), "first");
    EXPECT_TRUE(logged("\"auth_prop_name: faceauth_ta_name\""));
    EXPECT_TRUE(logged("\"auth_prop_name_len: 17\""));
    k->set_property("faceauth_ta_name", std::string("second"));
    EXPECT_EQ(text_of(text(16, 64)), "second");
    k->remove_property("faceauth_ta_name");
    k->clear_logs();
    EXPECT_EQ(text_of(text(16, 64)), "vorrel");
    EXPECT_TRUE(logged("Error: vesk_cfg_getpropval in get_auth_ta_name failed for faceauth_ta_name, ret_size = 0"));

    k->clear_logs();
    EXPECT_EQ(text_of(text(0, 64)), "Lumivane");
    EXPECT_TRUE(logged("Error: vesk_cfg_getpropval in get_fp_sensor_name failed for fp_sensor_name, ret_size = 0"));
}

}  // namespace
}  // namespace vesk::test
