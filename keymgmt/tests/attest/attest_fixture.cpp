/*
 * Builds two certificate hierarchies that tests provision as attestation keys, and takes apart the
 * extension found in an attested certificate. make_pki issues root, intermediate and two
 * attestation certificates in signing order, and Pki hands each attestation key out together with
 * its chain. On the reading side, key_description finds the extension and splits it with
 * read_elements, which goes one nesting level per call. The AttestTest helpers import the keys to
 * be attested.
 */
#include "attest/attest_fixture.h"

#include <filesystem>
#include <fstream>

namespace vesk::test::attest {

km::AttestationKey Pki::rsa() const { return attestation_key(rsa_key.get(), rsa_chain()); }
km::AttestationKey Pki::ec() const { return attestation_key(ec_key.get(), ec_chain()); }

// Both hierarchies load the same root key, so the tag in the subject names is what tells root A
// from root B. A given subject replaces the default name in both attestation certificates.
Pki make_pki(const std::string &tag, Pkey rsa_key, Pkey ec_key, const NameFn &subject) {
    Pki p;
    p.root_key = load_key("ec_p384.pem");
    p.inter_key = load_key("rsa2048_e3.pem");
    p.rsa_key = std::move(rsa_key);
    p.ec_key = std::move(ec_key);
    p.root = ca_cert(p.root_key.get(), common_name("Root " + tag), nullptr, nullptr, 1);
    p.inter = ca_cert(p.inter_key.get(), common_name("Intermediate " + tag), p.root.get(), p.root_key.get(), 2);
    p.rsa_cert = ca_cert(p.rsa_key.get(), subject ? subject : common_name("RSA attestation " + tag), p.inter.get(),
                         p.inter_key.get(), 3);
    p.ec_cert = ca_cert(p.ec_key.get(), subject ? subject : common_name("EC attestation " + tag), p.inter.get(),
                        p.inter_key.get(), 4);
    return p;
}

// Built once and kept: tests compare chains byte for byte, and ECDSA signatures made by the P-384
// root normally differ from one signing to the next.
const Pki &pki_a() {
    static const Pki p = make_pki("A", load_key("rsa2048.pem"), load_key("ec_p256.pem"));
    return p;
}

const Pki &pki_b() {
    static const Pki p = make_pki("B", load_key("rsa2048_e3.pem"), load_key("ec_p224.pem"));
    return p;
}

std::optional<std::vector<Element>> read_elements(const Bytes &der) {
    std::vector<Element> out;
    const unsigned char *p = der.data();
    const unsigned char *end = der.data() + der.size();
    while (p < end) {
        long len = 0;
        int tag = 0, cls = 0;
        const unsigned char *start = p;
        const int flags = ASN1_get_object(&p, &len, &tag, &cls, end - p);
        // Bit 0x80 is how ASN1_get_object reports an error. Empty input never gets here and yields
        // an empty list, not nullopt.
        if ((flags & 0x80) != 0 || len > end - p || p == start) return std::nullopt;
        Element e;
        e.tag = tag;
        e.cls = cls;
        e.constructed = (flags & V_ASN1_CONSTRUCTED) != 0;
        e.content.assign(p, p + len);
        p += len;
        out.push_back(std::move(e));
    }
    return out;
}

std::optional<uint64_t> uint_of(const Element &e) {
    if (e.cls != V_ASN1_UNIVERSAL || e.tag != V_ASN1_INTEGER || e.constructed || e.content.empty()) return std::nullopt;
    if (e.content[0] & 0x80) return std::nullopt;  // negative
    Bytes c = e.content;
    // Drops the sign byte before the size check, so 00 followed by eight bytes still fits, and 00
    // FF reads as 255.
    if (c.size() > 1 && c[0] == 0) c.erase(c.begin());
    if (c.size() > 8) return std::nullopt;
    uint64_t v = 0;
    for (uint8_t b : c) v = (v << 8) | b;
    return v;
}

namespace {

// An AuthorizationList: [tag] EXPLICIT elements, each holding one element.
bool read_list(const Element &seq, std::map<int, Element> *out, bool *ascending) {
    if (seq.cls != V_ASN1_UNIVERSAL || seq.tag != V_ASN1_SEQUENCE || !seq.constructed) return false;
    auto items = read_elements(seq.content);
    if (!items) return false;
    int last = -1;
    for (const Element &item : *items) {
        if (item.cls != V_ASN1_CONTEXT_SPECIFIC || !item.constructed) return false;
        auto inner = read_elements(item.content);
        if (!inner || inner->size() != 1) return false;
        // A repeated tag also clears the flag, and its later value wins in the map. The flag is
        // never set back to true, so one flag can serve both lists.
        if (item.tag <= last) *ascending = false;
        last = item.tag;
        (*out)[item.tag] = (*inner)[0];
    }
    return true;
}

}  // namespace

std::optional<KeyDescription> key_description(X509 *cert) {
    ASN1_OBJECT *oid = OBJ_txt2obj("1.3.6.1.4.1.11129.2.1.17", 1);
    const int at = X509_get_ext_by_OBJ(cert, oid, -1);
    ASN1_OBJECT_free(oid);
    if (at < 0) return std::nullopt;
    X509_EXTENSION *ext = X509_get_ext(cert, at);
    if (X509_EXTENSION_get_critical(ext)) return std::nullopt;
    const ASN1_OCTET_STRING *value = X509_EXTENSION_get_data(ext);
    const Bytes der(value->data, value->data + value->length);
    auto top = read_elements(der);
    if (!top || top->size() != 1 || (*top)[0].tag != V_ASN1_SEQUENCE) return std::nullopt;
    auto fields = read_elements((*top)[0].content);
    if (!fields || fields->size() != 8) return std::nullopt;
    KeyDescription d;
    d.fields = *fields;
    if (!read_list(d.fields[6], &d.software, &d.ascending) || !read_list(d.fields[7], &d.tee, &d.ascending))
        return std::nullopt;
    return d;
}

Bytes AttestTest::rsa_blob(const Params &extra) {
    static Pkey key = load_key("rsa1024.pem");
    return import_pkcs8(rsa_params(extra), pkcs8_der(key.get()));
}

Bytes AttestTest::ec_blob(const Params &extra) {
    static Pkey key = load_key("ec_p384.pem");
    const auto [x, y] = ec_point(key.get(), 48);
    Params p = ec_params({P(km::kTagKeySize, 384)});
    p.insert(p.end(), extra.begin(), extra.end());
    // Three 48-byte values (384 / 8) after the 28-byte header make 172 bytes.
    return import_pkcs8(p, ec_raw_material(384, key_number(key.get(), "priv", 48), x, y));
}

}  // namespace vesk::test::attest
