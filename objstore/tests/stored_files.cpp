/*
 * Reads the store's files directly from the state folder and checks them without the store's help.
 * The constructor derives a cipher key and an HMAC key from the device secret, and the later
 * checks and decryption rely on them. read() follows the chain of versions: the version table
 * decides whether the index counts, and each index entry decides which data file, backup or main,
 * belongs to it. Damage is reported as text or names in the returned state, while a missing device
 * secret throws. Nothing is written, so the tests can call it between any two steps.
 */
#include "stored_files.h"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/kdf.h>
#include <openssl/sha.h>

#include <cstring>
#include <fstream>
#include <stdexcept>

#include "gp_key_labels.h"

namespace vesk::test {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

namespace {

// Built from single bytes, so it works at odd offsets such as 79 or 83. The top byte is cast
// because shifting it by 24 as an int would overflow from 0x80 on.
uint32_t le32(const uint8_t *p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }

// A file that cannot be opened gives no value, while an empty one gives an empty vector, so
// callers still have to check the size before they index into it.
std::optional<Bytes> slurp(const fs::path &p) {
    std::ifstream in(p, std::ios::binary);
    if (!in) return std::nullopt;
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

Bytes sha256(const uint8_t *p, size_t n) {
    Bytes d(32);
    SHA256(p, n, d.data());
    return d;
}

// The length goes first as four little-endian bytes, so "ab", "c" and "a", "bc" do not run
// together into the same input. Two bytes are filled in, which covers fields below 65536: 300
// becomes 2c 01 00 00.
void append_field(Bytes &ctx, const std::string &s) {
    uint8_t len[4] = {static_cast<uint8_t>(s.size()), static_cast<uint8_t>(s.size() >> 8), 0, 0};
    ctx.insert(ctx.end(), len, len + 4);
    ctx.insert(ctx.end(), s.begin(), s.end());
}

// The stand-in's derivation for the library's key derivation call: HKDF-SHA256
// over the device secret, info = purpose || u32le(length) || SHA-256(context),
// the context the call's key, label and context, each length-prefixed.
Bytes derive(const Bytes &secret, const std::string &label, const std::string &context) {
    Bytes ctx;
    append_field(ctx, "");
    append_field(ctx, label);
    append_field(ctx, context);
    const std::string purpose = "vesk ICrypto library kdf";
    Bytes info(purpose.begin(), purpose.end());
    // The output length is part of the derivation input. It has to match the size of out below, or
    // the keys would differ.
    const uint8_t len[4] = {32, 0, 0, 0};
    info.insert(info.end(), len, len + 4);
    Bytes d = sha256(ctx.data(), ctx.size());
    info.insert(info.end(), d.begin(), d.end());
    EVP_KDF *kdf = EVP_KDF_fetch(nullptr, "HKDF", nullptr);
    EVP_KDF_CTX *kctx = EVP_KDF_CTX_new(kdf);
    // The context holds its own reference to the algorithm, so this one can be dropped at once.
    EVP_KDF_free(kdf);
    char digest[] = "SHA256";
    OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, const_cast<uint8_t *>(secret.data()), secret.size()),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, info.data(), info.size()),
        OSSL_PARAM_construct_end(),
    };
    Bytes out(32);
    const int ok = EVP_KDF_derive(kctx, out.data(), out.size(), params);
    // Freed before the result is checked, so the throw does not leak it.
    EVP_KDF_CTX_free(kctx);
    if (ok != 1) throw std::runtime_error("HKDF failed");
    return out;
}

// Counter mode uses the same operation in both directions and needs no padding, so n bytes in give
// n bytes out. The 16 spare bytes are slack for the library and are cut off at the end.
Bytes aes256_ctr(const Bytes &key, const uint8_t *iv, const uint8_t *in, size_t n) {
    Bytes out(n + 16);
    EVP_CIPHER_CTX *c = EVP_CIPHER_CTX_new();
    int len = 0, fin = 0;
    EVP_DecryptInit_ex(c, EVP_aes_256_ctr(), nullptr, key.data(), iv);
    EVP_DecryptUpdate(c, out.data(), &len, in, static_cast<int>(n));
    EVP_DecryptFinal_ex(c, out.data() + len, &fin);
    EVP_CIPHER_CTX_free(c);
    out.resize(n);
    return out;
}

// Stops at a zero byte, after max characters or at the end of the buffer, so a field without a
// terminator cannot run on into the next one.
std::string text_at(const Bytes &b, size_t at, size_t max) {
    std::string s;
    for (size_t i = at; i < at + max && i < b.size() && b[i] != 0; ++i) s.push_back(static_cast<char>(b[i]));
    return s;
}

}  // namespace

