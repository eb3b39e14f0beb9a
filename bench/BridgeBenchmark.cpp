// The framework's completion path, before and after the project's patches: the
// script that hands a native function's answer to the page, the Linux pipe message
// that carries the script to the browser's helper process, the helper's reading of
// it, and the message thread's share of one completion (before: script, message and
// the write into a pipe that another thread drains, as the helper does; now: a copy
// of the answer's object, queued for the browser's writer thread, which does the
// rest - timed on its own).
//
// "before" is the unpatched algorithm (tests/support/UnpatchedBridge.h): JSON written
// a character at a time, String::replace, String::quoted, copies at each stage.
// Figures are the median of five runs, in ms and ns per character of the answer.

#include <support/UnpatchedBridge.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <thread>
#include <vector>

#include <unistd.h>

namespace
{
double medianMs (int runs, const std::function<void()>& work)
{
    std::vector<double> times;

    for (int i = 0; i < runs; ++i)
    {
        const auto start = std::chrono::steady_clock::now();
        work();
        times.push_back (std::chrono::duration<double, std::milli> (std::chrono::steady_clock::now() - start).count());
    }

    std::sort (times.begin(), times.end());
    return times[times.size() / 2];
}

juce::var completion (const juce::var& result)
{
    juce::DynamicObject::Ptr object = new juce::DynamicObject;
    object->setProperty ("promiseId", 12);
    object->setProperty ("result", result);
    return juce::var (object.get());
}

juce::var evaluateParams (const juce::String& script)
{
    juce::DynamicObject::Ptr object = new juce::DynamicObject;
    object->setProperty ("script", script);
    object->setProperty ("requireCallback", true);
    return juce::var (object.get());
}

/** An export's answer: {"data":"<base64 of a FLAC stream>","mimeType":"audio/flac"}. */
juce::String exportAnswer (size_t numChars)
{
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string text = "{\"data\":\"";
    juce::uint32 state = 1;

    while (text.size() < numChars - 26)
    {
        state = state * 1664525u + 1013904223u;
        text += alphabet[(state >> 10) & 63];
    }

    return juce::String (text + "\",\"mimeType\":\"audio/flac\"}");
}

/** Writes a message into a pipe that another thread drains, as the helper process does. */
void writeThroughPipe (const void* data, size_t size)
{
    int fds[2];

    if (pipe (fds) != 0)
        return;

    std::thread reader ([fd = fds[0]]
    {
        std::vector<char> buffer (1 << 16);
        while (read (fd, buffer.data(), buffer.size()) > 0) {}
    });

    for (size_t written = 0; written < size;)
    {
        const auto n = write (fds[1], static_cast<const char*> (data) + written, size - written);
        if (n <= 0) break;
        written += (size_t) n;
    }

    close (fds[1]);
    reader.join();
    close (fds[0]);
}

/** The old parser's way with a long string: each character decoded and encoded again,
    then the whole decoded and encoded once more into its String.
*/
juce::String readStringAsBefore (const char* utf8)
{
    juce::MemoryOutputStream buffer (256);

    for (juce::CharPointer_UTF8 p (utf8);;)
    {
        const auto c = p.getAndAdvance();
        if (c == 0) break;
        buffer.appendUTF8Char (c);
    }

    return buffer.toUTF8();
}

void row (const char* what, size_t numChars, double beforeMs, double afterMs)
{
    const auto perChar = [numChars] (double ms) { return ms * 1.0e6 / (double) numChars; };

    // Below a tenth of a millisecond the ratio says nothing more than that.
    if (beforeMs >= 0 && afterMs < 0.1)
        std::printf ("%-44s %6.1f M  %9.1f ms %7.2f ns/char  %8.1f ms %6.2f ns/char  %7s\n", what, (double) numChars / 1.0e6,
                     beforeMs, perChar (beforeMs), afterMs, perChar (afterMs), "large");
    else if (beforeMs >= 0)
        std::printf ("%-44s %6.1f M  %9.1f ms %7.2f ns/char  %8.1f ms %6.2f ns/char  %6.0fx\n", what, (double) numChars / 1.0e6,
                     beforeMs, perChar (beforeMs), afterMs, perChar (afterMs), beforeMs / afterMs);
    else
        std::printf ("%-44s %6.1f M  %9s    %7s          %8.1f ms %6.2f ns/char\n", what, (double) numChars / 1.0e6,
                     "-", "-", afterMs, perChar (afterMs));
}
} // namespace

