/*
 * A stretch of a file that may use instructions beyond the baseline the
 * library is built for (AVX2, SSSE3): everything between
 * BASALT_TARGET_BEGIN("feature,...") and BASALT_TARGET_END() is compiled
 * for them, the rest of the file and of the library is not. GCC and clang
 * spell the region differently; callers reach it only after checking the
 * processor.
 */
#ifndef BASALT_TARGET_REGION_H
#define BASALT_TARGET_REGION_H

#define BASALT_PRAGMA(...) _Pragma(#__VA_ARGS__)

#if defined(__clang__)
#define BASALT_TARGET_BEGIN(features) \
    BASALT_PRAGMA(clang attribute push(__attribute__((target(features))), apply_to = function))
#define BASALT_TARGET_END() BASALT_PRAGMA(clang attribute pop)
#else
#define BASALT_TARGET_BEGIN(features) BASALT_PRAGMA(GCC push_options) BASALT_PRAGMA(GCC target(features))
#define BASALT_TARGET_END() BASALT_PRAGMA(GCC pop_options)
#endif

#endif
