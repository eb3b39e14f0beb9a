#pragma once

#include "EncoderThreads.h"
#include "Md5.h"

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

/** A mono 16-bit FLAC stream at compression level 5, encoded on several threads.

    The stream is byte for byte the one a single encoder makes with the settings of
    the framework's FLAC writer (juce::FlacAudioFormat, quality option 5, one channel,
    16 bits): the same float to 16-bit conversion, the same metadata blocks
    (STREAMINFO, then the encoder's VORBIS_COMMENT), the same frames.

    That works because the encoder codes every block of samples on its own: the
    samples are cut into chunks of whole blocks, each chunk is encoded by an
    encoder of its own on one of the EncoderThreads, and the chunks' frames are
    written one after the other with the numbers they have in the whole stream
    (see FlacFrameNumbers). What only the whole stream can tell, STREAMINFO's
    smallest and largest frame, its length and the MD5 signature of its samples, is
    worked out here as the chunks are done (the signature on the encoder threads,
    one chunk after the other in their order), and STREAMINFO is rewritten at the
    start of the stream when it is finished, as the single encoder's writer does.

    Samples are handed over from one thread; the stream is written on that thread
    too, in order, while later chunks are still being encoded. The chunks in hand
    at any time are bounded (two more than there are encoder threads), and so is the
    memory: 6 bytes a sample of a chunk (about 800 KB), touched only as far as used.
*/
class ParallelFlacEncoder
{
public:
    /** How the stream is cut; the defaults are those of the export. */
    struct Options
    {
        /** Samples a block: 0 for the encoder's own choice at level 5 (4096). */
        int blockSize = 0;

        /** Whole blocks a chunk, the unit of work of a thread. */
        int blocksPerChunk = 32;
    };

    /** Starts the stream, writing its start (the "fLaC" signature and the metadata
        blocks) to `output`, which must let the first 42 bytes be rewritten later.
        When the encoder refuses the settings (a rate outside FLAC's streamable
        subset), isOk() is false and nothing is written. Throws std::bad_alloc when
        the encoder cannot be made.
    */
    ParallelFlacEncoder (juce::OutputStream& output, double sampleRate, EncoderThreads& threads, Options options);
    ParallelFlacEncoder (juce::OutputStream& output, double sampleRate, EncoderThreads& threads);

    /** Waits for the chunks still being encoded; a stream not finished is left unfinished. */
    ~ParallelFlacEncoder();

    /** True when the encoder took the settings. */
    bool isOk() const noexcept          { return ok; }

    /** The next samples of the stream, as floats (clipped to -1..1 and stored at 16 bits
        the way the framework's writer does). False once anything failed: a chunk that
        could not be encoded, or a write to the output.
    */
    bool write (const float* samples, int numSamples);

    /** Encodes what is left, writes the remaining frames, rewrites STREAMINFO and
        flushes the output. False when anything failed.
    */
    bool finish();

    /** The 16-bit value the stream stores for a float sample. */
    static int sixteenBitValue (float sample) noexcept;

private:
    struct Chunk;
    struct StreamInfo;

    Chunk& chunkInHand (size_t index) const noexcept;
    void startChunk();
    void submit (Chunk& chunk);
    void encode (Chunk& chunk) noexcept;
    void signInOrder (std::unique_lock<std::mutex>& lock) noexcept;
    bool isReadyToWrite (const Chunk& chunk) const noexcept;
    bool oldestIsReadyToWrite();
    bool writeOldestChunk();
    bool writeStreamInfo();

    juce::OutputStream& output;
    EncoderThreads& threads;
    const double sampleRate;
    bool ok = false, failed = false;

    int blockSize = 0, chunkSamples = 0;
    std::unique_ptr<StreamInfo> firstChunkInfo, emptyStreamInfo;

    // The chunks in a ring, by their sequence number in the stream. From the oldest,
    // numInHand of them are being filled, encoded or signed, or wait to be written.
    juce::HeapBlock<juce::uint8> memory;
    std::vector<std::unique_ptr<Chunk>> chunks;
    juce::uint64 oldest = 0, numInHand = 0;
    bool isFilling = false;
    juce::uint32 nextFrameNumber = 0;

    // What STREAMINFO says of the whole stream, worked out as the chunks are written.
    juce::uint64 totalSamples = 0;
    juce::uint32 minFrameBytes = 0xffffff, maxFrameBytes = 0;

    // The MD5 signature takes the samples in order, one chunk after the other, on
    // whichever encoding thread finds the next chunk encoded and nobody signing.
    Md5 signature;
    juce::uint64 nextToSign = 0;
    bool signing = false;

    std::mutex mutex;
    std::condition_variable chunkDone;
    int numEncoding = 0;
    std::atomic<bool> abandoned { false };

    JUCE_DECLARE_NON_COPYABLE (ParallelFlacEncoder)
};
