/*
 * Checks how the fallback page is served from Assets/webviewplugin-gui-fallback.html under
 * compiledAssetRoot. provideFallbackResource answers only for "/" and "/index.html" after the
 * first slash, returns the page's bytes as text/html, and rereads the file on every request. It
 * returns nothing when the page is missing, is not a file or cannot be opened. readWholeStream is
 * checked separately against a stream that reports a false length. Global operator new is replaced
 * so that the check can count the allocations the read makes. The fixture rebuilds an empty Assets
 * folder for every test.
 */
#include "editor/FallbackPage.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <new>

//==============================================================================
// Counts the calls to operator new made on this thread while a counter is set,
// so that the tests can tell how often readWholeStream allocates.
namespace
{
    // Thread-local, so allocations made on other threads are never counted. A null pointer means
    // no counting is in progress.
    thread_local int* allocationCounter = nullptr;

    // Counts only during its own lifetime. The destructor always resets the pointer to null, so
    // two counters cannot be nested.
    struct ScopedAllocationCount
    {
        ScopedAllocationCount()  { allocationCounter = &count; }
        ~ScopedAllocationCount() { allocationCounter = nullptr; }

        int count = 0;
    };
}

// A size of 0 is passed to malloc as 1, because malloc(0) may return null, and here null would be
// mistaken for failure and throw.
void* operator new (std::size_t size)
{
    if (allocationCounter != nullptr)
        ++*allocationCounter;

    if (auto* memory = std::malloc (size == 0 ? 1 : size))
        return memory;

    throw std::bad_alloc();
}

// Both delete forms release memory with free, to match the malloc in the replaced operator new.
void operator delete (void* memory) noexcept                { std::free (memory); }
void operator delete (void* memory, std::size_t) noexcept   { std::free (memory); }

//==============================================================================
namespace
{
    std::vector<std::byte> bytesOf (const void* data, size_t size)
    {
        const auto* first = static_cast<const std::byte*> (data);
        return { first, first + size };
    }

    std::vector<std::byte> bytesOf (const char* text)
    {
        return bytesOf (text, std::strlen (text));
    }

    juce::String describe (const std::vector<std::byte>& bytes)
    {
        // Hex shows unprintable and zero bytes in failure messages.
        return juce::String::toHexString (bytes.data(), (int) bytes.size());
    }

    /** Gives its content from wherever it is positioned, while reporting a total
        length of its own choosing.
    */
    class ShortDeliveringStream final : public juce::InputStream
    {
    public:
        // The content and the reported length are independent, so the stream can claim more or
        // fewer bytes than it actually holds.
        ShortDeliveringStream (std::vector<std::byte> contentIn, juce::int64 reportedLengthIn)
            : content (std::move (contentIn)), reportedLength (reportedLengthIn) {}

        juce::int64 getTotalLength() override   { return reportedLength; }
        bool isExhausted() override             { return position >= (juce::int64) content.size(); }
        juce::int64 getPosition() override      { return position; }

        bool setPosition (juce::int64 newPosition) override
        {
            // The position is clamped to the content, so reads never run past it and every seek
            // reports success.
            position = juce::jlimit ((juce::int64) 0, (juce::int64) content.size(), newPosition);
            return true;
        }

        int read (void* destBuffer, int maxBytesToRead) override
        {
            // With 6 bytes of content, position 4 and a request for 10 bytes, the count is 2. At
            // the end of the content it is 0.
            const auto count = (int) juce::jlimit ((juce::int64) 0, (juce::int64) maxBytesToRead,
                                                   (juce::int64) content.size() - position);
            std::memcpy (destBuffer, content.data() + position, (size_t) count);
            position += count;
            return count;
        }

    private:
        std::vector<std::byte> content;
        juce::int64 reportedLength, position = 0;
    };

