/*
 * The runtime-side half of the runtime tests: a fake root with all seven
 * versioned records, one probe per library stub (with a fake for its slot
 * that records what it receives), and plain wrappers around the image's
 * allocator and log front end. No C library header may appear here: the
 * stubs' file-service names and the image's malloc and free are C++-linkage
 * functions of their own.
 *
 * Every probe is built from the slot's type, and the stub is passed as a
 * template argument of exactly that type, so a stub whose signature drifts
 * from its slot does not compile.
 */
#include "stub_calls.h"

#include "vesk/runtime_state.h"
#include "vesk/basalt_stubs.h"
#include "vesk/runtime.h"

// The product code compiled into the test uses a global stack-guard word,
// which the host C library does not provide.
extern "C" {
// Each entry in the probe table can bind a recording fake into a stub's slot, call the stub with
// known words, and tell which words and result to expect. Templates derive this from the slot's
// type: val makes the words, ret evens out void results, sig expands the argument list, and probe
// ties them to one record field. The exported functions reset the records, install the root and
// expose the last recorded call. The records and last_call are shared statics, so each new call
// overwrites what the previous one recorded.
uintptr_t __stack_chk_guard = 0x2f8a41c3u;
}

namespace {

// The installed root and vesk_root_slot hold bare pointers to these objects, so they have static
// storage and outlive any stub call.
basalt_root fake_root;
basalt_bigint_ops fake_bigint;
basalt_rsa_ops fake_rsa;
basalt_platform_ops fake_platform;
basalt_ecc_ops fake_ecc;
basalt_cipher_ops fake_cipher;
basalt_hash_ops fake_hash;
basalt_des_ops fake_des;

// Maps a record type to its fake instance and to its word in the root, which also goes into the
// probe ids. The general form has no body, so a probe for a record without a specialization does
// not compile.
template <typename Rec>
struct rec;
template <>
struct rec<basalt_bigint_ops> {
    static basalt_bigint_ops &get() { return fake_bigint; }
    enum { root_word = 2 };
};
template <>
struct rec<basalt_rsa_ops> {
    static basalt_rsa_ops &get() { return fake_rsa; }
    enum { root_word = 3 };
};
template <>
struct rec<basalt_platform_ops> {
    static basalt_platform_ops &get() { return fake_platform; }
    enum { root_word = 4 };
};
template <>
struct rec<basalt_ecc_ops> {
    static basalt_ecc_ops &get() { return fake_ecc; }
    enum { root_word = 5 };
};
template <>
struct rec<basalt_cipher_ops> {
    static basalt_cipher_ops &get() { return fake_cipher; }
    enum { root_word = 6 };
};
template <>
struct rec<basalt_hash_ops> {
    static basalt_hash_ops &get() { return fake_hash; }
    enum { root_word = 7 };
};
template <>
struct rec<basalt_des_ops> {
    static basalt_des_ops &get() { return fake_des; }
    enum { root_word = 8 };
};

vt_call last_call;

// argc keeps the true count even when it exceeds VT_MAX_ARGS, but only the first VT_MAX_ARGS words
// are stored. Words past n keep their values from earlier calls until vt_calls_clear runs, so a
// reader must stop at argc.
void note_call(unsigned id, const uintptr_t *words, unsigned n) {
    last_call.count++;
    last_call.id = id;
    last_call.argc = n;
    for (unsigned i = 0; i < n && i < VT_MAX_ARGS; i++) last_call.args[i] = words[i];
}

template <unsigned... I>
struct seq {};
// Counts N down and puts each smaller number in front: make_seq<3> derives from make_seq<2, 2>,
// then <1, 1, 2>, then <0, 0, 1, 2>, whose type is seq<0, 1, 2>. Those numbers give each argument
// its position when a parameter pack is expanded.
template <unsigned N, unsigned... I>
struct make_seq : make_seq<N - 1, N - 1, I...> {};
template <unsigned... I>
struct make_seq<0, I...> {
    typedef seq<I...> type;
};

// Probe arguments and fake results: a distinct word per position (or per
// slot), so a swapped, dropped or altered argument shows.
template <typename T>
struct val {
    // Position 0 gives 0x5a5a0101 and position 1 gives 0x5a5a0202. The low byte changes with the
    // position too, so arguments stay distinct even when T is a single byte wide.
    static T make(unsigned i) { return static_cast<T>(0x5a5a0000u + 0x0101u * (i + 1)); }
    // A negative value of a narrow signed type is sign-extended here. Expected and received values
    // both pass through this function, so they widen alike.
    static uintptr_t word(T v) { return static_cast<uintptr_t>(v); }
    static T result(unsigned id) { return static_cast<T>(0x40000000u + id); }
    // Going through T first gives the default the width and sign of the stub's return type. On a
    // 64-bit host, -1 becomes 0xffffffff for uint32_t but all ones for int32_t.
    static uintptr_t from_default(intptr_t d) { return word(static_cast<T>(d)); }
};
template <typename T>
struct val<T *> {
    // These addresses point at nothing meant to be read; the fakes only record them. Position 0
    // gives 0x6b001010.
    static T *make(unsigned i) { return reinterpret_cast<T *>(static_cast<uintptr_t>(0x6b000000u + 0x1010u * (i + 1))); }
    static uintptr_t word(T *v) { return reinterpret_cast<uintptr_t>(v); }
    // Steps of 16 keep the results of neighbouring ids apart and aligned: id 258 gives 0x7e001020.
    static T *result(unsigned id) { return reinterpret_cast<T *>(static_cast<uintptr_t>(0x7e000000u + 16u * id)); }
    static uintptr_t from_default(intptr_t d) { return static_cast<uintptr_t>(d); }
};

// Gives void and non-void functions one interface, so the code above it needs no special case.
// Here the real result is converted to a word for comparison.
template <typename R>
struct ret {
    enum { has = 1 };
    template <typename F, typename... X>
    static uintptr_t call(F f, X... x) {
        return val<R>::word(f(x...));
    }
    static R make(unsigned id) { return val<R>::result(id); }
    static uintptr_t word(unsigned id) { return val<R>::word(val<R>::result(id)); }
    static uintptr_t from_default(intptr_t d) { return val<R>::from_default(d); }
};
// A void call has no value to pass to val, so it is made as a statement and 0 is reported. The has
// value of 0 tells this apart from a function that really returned 0.
template <>
struct ret<void> {
    enum { has = 0 };
    template <typename F, typename... X>
    static uintptr_t call(F f, X... x) {
        f(x...);
        return 0;
    }
    static void make(unsigned) {}
    static uintptr_t word(unsigned) { return 0; }
    static uintptr_t from_default(intptr_t) { return 0; }
};

template <typename F>
struct sig;

// Takes a function-pointer type apart, so the call, the expected words and the fake all follow
// from one declaration and cannot disagree about the arguments. Types that match neither form of
// sig do not compile.
template <typename R, typename... A>
struct sig<R (*)(A...)> {
    typedef R result;
    enum { argc = sizeof...(A) };
    template <unsigned... I>
    static uintptr_t call(R (*f)(A...), seq<I...>) {
        return ret<R>::call(f, val<A>::make(I)...);
    }
    template <unsigned... I>
    static void args(uintptr_t *out, seq<I...>) {
        // The leading 0 keeps the array from being empty when the function takes no arguments, and
        // the copy therefore starts at w[1]. The caller must supply room for sizeof...(A) words.
        uintptr_t w[] = {0, val<A>::word(val<A>::make(I))...};
        for (unsigned i = 0; i < sizeof...(A); i++) out[i] = w[i + 1];
    }
    // A slot holds a plain function pointer with no place for state, so the id is built into the
    // function itself. Every slot thus gets a fake of its own that can name itself in last_call.
    template <unsigned Id>
    static R fake(A... a) {
        uintptr_t w[] = {0, val<A>::word(a)...};
        note_call(Id, w + 1, sizeof...(A));
        return ret<R>::make(Id);
    }
};

// open, openat, fcntl: only the fixed arguments are probed.
template <typename R, typename... A>
struct sig<R (*)(A..., ...)> {
    typedef R result;
    enum { argc = sizeof...(A) };
    template <unsigned... I>
    static uintptr_t call(R (*f)(A..., ...), seq<I...>) {
        return ret<R>::call(f, val<A>::make(I)...);
    }
    template <unsigned... I>
    static void args(uintptr_t *out, seq<I...>) {
        uintptr_t w[] = {0, val<A>::word(val<A>::make(I))...};
        for (unsigned i = 0; i < sizeof...(A); i++) out[i] = w[i + 1];
    }
    template <unsigned Id>
    static R fake(A... a, ...) {
        // There is no va_start here, so an optional argument that a stub forwards leaves no trace
        // in last_call.
        uintptr_t w[] = {0, val<A>::word(a)...};
        note_call(Id, w + 1, sizeof...(A));
        return ret<R>::make(Id);
    }
};

// The stub is called directly, but the fake can be reached only through the record. A stub that
// reads a wrong slot therefore records that slot's id, or none if the slot is empty, and the
// mismatch shows.
template <typename Rec, typename Slot, Slot Rec::*Field, Slot Stub, unsigned Word>
struct probe {
    typedef sig<Slot> S;
    typedef typename make_seq<S::argc>::type args_seq;
    // Each record has a range of 64 ids, which keeps ids unique while word indexes stay below 64.
    // Word 2 of the record at root word 4 gives 4 * 64 + 2 = 258.
    enum { id = rec<Rec>::root_word * 64 + Word };
    static uintptr_t call() { return S::call(Stub, args_seq()); }
    // Writes the words that call() passes and returns how many there are; out needs room for that
    // many.
    static unsigned args(uintptr_t *out) {
        S::args(out, args_seq());
        return S::argc;
    }
    // The result to expect while the fake is bound. It depends on the id, so an answer from
    // another slot's fake differs.
    static uintptr_t bound() { return ret<typename S::result>::word(id); }
    // Writes to this one field only; 0 puts null back and leaves the other slots as they were.
    static void bind(int on) { rec<Rec>::get().*Field = on ? &S::template fake<id> : nullptr; }
};

// D16 and F6 are untyped positions the library leaves empty; their stubs
// answer without reading them, even when something is stored there.
template <unsigned Id>
void reserved_fake(void) {
    // Should a stub call it after all, the count in last_call rises and gives the stub away.
    note_call(Id, nullptr, 0);
}

// The slot has no function type from which a probe could be built, so the two reserved stubs are
// called by hand and their results widened in the same way.
uintptr_t call_fs_reserved() { return val<int32_t>::word(vesk_fs_reserved()); }
uintptr_t call_cipher_reserved() { return val<uint32_t>::word(vesk_SW_Cipher_Reserved()); }
unsigned no_args(uintptr_t *) { return 0; }
uintptr_t no_result() { return 0; }
// The id follows the same rule as in probe: 4 * 64 + 16 = 272 here, and 6 * 64 + 6 = 390 for the
// cipher slot.
void bind_fs_reserved(int on) { fake_platform.empty_d16 = on ? &reserved_fake<4 * 64 + 16> : nullptr; }
void bind_cipher_reserved(int on) { fake_cipher.empty_f6 = on ? &reserved_fake<6 * 64 + 6> : nullptr; }

// The word index is the field's offset divided by the pointer size: offset 128 with 8-byte
// pointers is word 16. Because &field names a global function, each stub must carry the same name
// as its slot. The literal 0 after the has value is the flag that the two hand-written reserved
// entries set to 1.
#define VT_PROBE_IMPL(Rec, field, arg0, dflt)                                                                   \
    {                                                                                                            \
        #field, rec<Rec>::root_word, offsetof(Rec, field) / sizeof(void *),                                     \
            ret<sig<decltype(Rec::field)>::result>::has, 0, arg0,                                               \
            ret<sig<decltype(Rec::field)>::result>::from_default(dflt),                                         \
            &probe<Rec, decltype(Rec::field), &Rec::field, &field, offsetof(Rec, field) / sizeof(void *)>::call,  \
            &probe<Rec, decltype(Rec::field), &Rec::field, &field, offsetof(Rec, field) / sizeof(void *)>::args,  \
            &probe<Rec, decltype(Rec::field), &Rec::field, &field, offsetof(Rec, field) / sizeof(void *)>::bound, \
            &probe<Rec, decltype(Rec::field), &Rec::field, &field, offsetof(Rec, field) / sizeof(void *)>::bind   \
    }
#define VT_PROBE(Rec, field, dflt) VT_PROBE_IMPL(Rec, field, 0, dflt)
#define VT_PROBE_ARG0(Rec, field) VT_PROBE_IMPL(Rec, field, 1, 0)

// The last VT_PROBE argument is the default result, converted to the stub's return type. The
// reserved entries are spelled out, with no arguments and no bound result to expect. A slot
// without an entry, such as vesk_log_write, stays null even when all probes are bound.
const vt_probe probes[] = {
    VT_PROBE(basalt_bigint_ops, vesk_SW_BIGINT_read_unsigned_bin, 1),
    VT_PROBE(basalt_bigint_ops, vesk_SW_BIGINT_read_radix, 1),

    VT_PROBE(basalt_rsa_ops, vesk_SW_RSA_pkcs8_parse, 1),
    VT_PROBE(basalt_rsa_ops, vesk_SW_RSA_keypair_generate, 1),
    VT_PROBE(basalt_rsa_ops, vesk_SW_RSA_sign, 1),
    VT_PROBE(basalt_rsa_ops, vesk_SW_RSA_verify, 1),
    VT_PROBE(basalt_rsa_ops, vesk_SW_RSA_encrypt, 1),
    VT_PROBE(basalt_rsa_ops, vesk_SW_RSA_decrypt, 1),
    VT_PROBE(basalt_rsa_ops, vesk_SW_BIGINT_init, 1),
    VT_PROBE(basalt_rsa_ops, vesk_SW_BIGINT_free, 0),
    VT_PROBE(basalt_rsa_ops, vesk_SW_BIGINT_unsigned_bin_size, 1),
    VT_PROBE(basalt_rsa_ops, vesk_SW_RSA_exptmod, 1),

    VT_PROBE(basalt_platform_ops, vesk_kdf, -1),
    VT_PROBE(basalt_platform_ops, open, -1),
    VT_PROBE(basalt_platform_ops, read, -1),
    VT_PROBE(basalt_platform_ops, write, -1),
    VT_PROBE(basalt_platform_ops, close, -1),
    VT_PROBE(basalt_platform_ops, lstat, -1),
    VT_PROBE(basalt_platform_ops, mkdir, -1),
    VT_PROBE(basalt_platform_ops, frename, -1),
    VT_PROBE(basalt_platform_ops, opendir, 0),
    VT_PROBE(basalt_platform_ops, readdir, 0),
    VT_PROBE(basalt_platform_ops, rmdir, -1),
    VT_PROBE(basalt_platform_ops, testdir, -1),
    VT_PROBE(basalt_platform_ops, unlink, -1),
    {"vesk_fs_reserved", 4, 16, 1, 1, 0, static_cast<uintptr_t>(-1), &call_fs_reserved, &no_args, &no_result,
     &bind_fs_reserved},
    VT_PROBE(basalt_platform_ops, file_get_partition_free_size, -1),
    VT_PROBE(basalt_platform_ops, fstat, -1),
    VT_PROBE(basalt_platform_ops, lseek, -1),
    VT_PROBE(basalt_platform_ops, vesk_time_get_date_time, -1),
    VT_PROBE(basalt_platform_ops, vesk_time_get_current, -1),
    VT_PROBE(basalt_platform_ops, vesk_time_is_leap_year, -1),
    VT_PROBE(basalt_platform_ops, remove, -1),
    VT_PROBE(basalt_platform_ops, telldir, -1),
    VT_PROBE(basalt_platform_ops, fsync, -1),
    VT_PROBE(basalt_platform_ops, openat, -1),
    VT_PROBE(basalt_platform_ops, unlinkat, -1),
    VT_PROBE(basalt_platform_ops, fcntl, -1),
    VT_PROBE(basalt_platform_ops, creat, -1),
    VT_PROBE(basalt_platform_ops, file_dir_chown_chmod, -1),
    VT_PROBE(basalt_platform_ops, get_error_number, -1),
    VT_PROBE(basalt_platform_ops, vesk_log_set_mask, 0),
    VT_PROBE(basalt_platform_ops, vesk_log_get_mask, 0xff),

    VT_PROBE(basalt_ecc_ops, vesk_SW_ECC_keypair_generate, 1),
    VT_PROBE(basalt_ecc_ops, vesk_SW_ECC_ECDH_shared_key_derive, 1),
    VT_PROBE(basalt_ecc_ops, vesk_SW_ECC_ECDSA_sign, 1),
    VT_PROBE(basalt_ecc_ops, vesk_SW_ECC_ECDSA_verify, 1),
    VT_PROBE_ARG0(basalt_ecc_ops, vesk_SW_ECC_binary_to_bigval),
    VT_PROBE(basalt_ecc_ops, vesk_SW_ECC_random_bit_flip, -1),
    VT_PROBE(basalt_ecc_ops, vesk_SW_ECC_point_on_curve, 0),
    VT_PROBE(basalt_ecc_ops, vesk_SW_ECC_get_random, -1),
    VT_PROBE(basalt_ecc_ops, vesk_SW_GENERIC_ECC_init, 1),
    VT_PROBE(basalt_ecc_ops, vesk_SW_GENERIC_ECC_ECDSA_sign, 1),
    VT_PROBE(basalt_ecc_ops, vesk_SW_GENERIC_ECC_ECDSA_verify, 1),
    VT_PROBE(basalt_ecc_ops, vesk_SW_GENERIC_ECC_ECDH_shared_key_derive, 1),
    VT_PROBE(basalt_ecc_ops, vesk_SW_GENERIC_ECC_keypair_generate, 1),
    VT_PROBE(basalt_ecc_ops, vesk_SW_GENERIC_ECC_pubkey_from_privkey, 1),
    VT_PROBE(basalt_ecc_ops, vesk_SW_GENERIC_ECC_binary_to_bigval, 1),
    VT_PROBE(basalt_ecc_ops, vesk_SW_GENERIC_ECC_bigval_to_binary, 1),
    VT_PROBE(basalt_ecc_ops, vesk_SW_GENERIC_ECC_bigval_less_than, 1),
    VT_PROBE(basalt_ecc_ops, vesk_SW_GENERIC_ECC_string_to_bigval, 1),
    VT_PROBE(basalt_ecc_ops, vesk_SW_ECIES_init, 1),
    VT_PROBE(basalt_ecc_ops, vesk_SW_ECIES_encrypt_decrypt, 1),
    VT_PROBE(basalt_ecc_ops, vesk_SW_GENERIC_ECC_deinit, 1),

    VT_PROBE(basalt_cipher_ops, vesk_SW_Cipher_Init, 1),
    VT_PROBE(basalt_cipher_ops, vesk_SW_Cipher_DeInit, 1),
    VT_PROBE(basalt_cipher_ops, vesk_SW_CipherData, 1),
    VT_PROBE(basalt_cipher_ops, vesk_SW_Cipher_SetParam, 1),
    VT_PROBE(basalt_cipher_ops, vesk_SW_Cipher_GetParam, 1),
    {"vesk_SW_Cipher_Reserved", 6, 6, 1, 1, 0, 1, &call_cipher_reserved, &no_args, &no_result, &bind_cipher_reserved},
    VT_PROBE(basalt_cipher_ops, vesk_SW_AE_UpdateAAD, 1),
    VT_PROBE(basalt_cipher_ops, vesk_SW_AE_UpdateData, 1),
    VT_PROBE(basalt_cipher_ops, vesk_SW_AE_FinalData, 1),

    VT_PROBE(basalt_hash_ops, vesk_SW_Hash_Init, 1),
    VT_PROBE(basalt_hash_ops, vesk_SW_Hash_Reset, 1),
    VT_PROBE(basalt_hash_ops, vesk_SW_Hash_Update, 1),
    VT_PROBE(basalt_hash_ops, vesk_SW_Hash_Final, 1),
    VT_PROBE(basalt_hash_ops, vesk_SW_Hash_DeInit, 1),
    VT_PROBE(basalt_hash_ops, vesk_SW_Hash_SetParam, 1),
    VT_PROBE(basalt_hash_ops, vesk_SW_Hmac_Init, 1),
    VT_PROBE(basalt_hash_ops, vesk_SW_Hmac_Update, 1),
    VT_PROBE(basalt_hash_ops, vesk_SW_Hmac_Final, 1),
    VT_PROBE(basalt_hash_ops, vesk_SW_Hmac_DeInit, 1),
    VT_PROBE(basalt_hash_ops, vesk_SW_Hmac, 1),

    VT_PROBE(basalt_des_ops, vesk_SW_DES_Init, 1),
    VT_PROBE(basalt_des_ops, vesk_SW_DES_DeInit, 1),
    VT_PROBE(basalt_des_ops, vesk_SW_DES_CipherData, 1),
    VT_PROBE(basalt_des_ops, vesk_SW_DES_SetParam, 1),
};

template <typename Rec>
void zero_record(Rec *r) {
    // A byte loop clears the record because memset would need a C library header. The version is
    // written afterwards, since the loop wipes that field too.
    unsigned char *p = reinterpret_cast<unsigned char *>(r);
    for (size_t i = 0; i < sizeof *r; i++) p[i] = 0;
    r->api_version = BASALT_API_VERSION;
}

}  // namespace

