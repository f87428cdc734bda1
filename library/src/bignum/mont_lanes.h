/*
 * The constant-time exponentiation over 64-bit vector lanes, written once
 * for the AVX2 and SSE2 files (mont_avx2.cpp, mont_sse2.cpp). Not an
 * ordinary header: each file includes it inside its own namespace, under
 * its own target pragma, after defining
 *   vec, kWidth (64-bit lanes per vector), kVecBytes (alignment),
 *   vec_splat(u32), vec_load / vec_loadu (u64 *), vec_storeu,
 *   vec_add (lane-wise 64-bit sum), vec_mul (low 32 x low 32 -> 64 bits),
 *   LANES_FN (the function attributes).
 *
 * Numbers are D digits of 27 bits, one per 64-bit vector lane, with
 * R = 2^(27 D) and 27 D >= 32 w + 2, so that R > 4 N. A product goes row by
 * row: a[i] x b and y x N are added into an accumulator of 64-bit lanes
 * without carrying (2 D products below 2^54 fit a lane), y chosen so that
 * the accumulator's digit i becomes divisible by 2^27, whose carry alone
 * moves on. Operands below 2 N give a result below 2 N, so no product needs
 * a correction; the last one (by 1) leaves at most N, which one masked
 * subtraction reduces. The result is x^e mod N exactly, as from the
 * portable implementation.
 *
 * Nothing branches on a value or indexes by one: the rows are fixed by D,
 * and the window's table entry is read by scanning all entries with masks.
 * The windows are those of the portable implementation (4 bits up to 70
 * words, 3 beyond), and the table keeps packed words (values below 2 N,
 * w + 1 words) to keep the stack small: about 9 KB for moduli of up to 70
 * words (the blinded 2048-bit one among them) and 12 KB for the largest,
 * wiped before returning.
 */

constexpr uint32_t kDigitBits = 27;
constexpr uint32_t kDigitMask = (1u << kDigitBits) - 1;
// Moduli of up to this many words (the blinded 2048-bit one among them)
// use 4-bit windows and a state of half the size; larger ones 3-bit
// windows, whose table is half as long.
constexpr uint32_t kSmallWords = 70;

// Array sizes for moduli of up to MaxWords words.
template <uint32_t MaxWords>
struct limits {
    static constexpr uint32_t digits = (32 * MaxWords + 2 + kDigitBits - 1) / kDigitBits;
    // Digit arrays padded to whole vectors and one more.
    static constexpr uint32_t lanes = (digits + 3) / 4 * 4 + 4;
    // Values below 2 N take one word more than N.
    static constexpr uint32_t entry_words = MaxWords + 1;
    static constexpr uint32_t wide_words = 2 * MaxWords + 8;
};

template <uint32_t Lanes>
struct amm_ctx {
    uint32_t digits;   // D
    uint32_t vectors;  // V: vectors covering digits 1 .. D-1
    uint32_t k0;       // -N^-1 mod 2^27
    uint32_t n0;       // N's digit 0
    alignas(kVecBytes) uint64_t n_hi[Lanes];  // N's digits from digit 1 on
    alignas(kVecBytes) uint64_t b_hi[Lanes];  // the second operand's digits from digit 1 on
    // The conversions into Montgomery form run before any product and use
    // the products' accumulator as their buffer.
    union {
        alignas(kVecBytes) uint64_t acc[2 * Lanes];
        uint32_t wide[4 * Lanes];
    };
};

template <uint32_t MaxWords, uint32_t Window>
struct exp_state {
    using L = limits<MaxWords>;
    static_assert(4 * L::lanes >= L::wide_words, "the conversion's buffer fits the accumulator");
    amm_ctx<L::lanes> ctx;
    uint32_t table[1u << Window][L::entry_words];  // x^i R mod N, each below 2 N
    uint32_t acc[L::lanes];                        // digits
    uint32_t entry[L::lanes];                      // digits
    uint32_t words[L::entry_words];
};

