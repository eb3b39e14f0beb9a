#include "ParallelFlacEncoder.h"

#include "FlacFrameNumbers.h"
#include "HugePages.h"

#include <FLAC/stream_encoder.h>

#include <cstring>
#include <limits>

// Exported by libFLAC (every release since 1.1) though missing from its public
// header, like the library's other debugging switches. Without it each chunk's
// encoder would work out an MD5 signature of its own samples that nobody reads.
extern "C" FLAC_API FLAC__bool FLAC__stream_encoder_set_do_md5 (FLAC__StreamEncoder*, FLAC__bool);

namespace
{
/** An encoder with the settings the framework's FLAC writer gives a mono 16-bit
    stream at quality option 5, ready to be initialised.
*/
struct Encoder
{
    Encoder (double sampleRate, int blockSize, bool withSignature)
        : encoder (FLAC__stream_encoder_new())
    {
        if (encoder == nullptr)
            throw std::bad_alloc();

        FLAC__stream_encoder_set_compression_level (encoder, 5);
        FLAC__stream_encoder_set_do_mid_side_stereo (encoder, false);
        FLAC__stream_encoder_set_loose_mid_side_stereo (encoder, false);
        FLAC__stream_encoder_set_channels (encoder, 1);
        FLAC__stream_encoder_set_bits_per_sample (encoder, 16);
        FLAC__stream_encoder_set_sample_rate (encoder, (unsigned int) sampleRate);
        FLAC__stream_encoder_set_blocksize (encoder, (unsigned int) blockSize);
        FLAC__stream_encoder_set_do_escape_coding (encoder, true);
        FLAC__stream_encoder_set_do_md5 (encoder, withSignature);
    }

    ~Encoder()
    {
        FLAC__stream_encoder_delete (encoder);
    }

    FLAC__StreamEncoder* const encoder;

    JUCE_DECLARE_NON_COPYABLE (Encoder)
};

constexpr juce::int64 streamInfoPosition = 4;     // after "fLaC"

void packBigEndian (juce::uint64 value, juce::uint8* out, int numBytes) noexcept
{
    for (int i = numBytes - 1; i >= 0; --i, value >>= 8)
        out[i] = (juce::uint8) (value & 0xff);
}
}

//==============================================================================
struct ParallelFlacEncoder::StreamInfo
{
    FLAC__StreamMetadata_StreamInfo fields {};
};

struct ParallelFlacEncoder::Chunk
{
    // Its memory is a part of the encoder's, touched only as far as it is used. The
    // sequence number, the state and whether it is signed change under the encoder's
    // mutex; the rest belongs to the thread that holds the chunk.
    enum class State { filling, encoding, encoded };

    /** The samples: handed over as floats, made 32-bit values for the encoder in
        place, then packed in place into the 16-bit little-endian values that the
        signature reads.
    */
    juce::uint8* samples = nullptr;

    /** The frames, numbered as in the whole stream. */
    juce::uint8* frames = nullptr;
    size_t numFrameBytes = 0, frameCapacity = 0;

    int numSamples = 0;
    juce::uint32 firstFrameNumber = 0;
    const std::atomic<bool>* abandoned = nullptr;

    juce::uint64 sequence = ~(juce::uint64) 0;
    State state = State::filling;
    bool isSigned = false;

    // Written while encoding, read once the chunk is encoded.
    juce::uint32 minFrameBytes = 0xffffff, maxFrameBytes = 0;
    StreamInfo info;
    bool failed = false;
};

//==============================================================================
int ParallelFlacEncoder::sixteenBitValue (float sample) noexcept
{
    // As the framework's writer has it: clipped and scaled to 32 bits, then the top 16 bits kept.
    const double x = sample;
    const auto full = x <= -1.0 ? std::numeric_limits<int>::min()
                    : x >= 1.0  ? std::numeric_limits<int>::max()
                                : juce::roundToInt (std::numeric_limits<int>::max() * x);
    return full >> 16;
}

ParallelFlacEncoder::ParallelFlacEncoder (juce::OutputStream& out, double rate, EncoderThreads& encoderThreads)
    : ParallelFlacEncoder (out, rate, encoderThreads, Options())
{
}

