#include "support/FlacTool.h"

#include <editor/ParallelFlacEncoder.h>

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

#include <cmath>
#include <thread>

using namespace vorlune::test;

namespace
{
constexpr double rate = 44100.0;

/** A signal whose frames differ in size: stretches of tones, noise, silence and
    clipping, each a few thousand samples long, so that the smallest and the largest
    frame of a stream fall in different chunks.
*/
std::vector<float> variedSignal (int numSamples)
{
    std::vector<float> samples ((size_t) numSamples);
    juce::uint32 noise = 12345u;

    for (int n = 0; n < numSamples; ++n)
    {
        noise = noise * 1664525u + 1013904223u;
        const auto white = (double) (noise >> 8) / (double) (1u << 24) - 0.5;
        const auto t = (double) n;
        double x = 0.0;

        switch ((n / 2999) % 5)
        {
            case 0:  x = 0.6 * std::sin (t * 0.031) + 0.01 * white; break;
            case 1:  x = 1.8 * white; break;                           // noise, clipped in places
            case 2:  x = 0.0; break;                                   // silence
            case 3:  x = 1.5 * std::sin (t * 0.002); break;            // clipped tone
            default: x = 0.3 * std::sin (t * 0.2 + 3.0 * std::sin (t * 0.001)) + 0.2 * white; break;
        }

        samples[(size_t) n] = (float) x;
    }

    return samples;
}

/** The stream as one encoder makes it: the framework's FLAC writer, as the export used it. */
juce::MemoryBlock singleEncoderStream (const std::vector<float>& samples)
{
    juce::MemoryBlock bytes;

    {
        juce::FlacAudioFormat flac;
        std::unique_ptr<juce::AudioFormatWriter> writer (flac.createWriterFor (new juce::MemoryOutputStream (bytes, false),
                                                                               rate, 1, 16, {}, 5));
        const float* channels[] = { samples.data() };
        EXPECT_TRUE (writer->writeFromFloatArrays (channels, 1, (int) samples.size()));
    }

    return bytes;
}

/** The stream made by the parallel encoder, handed the samples in pieces of `piece`. */
juce::MemoryBlock stitchedStream (const std::vector<float>& samples, ParallelFlacEncoder::Options options, int piece)
{
    juce::MemoryOutputStream out;
    const juce::SharedResourcePointer<EncoderThreads> threads;
    ParallelFlacEncoder encoder (out, rate, *threads, options);
    EXPECT_TRUE (encoder.isOk());

    for (size_t at = 0; at < samples.size(); at += (size_t) piece)
        EXPECT_TRUE (encoder.write (samples.data() + at, (int) juce::jmin ((size_t) piece, samples.size() - at)));

    EXPECT_TRUE (encoder.finish());
    return out.getMemoryBlock();
}

std::vector<int16_t> sixteenBitValuesOf (const std::vector<float>& samples)
{
    std::vector<int16_t> values;

    for (auto x : samples)
        values.push_back ((int16_t) ParallelFlacEncoder::sixteenBitValue (x));

    return values;
}

/** Where two streams first differ, for a readable failure. */
juce::String firstDifference (const juce::MemoryBlock& a, const juce::MemoryBlock& b)
{
    const auto size = juce::jmin (a.getSize(), b.getSize());

    for (size_t i = 0; i < size; ++i)
        if (a[i] != b[i])
            return "first difference at byte " + juce::String ((juce::int64) i);

    return "sizes " + juce::String ((juce::int64) a.getSize()) + " and " + juce::String ((juce::int64) b.getSize());
}
} // namespace

