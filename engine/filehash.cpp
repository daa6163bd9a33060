/*
 * Computes the SHA-256 of a device's remaining bytes, by one of two routes chosen at run time. On
 * x86 builds the processor is asked once whether it has the needed instructions; if so, the device
 * is read in pieces of up to 1 MiB, whole 64-byte blocks go through the compression function, and
 * the remainder is carried to the next read and finally padded. Otherwise Qt's own hash reads the
 * device. The eight state words live in the reading function and are updated in place by each
 * compression call, so blocks must be passed in stream order.
 */
#include "filehash.h"

#include <QCryptographicHash>
#include <QIODevice>
#include <cstdint>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#include <immintrin.h>
#define NIMBREL_SHA_INSTRUCTIONS 1
#endif

namespace nimbrel {

namespace {

#ifdef NIMBREL_SHA_INSTRUCTIONS

// Aligned to 16 bytes because compress() reads four constants at a time with an aligned load,
// which faults on an unaligned address.
alignas(16) const uint32_t kRound[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
};

bool hasShaInstructions()
{
    // Asked of the processor itself (not every compiler knows "sha" as a feature's name):
    // SSSE3 and SSE4.1 in leaf 1, the SHA extensions in leaf 7.
    static const bool has = [] {
        unsigned a = 0, b = 0, c = 0, d = 0;
        if (!__get_cpuid(1, &a, &b, &c, &d))
            return false;
        // Worked out before the next query, which overwrites c.
        const bool sse = (c & bit_SSSE3) && (c & bit_SSE4_1);
        if (!__get_cpuid_count(7, 0, &a, &b, &c, &d))
            return false;
        return sse && (b & (1u << 29)) != 0;
    }();
    return has;
}

// Runs the compression function over `blocks` blocks of 64 bytes at `data`.
__attribute__((target("sha,sse4.1,ssse3"))) void compress(uint32_t state[8], const uint8_t* data, size_t blocks)
{
    // Reverses the bytes within each 32-bit word, as SHA-256 reads its message big-endian and x86
    // loads little-endian.
    const __m128i order = _mm_set_epi64x(0x0c0d0e0f08090a0bULL, 0x0405060700010203ULL);
    __m128i tmp = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&state[0]));
    __m128i state1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&state[4]));
    // The round instruction wants the state split as ABEF and CDGH, not in the order a to h in
    // which it is stored.
    tmp = _mm_shuffle_epi32(tmp, 0xB1);            // CDAB
    state1 = _mm_shuffle_epi32(state1, 0x1B);      // EFGH
    __m128i state0 = _mm_alignr_epi8(tmp, state1, 8); // ABEF
    state1 = _mm_blend_epi16(state1, tmp, 0xF0);   // CDGH
    for (; blocks > 0; --blocks, data += 64) {
        // The state before the block, added back after its 64 rounds.
        const __m128i abef = state0, cdgh = state1;
        __m128i w[4];
        for (int g = 0; g < 16; ++g) {
            __m128i& m = w[g % 4];
            if (g < 4) {
                m = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 16 * g)), order);
            } else {
                // The next four words of the schedule from the sixteen before them.
                const __m128i& m1 = w[(g + 1) % 4]; // words g*4-12 ..
                const __m128i& m2 = w[(g + 2) % 4]; // words g*4-8 ..
                const __m128i& m3 = w[(g + 3) % 4]; // words g*4-4 ..
                // w is a ring of the last sixteen words: m still holds the oldest four, words
                // g*4-16 on, until these three steps replace them.
                m = _mm_sha256msg1_epu32(m, m1);
                // Adds the words seven back: for g = 4, words 9 to 12, taken across m2 (8 to 11)
                // and m3 (12 to 15).
                m = _mm_add_epi32(m, _mm_alignr_epi8(m3, m2, 4));
                m = _mm_sha256msg2_epu32(m, m3);
            }
            __m128i k = _mm_add_epi32(m, _mm_load_si128(reinterpret_cast<const __m128i*>(&kRound[4 * g])));
            // Each call does two rounds using the low two words of k, so the shuffle brings down
            // the upper two for the second call. The two state halves swap roles between the
            // calls.
            state1 = _mm_sha256rnds2_epu32(state1, state0, k);
            k = _mm_shuffle_epi32(k, 0x0E);
            state0 = _mm_sha256rnds2_epu32(state0, state1, k);
        }
        state0 = _mm_add_epi32(state0, abef);
        state1 = _mm_add_epi32(state1, cdgh);
    }
    // Back to the order a to h, which the next call and the digest expect.
    tmp = _mm_shuffle_epi32(state0, 0x1B);         // FEBA
    state1 = _mm_shuffle_epi32(state1, 0xB1);      // DCHG
    state0 = _mm_blend_epi16(tmp, state1, 0xF0);   // DCBA
    state1 = _mm_alignr_epi8(state1, tmp, 8);      // ABEF
    _mm_storeu_si128(reinterpret_cast<__m128i*>(&state[0]), state0);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(&state[4]), state1);
}

QByteArray withShaInstructions(QIODevice& device, bool& ok)
{
    uint32_t state[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
    constexpr qint64 kChunk = qint64(1) << 20;
    QByteArray chunk(int(kChunk), Qt::Uninitialized);
    uint64_t length = 0;
    qint64 got = 0;
    qint64 held = 0; // bytes at the chunk's start not yet compressed (fewer than 64)
    for (;;) {
        // Reads behind the carried bytes; as held is below 64 here, there is always room.
        got = device.read(chunk.data() + held, kChunk - held);
        if (got < 0) {
            ok = false;
            return {};
        }
        if (got == 0)
            break;
        length += uint64_t(got);
        held += got;
        // With 100 bytes held, 64 are compressed and 36 move to the front. A short read may give
        // no whole block: compress() then leaves the state as it was.
        const qint64 whole = held / 64 * 64;
        compress(state, reinterpret_cast<const uint8_t*>(chunk.constData()), size_t(whole / 64));
        std::memmove(chunk.data(), chunk.constData() + whole, size_t(held - whole));
        held -= whole;
    }
    // The end: a one bit, noughts, and the length in bits, big-endian, to a whole block.
    uint8_t last[128] = {};
    std::memcpy(last, chunk.constData(), size_t(held));
    last[held] = 0x80;
    // The 0x80 byte and the 8-byte length must fit behind the remainder: 55 bytes held make
    // exactly 64, one block, while 56 make 65 and need two.
    const size_t blocks = held + 1 + 8 > 64 ? 2 : 1;
    const uint64_t bits = length * 8;
    for (int b = 0; b < 8; ++b)
        last[blocks * 64 - 1 - size_t(b)] = uint8_t(bits >> (8 * b));
    compress(state, last, blocks);
    QByteArray out(32, Qt::Uninitialized);
    // Each state word goes out with its highest byte first, whatever the machine's byte order.
    for (int k = 0; k < 8; ++k)
        for (int b = 0; b < 4; ++b)
            out[4 * k + b] = char(uint8_t(state[k] >> (24 - 8 * b)));
    ok = true;
    return out;
}

#endif

} // namespace

QByteArray sha256Of(QIODevice& device, bool& ok)
{
#ifdef NIMBREL_SHA_INSTRUCTIONS
    if (hasShaInstructions())
        return withShaInstructions(device, ok);
#endif
    QCryptographicHash hash(QCryptographicHash::Sha256);
    ok = hash.addData(&device);
    return ok ? hash.result() : QByteArray();
}

} // namespace nimbrel