ParallelFlacEncoder::ParallelFlacEncoder (juce::OutputStream& out, double rate, EncoderThreads& encoderThreads,
                                          Options options)
    : output (out), threads (encoderThreads), sampleRate (rate),
      firstChunkInfo (std::make_unique<StreamInfo>()),
      emptyStreamInfo (std::make_unique<StreamInfo>())
{
    // An encoder of no samples tells whether the settings are taken, and gives the
    // stream's start and the STREAMINFO of a stream without frames.
    struct Start
    {
        juce::MemoryOutputStream bytes;
        StreamInfo info;
    } start;

    const Encoder probe (sampleRate, options.blockSize, true);

    const auto writeStart = [] (const FLAC__StreamEncoder*, const FLAC__byte buffer[], size_t numBytes,
                                unsigned, unsigned, void* data)
    {
        return static_cast<Start*> (data)->bytes.write (buffer, numBytes) ? FLAC__STREAM_ENCODER_WRITE_STATUS_OK
                                                                          : FLAC__STREAM_ENCODER_WRITE_STATUS_FATAL_ERROR;
    };

    const auto keepInfo = [] (const FLAC__StreamEncoder*, const FLAC__StreamMetadata* metadata, void* data)
    {
        static_cast<Start*> (data)->info.fields = metadata->data.stream_info;
    };

    if (FLAC__stream_encoder_init_stream (probe.encoder, writeStart, nullptr, nullptr, keepInfo, &start)
            != FLAC__STREAM_ENCODER_INIT_STATUS_OK)
        return;

    blockSize = (int) FLAC__stream_encoder_get_blocksize (probe.encoder);
    const auto startBytes = start.bytes.getMemoryBlock();

    if (! FLAC__stream_encoder_finish (probe.encoder))
        throw std::bad_alloc();     // the only way an encoder of no samples fails

    *emptyStreamInfo = start.info;
    chunkSamples = blockSize * juce::jmax (1, options.blocksPerChunk);

    // Enough for every thread to encode one while one is filled and one is written,
    // in one piece of memory: large pages serve it with few page faults.
    const auto numChunks = (size_t) threads.getNumThreads() + 2;
    const auto sampleBytes = 4 * (size_t) chunkSamples;

    // A frame never takes more than the samples as they are, 2 bytes each, and its
    // header and checksum (at most 20 bytes): the encoder falls back to that.
    const auto frameCapacity = 2 * (size_t) chunkSamples + 64 * (size_t) juce::jmax (1, options.blocksPerChunk);
    memory.malloc (numChunks * (sampleBytes + frameCapacity));
    adviseHugePages (memory.get(), numChunks * (sampleBytes + frameCapacity));

    for (size_t i = 0; i < numChunks; ++i)
    {
        auto chunk = std::make_unique<Chunk>();
        chunk->samples = memory.get() + i * (sampleBytes + frameCapacity);
        chunk->frames = chunk->samples + sampleBytes;
        chunk->frameCapacity = frameCapacity;
        chunks.push_back (std::move (chunk));
    }

    ok = true;
    failed = ! output.write (startBytes.getData(), startBytes.getSize());
}

ParallelFlacEncoder::~ParallelFlacEncoder()
{
    abandoned = true;
    std::unique_lock lock (mutex);
    chunkDone.wait (lock, [this] { return numEncoding == 0 && ! signing; });
}

//==============================================================================
bool ParallelFlacEncoder::write (const float* samples, int numSamples)
{
    if (! ok || failed)
        return false;

    while (numSamples > 0)
    {
        if (! isFilling)
        {
            if (numInHand == chunks.size() && ! writeOldestChunk())
                return false;

            startChunk();
        }

        auto& chunk = chunkInHand (numInHand - 1);
        const auto n = juce::jmin (numSamples, chunkSamples - chunk.numSamples);
        std::memcpy (chunk.samples + sizeof (float) * (size_t) chunk.numSamples, samples, (size_t) n * sizeof (float));
        chunk.numSamples += n;
        samples += n;
        numSamples -= n;

        if (chunk.numSamples == chunkSamples)
            submit (chunk);
    }

    // What is done already goes out now, so that little is left for the end.
    while (oldestIsReadyToWrite())
        if (! writeOldestChunk())
            return false;

    return true;
}

