/*
 * Computes MD5 incrementally. update gathers input into 64-byte blocks and hands each full block
 * to processBlock, which mixes it into the four-word state through four rounds of sixteen steps.
 * finish pads the stream through update itself, then reads the state out as the digest.
 * numBytesTotal counts every byte passed to update, so the length has to be taken before the
 * padding is appended.
 */
#include "Md5.h"

#include <cstring>

namespace
{
constexpr juce::uint32 rotateLeft (juce::uint32 x, int bits) noexcept   { return (x << bits) | (x >> (32 - bits)); }

juce::uint32 readLittleEndian32 (const juce::uint8* p) noexcept
{
    return (juce::uint32) p[0] | (juce::uint32) p[1] << 8 | (juce::uint32) p[2] << 16 | (juce::uint32) p[3] << 24;
}

// roundF picks, bit by bit, c where b has a 1 and d where it has a 0; roundG does the same, with d
// choosing between b and c.
inline juce::uint32 roundF (juce::uint32 b, juce::uint32 c, juce::uint32 d) noexcept   { return d ^ (b & (c ^ d)); }
inline juce::uint32 roundG (juce::uint32 b, juce::uint32 c, juce::uint32 d) noexcept   { return c ^ (d & (b ^ c)); }
inline juce::uint32 roundH (juce::uint32 b, juce::uint32 c, juce::uint32 d) noexcept   { return b ^ c ^ d; }
inline juce::uint32 roundI (juce::uint32 b, juce::uint32 c, juce::uint32 d) noexcept   { return c ^ (b | ~d); }

/** One step of a round: a = b + ((a + mix (b, c, d) + x + t) <<< s), mix being the round's function. */
template <juce::uint32 (*mix) (juce::uint32, juce::uint32, juce::uint32)>
inline void step (juce::uint32& a, juce::uint32 b, juce::uint32 c, juce::uint32 d,
                  juce::uint32 x, int s, juce::uint32 t) noexcept
{
    // Each step writes only a; the callers rotate which of the four variables plays a, so each one
    // is updated once in every four steps.
    a = rotateLeft (a + mix (b, c, d) + x + t, s) + b;
}

void writeLittleEndian32 (juce::uint32 x, juce::uint8* p) noexcept
{
    for (int i = 0; i < 4; ++i)
        p[i] = (juce::uint8) (x >> (8 * i));
}
}

Md5::Md5() noexcept
    : state { 0x67452301u, 0xefcdab89u, 0x98badcfeu, 0x10325476u }
{
}

