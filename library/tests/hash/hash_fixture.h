// Shared by the hash and HMAC tests: a bound library whose allocations are
// tracked (every block must be wiped before it is freed, none may be left
// behind, and the n-th allocation can be made to fail), OpenSSL as the
// oracle, and small helpers over the hash table.
#pragma once

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "harness.h"

namespace vesk::test {

struct HashAlg {
    uint32_t id;
    const char *name;
    uint32_t digest;
    uint32_t block;
    const EVP_MD *(*md)();
};

inline const std::vector<HashAlg> &hash_algs() {
    static const std::vector<HashAlg> algs = {
        {SW_HASH_ALG_SHA1, "SHA1", 20, 64, EVP_sha1},       {SW_HASH_ALG_SHA256, "SHA256", 32, 64, EVP_sha256},
        {SW_HASH_ALG_SHA224, "SHA224", 28, 64, EVP_sha224}, {SW_HASH_ALG_SHA384, "SHA384", 48, 128, EVP_sha384},
        {SW_HASH_ALG_SHA512, "SHA512", 64, 128, EVP_sha512}, {SW_HASH_ALG_MD5, "MD5", 16, 64, EVP_md5},
    };
    return algs;
}

inline const HashAlg &hash_alg(uint32_t id) {
    for (const HashAlg &a : hash_algs())
        if (a.id == id) return a;
    throw std::invalid_argument("hash id");
}

inline Bytes bytes_of(const std::string &s) { return Bytes(s.begin(), s.end()); }

inline Bytes openssl_digest(uint32_t id, const Bytes &msg) {
    Bytes out(EVP_MAX_MD_SIZE);
    unsigned int n = 0;
    EVP_Digest(msg.data(), msg.size(), out.data(), &n, hash_alg(id).md(), nullptr);
    out.resize(n);
    return out;
}

inline Bytes openssl_hmac(uint32_t id, const Bytes &key, const Bytes &msg) {
    Bytes out(EVP_MAX_MD_SIZE);
    unsigned int n = 0;
    static const uint8_t none = 0;
    HMAC(hash_alg(id).md(), key.empty() ? &none : key.data(), static_cast<int>(key.size()), msg.data(), msg.size(),
         out.data(), &n);
    out.resize(n);
    return out;
}

// Thread-context allocation callbacks over the bound heap that remember
// every live block's size.
class HeapTracker {
public:
    explicit HeapTracker(BasaltHarness &h) : h_(h) {
        current_ = this;
        h.tc().malloc_cb = cb_malloc;
        h.tc().free_cb = cb_free;
    }
    ~HeapTracker() { current_ = nullptr; }

    // The allocation after `n` more succeed returns null (-1: never).
    void fail_after(int n) { fail_after_ = n; }
    size_t live() const { return live_.size(); }
    int unwiped_frees() const { return unwiped_; }
    int allocations() const { return allocations_; }

private:
    static void *cb_malloc(size_t n) {
        HeapTracker *t = current_;
        if (t->fail_after_ == 0) {
            t->fail_after_ = -1;
            return nullptr;
        }
        if (t->fail_after_ > 0) --t->fail_after_;
        void *p = t->h_.heap_alloc(static_cast<uint32_t>(n));
        if (p != nullptr) {
            t->live_[p] = n;
            ++t->allocations_;
        }
        return p;
    }
    static void cb_free(void *p) {
        HeapTracker *t = current_;
        auto it = t->live_.find(p);
        if (it != t->live_.end()) {
            const uint8_t *b = static_cast<const uint8_t *>(p);
            for (size_t i = 0; i < it->second; ++i)
                if (b[i] != 0) {
                    ++t->unwiped_;
                    break;
                }
            t->live_.erase(it);
        }
        t->h_.heap_free(p);
    }

    static inline HeapTracker *current_ = nullptr;
    BasaltHarness &h_;
    std::map<void *, size_t> live_;
    int fail_after_ = -1;
    int unwiped_ = 0;
    int allocations_ = 0;
};

// Bound library, tracked heap; every test must leave nothing allocated and
// must have wiped every block it freed.
class HashFixture : public BoundBasalt {
protected:
    void SetUp() override {
        BoundBasalt::SetUp();
        ops = h.root()->hash_ops;
        tracker = std::make_unique<HeapTracker>(h);
    }
    void TearDown() override {
        EXPECT_EQ(0u, tracker->live()) << "blocks left allocated";
        EXPECT_EQ(0, tracker->unwiped_frees()) << "blocks freed without a wipe";
        tracker.reset();
    }

    // Digest of msg through the table, fed in pieces of the given sizes
    // (cycled; empty: one update).
    Bytes digest(uint32_t id, const Bytes &msg, const std::vector<size_t> &pieces = {}) {
        vesk_SW_hash_ctx *ctx = nullptr;
        EXPECT_EQ(0u, ops->vesk_SW_Hash_Init(&ctx, id));
        if (ctx == nullptr) return {};
        feed(ctx, ops->vesk_SW_Hash_Update, msg, pieces);
        Bytes out = final_into(ctx, ops->vesk_SW_Hash_Final, hash_alg(id).digest);
        EXPECT_EQ(0u, ops->vesk_SW_Hash_DeInit(&ctx));
        return out;
    }

    using UpdateFn = basalt_slot_vesk_SW_Hash_Update;  // also the HMAC one
    using FinalFn = basalt_slot_vesk_SW_Hash_Final;

    static void feed(vesk_SW_hash_ctx *ctx, UpdateFn update, const Bytes &msg, const std::vector<size_t> &pieces) {
        size_t off = 0, k = 0;
        while (off < msg.size()) {
            size_t n = pieces.empty() ? msg.size() : std::min(pieces[k++ % pieces.size()], msg.size() - off);
            vesk_iovec v{const_cast<uint8_t *>(msg.data() + off), static_cast<uint32_t>(n)};
            ASSERT_EQ(0u, update(ctx, &v, 1)) << "at offset " << off;
            off += n;
        }
    }

    // Final into a buffer larger than the digest; checks the reported size.
    static Bytes final_into(vesk_SW_hash_ctx *ctx, FinalFn final, uint32_t digest_size) {
        Bytes out(kOutRoom, 0xee);
        vesk_iovec v{out.data(), static_cast<uint32_t>(out.size())};
        vesk_SW_iovec_list list{&v, 1};
        EXPECT_EQ(0u, final(ctx, &list));
        EXPECT_EQ(digest_size, v.len);
        EXPECT_EQ(1u, list.count);
        for (size_t i = digest_size; i < out.size(); ++i) EXPECT_EQ(0xee, out[i]) << "wrote past the digest";
        out.resize(digest_size);
        return out;
    }

    static constexpr size_t kOutRoom = 80;

    basalt_hash_ops *ops = nullptr;
    std::unique_ptr<HeapTracker> tracker;
};

}  // namespace vesk::test
