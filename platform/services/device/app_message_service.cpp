#include "services/device/app_message_service.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <cstring>

#include "kernel/app.h"
#include "kernel/kernel.h"
#include "services/device/device_secret.h"

namespace vesk::services {

namespace {

constexpr uint8_t kFormat = 1;
constexpr size_t kNonce = 12;
constexpr size_t kTag = 16;
constexpr size_t kKey = 32;

bool good_name(const std::string &n) { return !n.empty() && n.size() <= kAppNameMax; }

// The per-device message key, wiped when it goes out of scope.
struct MessageKey {
    explicit MessageKey(const DeviceSecret &s) { ok = s.derive("vesk IAppMessage key", {}, bytes, sizeof bytes); }
    ~MessageKey() { OPENSSL_cleanse(bytes, sizeof bytes); }
    uint8_t bytes[kKey];
    bool ok;
};

std::vector<uint8_t> header_of(const std::string &sender, const std::string &destination) {
    std::vector<uint8_t> h{kFormat, static_cast<uint8_t>(sender.size())};
    h.insert(h.end(), sender.begin(), sender.end());
    h.push_back(static_cast<uint8_t>(destination.size()));
    h.insert(h.end(), destination.begin(), destination.end());
    return h;
}

// AES-256-GCM in one pass; encrypting writes the tag, decrypting checks it.
bool gcm(bool encrypt, const uint8_t *key, const uint8_t *nonce, const std::vector<uint8_t> &aad, const uint8_t *in,
         size_t len, uint8_t *out, uint8_t *tag) {
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    if (ctx == nullptr) return false;
    int n = 0;
    bool ok = EVP_CipherInit_ex(ctx, EVP_aes_256_gcm(), nullptr, key, nonce, encrypt ? 1 : 0) == 1 &&
              EVP_CipherUpdate(ctx, nullptr, &n, aad.data(), static_cast<int>(aad.size())) == 1 &&
              (len == 0 || EVP_CipherUpdate(ctx, out, &n, in, static_cast<int>(len)) == 1) &&
              (encrypt || EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, kTag, tag) == 1) &&
              EVP_CipherFinal_ex(ctx, out + (len == 0 ? 0 : n), &n) == 1 &&
              (!encrypt || EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, kTag, tag) == 1);
    EVP_CIPHER_CTX_free(ctx);
    return ok;
}

// The header of a wrapped message: format, sender, destination; pos is left
// at the nonce. False when the bytes cannot be a wrapped message.
bool parse_wrapped(const std::vector<uint8_t> &wrapped, AppMessage &m, size_t &pos) {
    pos = 0;
    auto take_name = [&](std::string &name) {
        if (pos >= wrapped.size()) return false;
        const size_t n = wrapped[pos++];
        if (n == 0 || n > kAppNameMax || wrapped.size() - pos < n) return false;
        name.assign(reinterpret_cast<const char *>(wrapped.data() + pos), n);
        pos += n;
        return true;
    };
    if (wrapped.empty() || wrapped[pos++] != kFormat || !take_name(m.sender) || !take_name(m.destination))
        return false;
    return wrapped.size() - pos >= kNonce + kTag && wrapped.size() - pos - kNonce - kTag <= kMaxAppMessage;
}

std::string buffer_text(const kernel::KArg &a) { return std::string(static_cast<const char *>(a.ptr), a.size); }

}  // namespace

std::optional<std::vector<uint8_t>> wrap_app_message(kernel::Kernel &k, const DeviceSecret &secret,
                                                     const std::string &sender, const std::string &destination,
                                                     const std::vector<uint8_t> &message) {
    if (!good_name(sender) || !good_name(destination) || message.size() > kMaxAppMessage) return std::nullopt;
    MessageKey key(secret);
    if (!key.ok) return std::nullopt;
    std::vector<uint8_t> out = header_of(sender, destination);
    const std::vector<uint8_t> aad = out;
    const size_t at = out.size();
    out.resize(at + kNonce + message.size() + kTag);
    k.random_fill(out.data() + at, kNonce);
    if (!gcm(true, key.bytes, out.data() + at, aad, message.data(), message.size(), out.data() + at + kNonce,
             out.data() + at + kNonce + message.size()))
        return std::nullopt;
    return out;
}

