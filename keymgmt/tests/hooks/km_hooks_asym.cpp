/*
 * Test hooks 0x7E05xxxx: the DER codec, the X.509 writer and parser, the
 * asymmetric key-material checks and big-number steps, the heap scan and
 * the failing allocator (layout and ids in km_hooks_asym.h). Buffers a hook
 * makes come from the application heap and are freed before it answers.
 */
#include <string.h>

#include "km_alg_ec.h"
#include "km_alg_rsa.h"
#include "km_crypto_pk.h"
#include "km_der.h"
#include "km_errors.h"
#include "km_hooks.h"
#include "km_hooks_args.h"
#include "km_hooks_asym.h"
#include "km_x509.h"
#include "vesk/runtime_state.h"
#include "vesk/basalt_stubs.h"
#include "vesk/mem.h"

namespace {

// The hooks here return this for a request that runs out of bytes, and also for one that is
// malformed: an unknown step code or a step count above kMaxSteps.
constexpr int32_t kShort = KM_ERROR_INVALID_INPUT_LENGTH;
constexpr int32_t kUnknown = KM_ERROR_INVALID_TAG;
// Offset answered for a span whose data is null. Zero cannot serve, because a span at the very
// start of the buffer has offset 0.
constexpr uint32_t kNoSpan = 0xFFFFFFFFu;
// Upper bound on the steps one DER request may ask for. The count comes from the request, so it is
// checked before the loop starts.
constexpr uint32_t kMaxSteps = 4096;

using namespace km_hooks;

// ---- failing allocator --------------------------------------------------

basalt_mem_ops g_failing;
// The real table while the failing one is installed, null otherwise. alloc_fail relies on this to
// know whether there is something to put back.
basalt_mem_ops *g_real = nullptr;
// Zero-based number of the allocation to fail, counted from the moment of arming. 0xFFFFFFFF is
// the request value for not arming at all.
uint32_t g_fail_at = 0xFFFFFFFFu;
uint32_t g_seen = 0;
uint32_t g_failed = 0;

// Compares before counting, so numbers start at 0: with g_fail_at = 2, the calls that see g_seen 0
// and 1 pass and the third fails. The count then moves on, so the fourth call succeeds again and
// the code under test meets a single failure.
bool fail_now() {
    const bool fail = g_seen == g_fail_at;
    ++g_seen;
    if (fail) g_failed = 1;
    return fail;
}

// A failed call does not reach the real allocator, so it leaves the heap figures untouched.
void *failing_malloc(basalt_heap_ctx *ctx, basalt_heap_desc *desc, uint32_t n) {
    return fail_now() ? nullptr : g_real->basalt_heap_malloc(ctx, desc, n);
}

void *failing_realloc(basalt_heap_ctx *ctx, basalt_heap_desc *desc, void *p, uint32_t n) {
    // Only a realloc of null, which is a fresh allocation, is counted and may fail. Resizing an
    // existing block goes straight through and does not shift the numbering. The null test must
    // come first, since fail_now counts each time it is called.
    if (p == nullptr && fail_now()) return nullptr;
    return g_real->basalt_heap_realloc(ctx, desc, p, n);
}

// Answers the allocation count and the failed flag gathered since the previous call, then resets
// both and arms for allocation n. A test therefore calls it twice: once to arm, and once with
// 0xFFFFFFFF to collect the result and restore the real table. A request without n returns before
// anything changes, so an armed allocator stays armed.
int32_t alloc_fail(args &a, out &o) {
    const uint32_t n = next_u32(a);
    if (!a.ok) return kShort;
    put_u32(o, g_seen);
    put_u32(o, g_failed);
    // The real table goes back before a new copy is taken. Arming twice in a row would otherwise
    // store g_failing as g_real, and failing_malloc would call itself without end.
    if (g_real != nullptr) {
        vesk_saved_mem_ops = g_real;
        g_real = nullptr;
    }
    g_seen = 0;
    g_failed = 0;
    g_fail_at = n;
    if (n != 0xFFFFFFFFu && vesk_saved_mem_ops != nullptr) {
        g_real = vesk_saved_mem_ops;
        // The whole table is copied and just two entries are replaced, so the others, freeing
        // included, keep working on blocks handed out before and during the armed period.
        g_failing = *g_real;
        g_failing.basalt_heap_malloc = failing_malloc;
        g_failing.basalt_heap_realloc = failing_realloc;
        vesk_saved_mem_ops = &g_failing;
    }
    return 0;
}

// ---- DER ------------------------------------------------------------------

der_time_t next_time(args &a) {
    // Takes six words, 24 bytes, in the order of the statements. The year keeps its full word
    // while the other fields keep the low byte, so a month of 0x10C arrives as 12. No range is
    // checked here, which lets a test hand impossible dates to the codec.
    der_time_t t;
    t.year = next_u32(a);
    t.month = static_cast<uint8_t>(next_u32(a));
    t.day = static_cast<uint8_t>(next_u32(a));
    t.hour = static_cast<uint8_t>(next_u32(a));
    t.minute = static_cast<uint8_t>(next_u32(a));
    t.second = static_cast<uint8_t>(next_u32(a));
    return t;
}

// Carries out one writer call from the request. Where a call needs several arguments, the earlier
// ones go into locals first: C++ does not fix the order in which function arguments are evaluated,
// so two reads inside one call could swap the fields. On a shortfall the call still runs, with
// zeros or an empty blob, and der_write then throws the writer away.
void writer_step(der_writer_t *w, uint32_t step, args &a) {
    switch (step) {
    case KM_HOOK_DER_PRIMITIVE: {
        const uint32_t id = next_u32(a);
        const blob b = next_blob(a);
        der_add_primitive(w, static_cast<uint8_t>(id), b.data, b.len);
        break;
    }
    case KM_HOOK_DER_RAW: {
        const blob b = next_blob(a);
        der_add_raw(w, b.data, b.len);
        break;
    }
    case KM_HOOK_DER_BOOLEAN: der_add_boolean(w, static_cast<uint8_t>(next_u32(a))); break;
    case KM_HOOK_DER_INT64: der_add_int64(w, static_cast<int64_t>(next_u64(a))); break;
    case KM_HOOK_DER_UINT64: der_add_uint64(w, next_u64(a)); break;
    case KM_HOOK_DER_INTEGER_BYTES: {
        const blob b = next_blob(a);
        der_add_integer_bytes(w, b.data, b.len);
        break;
    }
    case KM_HOOK_DER_BIT_STRING: {
        const uint32_t unused = next_u32(a);
        const blob b = next_blob(a);
        der_add_bit_string(w, static_cast<uint8_t>(unused), b.data, b.len);
        break;
    }
    case KM_HOOK_DER_TIME: {
        const uint32_t form = next_u32(a);
        const der_time_t t = next_time(a);
        // Forms 1 and 2 force one encoding. Any other value goes to der_add_time, which is given
        // no form.
        if (form == 1) der_add_utc_time(w, &t);
        else if (form == 2) der_add_generalized_time(w, &t);
        else der_add_time(w, &t);
        break;
    }
    case KM_HOOK_DER_BEGIN: {
        const uint32_t cls = next_u32(a);
        der_begin_constructed(w, static_cast<uint8_t>(cls), next_u32(a));
        break;
    }
    case KM_HOOK_DER_END: der_end_constructed(w); break;
    case KM_HOOK_DER_IMPLICIT: {
        const uint32_t cls = next_u32(a);
        der_set_implicit_tag(w, static_cast<uint8_t>(cls), next_u32(a));
        break;
    }
    // An unknown step has an unknown length, so the steps after it cannot be located. Clearing ok
    // ends the loop.
    default: a.ok = false; break;
    }
}

// Builds one element tree from the request's steps and encodes it three ways: sizing only, into a
// buffer declared one byte too small, and into an allocated buffer. The answer holds the sizing
// result at 12, the total at 16, the short pass at 20, the allocating result at 24, the writer's
// error at 28, the length at 32 and the bytes from 36.
int32_t der_write(args &a, out &o) {
    const uint32_t n = next_u32(a);
    if (!a.ok || n > kMaxSteps) return kShort;
    der_writer_t *w = der_writer_new();
    for (uint32_t i = 0; i < n && a.ok; ++i) writer_step(w, next_u32(a), a);
    if (!a.ok) {
        der_writer_free(w);
        return kShort;
    }
    uint32_t total = 0;
    // Sizing pass with no buffer. It has to be a statement of its own ahead of the next one,
    // because it fills in total.
    put_u32(o, static_cast<uint32_t>(der_encode(w, nullptr, 0, &total)));
    put_u32(o, total);
    int32_t short_pass = 0;
    // Skipped for a total of 0, where total - 1 would wrap to 0xFFFFFFFF; the answer is then 0.
    // For a total of 10 the buffer has 10 bytes but the encoder is told 9, so the pass shows how
    // it reports a lack of room. A result of -1 is also what a failed allocation of this buffer
    // gives.
    if (total != 0) {
        uint8_t *tight = static_cast<uint8_t *>(malloc(total));
        uint32_t t = 0;
        short_pass = tight != nullptr ? der_encode(w, tight, total - 1, &t) : -1;
        free(tight);
    }
    put_u32(o, static_cast<uint32_t>(short_pass));
    uint8_t *bytes = nullptr;
    uint32_t len = 0;
    put_u32(o, static_cast<uint32_t>(der_encode_alloc(w, &bytes, &len)));
    put_u32(o, der_writer_error(w));
    put_u32(o, len);
    put_bytes(o, bytes, len);
    free(bytes);
    der_writer_free(w);
    return 0;
}

// Answers a span as an offset from base and a length, since an address would mean nothing to the
// test. A span starting 4 bytes in and 10 long gives 4, 10. The base must be the buffer the span
// points into.
void put_span(out &o, const der_span_t &span, const uint8_t *base) {
    put_u32(o, span.data != nullptr ? static_cast<uint32_t>(span.data - base) : kNoSpan);
    put_u32(o, span.length);
}

// Carries out one reader call and answers its result, if it has one, followed by the reader's
// position and end. Those two words after each step let a test see how far the reader moved. A
// refused step returns early without them, and der_read then fails the whole request.
void reader_step(der_reader_t *r, uint32_t step, args &a, out &o, der_reader_mark_t *kept, uint32_t buffer_len) {
    der_span_t span = {nullptr, 0};
    switch (step) {
    case KM_HOOK_DER_READ_BYTE: put_u32(o, der_read_byte(r, static_cast<uint8_t>(next_u32(a)))); break;
    case KM_HOOK_DER_READ_TAG: put_u32(o, der_read_tag(r)); break;
    case KM_HOOK_DER_READ_LENGTH: put_u32(o, der_read_length(r)); break;
    case KM_HOOK_DER_READ_EXPECT: {
        const uint32_t id = next_u32(a);
        put_u32(o, der_expect_tag(r, static_cast<uint8_t>(id), next_u32(a)));
        break;
    }
    case KM_HOOK_DER_READ_ELEMENT:
        der_read_element(r, static_cast<uint8_t>(next_u32(a)), &span);
        put_span(o, span, r->base);
        break;
    case KM_HOOK_DER_READ_SPAN: {
        const uint32_t offset = next_u32(a);
        der_reader_span(r, offset, next_u32(a), &span);
        put_span(o, span, r->base);
        break;
    }
    case KM_HOOK_DER_READ_ENTER: {
        const uint32_t id = next_u32(a);
        // The word answered here is what a later leave step passes back as its saved end.
        put_u32(o, der_enter(r, static_cast<uint8_t>(id), next_u32(a)));
        break;
    }
    case KM_HOOK_DER_READ_LEAVE: {
        // The reader's callers hand back what der_enter saved, never an end
        // past their buffer: a request that names one is malformed.
        const uint32_t saved = next_u32(a);
        if (saved > buffer_len) {
            a.ok = false;
            return;
        }
        der_leave(r, saved);
        break;
    }
    case KM_HOOK_DER_READ_IMPLICIT: {
        const uint32_t cls = next_u32(a);
        der_reader_implicit(r, static_cast<uint8_t>(cls), next_u32(a));
        break;
    }
    case KM_HOOK_DER_READ_INT64: {
        int64_t v = 0;
        der_read_int64(r, &v);
        put_u64(o, static_cast<uint64_t>(v));
        break;
    }
    case KM_HOOK_DER_READ_UINT_BE: put_u64(o, der_read_uint_be(r, next_u32(a))); break;
    case KM_HOOK_DER_READ_BIT_STRING: {
        der_bit_string_t bits;
        der_read_bit_string(r, &bits);
        put_u32(o, bits.unused_bits);
        put_span(o, bits.bits, r->base);
        break;
    }
    case KM_HOOK_DER_READ_DIGITS: put_u32(o, der_read_digits(r, next_u32(a))); break;
    case KM_HOOK_DER_READ_ANY:
        der_read_any(r, &span);
        put_span(o, span, r->base);
        break;
    case KM_HOOK_DER_READ_BOOLEAN: put_u32(o, der_read_boolean(r)); break;
    case KM_HOOK_DER_READ_NULL: der_read_null(r); break;
    case KM_HOOK_DER_READ_INTEGER_BYTES:
        der_read_integer_bytes(r, &span);
        put_span(o, span, r->base);
        break;
    case KM_HOOK_DER_READ_SET:
        der_read_set(r, &span);
        put_span(o, span, r->base);
        break;
    case KM_HOOK_DER_READ_TIME: {
        der_time_t t;
        der_read_time(r, &t);
        // Same six fields in the same order as next_time reads them, each widened to a word.
        const uint32_t fields[6] = {t.year, t.month, t.day, t.hour, t.minute, t.second};
        for (uint32_t f : fields) put_u32(o, f);
        break;
    }
    // There is one slot for a mark, so a second mark replaces the first and marks do not nest.
    case KM_HOOK_DER_READ_MARK: *kept = der_reader_mark(r); break;
    case KM_HOOK_DER_READ_RESTORE: der_reader_restore(r, *kept); break;
    default: a.ok = false; return;
    }
    put_u32(o, r->position);
    put_u32(o, r->end);
}

// Runs the request's steps over one buffer with one reader, so each step starts where the one
// before left it. The first refused step stops the loop and turns the whole hook into a failure.
int32_t der_read(args &a, out &o) {
    const blob buffer = next_blob(a);
    const uint32_t n = next_u32(a);
    if (!a.ok || n > kMaxSteps) return kShort;
    der_reader_t r;
    // An empty blob still has a non-null pointer into the request, so it is turned into null to
    // give the reader a buffer that is really absent.
    der_reader_init(&r, buffer.len != 0 ? buffer.data : nullptr, buffer.len);
    // Marks the start before any step runs, so a restore step without an earlier mark step goes
    // back to the beginning instead of using an unset value.
    der_reader_mark_t kept = der_reader_mark(&r);
    for (uint32_t i = 0; i < n && a.ok; ++i) reader_step(&r, next_u32(a), a, o, &kept, buffer.len);
    return a.ok ? 0 : kShort;
}

// ---- X.509 ---------------------------------------------------------------

x509CertKeyInfo_t next_key_info(args &a) {
    // The pointers stored in this record lead into the request itself. Nothing in it is to be
    // freed, and it must not outlive the request.
    x509CertKeyInfo_t key;
    key.key_type = next_u32(a);
    const blob alg = next_blob(a);
    key.has_parameters = static_cast<uint8_t>(next_u32(a));
    // Declarators in one declaration are initialised from left to right, so this reads the
    // parameter, the first and the second blob in that order.
    const blob param = next_blob(a), first = next_blob(a), second = next_blob(a);
    key.algorithm_oid = alg.data;
    key.algorithm_oid_length = alg.len;
    key.parameter_oid = param.data;
    key.parameter_oid_length = param.len;
    // An empty key part becomes null, so a request can describe a key that lacks one. The two OIDs
    // above keep their pointer even when their length is 0.
    key.first = first.len != 0 ? first.data : nullptr;
    key.first_length = first.len;
    key.second = second.len != 0 ? second.data : nullptr;
    key.second_length = second.len;
    return key;
}

int32_t x509_spki(args &a, out &o) {
    const x509CertKeyInfo_t key = next_key_info(a);
    if (!a.ok) return kShort;
    uint8_t *der = nullptr;
    uint32_t len = 0;
    // The writer's result becomes part of the answer and the hook itself returns 0. A non-zero
    // return would make run_measured drop the heap figures, which a test needs for failing calls
    // too.
    put_u32(o, static_cast<uint32_t>(X509SubKeyInfo_write_noCert(&key, &der, &len)));
    put_u32(o, len);
    put_bytes(o, der, len);
    free(der);
    return 0;
}

// The issuer from the parent's subject: copied, or read into RDNs and
// written again.
int32_t issuer_from_parent(x509Cert_t *cert, const blob &parent, uint32_t mode) {
    x509ParsedCert_t *parsed = x509Cert_readInit(parent.data, parent.len);
    if (parsed == nullptr) return KM_ERROR_UNKNOWN_ERROR;
    int32_t ret = KM_ERROR_OK;
    if (mode == KM_HOOK_ISSUER_COPY) {
        ret = x509Name_copy(cert, X509_ISSUER, parsed->subject.data, parsed->subject.length);
    } else {
        x509Name_splitRDN(parsed, X509_SUBJECT);
        uint32_t count = 0;
        x509Name_getCount(parsed, X509_SUBJECT, &count);
        // Asks for one entry even when the subject has none, because malloc(0) may return null and
        // that would be taken for a lack of memory.
        x509Rdn_t *rdns = static_cast<x509Rdn_t *>(malloc(sizeof(x509Rdn_t) * (count != 0 ? count : 1)));
        ret = rdns != nullptr ? x509Name_readDN(parsed, X509_SUBJECT, rdns, count) : KM_ERROR_MEMORY_ALLOCATION_FAILED;
        for (uint32_t i = 0; ret == KM_ERROR_OK && i < count; ++i)
            ret = x509Name_writeDN(cert, X509_ISSUER, rdns[i].oid, rdns[i].oid_length, rdns[i].value,
                                   rdns[i].value_length);
        if (ret == KM_ERROR_OK) ret = x509Name_write(cert, X509_ISSUER);
        free(rdns);
    }
    // Both modes and their failures come through here, after the last use of the subject span and
    // the RDN entries.
    x509Cert_readFree(parsed);
    return ret;
}

// Builds and signs a complete certificate from the request. ret holds the first failure, each
// later step is skipped once it is set, and the cleanup at the end runs in every case. The steps
// follow the field order of a certificate: version, serial number, signature algorithm, issuer,
// validity, subject, key, extensions.
int32_t x509_cert(args &a, out &o) {
    const uint32_t algorithm = next_u32(a);
    const blob image = next_blob(a), parent = next_blob(a);
    const uint32_t mode = next_u32(a);
    const blob cn = next_blob(a);
    const der_time_t not_before = next_time(a), not_after = next_time(a);
    const x509CertKeyInfo_t key = next_key_info(a);
    const uint32_t usage = next_u32(a);
    const blob ext_oid = next_blob(a), ext_value = next_blob(a), sig_oid = next_blob(a);
    const uint32_t sig_flags = next_u32(a);
    // All arguments are read before the first allocation, so a short request can return here with
    // nothing to free.
    if (!a.ok) return kShort;

    km_operation_t *op = static_cast<km_operation_t *>(km_zalloc(sizeof(km_operation_t)));
    x509Cert_t *cert = x509Cert_new();
    int32_t ret = op != nullptr && cert != nullptr ? KM_ERROR_OK : KM_ERROR_MEMORY_ALLOCATION_FAILED;
    if (ret == KM_ERROR_OK) {
        op->keyblob.teeParams.algorithm.present = 1;
        op->keyblob.teeParams.algorithm.value = algorithm;
        // Algorithm 3 puts the image in the EC slot; every other value puts it in the RSA slot.
        // The same value is stored in the key parameters just above, so the two agree when the
        // certificate is signed.
        ret = km_buffer_copy(algorithm == 3 ? &op->ecAttestationKey : &op->rsaAttestationKey, image.data, image.len);
    }
    static const uint8_t kSerial = 1;
    static const uint8_t kCommonName[3] = {0x55, 0x04, 0x03};
    // X.509 counts versions from zero, so 2 means version 3, the one that allows extensions.
    if (ret == KM_ERROR_OK) ret = x509Version_write(cert, 2);
    if (ret == KM_ERROR_OK) ret = x509SerialNumber_write(cert, &kSerial, 1);
    if (ret == KM_ERROR_OK) ret = x509AlgorithmID_write(cert, sig_oid.data, sig_oid.len, static_cast<uint8_t>(sig_flags));
    // An empty parent skips the issuer step altogether.
    if (ret == KM_ERROR_OK && parent.len != 0) ret = issuer_from_parent(cert, parent, mode);
    if (ret == KM_ERROR_OK) ret = x509Validity_write(cert, &not_before, &not_after);
    if (ret == KM_ERROR_OK) ret = x509Name_writeDN(cert, X509_SUBJECT, kCommonName, 3, cn.data, cn.len);
    if (ret == KM_ERROR_OK) ret = x509Name_write(cert, X509_SUBJECT);
    if (ret == KM_ERROR_OK) ret = X509SubKeyInfo_write(cert, &key);
    static const uint8_t kKeyUsage[3] = {0x55, 0x1D, 0x0F};
    // 0xFFFFFFFF leaves the key usage extension out. Any other word is cut to its low byte, so
    // 0x00000000 still writes the extension, with no bits set.
    if (ret == KM_ERROR_OK && usage != 0xFFFFFFFFu)
        ret = x509Extensions_writeKeyUsage(cert, kKeyUsage, 3, 1, static_cast<uint8_t>(usage));
    if (ret == KM_ERROR_OK && ext_oid.len != 0) {
        km_buffer_t value = {nullptr, 0};
        ret = km_buffer_copy(&value, ext_value.data, ext_value.len);
        if (ret == KM_ERROR_OK) ret = x509Extensions_store(cert, ext_oid.data, ext_oid.len, 0, value.data, value.data_length);
    }
    // X.509 does not allow an empty extension list, so the field is written only when at least one
    // was stored.
    if (ret == KM_ERROR_OK && cert->extensionCount != 0) ret = x509Extensions_write(cert);
    // The same OID and flags as in x509AlgorithmID_write above. X.509 wants the algorithm inside
    // the signed part and the one next to the signature to be identical.
    if (ret == KM_ERROR_OK) ret = x509SignatureAlgorithm_write(cert, sig_oid.data, sig_oid.len, static_cast<uint8_t>(sig_flags));
    if (ret == KM_ERROR_OK) ret = x509Cert_write(cert, op);
    put_u32(o, static_cast<uint32_t>(ret));
    // The length is forced to 0 after a failure, so the answer ends with the result and a zero and
    // carries no certificate bytes.
    const uint32_t len = ret == KM_ERROR_OK ? op->certificate.data_length : 0;
    put_u32(o, len);
    if (len != 0) put_bytes(o, op->certificate.data, len);
    x509Cert_free(cert);
    km_operation_free(op);
    return 0;
}

// Parses a certificate and answers where each part lies in the input. Input that does not parse
// gives a single 0 at offset 12. Otherwise 1 is at 12, the version takes 16 to 23, and six spans
// of 8 bytes fill 24 to 71, so the extensions flag is at 72.
int32_t x509_parse(args &a, out &o) {
    const blob der = next_blob(a);
    if (!a.ok) return kShort;
    x509ParsedCert_t *parsed = x509Cert_readInit(der.data, der.len);
    put_u32(o, parsed != nullptr ? 1 : 0);
    if (parsed == nullptr) return 0;
    put_u64(o, parsed->version);
    const der_span_t *fields[] = {&parsed->serialNumber, &parsed->signatureAlgorithm, &parsed->issuer,
                                  &parsed->validity, &parsed->subject, &parsed->subjectPublicKeyInfo};
    for (const der_span_t *f : fields) put_span(o, *f, der.data);
    put_u32(o, parsed->extensionsPresent);
    put_span(o, parsed->extensions, der.data);
    put_span(o, parsed->outerSignatureAlgorithm, der.data);
    put_u32(o, parsed->signature.unused_bits);
    put_span(o, parsed->signature.bits, der.data);
    // Both names are split before their counts are answered and before entries are read or looked
    // up, the same order as in issuer_from_parent.
    x509Name_splitRDN(parsed, X509_ISSUER);
    x509Name_splitRDN(parsed, X509_SUBJECT);
    put_u32(o, parsed->issuerRdnCount);
    put_u32(o, parsed->subjectRdnCount);
    x509Rdn_t rdns[X509_MAX_RDNS];
    put_u32(o, static_cast<uint32_t>(x509Name_readDN(parsed, X509_SUBJECT, rdns, parsed->subjectRdnCount)));
    static const uint8_t kCommonName[3] = {0x55, 0x04, 0x03};
    // Preset so that a lookup that fills in nothing answers a found word of 0 and the no-span
    // offset with length 0.
    der_span_t value = {nullptr, 0};
    uint32_t found = 0;
    x509Name_findDN(parsed, X509_SUBJECT, kCommonName, 3, &value, &found);
    put_u32(o, found);
    put_span(o, value, der.data);
    x509Cert_readFree(parsed);
    return 0;
}

// ---- key material and big numbers -------------------------------------

int32_t rsa_material(args &a, out &o) {
    const uint32_t major = next_u32(a), minor = next_u32(a), bits = next_u32(a);
    const blob material = next_blob(a);
    if (!a.ok) return kShort;
    km_operation_t *op = static_cast<km_operation_t *>(km_zalloc(sizeof(km_operation_t)));
    if (op == nullptr) return KM_ERROR_MEMORY_ALLOCATION_FAILED;
    op->keyblob.majorVersion = major;
    op->keyblob.minorVersion = minor;
    op->keyblob.teeParams.keySize.value = bits;
    km_buffer_t copy = {nullptr, 0};
    // If the copy fails, the material stays null with size 0, and both checks below run on that.
    if (km_buffer_copy(&copy, material.data, material.len) == KM_ERROR_OK) {
        op->keyblob.keyMaterial = copy.data;
        op->keyblob.key_material_size = copy.data_length;
    }
    put_u32(o, static_cast<uint32_t>(km_rsa_material_check(op->keyblob.keyMaterial, op->keyblob.key_material_size)));
    put_u32(o, rsa_crt_available(op));
    km_operation_free(op);
    return 0;
}

int32_t ec_material(args &a, out &o) {
    const blob material = next_blob(a);
    if (!a.ok) return kShort;
    km_ec_material_t view = {nullptr, nullptr, nullptr, nullptr, 0};
    put_u32(o, static_cast<uint32_t>(km_ec_material_view(material.data, material.len, &view)));
    // A view without a curve is answered as 0 bits, so a rejected key needs no separate layout.
    put_u32(o, view.curve != nullptr ? view.curve->bits : 0);
    put_u32(o, view.length);
    return 0;
}

int32_t msg_below_modulus(args &a, out &o) {
    const blob msg = next_blob(a), modulus = next_blob(a);
    if (!a.ok) return kShort;
    vesk_rsa_key key;
    // Only the modulus is loaded into this key. The other members must be zero, because
    // rsa_free_key_values is handed the whole structure.
    mem_fill(&key, 0, sizeof key);
    int32_t ret = km2_rsa_init_key(&key.n, modulus.data, modulus.len);
    // The size comes from the byte count, leading zeros included: 256 bytes give 2048 bits.
    key.bits = 8 * modulus.len;
    if (ret == 0) ret = km2_util_check_msg_gt_modulus(msg.data, msg.len, &key);
    put_u32(o, static_cast<uint32_t>(ret));
    rsa_free_key_values(&key);
    return 0;
}

int32_t bigint_bytes(args &a, out &o) {
    const blob number = next_blob(a);
    const uint32_t capacity = next_u32(a);
    if (!a.ok) return kShort;
    vesk_bigint *n = nullptr;
    uint8_t *bytes = static_cast<uint8_t *>(malloc(capacity + 1));
    int32_t ret = km2_rsa_init_key(&n, number.data, number.len);
    uint32_t len = 0;
    // The conversion runs only on a number that loaded. Otherwise len stays 0 and the answer has
    // the error and no bytes.
    if (ret == 0) ret = km2_bigint_to_be_bytes(bytes, &len, n, capacity);
    put_u32(o, static_cast<uint32_t>(ret));
    put_u32(o, len);
    put_bytes(o, bytes, len);
    km2_bigint_wipe_free(n);
    free(bytes);
    return 0;
}

// Counts the places in the heap arena where the pattern stands, so a test can tell whether key
// bytes are still there after an operation. It walks the raw arena and not the list of live
// blocks, so bytes left behind in freed blocks count as well. An empty pattern is refused because
// the loop reads its first byte.
int32_t heap_scan(args &a, out &o) {
    const blob pattern = next_blob(a);
    if (!a.ok || pattern.len == 0) return kShort;
    const uint8_t *arena = vesk_heap_ctx.arena_start;
    const uint32_t size = vesk_heap_ctx.arena_size;
    uint32_t hits = 0;
    // The last start tried is size - pattern.len: 84 for an arena of 100 and a pattern of 16. The
    // step is one byte, so overlapping matches all count, and AA AA occurs twice in AA AA AA.
    for (uint32_t i = 0; arena != nullptr && i + pattern.len <= size; ++i)
        if (arena[i] == pattern.data[0] && memcmp(arena + i, pattern.data, pattern.len) == 0) ++hits;
    put_u32(o, hits);
    return 0;
}

// Has the shape of hook_fn so that run_measured can call it between its two heap readings. A new
// hook needs a case here, and must free what it allocates or the two readings will differ.
int32_t dispatch(uint32_t id, args &a, out &o) {
    switch (id) {
    case KM_HOOK_DER_WRITE: return der_write(a, o);
    case KM_HOOK_DER_READ: return der_read(a, o);
    case KM_HOOK_X509_CERT: return x509_cert(a, o);
    case KM_HOOK_X509_PARSE: return x509_parse(a, o);
    case KM_HOOK_X509_SPKI: return x509_spki(a, o);
    case KM_HOOK_RSA_MATERIAL: return rsa_material(a, o);
    case KM_HOOK_EC_MATERIAL: return ec_material(a, o);
    case KM_HOOK_MSG_BELOW_MODULUS: return msg_below_modulus(a, o);
    case KM_HOOK_BIGINT_BYTES: return bigint_bytes(a, o);
    case KM_HOOK_HEAP_SCAN: return heap_scan(a, o);
    case KM_HOOK_ALLOC_FAIL: return alloc_fail(a, o);
    default: return kUnknown;
    }
}

}  // namespace

VESK_BEGIN_C

int32_t km_hooks_asym(uint32_t id, const uint8_t *req, uint32_t req_len, uint8_t *rsp, uint32_t rsp_len) {
    // run_measured takes the id's four bytes off the front of the request, so req_len must be at
    // least 4 on entry.
    return run_measured(dispatch, id, req, req_len, rsp, rsp_len);
}

VESK_END_C
