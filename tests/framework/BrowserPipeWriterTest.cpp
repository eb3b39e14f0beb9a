// The Linux browser's writer of commands to its helper process (patched into the
// framework): commands go into the pipe in the order sent, whole, without the sender
// waiting for the reader; a stop abandons a message the reader is not taking and says
// so; a reader that has gone makes writes fail without a SIGPIPE ending the process.

#include <juce_gui_extra/juce_gui_extra.h>

#if JUCE_LINUX
#include <juce_gui_extra/native/juce_WebBrowserPipe_linux.h>

#include <gtest/gtest.h>

#include <numeric>

#include <fcntl.h>
#include <sys/ioctl.h>

namespace
{
using juce::detail::BrowserPipeWriter;
using juce::detail::BrowserPipeWrite;

/** A pipe whose ends close with the test. */
struct Pipe
{
    Pipe()  { EXPECT_EQ (pipe2 (fds, O_CLOEXEC), 0); }
    ~Pipe() { closeReadEnd(); closeWriteEnd(); }

    void closeReadEnd()   { if (fds[0] >= 0) close (std::exchange (fds[0], -1)); }
    void closeWriteEnd()  { if (fds[1] >= 0) close (std::exchange (fds[1], -1)); }

    int readEnd() const   { return fds[0]; }
    int writeEnd() const  { return fds[1]; }

    /** Waits until the pipe holds something unread. */
    void waitUntilFilling() const
    {
        int unread = 0;

        while (ioctl (fds[0], FIONREAD, &unread) == 0 && unread == 0)
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }

    int fds[2] { -1, -1 };
};

/** A message as the browser frames it: the length of its text, then the text. */
juce::MemoryBlock frame (const std::string& text)
{
    juce::MemoryBlock message;
    const size_t length = text.size();
    message.append (&length, sizeof (length));
    message.append (text.data(), text.size());
    return message;
}

/** The text of message number i, some of them megabytes long. */
std::string textOf (int i)
{
    const auto size = i % 5 == 0 ? (size_t) (3'000'000 + i) : (size_t) (10 + i);
    std::string text (size, (char) ('a' + i % 26));
    text.replace (0, std::to_string (i).size(), std::to_string (i));
    return text;
}

/** Writes a message of its own into the pipe, as the browser writes its last "quit". */
BrowserPipeWrite writeMessage (int fd, const std::string& text)
{
    const auto message = frame (text);
    size_t written = 0;
    return juce::detail::writeToBrowserPipe (fd, static_cast<const char*> (message.getData()), message.getSize(),
                                             written, -1, 1000);
}

/** Reads whole messages from the pipe until it ends; returns their texts. */
std::vector<std::string> readMessages (int fd)
{
    std::vector<std::string> texts;
    juce::MemoryBlock all;
    char chunk[65536];

    for (;;)
    {
        const auto got = read (fd, chunk, sizeof (chunk));

        if (got > 0)
            all.append (chunk, (size_t) got);
        else if (got == 0 || errno != EINTR)
            break;
    }

    const auto* p = static_cast<const char*> (all.getData());
    const auto* end = p + all.getSize();

    while (end - p >= (std::ptrdiff_t) sizeof (size_t))
    {
        size_t length = 0;
        std::memcpy (&length, p, sizeof (length));
        p += sizeof (length);

        if ((size_t) (end - p) < length)
        {
            texts.push_back ("<cut short>");
            break;
        }

        texts.emplace_back (p, length);
        p += length;
    }

    return texts;
}
} // namespace

TEST (BrowserPipeWriter, WritesWhatItIsSentInOrderWithoutTheSenderWaitingForTheReader)
{
    Pipe pipe;
    std::vector<std::string> sent;

    {
        BrowserPipeWriter writer (pipe.writeEnd());

        // Finished messages and messages made on the writer's thread, mixed; nothing
        // reads meanwhile, so a send that waited for the reader would never return.
        for (int i = 0; i < 40; ++i)
        {
            sent.push_back (textOf (i));

            if (i % 2 == 0)
                writer.send (frame (sent.back()));
            else
                writer.send (BrowserPipeWriter::MakeMessage ([i] { return frame (textOf (i)); }));
        }

        std::vector<std::string> received;
        std::thread reader ([&] { received = readMessages (pipe.readEnd()); });

        const juce::String quit ("{\"cmd\":\"quit\"}");
        writer.send (frame (quit.toStdString()));
        sent.push_back (quit.toStdString());

        // Everything sent is written before the writer stops between two messages: the
        // last one made marks that the queue has come to its end.
        std::atomic<bool> marked { false };
        writer.send (BrowserPipeWriter::MakeMessage ([&marked] { marked = true; return juce::MemoryBlock(); }));

        while (! marked)
            std::this_thread::sleep_for (std::chrono::milliseconds (1));

        EXPECT_TRUE (writer.stop());
        pipe.closeWriteEnd();
        reader.join();

        EXPECT_EQ (received.size(), sent.size());
        EXPECT_TRUE (received == sent);
    }
}