extern "C" {

size_t vt_probe_count(void) { return sizeof probes / sizeof probes[0]; }

// An index past the end gives null instead of an address outside the table.
const vt_probe *vt_probe_at(size_t i) { return i < vt_probe_count() ? &probes[i] : nullptr; }

// Resets all seven records before binding, since clearing one later would wipe the fakes just
// stored in it. With bind_all at 0 every slot stays null, and single probes can then be bound one
// at a time. The root is not touched here.
void vt_tables_reset(int bind_all) {
    zero_record(&fake_bigint);
    zero_record(&fake_rsa);
    zero_record(&fake_platform);
    zero_record(&fake_ecc);
    zero_record(&fake_cipher);
    zero_record(&fake_hash);
    zero_record(&fake_des);
    if (bind_all)
        for (size_t i = 0; i < vt_probe_count(); i++) probes[i].bind(1);
}

// VT_ROOT_TABLES links all seven records, and VT_ROOT_EMPTY leaves no root at all. Any other mode
// installs a root that has a version but null record pointers. The records themselves keep
// whatever fakes were bound before.
void vt_root_install(int mode) {
    fake_root = basalt_root();
    fake_root.api_version = BASALT_API_VERSION;
    if (mode == VT_ROOT_TABLES) {
        fake_root.bigint_ops = &fake_bigint;
        fake_root.rsa_ops = &fake_rsa;
        fake_root.platform_ops = &fake_platform;
        fake_root.ecc_ops = &fake_ecc;
        fake_root.cipher_ops = &fake_cipher;
        fake_root.hash_ops = &fake_hash;
        fake_root.des_ops = &fake_des;
    }
    vesk_root_slot = mode == VT_ROOT_EMPTY ? nullptr : &fake_root;
}

// Points at the live object, so the next recorded call or a clear changes what the caller sees;
// copy it to keep it.
const vt_call *vt_last_call(void) { return &last_call; }

void vt_calls_clear(void) { last_call = vt_call(); }

// In this translation unit malloc and free name the image's C++-linkage functions. The wrappers
// have names of their own, so tests that include C library headers can still reach them.
void *vt_malloc(size_t size) { return malloc(size); }
void vt_free(void *ptr) { free(ptr); }
void *vt_heap_alloc(size_t size) { return vesk_heap_alloc(size); }
void vt_heap_free(void *ptr) { vesk_heap_free(ptr); }
// Fixes the variable part at a single string, so a format passed here may consume no more than one
// %s.
void vt_log(uint32_t level, const char *format, const char *text) { vesk_log_printf(level, format, text); }

}  // extern "C"