StoredFiles::StoredFiles(fs::path state_dir, std::string app_name, bool files_mode)
    : state_dir_(std::move(state_dir)), app_(std::move(app_name)), files_mode_(files_mode) {
    auto secret = slurp(state_dir_ / "device" / "secret");
    if (!secret || secret->size() != 32) throw std::runtime_error("no device secret");
    cipher_key_ = derive(*secret, GP_CIPHER_KEY_LABEL, GP_CIPHER_KEY_CONTEXT);
    hmac_key_ = derive(*secret, GP_HMAC_KEY_LABEL, GP_HMAC_KEY_CONTEXT);
}

fs::path StoredFiles::dir() const { return state_dir_ / "gpfile" / "persist" / "data" / app_; }

Bytes StoredFiles::hmac(const uint8_t *data, size_t n) const {
    Bytes out(32);
    unsigned len = 32;
    HMAC(EVP_sha256(), hmac_key_.data(), static_cast<int>(hmac_key_.size()), data, n, out.data(), &len);
    return out;
}

// The hash covers the whole 36-byte field, zero padding included, so a name of 14 characters is
// hashed with 22 zeros behind it. At most 35 are copied, which keeps the last byte zero.
uint32_t StoredFiles::partition_id() const {
    uint8_t name[36] = {0};
    std::memcpy(name, app_.data(), std::min<size_t>(app_.size(), 35));
    return le32(sha256(name, sizeof name).data());
}

std::vector<uint8_t> StoredFiles::app_id() const {
    // The stand-in kernel's identifier: FNV-1a of the name, little-endian.
    uint64_t h = 1469598103934665603ull;
    // The cast keeps a character above 0x7f from being sign-extended into the upper bytes of the
    // hash. The multiplication is meant to wrap at 64 bits.
    for (char c : app_) h = (h ^ static_cast<uint8_t>(c)) * 1099511628211ull;
    Bytes id(8);
    for (int i = 0; i < 8; ++i) id[i] = static_cast<uint8_t>(h >> (8 * i));
    return id;
}

fs::path StoredFiles::rpmb_sector0() const {
    char hex[9];
    std::snprintf(hex, sizeof hex, "%08x", partition_id());
    return state_dir_ / "rpmb" / hex / "00000000";
}

// In files mode the file holds a 32-byte HMAC over the other 549 bytes, the 512-byte table at 68
// to 579 and a last byte that must be 1. A missing file there means no table, whereas a missing
// sector counts as an empty one.
std::optional<Bytes> StoredFiles::table() const {
    if (files_mode_) {
        auto f = slurp(dir() / "vTable");
        if (!f || f->size() != 581 || (*f)[580] != 1) return std::nullopt;
        if (hmac(f->data() + 32, 549) != Bytes(f->begin(), f->begin() + 32)) return std::nullopt;
        return Bytes(f->begin() + 68, f->begin() + 580);
    }
    auto s = slurp(rpmb_sector0());
    if (!s) return Bytes(512, 0);  // a sector never written reads as zeros
    if (s->size() != 512) return std::nullopt;
    return s;
}

// The HMAC is checked before the name and version are looked at. Without a version any is
// accepted, which suits a backup that may be one change behind.
bool StoredFiles::index_file_ok(const fs::path &file, std::optional<uint32_t> version) const {
    auto f = slurp(file);
    if (!f || f->size() != 8192) return false;
    if (hmac(f->data() + 32, 8192 - 32) != Bytes(f->begin(), f->begin() + 32)) return false;
    if (text_at(*f, 36, 43) != app_) return false;
    return !version || le32(f->data() + 32) == *version;
}

std::optional<StoredObject> StoredFiles::read_data_file(const fs::path &file, std::optional<uint32_t> version,
                                                       uint32_t attribute_count, uint32_t data_size,
                                                       std::string *why) const {
    auto fail = [&](const std::string &reason) -> std::optional<StoredObject> {
        if (why) *why = file.filename().string() + ": " + reason;
        return std::nullopt;
    };
    auto f = slurp(file);
    if (!f) return fail("missing");
    if (f->size() < 4096) return fail("shorter than the meta block");
    if (hmac(f->data() + 32, 4096 - 32) != Bytes(f->begin(), f->begin() + 32)) return fail("meta HMAC");
    StoredObject o;
    o.version = le32(f->data() + 32);
    o.file_name = text_at(*f, 36, 43);
    o.attribute_count = le32(f->data() + 79);
    o.data_size = data_size;
    if (version && o.version != *version) return fail("version " + std::to_string(o.version));
    // Cutting at 42 characters drops the ".bak" behind a name of that length, so a backup is
    // checked against the same stored name as its main file.
    if (o.file_name != file.filename().string().substr(0, 42)) return fail("name");
    if (o.attribute_count != attribute_count) return fail("attribute count");
    const uint32_t area = le32(f->data() + 83), used = le32(f->data() + 87);
    // Descriptors start at 91 and take 56 bytes each: 71 of them end at 91 + 3976 = 4067, inside
    // the meta block, and one more would end at 4123.
    if (used > 71) return fail("descriptors in use");
    auto area_of = [&](uint32_t i, Bytes &plain) -> bool {
        const uint8_t *d = f->data() + 91 + 56 * i;
        const uint32_t off = le32(d), len = le32(d + 4);
        // The sum is made in 64 bits. In 32 bits an offset of 0xfffff000 with a length of 0x2000
        // would wrap to 0x1000 and pass.
        if (len == 0 || static_cast<uint64_t>(off) + len > f->size()) return false;
        // The hash is over the encrypted bytes, so damage is found before anything is decrypted.
        if (sha256(f->data() + off, len) != Bytes(d + 24, d + 56)) return false;
        plain = aes256_ctr(cipher_key_, d + 8, f->data() + off, len);
        return true;
    };
    // An object with attributes keeps them in descriptor 0, and its data segments start at 1.
    const uint32_t first = o.attribute_count != 0 ? 1 : 0;
    if (first == 1) {
        if (le32(f->data() + 91) != 4096 || le32(f->data() + 95) != area) return fail("attribute descriptor");
        if (!area_of(0, o.attributes)) return fail("attribute area");
    }
    // Stops once enough data is there: for 5000 bytes in segments of 4096 it reads two, and the
    // 8192 bytes are cut to 5000 below.
    for (uint32_t i = first; i < used && o.data.size() < data_size; ++i) {
        Bytes plain;
        if (!area_of(i, plain)) return fail("segment " + std::to_string(i));
        o.data.insert(o.data.end(), plain.begin(), plain.end());
    }
    if (o.data.size() < data_size) {
        // Segments at or past the descriptors in use read as zeros.
        o.data.resize(data_size, 0);
    }
    o.data.resize(data_size);
    return o;
}