TEST (BrowserPipeWriter, StopAbandonsAMessageTheReaderIsNotTakingAndSaysItWasCutShort)
{
    Pipe pipe;
    BrowserPipeWriter writer (pipe.writeEnd());

    writer.send (frame ("first"));
    writer.send (frame (std::string (20'000'000, 'x')));
    writer.send (frame ("never"));

    // The pipe is full once the large message is under way; no one reads it, and the
    // stop still returns.
    pipe.waitUntilFilling();

    while (true)
    {
        int unread = 0;
        ioctl (pipe.readEnd(), FIONREAD, &unread);

        if (unread > 60000)
            break;

        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }

    EXPECT_FALSE (writer.stop());

    // Sent after the stop: dropped.
    writer.send (frame ("after"));
    pipe.closeWriteEnd();

    const auto received = readMessages (pipe.readEnd());
    ASSERT_EQ (received.size(), 2u);
    EXPECT_EQ (received[0], "first");
    EXPECT_EQ (received[1], "<cut short>");
}

TEST (BrowserPipeWriter, StopBetweenWholeMessagesLeavesThePipeForTheNext)
{
    Pipe pipe;
    BrowserPipeWriter writer (pipe.writeEnd());

    writer.send (frame ("navigate"));
    pipe.waitUntilFilling();

    // Nothing is being written once the pipe holds the whole message.
    int unread = 0;

    while (ioctl (pipe.readEnd(), FIONREAD, &unread) == 0 && (size_t) unread < sizeof (size_t) + 8)
        std::this_thread::sleep_for (std::chrono::milliseconds (1));

    EXPECT_TRUE (writer.stop());

    EXPECT_EQ (writeMessage (pipe.writeEnd(), "quit"), BrowserPipeWrite::written);
    pipe.closeWriteEnd();

    EXPECT_EQ (readMessages (pipe.readEnd()), (std::vector<std::string> { "navigate", "quit" }));
}

TEST (BrowserPipeWriter, AReaderThatHasGoneMakesWritesFailWithoutEndingTheProcess)
{
    // The default action of SIGPIPE, which would end this process, as in a host that
    // leaves it so.
    const auto previous = signal (SIGPIPE, SIG_DFL);

    Pipe pipe;
    BrowserPipeWriter writer (pipe.writeEnd());
    pipe.closeReadEnd();

    for (int i = 0; i < 5; ++i)
        writer.send (frame (textOf (i)));

    while (! writer.hasFailed())
        std::this_thread::sleep_for (std::chrono::milliseconds (1));

    EXPECT_FALSE (writer.stop());

    // And a write of its own, as the last "quit" is, fails the same way.
    EXPECT_EQ (writeMessage (pipe.writeEnd(), "quit"), BrowserPipeWrite::failed);

    // No SIGPIPE was left pending for anyone.
    sigset_t pending;
    sigpending (&pending);
    EXPECT_EQ (sigismember (&pending, SIGPIPE), 0);

    signal (SIGPIPE, previous);
}

TEST (BrowserPipeWriter, AWriteIntoAFullPipeGivesUpWhenItsTimeRunsOut)
{
    Pipe pipe;
    fcntl (pipe.writeEnd(), F_SETFL, fcntl (pipe.writeEnd(), F_GETFL) | O_NONBLOCK);

    const auto message = frame (std::string (1'000'000, 'y'));
    size_t written = 0;
    EXPECT_EQ (juce::detail::writeToBrowserPipe (pipe.writeEnd(), static_cast<const char*> (message.getData()),
                                                 message.getSize(), written, -1, 20),
               BrowserPipeWrite::timedOut);
    EXPECT_GT (written, 0u);
    EXPECT_LT (written, message.getSize());
}
#endif
