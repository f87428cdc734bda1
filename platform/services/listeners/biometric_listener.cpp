#include "services/listeners/biometric_listener.h"

#include "services/service_base.h"
#include "basalt/types.h"

namespace vesk::services {

namespace {
constexpr uint8_t kSerializerVersion = 2;
constexpr uint8_t kEventType = 9, kEventValue = 10, kEventText = 11;
}  // namespace

std::optional<std::map<uint8_t, std::vector<uint8_t>>> read_bio_items(const std::vector<uint8_t> &message) {
    if (message.empty() || message[0] != kSerializerVersion) return std::nullopt;
    std::map<uint8_t, std::vector<uint8_t>> items;
    size_t pos = 1;
    while (pos < message.size() && message[pos] != 0) {
        if (message.size() - pos < 3) return std::nullopt;
        const uint8_t type = message[pos];
        const size_t len = static_cast<size_t>(message[pos + 1]) | static_cast<size_t>(message[pos + 2]) << 8;
        pos += 3;
        if (len > message.size() - pos) return std::nullopt;
        items[type].assign(message.begin() + static_cast<std::ptrdiff_t>(pos),
                           message.begin() + static_cast<std::ptrdiff_t>(pos + len));
        pos += len;
    }
    return items;
}

void BiometricListener::set_reply(uint32_t status, uint32_t value) {
    std::lock_guard<std::mutex> lk(m_);
    status_ = status;
    value_ = value;
}

std::vector<BiometricListener::Event> BiometricListener::events() const {
    std::lock_guard<std::mutex> lk(m_);
    return events_;
}

int32_t BiometricListener::serve(const std::vector<uint8_t> &request, uint8_t *response, size_t &response_len) {
    if (response == nullptr || response_len < 8) return VESK_INVOKE_ERROR;
    auto items = read_bio_items(request);
    if (!items || (*items)[kEventType].size() != 1 || (*items)[kEventValue].size() != 4) return VESK_INVOKE_ERROR;
    Event e;
    e.type = (*items)[kEventType][0];
    e.value = le32((*items)[kEventValue].data());
    e.text.assign((*items)[kEventText].begin(), (*items)[kEventText].end());
    e.message = request;
    std::lock_guard<std::mutex> lk(m_);
    events_.push_back(std::move(e));
    put_le32(response, status_);
    put_le32(response + 4, value_);
    response_len = 8;
    return VESK_INVOKE_OK;
}

}  // namespace vesk::services
