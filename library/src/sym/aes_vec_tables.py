#!/usr/bin/env python3
"""Derives the nibble tables of the vector-permute AES (aes_vec_tables.cpp).

Bytes are carried in a tower representation GF(2^4)[t]/(t^2 + t + lam): a
byte holds i (constant term, high nibble) and k (coefficient of t, low
nibble). With c = 1/lam, j = i + k, the inverse of x = k t + i is

    f(io) + g(jo),   io = 1/(1/i + c/k) + j,   jo = 1/(1/j + c/k) + i,
    f(u) = (1/u)(t + 1/c),   g(u) = (1/u)(t + 1 + 1/c),

where 1/0 is "infinity": a table entry with bit 7 set, which a byte-shuffle
lookup turns into 0 (= 1/infinity). Only nibble lookups are needed, so every
step is a 16-entry byte shuffle. The script checks the formula on all 256
bytes, then writes every table: input and output basis changes with the
AES affine map, MixColumns factors and InvMixColumns factors folded in.
"""
import sys

def gmul(a, b, poly, bits):
    r = 0
    while b:
        if b & 1:
            r ^= a
        b >>= 1
        a <<= 1
        if a >> bits:
            a ^= poly
    return r

def aes_mul(a, b): return gmul(a, b, 0x11B, 8)
def g16_mul(a, b): return gmul(a, b, 0x13, 4)

def g16_inv(a):
    for b in range(1, 16):
        if g16_mul(a, b) == 1:
            return b
    return None

def aes_inv(a):
    if a == 0:
        return 0
    for b in range(1, 256):
        if aes_mul(a, b) == 1:
            return b

# lam: t^2 + t + lam has no root in GF(16).
lam = next(l for l in range(1, 16) if all(g16_mul(r, r) ^ r ^ l for r in range(16)))
c = g16_inv(lam)

# Tower multiplication of (k t + i) pairs, held as (k, i).
def tw_mul(x, y):
    (a, b), (p, q) = x, y
    # (a t + b)(p t + q) = ap t^2 + (aq + bp) t + bq, t^2 = t + lam
    ap = g16_mul(a, p)
    return (ap ^ g16_mul(a, q) ^ g16_mul(b, p), g16_mul(ap, lam) ^ g16_mul(b, q))

def tw_add(x, y): return (x[0] ^ y[0], x[1] ^ y[1])

# Isomorphism: find g (root of z^4 + z + 1) and tau (root of t^2 + t + lam(g))
# in the AES field.
def aes_pow(a, e):
    r = 1
    for _ in range(e):
        r = aes_mul(r, a)
    return r

def embed16(g, n):
    r = 0
    for m in range(4):
        if n >> m & 1:
            r ^= aes_pow(g, m)
    return r

def find_iso():
    for g in range(2, 256):
        if aes_mul(aes_mul(aes_mul(g, g), aes_mul(g, g)), 1) ^ g ^ 1 != 0:
            continue
        # check g generates a copy of GF(16) with the same multiplication
        ok = all(embed16(g, g16_mul(a, b)) == aes_mul(embed16(g, a), embed16(g, b))
                 for a in range(16) for b in range(16))
        if not ok:
            continue
        lg = embed16(g, lam)
        for tau in range(256):
            if aes_mul(tau, tau) ^ tau ^ lg == 0:
                return g, tau
    raise SystemExit("no isomorphism")

g, tau = find_iso()

def to_std(x):  # tower (k, i) -> AES byte
    k, i = x
    return aes_mul(embed16(g, k), tau) ^ embed16(g, i)

std_of_rep = {}
for k in range(16):
    for i in range(16):
        std_of_rep[(i << 4) | k] = to_std((k, i))
assert len(set(std_of_rep.values())) == 256
rep_of_std = {v: r for r, v in std_of_rep.items()}
assert all(to_std(tw_mul((k, i), (p, q))) == aes_mul(to_std((k, i)), to_std((p, q)))
           for k in range(16) for i in range(16) for p in range(0, 16, 5) for q in range(16))

def B(x): return rep_of_std[x]

