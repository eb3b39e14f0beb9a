#pragma once

#include <juce_core/juce_core.h>

/** An output stream that turns the bytes written to it into text: a fixed prefix, the
    bytes in standard base64 (with "=" padding), and a fixed suffix.

    The bytes are encoded as they arrive, straight into the storage of the target
    string, so that a long stream never exists in memory twice: neither as bytes
    beside their text nor as a text that is copied into a string at the end. The
    storage is reserved up front for the number of bytes expected, and grows when
    more arrive.

    The first `rewritableBytes` bytes are held back and encoded only when the text is
    completed, so that a writer may seek back and rewrite them, as an encoder does
    with its header when it finishes. Seeking anywhere else fails.

    The text is complete after flush(); further writes continue it, and the next
    flush() completes it again. The writer that owns this stream flushes it when it
    finishes. Once a write has failed the stream is broken: every later write fails
    and flush() leaves the target empty, so that no reader takes part of a stream for
    the whole of it.

    Untouched reserved storage costs address space only on systems that commit memory
    as it is first written; the target keeps its reservation for its lifetime.
*/
class Base64TextStream final : public juce::OutputStream
{
public:
    /** Bytes at the start of the stream that may be rewritten until the text is complete. */
    static constexpr size_t rewritableBytes = 48;

    /** Makes the target string empty and reserves its storage for the whole text of
        expectedNumBytes bytes. Throws std::bad_alloc when that storage cannot be had.
        The target must outlive the stream, and nothing else may change it meanwhile.
    */
    Base64TextStream (juce::String& target, const char* prefix, const char* suffix, size_t expectedNumBytes);

    /** Completes the text with everything written so far; empties it once a write has failed. */
    void flush() override;

    /** Moves within the rewritable start of the stream, or to its end. */
    bool setPosition (juce::int64 newPosition) override;
    juce::int64 getPosition() override;

    /** False, and the stream broken, when the write would leave a gap, or would
        continue from a rewritable position into bytes already encoded, or when the
        text cannot grow.
    */
    bool write (const void* data, size_t numBytes) override;

private:
    /** The target's characters; its storage is our own, reserved through preallocateBytes. */
    char* characters() const noexcept;

    /** Characters of the whole text, with its terminating null, for a stream of numBytes bytes. */
    size_t textSizeFor (size_t numBytes) const noexcept;

    /** Makes room for the text of a stream of numBytes bytes; false when that cannot be had. */
    bool reserveFor (size_t numBytes);

    void appendEncoded (const juce::uint8* bytes, size_t numBytes) noexcept;

    juce::String& text;
    const juce::String suffix;
    const size_t prefixLength, suffixLength;
    size_t capacity = 0;                // characters reserved in the target, null included

    juce::uint8 rewritable[rewritableBytes] {};
    size_t position = 0, size = 0;      // in bytes of the stream
    bool failed = false;

    // Bytes past the rewritable region: those encoded so far, and up to two waiting for a full group.
    juce::uint8 pending[3] {};
    size_t numPending = 0, numEncodedGroups = 0;

    JUCE_DECLARE_NON_COPYABLE (Base64TextStream)
};