StoredState StoredFiles::read() const {
    StoredState st;
    std::error_code ec;
    // The error code form makes a missing folder an empty list and not an exception.
    for (fs::directory_iterator it(dir(), ec), end; !ec && it != end; it.increment(ec))
        st.files.push_back(it->path().filename().string());
    auto t = table();
    if (t) {
        st.table_max = le32(t->data() + 2);
        const Bytes id = app_id();
        for (int i = 0; i < 38; ++i) {
            const uint8_t *e = t->data() + 6 + 13 * i;
            if (e[0] == 1 && std::memcmp(e + 1, id.data(), 8) == 0) {
                st.table_found = true;
                st.table_version = le32(e + 9);
            }
        }
    } else {
        st.problems.push_back("the version table does not parse");
    }
    const fs::path index = dir() / app_;
    auto f = slurp(index);
    st.index_found = f.has_value();
    std::vector<std::string> referenced = {app_, "vTable"};
    if (f) {
        // The table's version means something only if the application was found there, so that is
        // tested first.
        st.index_ok = st.table_found && index_file_ok(index, st.table_version);
        st.index_version = f->size() >= 36 ? le32(f->data() + 32) : 0;
        if (!st.index_ok) st.problems.push_back("the index does not pass against the table");
    }
    if (st.index_ok) {
        // The 53 entries of 153 bytes start at 79 and end at 79 + 8109 = 8188, inside the 8192
        // bytes already checked.
        for (int i = 0; i < 53; ++i) {
            const uint8_t *e = f->data() + 79 + 153 * i;
            if (e[0] != 1) continue;
            const uint32_t idlen = le32(e + 65);
            const std::string id(reinterpret_cast<const char *>(e + 1), std::min<uint32_t>(idlen, 64));
            const std::string name = text_at(*f, 79 + 153 * i + 77, 43);
            // Noted before the data file is checked, so a damaged file is reported as a problem
            // and not a second time as unreadable.
            referenced.push_back(name);
            std::string why;
            // A backup at the entry's version is what the store loads (the
            // change that made it never finished), else the main file.
            auto o = read_data_file(dir() / (name + ".bak"), le32(e + 124), le32(e + 136), le32(e + 120), &why);
            if (!o) {
                // Overwrites the reason the backup was refused, so the message speaks of the main
                // file.
                o = read_data_file(dir() / name, le32(e + 124), le32(e + 136), le32(e + 120), &why);
                if (!o) {
                    st.problems.push_back("object " + id + ": " + why);
                    continue;
                }
            }
            st.objects[id] = *o;
        }
    }
    for (const std::string &name : st.files) {
        bool listed = false;
        for (const std::string &r : referenced) listed = listed || r == name;
        if (listed) continue;
        const fs::path p = dir() / name;
        const bool is_index_backup = name == app_ + ".bak";
        const bool is_table_backup = name == "vTable.bak";
        bool ok;
        if (is_index_backup)
            ok = index_file_ok(p, std::nullopt);
        else if (is_table_backup)
            ok = true;
        else {
            // For other leftovers the meta block alone is checked, not the segments. If the index
            // did not pass, no data file is referenced and they all end up here.
            auto b = slurp(p);
            ok = b && b->size() >= 4096 && hmac(b->data() + 32, 4096 - 32) == Bytes(b->begin(), b->begin() + 32);
        }
        if (!ok) st.unreadable.push_back(name);
    }
    return st;
}

}  // namespace vesk::test