def aff_lin(y):
    r = 0
    for b in range(8):
        bit = 0
        for s in (0, 4, 5, 6, 7):
            bit ^= (y >> ((b + s) % 8)) & 1
        r |= bit << b
    return r

aff_inv = {aff_lin(y): y for y in range(256)}
assert len(aff_inv) == 256
def aff_lin_inv(y): return aff_inv[y]
def C(x): return B(aff_lin_inv(x))

assert aff_lin(aes_inv(0x53)) ^ 0x63 == 0xED  # FIPS-197 S-box example

INF = 0x80
inv16 = [INF] + [g16_inv(n) for n in range(1, 16)]
invc = [INF] + [g16_mul(c, g16_inv(n)) for n in range(1, 16)]

def shuf(table, idx):
    return 0 if idx & 0x80 else table[idx & 15]

def nibble_pair(x):  # x in representation
    i, k = x >> 4, x & 15
    j = i ^ k
    a = invc[k]
    iak = inv16[i] ^ a
    jak = inv16[j] ^ a
    return shuf(inv16, iak) ^ j, shuf(inv16, jak) ^ i

def fpart(u, extra):  # (1/u)(t + extra) as a standard byte; 0 for infinity
    if u & 0x80:
        return 0
    if u == 0:
        return None
    return to_std(tw_mul((0, g16_inv(u)), (1, extra)))

cinv = g16_inv(c)
def f(u): return fpart(u, cinv)
def gf(u): return fpart(u, 1 ^ cinv)

for x in range(256):
    io, jo = nibble_pair(B(x))
    assert f(io) is not None and gf(jo) is not None, x
    assert f(io) ^ gf(jo) == aes_inv(x), x

def out_tables(lin):
    u = [0 if f(n) is None else lin(f(n)) for n in range(16)]
    t = [0 if gf(n) is None else lin(gf(n)) for n in range(16)]
    return u, t

tables = {}
tables["inv"] = inv16
tables["inv_c"] = invc
tables["enc_in_lo"] = [B(n) for n in range(16)]
tables["enc_in_hi"] = [B(n << 4) for n in range(16)]
tables["dec_in_lo"] = [C(n) for n in range(16)]
tables["dec_in_hi"] = [C(n << 4) for n in range(16)]
tables["sb1_u"], tables["sb1_t"] = out_tables(lambda y: B(aff_lin(y)))
tables["sb2_u"], tables["sb2_t"] = out_tables(lambda y: B(aes_mul(2, aff_lin(y))))
tables["sbo_u"], tables["sbo_t"] = out_tables(aff_lin)
for m, name in ((9, "d9"), (11, "db"), (13, "dd"), (14, "de")):
    tables[name + "_u"], tables[name + "_t"] = out_tables(lambda y, m=m: C(aes_mul(m, y)))
tables["dbo_u"], tables["dbo_t"] = out_tables(lambda y: y)

consts = {"enc_fold": B(0x63), "dec_fold": B(0x05)}

order = ["inv", "inv_c", "enc_in_lo", "enc_in_hi", "sb1_u", "sb1_t", "sb2_u", "sb2_t", "sbo_u", "sbo_t",
         "dec_in_lo", "dec_in_hi", "d9_u", "d9_t", "db_u", "db_t", "dd_u", "dd_t", "de_u", "de_t",
         "dbo_u", "dbo_t"]

out = sys.stdout
out.write("// Generated by aes_vec_tables.py; do not edit.\n")
out.write("// Nibble tables of the vector-permute AES (see aes_vec.h).\n")
out.write('#include "sym/aes_vec.h"\n\nextern "C" {\n\n')
out.write("alignas(16) const aes_vec_tables aes_vec_tab = {\n")
for name in order:
    out.write("    {" + ", ".join("0x%02x" % v for v in tables[name]) + "},  // %s\n" % name)
out.write("    0x%02x,  // enc_fold: the S-box constant 0x63 in the working basis\n" % consts["enc_fold"])
out.write("    0x%02x,  // dec_fold: the inverse S-box's constant 0x05 in the working basis\n" % consts["dec_fold"])
out.write("};\n\n}  // extern \"C\"\n")