//==============================================================================
// With the export's block size of 4096, every way of cutting a stream into chunks
// gives the very bytes of the single encoder: the frames with their numbers in the
// whole stream and both checksums, and STREAMINFO with the smallest and largest frame,
// the length and the MD5 signature.
TEST (ParallelFlacEncoder, StreamIsTheSingleEncodersByteForByte)
{
    struct Case { const char* name; int blocksPerChunk; int numSamples; int piece; };

    const Case cases[] =
    {
        { "one sample",                                  32, 1,             4096 },
        { "shorter than a block",                        32, 100,           4096 },
        { "a sample short of a block, one-block chunks",  1, 4095,          4096 },
        { "exactly a block",                              1, 4096,          4096 },
        { "a block and a sample",                         1, 4097,          4096 },
        { "a sample short of two chunks",                 1, 8191,          1000 },
        { "exactly two chunks",                           1, 8192,          1000 },
        { "two chunks and a sample",                      1, 8193,          1000 },
        { "three-block chunks, a sample short",           3, 3 * 4096 - 1,  777 },
        { "three-block chunks, exactly one",              3, 3 * 4096,      777 },
        { "three-block chunks, one and a sample",         3, 3 * 4096 + 1,  777 },
        { "one chunk with a short last block",           32, 10000,         4096 },
        { "more chunks than are in hand at once",         1, 41 * 4096 + 17, 4096 },
        { "many whole chunks, handed over at once",       2, 64 * 4096,     64 * 4096 },
        { "frame numbers past 127 and 2047, in one piece",32, 2049 * 4096 + 5, 2049 * 4096 + 5 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto samples = variedSignal (c.numSamples);
        const auto expected = singleEncoderStream (samples);
        const auto actual = stitchedStream (samples, { 0, c.blocksPerChunk }, c.piece);

        EXPECT_TRUE (actual == expected) << firstDifference (actual, expected);
    }
}

// A test block size of 16 samples takes the frame numbers through every length of
// their code cheaply: one byte up to 127, two up to 2047, three up to 65535, then four.
// The flac tool, given the same block size and samples, makes the reference frames;
// it checks the stream's signature, and metaflac reads its STREAMINFO.
TEST (ParallelFlacEncoder, FrameNumbersTakeEveryLengthOfTheirCode)
{
    struct Case { const char* name; int numFrames; int extraSamples; };

    const Case cases[] =
    {
        { "127 frames and a short one",   127, 5 },
        { "exactly 128 frames",           128, 0 },
        { "2048 frames and a short one", 2048, 9 },
        { "65537 frames",               65537, 0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto samples = variedSignal (16 * c.numFrames + c.extraSamples);
        const auto stitched = stitchedStream (samples, { 16, 7 }, 4096);
        const auto reference = encodeWithTool (sixteenBitValuesOf (samples), (juce::int64) rate, 5, { "--blocksize=16" });
        ASSERT_TRUE (reference.has_value());

        const auto frames = audioFramesOf (stitched), referenceFrames = audioFramesOf (*reference);
        EXPECT_TRUE (frames == referenceFrames) << firstDifference (frames, referenceFrames);

        const FlacFile file (stitched), referenceFile (*reference);
        const auto test = file.test();
        EXPECT_EQ (test.exitCode, 0) << test.output;

        const juce::StringArray fields { "--show-min-blocksize", "--show-max-blocksize", "--show-min-framesize",
                                         "--show-max-framesize", "--show-total-samples", "--show-md5sum" };
        EXPECT_NE (file.show (fields), juce::String());
        EXPECT_EQ (file.show (fields), referenceFile.show (fields));
        EXPECT_EQ (file.metadataBlocks(), juce::StringArray ({ "STREAMINFO", "VORBIS_COMMENT (last)" }));
    }
}

namespace
{
/** An output that takes a number of bytes, then fails every write. */
struct FailingOutput : public juce::MemoryOutputStream
{
    explicit FailingOutput (size_t bytesToTake) : room (bytesToTake) {}

    bool write (const void* data, size_t numBytes) override
    {
        if (numBytes > room)
            return false;

        room -= numBytes;
        return juce::MemoryOutputStream::write (data, numBytes);
    }

    size_t room;
};
} // namespace

TEST (ParallelFlacEncoder, RefusedSettingsFailedWritesAndAbandonedStreams)
{
    const juce::SharedResourcePointer<EncoderThreads> threads;
    const auto samples = variedSignal (20 * 4096);

    {
        SCOPED_TRACE ("a rate outside the streamable subset");
        juce::MemoryOutputStream out;
        ParallelFlacEncoder encoder (out, 705600.0, *threads);
        EXPECT_FALSE (encoder.isOk());
        EXPECT_FALSE (encoder.write (samples.data(), 10));
        EXPECT_FALSE (encoder.finish());
        EXPECT_EQ (out.getDataSize(), (size_t) 0);
    }

    for (size_t room : { (size_t) 0, (size_t) 100, (size_t) 20000 })
    {
        SCOPED_TRACE ("an output that fails after " + juce::String ((int) room) + " bytes");
        FailingOutput out (room);
        ParallelFlacEncoder encoder (out, rate, *threads, { 0, 1 });
        ASSERT_TRUE (encoder.isOk());

        auto everyWriteOk = true;

        for (size_t at = 0; at < samples.size(); at += 4096)
            everyWriteOk = encoder.write (samples.data() + at, 4096) && everyWriteOk;

        EXPECT_FALSE (everyWriteOk && encoder.finish());
    }

    {
        SCOPED_TRACE ("abandoned with chunks still being encoded");
        juce::MemoryOutputStream out;
        auto encoder = std::make_unique<ParallelFlacEncoder> (out, rate, *threads, ParallelFlacEncoder::Options { 0, 1 });
        ASSERT_TRUE (encoder->write (samples.data(), (int) samples.size()));
        encoder.reset();     // returns once its chunks are done with; nothing runs on afterwards
    }
}

TEST (ParallelFlacEncoder, SixteenBitValuesAreTheWritersOwn)
{
    struct Case { float sample; int value; };

    const Case cases[] =
    {
        { 0.0f, 0 }, { 1.0f, 32767 }, { 2.0f, 32767 }, { -1.0f, -32768 }, { -7.5f, -32768 },
        { 0.5f, 16384 }, { -0.5f, -16384 }, { 1.0e-6f, 0 }, { -1.0e-6f, -1 }, { 0.99999994f, 32767 },
        { std::numeric_limits<float>::infinity(), 32767 }, { -std::numeric_limits<float>::infinity(), -32768 },
    };

    for (const auto& c : cases)
        EXPECT_EQ (ParallelFlacEncoder::sixteenBitValue (c.sample), c.value) << c.sample;
}
