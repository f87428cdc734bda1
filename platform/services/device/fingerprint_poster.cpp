#include "services/device/fingerprint_poster.h"

#include "kernel/kernel.h"
#include "services/platform_services.h"
#include "vesk/bulletin.h"

namespace vesk::services {

namespace {

constexpr uint8_t kAuthResultKind = 1;
const char kDefaultPoster[] = "fingerprint";

void item(std::vector<uint8_t> &m, uint8_t type, const std::vector<uint8_t> &value) {
    m.push_back(type);
    m.push_back(static_cast<uint8_t>(value.size()));
    m.push_back(static_cast<uint8_t>(value.size() >> 8));
    m.insert(m.end(), value.begin(), value.end());
}

std::vector<uint8_t> le64(uint64_t v) {
    std::vector<uint8_t> b(8);
    for (int i = 0; i < 8; ++i) b[i] = static_cast<uint8_t>(v >> (8 * i));
    return b;
}

}  // namespace

std::vector<uint8_t> finger_result_message(const FingerResult &r, uint64_t posted_ms) {
    std::vector<uint8_t> m = {BIO_SERIALIZER_VERSION};
    item(m, BIO_ITEM_LIB_VERSION, {BIO_LIB_VERSION});
    item(m, BIO_ITEM_MESSAGE_KIND, {kAuthResultKind});
    item(m, BIO_ITEM_RESULT, {r.result});
    item(m, BIO_ITEM_FIRST_VALUE, le64(r.first_value));
    item(m, BIO_ITEM_SECOND_VALUE, le64(r.finger_id));
    item(m, BIO_ITEM_TIMESTAMP, le64(posted_ms));
    item(m, BIO_ITEM_OPERATION_ID, le64(r.operation_id));
    return m;
}

void post_finger_result(kernel::Kernel &k, const FingerResult &r) {
    const uint64_t posted = r.posted_ms.value_or(k.uptime_ms());
    std::string poster = r.poster.value_or(k.text_property("fpta_name").value_or(kDefaultPoster));
    platform_state(k).bulletin->post("finger", finger_result_message(r, posted), poster, k.uptime_ms());
}

}  // namespace vesk::services
