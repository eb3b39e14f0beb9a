#include <editor/Base64TextStream.h>

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace
{
constexpr auto prefix = "{\"data\":\"";
constexpr auto suffix = "\",\"mimeType\":\"audio/flac\"}";

std::vector<juce::uint8> bytesOf (size_t size, juce::uint32 seed)
{
    std::vector<juce::uint8> bytes (size);

    for (auto& b : bytes)
    {
        seed = seed * 1664525u + 1013904223u;
        b = (juce::uint8) (seed >> 24);
    }

    return bytes;
}

/** The text as made by the framework's own base64 encoder. */
juce::String expectedTextOf (const std::vector<juce::uint8>& bytes)
{
    return prefix + juce::Base64::toBase64 (bytes.data(), bytes.size()) + suffix;
}
} // namespace

/** Writes `size` bytes in chunks and checks the text, flushing after every chunk or
    only after the first.
*/
static void checkStreamOf (size_t size, size_t chunk, size_t reserved, bool flushEveryChunk)
{
    SCOPED_TRACE (juce::String ((int) size) + " bytes in chunks of " + juce::String ((int) chunk)
                  + ", " + juce::String ((int) reserved) + " reserved"
                  + (flushEveryChunk ? ", flushed after every chunk" : ""));

    const auto bytes = bytesOf (size, (juce::uint32) (size + chunk));
    const auto wholeText = expectedTextOf (bytes);
    juce::String text ("old content");

    {
        Base64TextStream stream (text, prefix, suffix, reserved);
        EXPECT_EQ (text, juce::String (prefix) + suffix);

        for (size_t at = 0; at < size; at += chunk)
        {
            const auto numBytes = std::min (chunk, size - at);
            ASSERT_TRUE (stream.write (bytes.data() + at, numBytes));

            // Between two flushes the text is whole groups, still terminated; a flush
            // completes it for what came so far and changes nothing that follows.
            if (flushEveryChunk || (at == 0 && numBytes < size))
            {
                ASSERT_LE (text.getNumBytesAsUTF8(), wholeText.getNumBytesAsUTF8());
                stream.flush();
                ASSERT_EQ (text, expectedTextOf ({ bytes.begin(), bytes.begin() + (long) (at + numBytes) }));
            }
        }

        EXPECT_EQ (stream.getPosition(), (juce::int64) size);
        stream.flush();
    }

    EXPECT_EQ (text, wholeText);
}

TEST (Base64TextStream, TextIsTheBytesInBase64HoweverTheyArriveAndWhateverWasReserved)
{
    const size_t sizes[] = { 0, 1, 2, 3, 4, 47, 48, 49, 50, 51, 52, 1000, 65537 };
    const size_t chunkSizes[] = { 1, 2, 5, 48, 4096, 1u << 20 };
    const size_t reservations[] = { 0, 100000 };

    for (auto size : sizes)
        for (auto chunk : chunkSizes)
            for (auto reserved : reservations)
                for (auto flushEveryChunk : { false, true })
                    if (! flushEveryChunk || size <= 1000)   // each flush is checked against a fresh encoding
                        checkStreamOf (size, chunk, reserved, flushEveryChunk);
}

TEST (Base64TextStream, StartOfTheStreamCanBeRewrittenUntilTheTextIsComplete)
{
    struct Case { const char* name; size_t size, rewriteAt, rewriteLength; };

    const Case cases[] =
    {
        { "header of a long stream",         5000, 4, 38 },
        { "whole rewritable region",         5000, 0, Base64TextStream::rewritableBytes },
        { "last rewritable byte",            5000, Base64TextStream::rewritableBytes - 1, 1 },
        { "stream shorter than the region",  10,   4, 6 },
        { "rewrite that extends a short stream past the region", 10, 4, 100 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto bytes = bytesOf (c.size, 7);
        const auto replacement = bytesOf (c.rewriteLength, 99);
        juce::String text;

        {
            Base64TextStream stream (text, prefix, suffix, 0);
            ASSERT_TRUE (stream.write (bytes.data(), bytes.size()));
            ASSERT_TRUE (stream.setPosition ((juce::int64) c.rewriteAt));
            ASSERT_TRUE (stream.write (replacement.data(), replacement.size()));
            EXPECT_EQ (stream.getPosition(), (juce::int64) (c.rewriteAt + c.rewriteLength));
            stream.flush();
        }

        bytes.resize (std::max (c.size, c.rewriteAt + c.rewriteLength));
        std::copy (replacement.begin(), replacement.end(), bytes.begin() + (long) c.rewriteAt);
        EXPECT_EQ (text, expectedTextOf (bytes));
    }
}

TEST (Base64TextStream, RefusesToSeekWhereAWriteWouldLeaveAGapOrRewriteEncodedBytes)
{
    auto bytes = bytesOf (100, 3);
    const auto more = bytesOf (30, 4);
    juce::String text;

    {
        Base64TextStream stream (text, prefix, suffix, 0);
        ASSERT_TRUE (stream.write (bytes.data(), bytes.size()));

        const juce::int64 refusedPositions[] = { -1, 101, (juce::int64) Base64TextStream::rewritableBytes, 99 };

        for (auto position : refusedPositions)
        {
            SCOPED_TRACE (position);
            EXPECT_FALSE (stream.setPosition (position));
            EXPECT_EQ (stream.getPosition(), 100);
        }

        // A refused seek breaks nothing: the stream goes on where it was.
        EXPECT_TRUE (stream.write (more.data(), 0));
        EXPECT_TRUE (stream.write (more.data(), more.size()));
        stream.flush();
    }

    bytes.insert (bytes.end(), more.begin(), more.end());
    EXPECT_EQ (text, expectedTextOf (bytes));
}

// A stream missing some of its bytes must never read as a whole one: after a failed
// write the stream takes nothing more and its text is empty.
TEST (Base64TextStream, FailedWriteLeavesNoText)
{
    struct Case { const char* name; std::function<bool (Base64TextStream&, const std::vector<juce::uint8>&)> fail; };

    const Case cases[] =
    {
        { "write into bytes already encoded", [] (Base64TextStream& stream, const std::vector<juce::uint8>& bytes)
          {
              stream.setPosition (0);
              return stream.write (bytes.data(), bytes.size());
          } },
        { "text that cannot grow", [] (Base64TextStream& stream, const std::vector<juce::uint8>& bytes)
          {
              // Far more than any allocator gives: the stream asks for the room before it
              // reads a byte, so the short buffer behind the length is never read.
              return stream.write (bytes.data(), (size_t) 1 << 60);
          } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto bytes = bytesOf (100, 5);
        juce::String text;

        {
            Base64TextStream stream (text, prefix, suffix, 0);
            ASSERT_TRUE (stream.write (bytes.data(), bytes.size()));
            EXPECT_FALSE (c.fail (stream, bytes));

            EXPECT_FALSE (stream.write (bytes.data(), 1));
            EXPECT_TRUE (stream.setPosition (4));
            EXPECT_FALSE (stream.write (bytes.data(), 1));
            stream.flush();
        }

        EXPECT_EQ (text, juce::String());
    }
}
