#include <editor/Base64TextStream.h>

#include <gtest/gtest.h>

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

TEST (Base64TextStream, TextIsTheBytesInBase64HoweverTheyArriveAndWhateverWasReserved)
{
    const size_t sizes[] = { 0, 1, 2, 3, 4, 47, 48, 49, 50, 51, 52, 1000, 65537 };
    const size_t chunkSizes[] = { 1, 2, 5, 48, 4096, 1u << 20 };
    const size_t reservations[] = { 0, 100000 };

    for (auto size : sizes)
        for (auto chunk : chunkSizes)
            for (auto reserved : reservations)
            {
                SCOPED_TRACE (juce::String ((int) size) + " bytes in chunks of " + juce::String ((int) chunk)
                              + ", " + juce::String ((int) reserved) + " reserved");
                const auto bytes = bytesOf (size, (juce::uint32) (size + chunk));
                juce::String text ("old content");

                {
                    Base64TextStream stream (text, prefix, suffix, reserved);
                    EXPECT_EQ (text, juce::String (prefix) + suffix);

                    for (size_t at = 0; at < size; at += chunk)
                    {
                        const auto numBytes = std::min (chunk, size - at);
                        ASSERT_TRUE (stream.write (bytes.data() + at, numBytes));

                        // A flush in the middle completes the text so far and changes nothing after it.
                        if (at == 0 && numBytes < size)
                        {
                            stream.flush();
                            EXPECT_EQ (text, expectedTextOf ({ bytes.begin(), bytes.begin() + (long) numBytes }));
                        }
                    }

                    EXPECT_EQ (stream.getPosition(), (juce::int64) size);
                    stream.flush();
                }

                EXPECT_EQ (text, expectedTextOf (bytes));
            }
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

TEST (Base64TextStream, RefusesWhatWouldLeaveAGapOrRewriteEncodedBytes)
{
    const auto bytes = bytesOf (100, 3);
    const auto more = bytesOf (30, 4);
    juce::String text;
    Base64TextStream stream (text, prefix, suffix, 0);
    ASSERT_TRUE (stream.write (bytes.data(), bytes.size()));

    const juce::int64 refusedPositions[] = { -1, 101, (juce::int64) Base64TextStream::rewritableBytes, 99 };

    for (auto position : refusedPositions)
    {
        SCOPED_TRACE (position);
        EXPECT_FALSE (stream.setPosition (position));
        EXPECT_EQ (stream.getPosition(), 100);
    }

    // Into the rewritable region, but running on into bytes already encoded.
    ASSERT_TRUE (stream.setPosition ((juce::int64) Base64TextStream::rewritableBytes - 10));
    EXPECT_FALSE (stream.write (more.data(), more.size()));

    ASSERT_TRUE (stream.setPosition (100));
    EXPECT_TRUE (stream.write (more.data(), 0));
    stream.flush();
    EXPECT_EQ (text, expectedTextOf (bytes));
}