bool ParallelFlacEncoder::finish()
{
    if (! ok || failed)
        return false;

    if (isFilling)
        submit (chunkInHand (numInHand - 1));

    while (numInHand > 0)
        if (! writeOldestChunk())
            return false;

    if (! writeStreamInfo())
        return false;

    output.flush();
    return true;
}

//==============================================================================
ParallelFlacEncoder::Chunk& ParallelFlacEncoder::chunkInHand (size_t index) const noexcept
{
    return *chunks[(size_t) ((oldest + index) % chunks.size())];
}

void ParallelFlacEncoder::startChunk()
{
    auto& chunk = chunkInHand (numInHand);
    chunk.numSamples = 0;
    chunk.firstFrameNumber = nextFrameNumber;
    chunk.abandoned = &abandoned;

    {
        const std::lock_guard lock (mutex);
        chunk.sequence = oldest + numInHand;
        chunk.state = Chunk::State::filling;
        chunk.isSigned = false;
    }

    ++numInHand;
    isFilling = true;
}

void ParallelFlacEncoder::submit (Chunk& chunk)
{
    isFilling = false;
    nextFrameNumber += (juce::uint32) ((chunk.numSamples + blockSize - 1) / blockSize);

    {
        const std::lock_guard lock (mutex);
        chunk.state = Chunk::State::encoding;
        ++numEncoding;
    }

    try
    {
        threads.run ([this, &chunk] { encode (chunk); });
    }
    catch (const std::bad_alloc&)
    {
        std::unique_lock lock (mutex);
        chunk.failed = true;
        chunk.state = Chunk::State::encoded;
        --numEncoding;

        if (! signing)
            signInOrder (lock);
    }
}

bool ParallelFlacEncoder::isReadyToWrite (const Chunk& chunk) const noexcept
{
    return chunk.state == Chunk::State::encoded && chunk.isSigned;
}

bool ParallelFlacEncoder::oldestIsReadyToWrite()
{
    if (numInHand == 0)
        return false;

    const std::lock_guard lock (mutex);
    return isReadyToWrite (chunkInHand (0));
}

bool ParallelFlacEncoder::writeOldestChunk()
{
    auto& chunk = chunkInHand (0);

    {
        std::unique_lock lock (mutex);
        chunkDone.wait (lock, [this, &chunk] { return isReadyToWrite (chunk); });
    }

    ++oldest;
    --numInHand;

    if (chunk.failed || ! output.write (chunk.frames, chunk.numFrameBytes))
    {
        failed = true;
        return false;
    }

    if (totalSamples == 0)
        *firstChunkInfo = chunk.info;

    totalSamples += (juce::uint64) chunk.numSamples;
    minFrameBytes = juce::jmin (minFrameBytes, chunk.minFrameBytes);
    maxFrameBytes = juce::jmax (maxFrameBytes, chunk.maxFrameBytes);
    return true;
}

