#include "attest_setup.h"

#include "app_setup.h"
#include "stored_files.h"
#include "testing/openssl_pki.h"

namespace vesk::fuzz {

namespace {

constexpr uint32_t kWriteObjectHook = 0x7E060001;  // blob object id, blob content -> i32
constexpr char kImageName[] = "tessera";           // the probe image runs as tessera

km::AttestationKey attestation_key_under(test::Pkey key, EVP_PKEY *root_key, X509 *root, long serial) {
    const test::X509Ptr cert = test::ca_cert(key.get(), test::test_name("fuzz attestation"), root, root_key, serial);
    return test::attestation_key(key.get(), {test::cert_der(cert.get()), test::cert_der(root)});
}

}  // namespace

const char *const Attestation::kObjectIds[2] = {"/persist/data/rsa_attest_key", "/persist/data/ecc_attest_key"};
const km::DateTime kAttestNotBefore = {2025, 1, 1, 0, 0, 0};
const km::DateTime kAttestNotAfter = {2035, 12, 31, 23, 59, 59};

km::Params attest_params() {
    return {km::P(km::kTagAttestationChallenge, Bytes{'c', 'h'}), km::P(km::kTagAttestationApplicationId, Bytes{'a'})};
}

void write_attestation_object(FuzzDevice &dev, const char *id, const Bytes &content) {
    Bytes req;
    put32(req, 0, kWriteObjectHook);
    const std::string name(id);
    put32(req, 4, static_cast<uint32_t>(name.size()));
    req.insert(req.end(), name.begin(), name.end());
    put32(req, req.size(), static_cast<uint32_t>(content.size()));
    req.insert(req.end(), content.begin(), content.end());
    const Reply r = dev.send(req, 16);
    if (r.invoke_result != 0 || r.u32(0) != 0) dev.die("the attestation-object hook failed");
}

Attestation &attestation() {
    static Attestation *a = [] {
        auto *x = new Attestation;
        x->dev = std::make_unique<FuzzDevice>(TESSERA_PROBE_IMAGE);
        FuzzDevice &dev = *x->dev;
        tessera_boot_setup(dev, 2);
        km::Keymaster km(transport_of(dev));
        km.attest_response_len = 16384;

        test::Pkey root_key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"), EVP_PKEY_free);
        const test::X509Ptr root = test::ca_cert(root_key.get(), test::test_name("fuzz root"), nullptr, nullptr, 1);
        const km::AttestationKey rsa = attestation_key_under(
            test::Pkey(EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", static_cast<size_t>(2048)), EVP_PKEY_free),
            root_key.get(), root.get(), 2);
        const km::AttestationKey ec = attestation_key_under(
            test::Pkey(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"), EVP_PKEY_free), root_key.get(), root.get(), 3);
        x->provision_request = km::provision_attest_key_request(rsa, ec);
        if (km.provision_attest_key(rsa, ec) != 0) dev.die("PROVISION_ATTEST_KEY failed");

        test::Pkey rsa_key(EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", static_cast<size_t>(1024)), EVP_PKEY_free);
        test::Pkey ec_key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"), EVP_PKEY_free);
        if (km.import_key(rsa_params(), km::kFormatPkcs8, test::pkcs8_der(rsa_key.get()), &x->blobs[0]) != 0 ||
            km.import_key(ec_params(), km::kFormatPkcs8, ec_material(ec_key.get()), &x->blobs[1]) != 0)
            dev.die("the keys to attest were refused");

        test::StoredState st = test::StoredFiles(dev.state_dir(), kImageName).read();
        for (int i = 0; i < 2; ++i) {
            x->objects[i] = st.objects[Attestation::kObjectIds[i]].data;
            if (x->objects[i].empty()) dev.die(std::string("no stored ") + Attestation::kObjectIds[i]);
        }
        return x;
    }();
    return *a;
}

}  // namespace vesk::fuzz
