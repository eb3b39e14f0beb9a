/*
 * Encodes the bytes written to an output stream as base64 straight into a target string's storage,
 * between a fixed prefix and suffix. The text is laid out as the prefix, then a slot of fixed
 * width for the held-back start of the stream, then the groups encoded so far, then the pending
 * bytes and the suffix that flush adds. write keeps bytes below rewritableBytes in a buffer and
 * passes the rest to appendEncoded, which encodes whole groups in place. reserveFor grows the
 * string before any character would pass its capacity.
 */
#include "Base64TextStream.h"

#include "HugePages.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <type_traits>

namespace
{
constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

/** Four characters for three bytes. */
inline void encodeGroup (const juce::uint8* bytes, char* out) noexcept
{
    const auto group = (juce::uint32) bytes[0] << 16 | (juce::uint32) bytes[1] << 8 | bytes[2];
    out[0] = alphabet[(group >> 18) & 63];
    out[1] = alphabet[(group >> 12) & 63];
    out[2] = alphabet[(group >> 6) & 63];
    out[3] = alphabet[group & 63];
}

/** Four characters for the last one or two bytes, padded with "=". */
inline void encodeLastGroup (const juce::uint8* bytes, size_t numBytes, char* out) noexcept
{
    // Zeroes the missing bytes so the full-group encoder can be reused; one byte 0x4D gives
    // "TQAA", and the padding then makes it "TQ==".
    const juce::uint8 group[3] = { bytes[0], numBytes > 1 ? bytes[1] : (juce::uint8) 0, 0 };
    encodeGroup (group, out);
    out[3] = '=';

    if (numBytes == 1)
        out[2] = '=';
}

/** The characters of numBytes bytes, padding included, written from out; returns the end. */
char* encodeAll (const juce::uint8* bytes, size_t numBytes, char* out) noexcept
{
    size_t i = 0;

    for (; i + 3 <= numBytes; i += 3, out += 4)
        encodeGroup (bytes + i, out);

    if (i < numBytes)
    {
        encodeLastGroup (bytes + i, numBytes - i, out);
        out += 4;
    }

    return out;
}

// Rounds up to whole groups: 1 to 3 bytes give 4 characters, 4 bytes give 8, and 48 bytes give 64.
constexpr size_t charactersFor (size_t numBytes) noexcept    { return 4 * ((numBytes + 2) / 3); }
}

Base64TextStream::Base64TextStream (juce::String& target, const char* prefix, const char* suffixText, size_t expectedNumBytes)
    : text (target),
      suffix (suffixText),
      prefixLength (std::strlen (prefix)),
      suffixLength (std::strlen (suffixText))
{
    // Otherwise the encoded start would end in padding, and the groups written after its slot
    // would not line up with it.
    static_assert (rewritableBytes % 3 == 0, "the rewritable bytes must end on a whole group");

    text = juce::String();
    // Reserves at least the whole slot of the start, since appendEncoded writes past that slot
    // even when fewer bytes are expected.
    capacity = textSizeFor (std::max (expectedNumBytes, rewritableBytes));
    text.preallocateBytes (capacity);
    adviseHugePages (characters(), capacity);

    std::memcpy (characters(), prefix, prefixLength);
    flush();
}

char* Base64TextStream::characters() const noexcept
{
    static_assert (std::is_same_v<juce::String::CharPointerType, juce::CharPointer_UTF8>,
                   "the text is written in place, which needs the string's own storage to be UTF-8");

    // juce::String keeps no length of its own: its text is what comes before the null,
    // so the characters written here, then a null, are its content.
    return const_cast<char*> (text.toRawUTF8());
}

size_t Base64TextStream::textSizeFor (size_t numBytes) const noexcept
{
    return prefixLength + charactersFor (numBytes) + suffixLength + 1;
}

