#!/usr/bin/env python3
"""Writes p256_base_table.cpp, the fixed-base table of the P-256 code:
row i, entry j holds (j + 1) * 16^i * G in affine coordinates (i = 0..64,
j = 0..7), each coordinate as eight 32-bit words, least significant first.

    python3 p256_base_table.py > p256_base_table.cpp
"""

P = 2**256 - 2**224 + 2**192 + 2**96 - 1
GX = 0x6B17D1F2E12C4247F8BCE6E563A440F277037D812DEB33A0F4A13945D898C296
GY = 0x4FE342E2FE1A7F9B8EE7EB4A7C0F9E162BCE33576B315ECECBB6406837BF51F5
ROWS, ROW_POINTS = 65, 8


def add(a, b):
    # Affine addition; the table never meets the point at infinity.
    if a == b:
        slope = (3 * a[0] * a[0] - 3) * pow(2 * a[1], -1, P) % P
    else:
        slope = (b[1] - a[1]) * pow(b[0] - a[0], -1, P) % P
    x = (slope * slope - a[0] - b[0]) % P
    return x, (slope * (a[0] - x) - a[1]) % P


def words(v):
    return ", ".join("0x%08x" % ((v >> (32 * i)) & 0xFFFFFFFF) for i in range(8))


def main():
    out = [
        "/*",
        " * The fixed-base table of the P-256 code: row i, entry j holds",
        " * (j + 1) * 16^i * G in affine coordinates (i = 0..64, j = 0..7), each",
        " * coordinate as eight words, least significant first. Read-only data,",
        " * 33,280 bytes. Written by p256_base_table.py; the tests check every",
        " * entry against an independent implementation.",
        " */",
        '#include "ec/p256.h"',
        "",
        'extern "C" {',
        "",
        "const p256_xy p256_base_table[P256_BASE_ROWS][P256_BASE_ROW_POINTS] = {",
    ]
    base = (GX, GY)
    for row in range(ROWS):
        out.append("    {")
        point = base
        for j in range(ROW_POINTS):
            out.append("        {{{%s}}," % words(point[0]))
            out.append("         {{%s}}}," % words(point[1]))
            if j + 1 < ROW_POINTS:
                point = add(point, base)
        out.append("    },")
        for _ in range(4):
            base = add(base, base)
    out += ["};", "", '}  // extern "C"', ""]
    print("\n".join(out), end="")


if __name__ == "__main__":
    main()
