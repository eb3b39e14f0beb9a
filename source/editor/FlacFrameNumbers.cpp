#include "FlacFrameNumbers.h"

#include <array>
#include <cstring>

namespace
{
/** Byte-at-a-time tables for a CRC of `bits` bits, most significant bit first. */
template <typename Value, int bits, Value polynomial>
constexpr std::array<std::array<Value, 256>, 8> makeCrcTables()
{
    std::array<std::array<Value, 256>, 8> tables {};
    constexpr auto top = (Value) (1u << (bits - 1));

    for (unsigned byte = 0; byte < 256; ++byte)
    {
        auto crc = (Value) (byte << (bits - 8));

        for (int bit = 0; bit < 8; ++bit)
            crc = (Value) ((crc & top) != 0 ? (crc << 1) ^ polynomial : crc << 1);

        tables[0][byte] = crc;
    }

    // tables[k][b]: the CRC of byte b followed by k zero bytes, for eight bytes a step.
    for (size_t k = 1; k < 8; ++k)
        for (size_t byte = 0; byte < 256; ++byte)
            tables[k][byte] = (Value) ((Value) (tables[k - 1][byte] << 8) ^ tables[0][tables[k - 1][byte] >> (bits - 8)]);

    return tables;
}

constexpr auto crc8Tables  = makeCrcTables<juce::uint8, 8, 0x07>();
constexpr auto crc16Tables = makeCrcTables<juce::uint16, 16, 0x8005>();

/** Bytes of a coded frame number, from its first byte; 0 when that byte cannot start one. */
size_t codedNumberLength (juce::uint8 first) noexcept
{
    if (first < 0x80)  return 1;
    if (first < 0xc0)  return 0;     // a continuation byte
    if (first < 0xe0)  return 2;
    if (first < 0xf0)  return 3;
    if (first < 0xf8)  return 4;
    if (first < 0xfc)  return 5;
    if (first < 0xfe)  return 6;
    return 0;                        // 7 bytes: a sample number, which fixed-size blocks never carry
}

/** Writes the number as FLAC codes it (UTF-8's scheme, to 31 bits); returns the bytes written. */
size_t writeCodedNumber (juce::uint32 number, juce::uint8* out) noexcept
{
    if (number < 0x80)
    {
        out[0] = (juce::uint8) number;
        return 1;
    }

    size_t length = 2;

    while (length < 6 && number >= (1u << (5 * length + 1)))
        ++length;

    for (auto i = length - 1; i > 0; --i)
    {
        out[i] = (juce::uint8) (0x80 | (number & 0x3f));
        number >>= 6;
    }

    out[0] = (juce::uint8) ((0xff00u >> length) | number);
    return length;
}

/** Bytes that follow the coded number in the header, before its CRC: the block size
    and the sample rate, when their codes say they are written out.
*/
size_t trailingHeaderBytes (juce::uint8 sizeAndRateCodes) noexcept
{
    const auto sizeCode = sizeAndRateCodes >> 4, rateCode = sizeAndRateCodes & 0x0f;
    return (size_t) (sizeCode == 6 ? 1 : sizeCode == 7 ? 2 : 0)
         + (size_t) (rateCode == 12 ? 1 : (rateCode == 13 || rateCode == 14) ? 2 : 0);
}
}

juce::uint8 FlacFrameNumbers::crc8 (const juce::uint8* bytes, size_t numBytes) noexcept
{
    juce::uint8 crc = 0;

    for (size_t i = 0; i < numBytes; ++i)
        crc = crc8Tables[0][crc ^ bytes[i]];

    return crc;
}

juce::uint16 FlacFrameNumbers::crc16 (const juce::uint8* bytes, size_t numBytes) noexcept
{
    juce::uint16 crc = 0;

    for (; numBytes >= 8; bytes += 8, numBytes -= 8)
    {
        crc = (juce::uint16) (crc16Tables[7][(crc >> 8) ^ bytes[0]] ^ crc16Tables[6][(crc & 0xff) ^ bytes[1]]
                            ^ crc16Tables[5][bytes[2]] ^ crc16Tables[4][bytes[3]]
                            ^ crc16Tables[3][bytes[4]] ^ crc16Tables[2][bytes[5]]
                            ^ crc16Tables[1][bytes[6]] ^ crc16Tables[0][bytes[7]]);
    }

    for (; numBytes > 0; ++bytes, --numBytes)
        crc = (juce::uint16) ((crc << 8) ^ crc16Tables[0][(crc >> 8) ^ *bytes]);

    return crc;
}

size_t FlacFrameNumbers::renumber (const juce::uint8* frame, size_t numBytes, juce::uint32 frameNumber,
                                   juce::uint8* destination) noexcept
{
    constexpr size_t fixedHeaderBytes = 4;

    // Sync code 0xfff8: a frame of a stream whose blocks all have one size.
    if (numBytes < fixedHeaderBytes + 1 || frame[0] != 0xff || frame[1] != 0xf8 || frameNumber > maxFrameNumber)
        return 0;

    const auto oldNumberLength = codedNumberLength (frame[fixedHeaderBytes]);
    const auto trailing = trailingHeaderBytes (frame[2]);
    const auto oldHeaderLength = fixedHeaderBytes + oldNumberLength + trailing;

    // The header, its CRC-8, and the frame's CRC-16 at least.
    if (oldNumberLength == 0 || numBytes < oldHeaderLength + 1 + 2)
        return 0;

    std::memcpy (destination, frame, fixedHeaderBytes);
    auto headerLength = fixedHeaderBytes + writeCodedNumber (frameNumber, destination + fixedHeaderBytes);
    std::memcpy (destination + headerLength, frame + fixedHeaderBytes + oldNumberLength, trailing);
    headerLength += trailing;
    destination[headerLength] = crc8 (destination, headerLength);

    const auto bodyLength = numBytes - (oldHeaderLength + 1) - 2;
    auto* body = destination + headerLength + 1;
    std::memcpy (body, frame + oldHeaderLength + 1, bodyLength);

    const auto newSize = headerLength + 1 + bodyLength + 2;
    const auto crc = crc16 (destination, newSize - 2);
    destination[newSize - 2] = (juce::uint8) (crc >> 8);
    destination[newSize - 1] = (juce::uint8) (crc & 0xff);
    return newSize;
}