void Md5::processBlock (const juce::uint8* block) noexcept
{
    juce::uint32 x[16];

    // The 64 bytes are read as sixteen little-endian words, which is how MD5 orders its input.
    for (int i = 0; i < 16; ++i)
        x[i] = readLittleEndian32 (block + 4 * i);

    auto a = state[0], b = state[1], c = state[2], d = state[3];

    step<roundF> (a, b, c, d, x[ 0],  7, 0xd76aa478u);
    step<roundF> (d, a, b, c, x[ 1], 12, 0xe8c7b756u);
    step<roundF> (c, d, a, b, x[ 2], 17, 0x242070dbu);
    step<roundF> (b, c, d, a, x[ 3], 22, 0xc1bdceeeu);
    step<roundF> (a, b, c, d, x[ 4],  7, 0xf57c0fafu);
    step<roundF> (d, a, b, c, x[ 5], 12, 0x4787c62au);
    step<roundF> (c, d, a, b, x[ 6], 17, 0xa8304613u);
    step<roundF> (b, c, d, a, x[ 7], 22, 0xfd469501u);
    step<roundF> (a, b, c, d, x[ 8],  7, 0x698098d8u);
    step<roundF> (d, a, b, c, x[ 9], 12, 0x8b44f7afu);
    step<roundF> (c, d, a, b, x[10], 17, 0xffff5bb1u);
    step<roundF> (b, c, d, a, x[11], 22, 0x895cd7beu);
    step<roundF> (a, b, c, d, x[12],  7, 0x6b901122u);
    step<roundF> (d, a, b, c, x[13], 12, 0xfd987193u);
    step<roundF> (c, d, a, b, x[14], 17, 0xa679438eu);
    step<roundF> (b, c, d, a, x[15], 22, 0x49b40821u);

    step<roundG> (a, b, c, d, x[ 1],  5, 0xf61e2562u);
    step<roundG> (d, a, b, c, x[ 6],  9, 0xc040b340u);
    step<roundG> (c, d, a, b, x[11], 14, 0x265e5a51u);
    step<roundG> (b, c, d, a, x[ 0], 20, 0xe9b6c7aau);
    step<roundG> (a, b, c, d, x[ 5],  5, 0xd62f105du);
    step<roundG> (d, a, b, c, x[10],  9, 0x02441453u);
    step<roundG> (c, d, a, b, x[15], 14, 0xd8a1e681u);
    step<roundG> (b, c, d, a, x[ 4], 20, 0xe7d3fbc8u);
    step<roundG> (a, b, c, d, x[ 9],  5, 0x21e1cde6u);
    step<roundG> (d, a, b, c, x[14],  9, 0xc33707d6u);
    step<roundG> (c, d, a, b, x[ 3], 14, 0xf4d50d87u);
    step<roundG> (b, c, d, a, x[ 8], 20, 0x455a14edu);
    step<roundG> (a, b, c, d, x[13],  5, 0xa9e3e905u);
    step<roundG> (d, a, b, c, x[ 2],  9, 0xfcefa3f8u);
    step<roundG> (c, d, a, b, x[ 7], 14, 0x676f02d9u);
    step<roundG> (b, c, d, a, x[12], 20, 0x8d2a4c8au);

    step<roundH> (a, b, c, d, x[ 5],  4, 0xfffa3942u);
    step<roundH> (d, a, b, c, x[ 8], 11, 0x8771f681u);
    step<roundH> (c, d, a, b, x[11], 16, 0x6d9d6122u);
    step<roundH> (b, c, d, a, x[14], 23, 0xfde5380cu);
    step<roundH> (a, b, c, d, x[ 1],  4, 0xa4beea44u);
    step<roundH> (d, a, b, c, x[ 4], 11, 0x4bdecfa9u);
    step<roundH> (c, d, a, b, x[ 7], 16, 0xf6bb4b60u);
    step<roundH> (b, c, d, a, x[10], 23, 0xbebfbc70u);
    step<roundH> (a, b, c, d, x[13],  4, 0x289b7ec6u);
    step<roundH> (d, a, b, c, x[ 0], 11, 0xeaa127fau);
    step<roundH> (c, d, a, b, x[ 3], 16, 0xd4ef3085u);
    step<roundH> (b, c, d, a, x[ 6], 23, 0x04881d05u);
    step<roundH> (a, b, c, d, x[ 9],  4, 0xd9d4d039u);
    step<roundH> (d, a, b, c, x[12], 11, 0xe6db99e5u);
    step<roundH> (c, d, a, b, x[15], 16, 0x1fa27cf8u);
    step<roundH> (b, c, d, a, x[ 2], 23, 0xc4ac5665u);

    step<roundI> (a, b, c, d, x[ 0],  6, 0xf4292244u);
    step<roundI> (d, a, b, c, x[ 7], 10, 0x432aff97u);
    step<roundI> (c, d, a, b, x[14], 15, 0xab9423a7u);
    step<roundI> (b, c, d, a, x[ 5], 21, 0xfc93a039u);
    step<roundI> (a, b, c, d, x[12],  6, 0x655b59c3u);
    step<roundI> (d, a, b, c, x[ 3], 10, 0x8f0ccc92u);
    step<roundI> (c, d, a, b, x[10], 15, 0xffeff47du);
    step<roundI> (b, c, d, a, x[ 1], 21, 0x85845dd1u);
    step<roundI> (a, b, c, d, x[ 8],  6, 0x6fa87e4fu);
    step<roundI> (d, a, b, c, x[15], 10, 0xfe2ce6e0u);
    step<roundI> (c, d, a, b, x[ 6], 15, 0xa3014314u);
    step<roundI> (b, c, d, a, x[13], 21, 0x4e0811a1u);
    step<roundI> (a, b, c, d, x[ 4],  6, 0xf7537e82u);
    step<roundI> (d, a, b, c, x[11], 10, 0xbd3af235u);
    step<roundI> (c, d, a, b, x[ 2], 15, 0x2ad7d2bbu);
    step<roundI> (b, c, d, a, x[ 9], 21, 0xeb86d391u);

    // Adding the block's result to the state it started from is what chains one block into the
    // next.
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
}

void Md5::update (const void* data, size_t numBytes) noexcept
{
    const auto* bytes = static_cast<const juce::uint8*> (data);
    numBytesTotal += numBytes;

    // A partial block left from before is filled first; when the input cannot fill it, everything
    // stays buffered.
    if (numBuffered > 0)
    {
        const auto toCopy = juce::jmin (numBytes, sizeof (buffer) - numBuffered);
        std::memcpy (buffer + numBuffered, bytes, toCopy);
        numBuffered += toCopy;
        bytes += toCopy;
        numBytes -= toCopy;

        if (numBuffered < sizeof (buffer))
            return;

        processBlock (buffer);
        numBuffered = 0;
    }

    // Whole blocks are hashed straight from the caller's memory, without copying them into the
    // buffer.
    for (; numBytes >= sizeof (buffer); bytes += sizeof (buffer), numBytes -= sizeof (buffer))
        processBlock (bytes);

    std::memcpy (buffer, bytes, numBytes);
    numBuffered = numBytes;
}

std::array<juce::uint8, 16> Md5::finish() noexcept
{
    // Taken before any padding goes through update, which would otherwise count the padding bytes
    // too; the count wraps modulo 2^64 bits.
    const auto numBits = numBytesTotal * 8;

    // A single 1 bit, zeros up to 8 bytes short of a whole block, then the length in bits.
    const juce::uint8 one = 0x80;
    update (&one, 1);

    const juce::uint8 zeros[64] {};
    // With 4 bytes buffered after the 0x80, (64 + 56 - 4) % 64 = 52 zeros bring it to 56; with 60
    // buffered, 60 zeros complete that block and leave 56 in the next; with 56 buffered, no zeros
    // are added.
    update (zeros, (sizeof (buffer) + 56 - numBuffered) % sizeof (buffer));

    juce::uint8 length[8];

    // The length goes in low byte first.
    for (int i = 0; i < 8; ++i)
        length[i] = (juce::uint8) (numBits >> (8 * i));

    update (length, sizeof (length));
    // 56 bytes plus the 8 of the length make a whole block, so nothing stays buffered.
    jassert (numBuffered == 0);

    std::array<juce::uint8, 16> digest;

    // The digest is the four state words, each written low byte first.
    for (int i = 0; i < 4; ++i)
        writeLittleEndian32 (state[i], digest.data() + 4 * i);

    return digest;
}
