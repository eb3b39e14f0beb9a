#pragma once

#include <juce_core/juce_core.h>

#include <array>

/** The MD5 digest (RFC 1321) of a stream of bytes that arrives in pieces.

    The framework's MD5 wants all of its input at once; this one is fed piece by
    piece as the bytes become available, which is how the FLAC stream's signature
    over a whole take is made while the take is still being encoded.
*/
class Md5
{
public:
    Md5() noexcept;

    /** Adds the next bytes of the stream. */
    void update (const void* data, size_t numBytes) noexcept;

    /** The digest of everything added; the object is spent afterwards. */
    std::array<juce::uint8, 16> finish() noexcept;

private:
    void processBlock (const juce::uint8* block) noexcept;

    juce::uint32 state[4];
    juce::uint64 numBytesTotal = 0;
    juce::uint8 buffer[64] {};
    size_t numBuffered = 0;
};