void words_to_digits(uint32_t *d, uint32_t D, const uint32_t *w, uint32_t nw) {
    for (uint32_t j = 0; j < D; ++j) {
        uint32_t bit = kDigitBits * j, k = bit / 32, s = bit % 32;
        uint32_t v = k < nw ? w[k] >> s : 0;
        if (s > 32 - kDigitBits && k + 1 < nw) v |= w[k + 1] << (32 - s);
        d[j] = v & kDigitMask;
    }
}

void digits_to_words(uint32_t *w, uint32_t nw, const uint32_t *d, uint32_t D) {
    for (uint32_t k = 0; k < nw; ++k) w[k] = 0;
    for (uint32_t j = 0; j < D; ++j) {
        uint32_t bit = kDigitBits * j, k = bit / 32, s = bit % 32;
        if (k < nw) w[k] |= d[j] << s;
        if (s > 32 - kDigitBits && k + 1 < nw) w[k + 1] |= d[j] >> (32 - s);
    }
}

// out = a x b / R (D digits each; out may be a or b). Aligned to a cache
// line so that the row loop, where the time goes, keeps one placement
// whatever code the library links before it.
template <uint32_t Lanes>
LANES_FN __attribute__((aligned(64))) void amm(uint32_t *out, const uint32_t *a, const uint32_t *b, amm_ctx<Lanes> *c) {
    const uint32_t D = c->digits, V = c->vectors;
    const uint64_t b0 = b[0], n0 = c->n0;
    const uint32_t k0 = c->k0;
    for (uint32_t j = 0; j < kWidth * V; ++j) c->b_hi[j] = j + 1 < D ? b[j + 1] : 0;
    for (uint32_t j = 0; j <= D + kWidth * V; ++j) c->acc[j] = 0;
    uint64_t carry = 0;
    for (uint32_t i = 0; i < D; ++i) {
        // Digit i is complete once this row's first products are in.
        uint64_t t = c->acc[i] + carry + a[i] * b0;
        uint32_t y = (static_cast<uint32_t>(t) * k0) & kDigitMask;
        t += y * n0;
        carry = t >> kDigitBits;
        const vec va = vec_splat(a[i]);
        const vec vy = vec_splat(y);
        uint64_t *row = c->acc + i + 1;
        for (uint32_t v = 0; v < V; ++v) {
            vec x = vec_loadu(row + kWidth * v);
            x = vec_add(x, vec_mul(va, vec_load(c->b_hi + kWidth * v)));
            x = vec_add(x, vec_mul(vy, vec_load(c->n_hi + kWidth * v)));
            vec_storeu(row + kWidth * v, x);
        }
    }
    for (uint32_t j = 0; j < D; ++j) {
        uint64_t t = c->acc[D + j] + carry;
        out[j] = static_cast<uint32_t>(t) & kDigitMask;
        carry = t >> kDigitBits;
    }
}

// dst (w words) = src (w words) x R mod N, by long division.
int32_t to_mont(uint32_t *dst, const uint32_t *src, const uint32_t *N, uint32_t w, uint32_t D, uint32_t *wide) {
    const uint32_t shift = kDigitBits * D;
    const uint32_t len = w + (shift + 31) / 32 + 1;
    for (uint32_t k = 0; k < len; ++k) wide[k] = k < w ? src[k] : 0;
    vesk_SW_words_shl(wide, wide, len, shift);
    int32_t rc = vesk_SW_words_divmod(nullptr, dst, wide, len, N, w);
    vesk_SW_memset(wide, 0, 4 * len);
    return rc;
}

// dst (nw words) = table[index], touching every entry.
template <uint32_t Entries, uint32_t EntryWords>
void select_entry(uint32_t *dst, const uint32_t (&table)[Entries][EntryWords], uint32_t nw, uint32_t index) {
    for (uint32_t k = 0; k < nw; ++k) dst[k] = 0;
    for (uint32_t i = 0; i < Entries; ++i) {
        uint32_t mask = vsup_ct_mask_eq(i, index);
        for (uint32_t k = 0; k < nw; ++k) dst[k] |= table[i][k] & mask;
    }
}

