/*
 * Gives FileReplacement one of two Pimpls, picked at compile time. On Windows it writes straight
 * into the target, and replaceTarget only closes it. Elsewhere it writes through a buffered stream
 * on a descriptor into an exclusively created hidden sibling, and replaceTarget flushes, closes
 * and renames that sibling over the target. The POSIX Pimpl's destructor unlinks the sibling
 * unless the rename succeeded. getStream belongs before replaceTarget, since both Pimpls close
 * their stream there.
 */
#include "FileReplacement.h"

#include <optional>

#if JUCE_WINDOWS

//==============================================================================
struct FileReplacement::Pimpl
{
    explicit Pimpl (const juce::File& target)
        : stream (std::in_place, target, bufferSize)
    {
        // A juce::FileOutputStream on an existing file starts at its end; moving to the start and
        // truncating there empties it, so the new content replaces the old rather than being added
        // to it.
        stream->setPosition (0);
        stream->truncate();
    }

    juce::OutputStream& getStream()
    {
        jassert (stream.has_value()); // not after replaceTarget()
        return *stream;
    }

    bool replaceTarget()
    {
        if (stream.has_value())
        {
            // Saved before the stream goes, so a second call gives the same answer.
            opened = stream->openedOk();
            stream.reset();
        }

        return opened;
    }

    std::optional<juce::FileOutputStream> stream;
    bool opened = false;
};

#else

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <random>
#include <unistd.h>
#include <vector>

namespace
{
    /** Writes into a file descriptor that it owns, through a buffer; after the first
        failed write every later one fails too and writes nothing.
    */
    class DescriptorOutputStream final : public juce::OutputStream
    {
    public:
        DescriptorOutputStream (int fd, size_t bufferSize)
            : descriptor (fd), buffer (bufferSize), failed (fd < 0)
        {
        }

        ~DescriptorOutputStream() override    { close(); }

        /** Writes out the buffer and closes the descriptor; later writes fail. */
        void close()
        {
            if (descriptor < 0)
                return;

            flush();
            ::close (descriptor);
            descriptor = -1;
            failed = true;
        }

        void flush() override
        {
            if (! failed && used > 0)
                failed = ! writeAll (buffer.data(), used);

            used = 0;
        }

        bool setPosition (juce::int64) override    { return false; }
        juce::int64 getPosition() override         { return position; }

        bool write (const void* data, size_t numBytes) override
        {
            // With a buffer of 16384 holding 10000, a write of 8000 would pass the end, so the
            // 10000 go out first and the 8000 are then buffered; a write of 20000 goes out
            // directly after the flush.
            if (used + numBytes > buffer.size())
                flush();

            if (failed)
                return false;

            if (numBytes >= buffer.size())
            {
                failed = ! writeAll (data, numBytes);
            }
            else
            {
                std::memcpy (buffer.data() + used, data, numBytes);
                used += numBytes;
            }

            // The position counts bytes accepted, buffered ones included, not only those already
            // on disk.
            if (! failed)
                position += (juce::int64) numBytes;

            return ! failed;
        }

    private:
        bool writeAll (const void* data, size_t numBytes)
        {
            for (auto* bytes = static_cast<const char*> (data); numBytes > 0;)
            {
                const auto written = ::write (descriptor, bytes, numBytes);

                // A write cut short by a signal is retried; a partial write advances the pointer
                // and loops for the rest; a return of 0 counts as failure so the loop cannot spin.
                if (written < 0 && errno == EINTR)
                    continue;

                if (written <= 0)
                    return false;

                bytes += written;
                numBytes -= (size_t) written;
            }

            return true;
        }

        int descriptor;
        std::vector<char> buffer;
        size_t used = 0;
        juce::int64 position = 0;
        bool failed;
    };

    /** A name that nobody can tell in advance, for a new file beside the target. */
    juce::File randomSibling (const juce::File& target)
    {
        std::random_device entropy;
        const auto bits = ((juce::uint64) entropy() << 32) ^ (juce::uint64) entropy();
        return target.getSiblingFile (".vorlune-" + juce::String::toHexString ((juce::int64) bits) + ".part");
    }

    /** Creates a new file exclusively (a name that stands already, as anything, fails it). */
    int createNewFile (const juce::File& file)
    {
        for (;;)
        {
            // O_EXCL with O_CREAT fails on any entry at the name, a symbolic link included, and
            // O_CLOEXEC keeps the descriptor from passing to child processes started later.
            const auto fd = ::open (file.getFullPathName().toRawUTF8(),
                                    O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);

            if (fd >= 0 || errno != EINTR)
                return fd;
        }
    }
}

//==============================================================================
struct FileReplacement::Pimpl
{
    explicit Pimpl (const juce::File& targetToReplace)
        : target (targetToReplace)
    {
        auto descriptor = -1;

        // Only a name already taken (EEXIST) is worth another random name, up to 16 tries; any
        // other error ends the attempts at once. When every try fails, the stream gets -1 and so
        // starts out failed.
        for (int attempt = 0; attempt < 16 && descriptor < 0; ++attempt)
        {
            newFile = randomSibling (target);
            descriptor = createNewFile (newFile);

            if (descriptor < 0 && errno != EEXIST)
                break;
        }

        created = descriptor >= 0;
        stream.emplace (descriptor, bufferSize);
    }

    ~Pimpl()
    {
        // The stream is closed, flushing its buffer, before the file is unlinked.
        stream.reset();

        if (created && ! newFileIsInPlace)
            ::unlink (newFile.getFullPathName().toRawUTF8());
    }

    juce::OutputStream& getStream()    { return *stream; }

    bool replaceTarget()
    {
        if (newFileIsInPlace)
            return true;

        stream->close();

        // rename() replaces the entry at the target's name, whatever it is; it never
        // opens it, so it never follows a link.
        newFileIsInPlace = created && std::rename (newFile.getFullPathName().toRawUTF8(),
                                                   target.getFullPathName().toRawUTF8()) == 0;
        return newFileIsInPlace;
    }

    const juce::File target;
    juce::File newFile;
    bool created = false, newFileIsInPlace = false;
    std::optional<DescriptorOutputStream> stream;
};

#endif

//==============================================================================
FileReplacement::FileReplacement (const juce::File& target)
    : pimpl (std::make_unique<Pimpl> (target))
{
}

FileReplacement::~FileReplacement() = default;

juce::OutputStream& FileReplacement::getStream()    { return pimpl->getStream(); }
bool FileReplacement::replaceTarget()               { return pimpl->replaceTarget(); }