    //==============================================================================
    class FallbackPageTest : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            // Removes whatever an earlier run left behind, so each test starts with an empty
            // Assets folder.
            ASSERT_TRUE (root.deleteRecursively());
            ASSERT_TRUE (assets.createDirectory().wasOk());
        }

        void TearDown() override
        {
            root.deleteRecursively();
        }

        void writePage (const std::vector<std::byte>& bytes) const
        {
            // replaceWithData() deletes the file when given no bytes
            if (bytes.empty())
                ASSERT_TRUE (page.deleteFile() && page.create().wasOk());
            else
                ASSERT_TRUE (page.replaceWithData (bytes.data(), bytes.size()));

            // Confirms that the page exists with exactly this size, so a failed write cannot pass
            // for an empty or stale page.
            ASSERT_TRUE (page.existsAsFile());
            ASSERT_EQ (page.getSize(), (juce::int64) bytes.size());
        }

        // The first test checks that this is the same folder compiledAssetRoot returns.
        const juce::File root { VORLUNE_TEST_FALLBACK_ROOT };
        const juce::File assets = root.getChildFile ("Assets");
        const juce::File page = assets.getChildFile ("webviewplugin-gui-fallback.html");
    };

    void expectPage (const std::optional<juce::WebBrowserComponent::Resource>& resource,
                     const std::vector<std::byte>& expectedBody)
    {
        ASSERT_TRUE (resource.has_value());
        EXPECT_EQ (resource->mimeType, "text/html");
        EXPECT_EQ (resource->data, expectedBody) << describe (resource->data);
    }
}

//==============================================================================
TEST_F (FallbackPageTest, CompiledRootIsTheBuildsFolder)
{
    EXPECT_EQ (compiledAssetRoot().getFullPathName(), root.getFullPathName());
}

TEST_F (FallbackPageTest, OnlyIndexHtmlAfterTheFirstSlashIsServed)
{
    const auto body = bytesOf ("<!doctype html><p>fallback</p>");
    writePage (body);
    ASSERT_TRUE (assets.getChildFile ("other.css").replaceWithText ("p {}"));

    // A path is served only when the part after the first slash is empty or exactly "index.html".
    // Case, query strings, percent-escapes, extra slashes and other files in the folder are all
    // refused.
    const struct { const char* path; bool served; } cases[] {
        { "/",                  true  },
        { "/index.html",        true  },
        { "x/index.html",       true  },
        { "index.html",         false },
        { "",                   false },
        { "/sub/index.html",    false },
        { "//index.html",       false },
        { "/index.html/",       false },
        { "/index.htm",         false },
        { "/Index.html",        false },
        { "/INDEX.HTML",        false },
        { "/index.html?v=2",    false },
        { "/?v=2",              false },
        { "/index%2Ehtml",      false },
        { "/other.css",         false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.path);
        const auto resource = provideFallbackResource (c.path);

        if (c.served)
            expectPage (resource, body);
        else
            EXPECT_FALSE (resource.has_value());
    }
}

TEST_F (FallbackPageTest, BodyIsThePageByteForByte)
{
    std::vector<std::byte> everyByteValue, large;

    for (int i = 0; i < 256; ++i)
        everyByteValue.push_back ((std::byte) i);

    // The term i / 256 shifts the pattern by one in each block of 256 bytes (byte 0 is 0, byte 256
    // is 1), so a chunk copied to the wrong offset shows up as a mismatch.
    for (int i = 0; i < (1 << 20) + 7; ++i)
        large.push_back ((std::byte) ((i * 131 + i / 256) & 0xff));

    // The empty case exercises the path in writePage that deletes and recreates the file. The
    // other cases cover a byte-order mark, line endings, every byte value and a page over 1 MiB.
    const struct { const char* name; std::vector<std::byte> body; } cases[] {
        { "empty",              {} },
        { "byte-order mark",    bytesOf ("\xEF\xBB\xBF<!doctype html>\r\n<p>\xC3\x9C</p>\n") },
        { "every byte value",   everyByteValue },
        { "larger than 1 MiB",  large },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        writePage (c.body);
        expectPage (provideFallbackResource ("/"), c.body);
    }
}