template <uint32_t MaxWords, uint32_t Window>
LANES_FN int32_t exp_ct(uint32_t *out, const uint32_t *x, const uint32_t *e, const uint32_t *N, uint32_t w,
                       uint32_t ew, uint32_t inv) {
    constexpr uint32_t entries = 1u << Window;
    exp_state<MaxWords, Window> s;
    vesk_SW_memset(&s, 0, sizeof s);
    auto &c = s.ctx;
    const uint32_t D = (32 * w + 2 + kDigitBits - 1) / kDigitBits;
    const uint32_t nw = w + 1;
    c.digits = D;
    c.vectors = (D - 1 + kWidth - 1) / kWidth;
    c.k0 = (0u - inv) & kDigitMask;

    // table[0] = R mod N, table[1] = x R mod N, table[i] = table[i-1] x table[1] / R.
    s.words[0] = 1;
    int32_t fail = to_mont(s.table[0], s.words, N, w, D, c.wide);
    fail |= to_mont(s.table[1], x, N, w, D, c.wide);
    words_to_digits(s.entry, D, N, w);
    c.n0 = s.entry[0];
    for (uint32_t j = 0; j < kWidth * c.vectors; ++j) c.n_hi[j] = j + 1 < D ? s.entry[j + 1] : 0;
    words_to_digits(s.entry, D, s.table[1], nw);
    for (uint32_t j = 0; j < D; ++j) s.acc[j] = s.entry[j];
    for (uint32_t i = 2; i < entries; ++i) {
        amm(s.acc, s.acc, s.entry, &c);
        digits_to_words(s.table[i], nw, s.acc, D);
    }

    const uint32_t windows = (32 * ew + Window - 1) / Window;
    select_entry(s.words, s.table, nw, windows == 0 ? 0 : vesk_SW_exponent_window(e, ew, windows - 1, Window));
    words_to_digits(s.acc, D, s.words, nw);
    for (uint32_t i = windows == 0 ? 0 : windows - 1; i-- > 0;) {
        for (uint32_t k = 0; k < Window; ++k) amm(s.acc, s.acc, s.acc, &c);
        select_entry(s.words, s.table, nw, vesk_SW_exponent_window(e, ew, i, Window));
        words_to_digits(s.entry, D, s.words, nw);
        amm(s.acc, s.acc, s.entry, &c);
    }

    // Out of Montgomery form: at most N, then below N by one masked subtraction.
    for (uint32_t j = 0; j < D; ++j) s.entry[j] = j == 0;
    amm(s.acc, s.acc, s.entry, &c);
    digits_to_words(s.words, nw, s.acc, D);
    uint32_t borrow = 0;
    for (uint32_t k = 0; k < w; ++k) {
        uint64_t diff = static_cast<uint64_t>(s.words[k]) - N[k] - borrow;
        s.entry[k] = static_cast<uint32_t>(diff);
        borrow = static_cast<uint32_t>(diff >> 63);
    }
    const uint32_t keep = vsup_ct_mask_bit(borrow);  // all ones: below N already
    for (uint32_t k = 0; k < w; ++k) out[k] = vsup_ct_select(keep, s.words[k], s.entry[k]);
    vesk_SW_memset(&s, 0, sizeof s);
    return fail;
}

// The entry behind vesk_SW_mont_exp_ct_avx2 and _sse2.
inline int32_t exp_ct_entry(uint32_t *out, const uint32_t *x, const uint32_t *e, const uint32_t *N, uint32_t w,
                            uint32_t ew) {
    if (w == 0 || w > VESK_SW_MONT_MAX_WORDS || ew > VESK_BIGINT_LIMBS) return -1;
    // An even N has no Montgomery form; a small top word is refused as by
    // the conversion of the portable implementation.
    const uint32_t inv = vesk_SW_mont_word_inverse(N[0]);
    if (N[0] * inv != 1u || N[w - 1] < 0x20000000u) {
        for (uint32_t k = 0; k < w; ++k) out[k] = 0;
        return -1;
    }
    int32_t fail = w <= kSmallWords ? exp_ct<kSmallWords, 4>(out, x, e, N, w, ew, inv)
                                    : exp_ct<VESK_SW_MONT_MAX_WORDS, 3>(out, x, e, N, w, ew, inv);
    if (fail != 0) {
        for (uint32_t k = 0; k < w; ++k) out[k] = 0;
        return -1;
    }
    return 0;
}