bool Base64TextStream::reserveFor (size_t numBytes)
{
    const auto needed = textSizeFor (numBytes);

    if (needed <= capacity)
        return true;

    // Grows by at least half, so many small writes reallocate only a few times; with capacity 100
    // and 110 needed, it becomes 150.
    const auto grown = std::max (needed, capacity + capacity / 2);

    try
    {
        text.preallocateBytes (grown);     // keeps every character written so far
    }
    catch (const std::bad_alloc&)
    {
        return false;
    }

    capacity = grown;
    adviseHugePages (characters(), capacity);
    return true;
}

void Base64TextStream::flush()
{
    if (failed)
    {
        // A null at the first character empties the target; its reserved storage stays.
        characters()[0] = 0;
        return;
    }

    // Once more than rewritableBytes bytes have arrived, this writes exactly 64 characters, so out
    // lands where appendEncoded placed its first group.
    auto* out = encodeAll (rewritable, std::min (size, rewritableBytes), characters() + prefixLength);

    if (size > rewritableBytes)
    {
        out += 4 * numEncodedGroups;

        if (numPending > 0)
        {
            encodeLastGroup (pending, numPending, out);
            out += 4;
        }
    }

    std::memcpy (out, suffix.toRawUTF8(), suffixLength);
    out[suffixLength] = 0;
}

bool Base64TextStream::setPosition (juce::int64 newPosition)
{
    // With size 100, positions 0 to 47 and 100 pass, and 50 fails.
    if (newPosition < 0 || (size_t) newPosition > size
         || ((size_t) newPosition != size && (size_t) newPosition >= rewritableBytes))
        return false;

    position = (size_t) newPosition;
    return true;
}

juce::int64 Base64TextStream::getPosition()
{
    return (juce::int64) position;
}

bool Base64TextStream::write (const void* data, size_t numBytes)
{
    if (failed)
        return false;

    if (numBytes == 0)
        return true;

    const auto end = position + numBytes;
    // Once groups past the start are encoded, a write that begins inside the written bytes may not
    // reach past the start, because those groups cannot be rewritten.
    const auto rewritesPastTheStart = position < size && end > rewritableBytes && size > rewritableBytes;

    if (rewritesPastTheStart || ! reserveFor (std::max (size, end)))
    {
        failed = true;
        return false;
    }

    const auto* bytes = static_cast<const juce::uint8*> (data);

    if (position < rewritableBytes)
    {
        const auto numRewritable = std::min (numBytes, rewritableBytes - position);
        std::memcpy (rewritable + position, bytes, numRewritable);
        bytes += numRewritable;
        numBytes -= numRewritable;
    }

    appendEncoded (bytes, numBytes);

    position = end;
    size = std::max (size, end);
    return true;
}

void Base64TextStream::appendEncoded (const juce::uint8* bytes, size_t numBytes) noexcept
{
    if (numBytes == 0)
        return;

    // The pending bytes have no characters yet, so the next group starts right after the groups
    // already written.
    auto* out = characters() + prefixLength + charactersFor (rewritableBytes) + 4 * numEncodedGroups;

    if (numPending > 0)
    {
        while (numPending < 3 && numBytes > 0)
        {
            pending[numPending++] = *bytes++;
            --numBytes;
        }

        // Still short of a full group, so nothing is written and the terminator stays where it
        // was.
        if (numPending < 3)
            return;

        encodeGroup (pending, out);
        out += 4;
        ++numEncodedGroups;
        numPending = 0;
    }

    const auto numGroups = numBytes / 3;

    for (size_t g = 0; g < numGroups; ++g, bytes += 3, out += 4)
        encodeGroup (bytes, out);

    numEncodedGroups += numGroups;
    // With 8 bytes left, this gives 2 groups and 2 pending bytes.
    numPending = numBytes - 3 * numGroups;
    std::memcpy (pending, bytes, numPending);

    *out = 0;   // the text stays terminated between two flushes (there is room: see textSizeFor)
}