// Each request must see the file as it is now: a rewrite shows its new bytes, and a deleted page
// is no longer served.
TEST_F (FallbackPageTest, EachRequestReadsThePageAgain)
{
    writePage (bytesOf ("<p>first version</p>"));
    expectPage (provideFallbackResource ("/index.html"), bytesOf ("<p>first version</p>"));

    writePage (bytesOf ("<p>2</p>"));
    expectPage (provideFallbackResource ("/index.html"), bytesOf ("<p>2</p>"));

    ASSERT_TRUE (page.deleteFile());
    EXPECT_FALSE (provideFallbackResource ("/index.html").has_value());
}

TEST_F (FallbackPageTest, NothingWhenThePageIsNotAFile)
{
    const struct { const char* name; std::function<void()> place; } cases[] {
        { "missing",        [] {} },
        { "folder",         [this] { ASSERT_TRUE (page.createDirectory().wasOk()); } },
        { "dangling link",  [this] { ASSERT_TRUE (assets.getChildFile ("gone.html").createSymbolicLink (page, true)); } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Each case begins with an empty Assets folder, so a folder or link left by one case
        // cannot affect the next.
        ASSERT_TRUE (assets.deleteRecursively());
        ASSERT_TRUE (assets.createDirectory().wasOk());
        c.place();

        // An ASSERT inside the lambda returns only from the lambda, so a fatal failure while
        // placing the case is checked here.
        if (HasFatalFailure())
            return;

        EXPECT_EQ (openFallbackPage(), nullptr);
        EXPECT_FALSE (provideFallbackResource ("/").has_value());
    }
}

TEST_F (FallbackPageTest, NothingWhenThePageDoesNotOpen)
{
    // A write-only kernel setting is there and is a regular file, yet opening it for
    // reading fails whoever asks, root included; the page is a link to one. Anyone
    // may make the link, so the case runs wherever the tests run.
    const auto path = page.getFullPathName().toStdString();
    ASSERT_EQ (::symlink ("/proc/sys/vm/drop_caches", path.c_str()), 0) << std::strerror (errno);

    ASSERT_TRUE (page.existsAsFile());

    // Confirms the premise that opening for reading fails. Otherwise the expectations below would
    // say nothing about how openFallbackPage handles a failed open.
    const auto handle = ::open (path.c_str(), O_RDONLY);

    if (handle >= 0)
        ::close (handle);

    ASSERT_EQ (handle, -1) << "a write-only setting opened for reading";

    EXPECT_EQ (openFallbackPage(), nullptr);
    EXPECT_FALSE (provideFallbackResource ("/").has_value());
}

//==============================================================================
TEST (ReadWholeStream, ReadsAsManyBytesAsReportedFromTheStartInOneAllocation)
{
    const auto content = bytesOf ("abcdef");
    // Takes the vector by value and pads it with zero bytes.
    const auto withZeros = [] (std::vector<std::byte> bytes, size_t zeros)
    {
        bytes.resize (bytes.size() + zeros);
        return bytes;
    };

    // The expected bytes always start at the beginning of the content, wherever the stream is
    // positioned. When the stream reports 9 bytes but holds 6, the missing 3 come back as zeros.
    // When it reports 4, only "abcd" comes back.
    const struct { const char* name; juce::int64 reportedLength, startPosition; std::vector<std::byte> expected; } cases[] {
        { "whole, at start",        6, 0, content },
        { "whole, moved",           6, 4, content },
        { "whole, at end",          6, 6, content },
        { "reports more",           9, 0, withZeros (content, 3) },
        { "reports more, moved",    9, 5, withZeros (content, 3) },
        { "reports less",           4, 2, bytesOf ("abcd") },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ShortDeliveringStream stream (content, c.reportedLength);
        ASSERT_TRUE (stream.setPosition (c.startPosition));

        std::vector<std::byte> bytes;
        int allocations = 0;

        {
            // Counting covers only the call. The move-assignment into bytes does not allocate, so
            // a count of 1 means a single buffer sized up front with no regrowth.
            ScopedAllocationCount counter;
            bytes = readWholeStream (stream);
            allocations = counter.count;
        }

        EXPECT_EQ (bytes, c.expected) << describe (bytes);
        EXPECT_EQ (allocations, 1);
    }
}