//==============================================================================
void ParallelFlacEncoder::encode (Chunk& chunk) noexcept
{
    const auto writeFrame = [] (const FLAC__StreamEncoder*, const FLAC__byte buffer[], size_t numBytes,
                                unsigned numFrameSamples, unsigned frameNumber, void* data)
    {
        auto& c = *static_cast<Chunk*> (data);

        if (numFrameSamples == 0)
            return FLAC__STREAM_ENCODER_WRITE_STATUS_OK;     // the chunk's own metadata: not part of the stream

        if (c.abandoned->load())
            return FLAC__STREAM_ENCODER_WRITE_STATUS_FATAL_ERROR;

        if (c.numFrameBytes + numBytes + FlacFrameNumbers::maxGrowth > c.frameCapacity)
            return FLAC__STREAM_ENCODER_WRITE_STATUS_FATAL_ERROR;      // beyond what a frame can take

        const auto size = FlacFrameNumbers::renumber (buffer, numBytes, c.firstFrameNumber + frameNumber,
                                                      c.frames + c.numFrameBytes);

        if (size == 0)
            return FLAC__STREAM_ENCODER_WRITE_STATUS_FATAL_ERROR;

        c.numFrameBytes += size;
        c.minFrameBytes = juce::jmin (c.minFrameBytes, (juce::uint32) size);
        c.maxFrameBytes = juce::jmax (c.maxFrameBytes, (juce::uint32) size);
        return FLAC__STREAM_ENCODER_WRITE_STATUS_OK;
    };

    const auto keepInfo = [] (const FLAC__StreamEncoder*, const FLAC__StreamMetadata* metadata, void* data)
    {
        static_cast<Chunk*> (data)->info.fields = metadata->data.stream_info;
    };

    chunk.numFrameBytes = 0;
    chunk.minFrameBytes = 0xffffff;
    chunk.maxFrameBytes = 0;
    chunk.failed = true;

    if (! chunk.abandoned->load())
    {
        const auto n = (size_t) chunk.numSamples;
        auto* bytes = chunk.samples;

        for (size_t i = 0; i < n; ++i)
        {
            float sample;
            std::memcpy (&sample, bytes + 4 * i, 4);
            const FLAC__int32 value = sixteenBitValue (sample);
            std::memcpy (bytes + 4 * i, &value, 4);
        }

        try
        {
            const Encoder encoder (sampleRate, blockSize, false);
            const FLAC__int32* channels[] = { reinterpret_cast<const FLAC__int32*> (bytes) };

            chunk.failed = FLAC__stream_encoder_init_stream (encoder.encoder, writeFrame, nullptr, nullptr, keepInfo, &chunk)
                               != FLAC__STREAM_ENCODER_INIT_STATUS_OK
                        || ! FLAC__stream_encoder_process (encoder.encoder, channels, (unsigned) n)
                        || ! FLAC__stream_encoder_finish (encoder.encoder);
        }
        catch (const std::bad_alloc&)
        {
        }

        // The values as the signature reads them, packed in place: little-endian, 16 bits.
        for (size_t i = 0; i < n; ++i)
        {
            FLAC__int32 value;
            std::memcpy (&value, bytes + 4 * i, 4);
            bytes[2 * i]     = (juce::uint8) (value & 0xff);
            bytes[2 * i + 1] = (juce::uint8) ((value >> 8) & 0xff);
        }
    }

    std::unique_lock lock (mutex);
    chunk.state = Chunk::State::encoded;
    --numEncoding;

    if (! signing)
        signInOrder (lock);

    chunkDone.notify_all();
}

void ParallelFlacEncoder::signInOrder (std::unique_lock<std::mutex>& lock) noexcept
{
    signing = true;

    for (;;)
    {
        auto& next = *chunks[(size_t) (nextToSign % chunks.size())];

        if (next.sequence != nextToSign || next.state != Chunk::State::encoded || next.isSigned)
            break;

        lock.unlock();

        if (! next.failed && ! abandoned.load())
            signature.update (next.samples, 2 * (size_t) next.numSamples);

        lock.lock();
        next.isSigned = true;
        ++nextToSign;
        chunkDone.notify_all();
    }

    signing = false;
}

bool ParallelFlacEncoder::writeStreamInfo()
{
    auto info = (totalSamples > 0 ? firstChunkInfo : emptyStreamInfo)->fields;
    const auto md5 = signature.finish();

    // The block as the framework's writer rewrites it when the stream is finished.
    juce::uint8 block[4 + FLAC__STREAM_METADATA_STREAMINFO_LENGTH] {};
    auto* fields = block + 4;
    packBigEndian (FLAC__STREAM_METADATA_STREAMINFO_LENGTH, block, 4);
    packBigEndian (info.min_blocksize, fields, 2);
    packBigEndian (info.max_blocksize, fields + 2, 2);
    packBigEndian (minFrameBytes, fields + 4, 3);
    packBigEndian (maxFrameBytes, fields + 7, 3);

    // 20 bits of rate, 3 of channels - 1, 5 of bits per sample - 1, 36 of total samples.
    const auto packed = (juce::uint64) info.sample_rate << 44
                      | (juce::uint64) (info.channels - 1) << 41
                      | (juce::uint64) (info.bits_per_sample - 1) << 36
                      | (totalSamples & 0xfffffffffull);
    packBigEndian (packed, fields + 10, 8);
    std::memcpy (fields + 18, md5.data(), md5.size());

    const auto end = output.getPosition();
    const auto written = output.setPosition (streamInfoPosition) && output.write (block, sizeof (block));
    output.setPosition (end);
    failed = ! written;
    return written;
}