std::optional<AppMessage> unwrap_app_message(const DeviceSecret &secret, const std::string &destination,
                                             const std::vector<uint8_t> &wrapped) {
    AppMessage m;
    size_t pos = 0;
    if (!parse_wrapped(wrapped, m, pos) || m.destination != destination) return std::nullopt;
    const std::vector<uint8_t> aad(wrapped.begin(), wrapped.begin() + static_cast<std::ptrdiff_t>(pos));
    const size_t len = wrapped.size() - pos - kNonce - kTag;
    std::vector<uint8_t> tag(wrapped.end() - kTag, wrapped.end());
    m.message.resize(len);
    MessageKey key(secret);
    if (!key.ok || !gcm(false, key.bytes, wrapped.data() + pos, aad, wrapped.data() + pos + kNonce, len,
                        m.message.data(), tag.data())) {
        OPENSSL_cleanse(m.message.data(), m.message.size());
        return std::nullopt;
    }
    return m;
}

int32_t AppMessageService::serve(kernel::KCall &call) {
    const std::string caller = call.caller != nullptr ? call.caller->name() : opener_.name();
    if (is_call(call, 0, VESK_COUNTS(2, 1, 0, 0)) && buffers_usable(call)) return encapsulate(call, caller);
    if (is_call(call, 1, VESK_COUNTS(1, 2, 0, 0)) && buffers_usable(call)) return decapsulate(call, caller);
    return VESK_INVOKE_ERROR_INVALID;
}

int32_t AppMessageService::encapsulate(kernel::KCall &call, const std::string &caller) {
    const std::string destination = buffer_text(call.in_buf(0));
    if (!good_name(destination) || !good_name(caller)) return kAppMessageBadName;
    if (call.in_buf(1).size > kMaxAppMessage) return kAppMessageTooLarge;
    std::optional<std::vector<uint8_t>> wrapped =
        wrap_app_message(kernel_, *secret_, caller, destination, kernel::arg_bytes(call.in_buf(1)));
    if (!wrapped) return VESK_INVOKE_ERROR;
    kernel::KArg &out = call.out_buf(0);
    if (out.size < wrapped->size()) {
        out.size = wrapped->size();
        return kAppMessageOutputTooSmall;
    }
    std::memcpy(out.ptr, wrapped->data(), wrapped->size());
    out.size = wrapped->size();
    return VESK_INVOKE_OK;
}

int32_t AppMessageService::decapsulate(kernel::KCall &call, const std::string &caller) {
    kernel::KArg &sender = call.out_buf(0);
    kernel::KArg &out = call.out_buf(1);
    if (sender.size < kAppNameMax) return VESK_INVOKE_ERROR_INVALID;
    if (call.in_buf(0).size > kMaxAppMessage + 2 * kAppNameMax + 3 + kNonce + kTag) return kAppMessageMalformed;
    const std::vector<uint8_t> wrapped = kernel::arg_bytes(call.in_buf(0));
    AppMessage header;
    size_t pos = 0;
    if (!parse_wrapped(wrapped, header, pos)) return kAppMessageMalformed;
    // Well formed, but for someone else, from another device, or altered.
    std::optional<AppMessage> m = unwrap_app_message(*secret_, caller, wrapped);
    if (!m) return kAppMessageRejected;
    if (out.size < m->message.size()) {
        out.size = m->message.size();
        OPENSSL_cleanse(m->message.data(), m->message.size());
        return kAppMessageOutputTooSmall;
    }
    std::memset(sender.ptr, 0, kAppNameMax);
    std::memcpy(sender.ptr, m->sender.data(), m->sender.size());
    sender.size = kAppNameMax;
    if (!m->message.empty()) std::memcpy(out.ptr, m->message.data(), m->message.size());
    out.size = m->message.size();
    OPENSSL_cleanse(m->message.data(), m->message.size());
    return VESK_INVOKE_OK;
}

}  // namespace vesk::services
