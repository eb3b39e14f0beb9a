#pragma once

#include <juce_core/juce_core.h>

/** Frames of a FLAC stream with a fixed block size, given other frame numbers.

    A frame's header carries its number, coded in one to six bytes the way UTF-8
    codes a character, and ends in a CRC-8 of itself; the frame ends in a CRC-16 of
    all its bytes. Frames encoded by separate encoders, each numbering its own from
    zero, are made the frames of one stream by giving each its number in that
    stream: the header is rewritten, and both checksums with it. The samples'
    bits follow the header on a byte boundary and stay as they are.
*/
namespace FlacFrameNumbers
{
    /** The most a frame grows by taking another number: 1 byte for numbers below
        128, up to 6 for the largest a frame can have (31 bits).
    */
    constexpr size_t maxGrowth = 5;

    /** The largest number a frame can carry. */
    constexpr juce::uint32 maxFrameNumber = 0x7fffffffu;

    /** The FLAC header checksum: CRC-8 with polynomial x^8 + x^2 + x + 1, starting at 0. */
    juce::uint8 crc8 (const juce::uint8* bytes, size_t numBytes) noexcept;

    /** The FLAC frame checksum: CRC-16 with polynomial x^16 + x^15 + x^2 + 1, starting at 0. */
    juce::uint16 crc16 (const juce::uint8* bytes, size_t numBytes) noexcept;

    /** Writes the frame to destination as frame number `frameNumber`, and gives its new
        size. Gives 0 and writes nothing useful when the bytes are not a whole frame of
        a fixed-block-size stream, or the number is beyond maxFrameNumber.
        destination must have room for numBytes + maxGrowth bytes and not overlap the frame.
    */
    size_t renumber (const juce::uint8* frame, size_t numBytes, juce::uint32 frameNumber,
                     juce::uint8* destination) noexcept;
}
