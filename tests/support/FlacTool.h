#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>
#include <optional>
#include <vector>

namespace vorlune::test
{

/** What a command line tool printed (stdout and stderr) and how it ended. */
struct ToolResult
{
    int exitCode = -1;
    juce::String output;
};

inline ToolResult runTool (const juce::StringArray& arguments)
{
    juce::ChildProcess process;

    if (! process.start (arguments, juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr))
        return { -1, "could not start " + arguments.joinIntoString (" ") };

    ToolResult result;
    result.output = process.readAllProcessOutput();
    process.waitForProcessToFinish (-1);
    result.exitCode = (int) process.getExitCode();
    return result;
}

/** The bytes a tool writes to stdout, or nothing when it fails. */
inline std::optional<juce::MemoryBlock> readToolOutput (const juce::StringArray& arguments)
{
    juce::ChildProcess process;

    if (! process.start (arguments, juce::ChildProcess::wantStdOut))
        return std::nullopt;

    juce::MemoryOutputStream bytes;
    char chunk[65536];

    for (;;)
    {
        const auto n = process.readProcessOutput (chunk, (int) sizeof (chunk));

        if (n <= 0)
            break;

        bytes.write (chunk, (size_t) n);
    }

    process.waitForProcessToFinish (-1);

    if (process.getExitCode() != 0)
        return std::nullopt;

    return bytes.getMemoryBlock();
}

/** Standard base64 decoded by the system's base64 tool, which refuses any
    character outside the alphabet (and so URL-safe or otherwise mangled text).
*/
inline std::optional<juce::MemoryBlock> decodeBase64WithTool (const juce::String& text)
{
    juce::TemporaryFile encoded (".b64");

    if (! encoded.getFile().replaceWithText (text, false, false, nullptr))
        return std::nullopt;

    return readToolOutput ({ "base64", "-d", encoded.getFile().getFullPathName() });
}

/** The audio frames of a FLAC stream: all that follows its metadata blocks. */
inline juce::MemoryBlock audioFramesOf (const juce::MemoryBlock& stream)
{
    const auto* bytes = static_cast<const juce::uint8*> (stream.getData());
    size_t position = 4;   // "fLaC"

    while (position + 4 <= stream.getSize())
    {
        const auto isLast = (bytes[position] & 0x80) != 0;
        position += 4 + (((size_t) bytes[position + 1] << 16) | ((size_t) bytes[position + 2] << 8) | bytes[position + 3]);

        if (isLast)
            return { bytes + juce::jmin (position, stream.getSize()), stream.getSize() - juce::jmin (position, stream.getSize()) };
    }

    return {};
}

/** The FLAC stream the flac tool makes of mono 16-bit samples at the given level,
    with any further options of its own (such as a block size). It is written to a
    file, so that the tool can go back and complete its STREAMINFO.
*/
inline std::optional<juce::MemoryBlock> encodeWithTool (const std::vector<int16_t>& samples, juce::int64 rate, int level,
                                                        const juce::StringArray& options = {})
{
    juce::TemporaryFile raw (".raw"), encoded (".flac");
    {
        juce::FileOutputStream out (raw.getFile());

        for (auto s : samples)
            out.writeShort (s);   // little-endian
    }

    juce::StringArray arguments { "flac", "-" + juce::String (level), "-s", "-f", "--force-raw-format", "--endian=little",
                                  "--sign=signed", "--channels=1", "--bps=16", "--sample-rate=" + juce::String (rate),
                                  "-o", encoded.getFile().getFullPathName() };
    arguments.addArray (options);
    arguments.add (raw.getFile().getFullPathName());

    juce::MemoryBlock bytes;

    if (runTool (arguments).exitCode != 0 || ! encoded.getFile().loadFileAsData (bytes))
        return std::nullopt;

    return bytes;
}

/** The STREAMINFO fields as metaflac reports them. */
struct StreamInfo
{
    int channels = 0;
    int bitsPerSample = 0;
    juce::int64 sampleRate = 0;
    juce::int64 totalSamples = 0;
    juce::String md5;
};

/** A FLAC stream in a temporary file, examined with the flac and metaflac tools. */
class FlacFile
{
public:
    explicit FlacFile (const juce::MemoryBlock& bytes)
    {
        file.getFile().replaceWithData (bytes.getData(), bytes.getSize());
    }

    juce::String path() const  { return file.getFile().getFullPathName(); }

    /** flac -t: decodes the whole stream and checks it against its MD5 signature. */
    ToolResult test() const     { return runTool ({ "flac", "-t", path() }); }

    /** The 16-bit samples of a mono stream, decoded by flac; nothing when flac fails. */
    std::optional<std::vector<int16_t>> decodeSamples() const
    {
        juce::TemporaryFile raw (".raw");
        const auto result = runTool ({ "flac", "-d", "-s", "-f", "--force-raw-format", "--endian=little",
                                       "--sign=signed", "-o", raw.getFile().getFullPathName(), path() });
        if (result.exitCode != 0)
            return std::nullopt;

        juce::MemoryBlock bytes;

        if (! raw.getFile().loadFileAsData (bytes))
            return std::nullopt;

        std::vector<int16_t> samples (bytes.getSize() / 2);
        const auto* data = static_cast<const char*> (bytes.getData());

        for (size_t i = 0; i < samples.size(); ++i)
            samples[i] = (int16_t) juce::ByteOrder::littleEndianShort (data + 2 * i);

        return samples;
    }

    /** What metaflac prints for the given --show-... options, or nothing when it fails. */
    juce::String show (const juce::StringArray& options) const
    {
        juce::StringArray arguments { "metaflac" };
        arguments.addArray (options);
        arguments.add (path());
        const auto result = runTool (arguments);
        return result.exitCode == 0 ? result.output : juce::String();
    }

    StreamInfo streamInfo() const
    {
        const auto result = runTool ({ "metaflac", "--show-channels", "--show-bps", "--show-sample-rate",
                                       "--show-total-samples", "--show-md5sum", path() });
        const auto lines = juce::StringArray::fromLines (result.output.trim());

        if (result.exitCode != 0 || lines.size() != 5)
            return {};

        return { lines[0].getIntValue(), lines[1].getIntValue(), lines[2].getLargeIntValue(),
                 lines[3].getLargeIntValue(), lines[4].trim() };
    }

    /** The metadata blocks in order, by type name as metaflac --list gives it; the
        block flagged as the last one carries " (last)".
    */
    juce::StringArray metadataBlocks() const
    {
        const auto result = runTool ({ "metaflac", "--list", path() });
        juce::StringArray blocks;

        for (const auto& line : juce::StringArray::fromLines (result.output))
        {
            const auto field = line.trim();

            if (field.startsWith ("type:"))
                blocks.add (field.fromFirstOccurrenceOf ("(", false, false).upToFirstOccurrenceOf (")", false, false));
            else if (field == "is last: true" && ! blocks.isEmpty())
                blocks.getReference (blocks.size() - 1) << " (last)";
        }

        return blocks;
    }

private:
    juce::TemporaryFile file { ".flac" };
};

} // namespace vorlune::test