int main()
{
    const juce::Identifier completeId { "__juce__complete" };
    std::printf ("%-44s %8s  %24s  %24s  %7s\n", "stage", "chars", "before", "after", "ratio");

    for (const size_t numChars : { (size_t) 10'000'000, (size_t) 50'000'000 })
    {
        const auto answer = completion (exportAnswer (numChars));

        const auto scriptBeforeMs = medianMs (5, [&] { unpatched::emitByBackendScript (completeId, answer, true); });
        const auto scriptAfterMs  = medianMs (5, [&] { juce::detail::makeEmitByBackendScript (completeId, answer); });
        row ("event script (emitEvent)", numChars, scriptBeforeMs, scriptAfterMs);

        // The message that carries the script to the helper: before, the script made first
        // and escaped again into the command's JSON; now written once, behind the command.
        const auto makeScriptMessage = [&]
        {
            return juce::detail::makeBrowserPipeScriptMessage (true, juce::detail::estimateEmitByBackendScriptSize (answer),
                                                               [&] (juce::OutputStream& out)
                                                               {
                                                                   juce::detail::writeEmitByBackendScript (out, completeId, answer);
                                                               });
        };

        juce::MemoryBlock messageBefore, messageAfter;
        const auto messageBeforeMs = medianMs (5, [&]
        {
            const auto script = unpatched::emitByBackendScript (completeId, answer, true);
            messageBefore = unpatched::pipeMessage ("evaluateJavascript", evaluateParams (script));
        });
        const auto messageAfterMs  = medianMs (5, [&] { messageAfter = makeScriptMessage(); });
        row ("script and pipe message", numChars, messageBeforeMs, messageAfterMs);

        // Before, all of it was the message thread's, the write into the pipe included;
        // now the message thread copies the answer's object (its texts shared) and queues
        // it, and the browser's writer thread does the rest.
        const auto wholeBeforeMs = medianMs (5, [&]
        {
            const auto script = unpatched::emitByBackendScript (completeId, answer, true);
            const auto message = unpatched::pipeMessage ("evaluateJavascript", evaluateParams (script));
            writeThroughPipe (message.getData(), message.getSize());
        });
        const auto messageThreadMs = medianMs (5, [&] { juce::ignoreUnused (answer.clone()); });
        row ("message thread, one completion", numChars, wholeBeforeMs, messageThreadMs);

        const auto writerMs = medianMs (5, [&]
        {
            const auto message = makeScriptMessage();
            writeThroughPipe (message.getData(), message.getSize());
        });
        row ("writer thread, one completion", numChars, -1.0, writerMs);

        // The helper's side: before, the message's JSON text parsed whole (the script a
        // string in it); now the command's short text, the script handed on where it lies.
        std::string text (static_cast<const char*> (messageBefore.getData()) + sizeof (size_t), messageBefore.getSize() - sizeof (size_t));
        std::string received (static_cast<const char*> (messageAfter.getData()) + sizeof (size_t), messageAfter.getSize() - sizeof (size_t));
        const auto scriptBytes = juce::detail::makeEmitByBackendScript (completeId, answer).toStdString();
        const auto parseBeforeMs = medianMs (5, [&]
        {
            // The old receiver copied the bytes into a String, then the old parser read
            // the script string a character at a time (its escapes cost alike in both).
            juce::String whole (juce::CharPointer_UTF8 (text.c_str()), juce::CharPointer_UTF8 (text.c_str() + text.size()));
            juce::ignoreUnused (readStringAsBefore (scriptBytes.c_str()), whole);
        });
        const auto parseAfterMs = medianMs (5, [&]
        {
            const auto [json, script] = juce::detail::splitBrowserPipeMessage (received.c_str(), received.size());
            juce::ignoreUnused (juce::JSON::fromString (json), script);
        });
        row ("helper reads the message", numChars, parseBeforeMs, parseAfterMs);

        const auto copyMs = medianMs (5, [&] { std::string copy (text); juce::ignoreUnused (copy); });
        row ("for scale: one memory copy of the message", numChars, -1.0, copyMs);
        std::printf ("\n");
    }

    // An answer that is all quotes and backslashes: String::replace's time grew with the
    // square of their number, so "before" is measured only on short ones.
    for (const size_t numChars : { (size_t) 25'000, (size_t) 50'000, (size_t) 100'000, (size_t) 10'000'000 })
    {
        const auto answer = completion (juce::String::repeatedString ("\\'\"", (int) numChars / 3));
        const auto beforeMs = numChars <= 100'000 ? medianMs (3, [&] { unpatched::emitByBackendScript (completeId, answer, true); }) : -1.0;
        const auto afterMs = medianMs (5, [&] { juce::detail::makeEmitByBackendScript (completeId, answer); });
        row ("event script, all quotes and backslashes", numChars, beforeMs, afterMs);
    }

    return 0;
}
