#include "services/device/device_secret.h"

#include <fcntl.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/kdf.h>
#include <openssl/params.h>
#include <openssl/sha.h>
#include <sys/random.h>
#include <unistd.h>

#include <stdexcept>

#include "services/service_base.h"

namespace vesk::services {

namespace {

void random_bytes(uint8_t *out, size_t n) {
    size_t i = 0;
    while (i < n) {
        ssize_t got = getrandom(out + i, n - i, 0);
        if (got > 0) i += static_cast<size_t>(got);
    }
}

bool read_exact(int fd, uint8_t *out, size_t n) {
    size_t i = 0;
    while (i < n) {
        ssize_t got = ::read(fd, out + i, n - i);
        if (got <= 0) return false;
        i += static_cast<size_t>(got);
    }
    uint8_t extra;
    return ::read(fd, &extra, 1) == 0;
}

bool write_exact(int fd, const uint8_t *in, size_t n) {
    size_t i = 0;
    while (i < n) {
        ssize_t put = ::write(fd, in + i, n - i);
        if (put <= 0) return false;
        i += static_cast<size_t>(put);
    }
    return true;
}

}  // namespace

DeviceSecret::DeviceSecret(const std::filesystem::path &state_dir) {
    if (state_dir.empty()) {
        random_bytes(secret_.data(), secret_.size());
        return;
    }
    const std::filesystem::path dir = state_dir / "device";
    const std::filesystem::path file = dir / "secret";
    std::filesystem::create_directories(dir);
    int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        bool ok = read_exact(fd, secret_.data(), secret_.size());
        ::close(fd);
        if (!ok) throw std::runtime_error("the device secret " + file.string() + " is damaged");
        return;
    }
    random_bytes(secret_.data(), secret_.size());
    const std::filesystem::path tmp = dir / "secret.new";
    fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    bool ok = fd >= 0 && write_exact(fd, secret_.data(), secret_.size()) && ::fsync(fd) == 0;
    if (fd >= 0) ::close(fd);
    if (!ok || ::rename(tmp.c_str(), file.c_str()) != 0)
        throw std::runtime_error("cannot write the device secret " + file.string());
}

DeviceSecret::~DeviceSecret() { OPENSSL_cleanse(secret_.data(), secret_.size()); }

bool DeviceSecret::derive(const std::string &purpose, const std::vector<uint8_t> &context, uint8_t *out,
                          size_t out_len) const {
    if (out_len == 0 || out_len > kMaxOutput) return false;
    std::vector<uint8_t> info(purpose.begin(), purpose.end());
    uint8_t len_word[4];
    put_le32(len_word, static_cast<uint32_t>(out_len));
    info.insert(info.end(), len_word, len_word + 4);
    uint8_t digest_of_context[SHA256_DIGEST_LENGTH];
    SHA256(context.data(), context.size(), digest_of_context);
    info.insert(info.end(), digest_of_context, digest_of_context + sizeof digest_of_context);

    EVP_KDF *kdf = EVP_KDF_fetch(nullptr, "HKDF", nullptr);
    if (kdf == nullptr) return false;
    EVP_KDF_CTX *ctx = EVP_KDF_CTX_new(kdf);
    EVP_KDF_free(kdf);
    if (ctx == nullptr) return false;
    char digest[] = "SHA256";
    OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, const_cast<uint8_t *>(secret_.data()), secret_.size()),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, info.data(), info.size()),
        OSSL_PARAM_construct_end(),
    };
    bool ok = EVP_KDF_derive(ctx, out, out_len, params) == 1;
    EVP_KDF_CTX_free(ctx);
    return ok;
}

std::vector<uint8_t> DeviceSecret::derive(const std::string &purpose, const std::vector<uint8_t> &context,
                                          size_t out_len) const {
    std::vector<uint8_t> out(out_len);
    if (!derive(purpose, context, out.data(), out.size())) throw std::runtime_error("device derivation failed");
    return out;
}

}  // namespace vesk::services
