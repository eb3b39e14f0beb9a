// The framework's completion path, before and after the project's patches: the
// script that hands a native function's answer to the page, the Linux pipe message
// that carries the script to the browser's helper process, the helper's parsing of
// it, and the message thread's whole share of one completion (script, message and
// the write into a pipe that another thread drains, as the helper does).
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

    if (beforeMs >= 0)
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

        juce::String scriptBefore, scriptAfter;
        const auto scriptBeforeMs = medianMs (5, [&] { scriptBefore = unpatched::emitByBackendScript (completeId, answer, true); });
        const auto scriptAfterMs  = medianMs (5, [&] { scriptAfter = juce::detail::makeEmitByBackendScript (completeId, answer); });
        row ("event script (emitEvent)", numChars, scriptBeforeMs, scriptAfterMs);

        juce::MemoryBlock messageBefore, messageAfter;
        const auto messageBeforeMs = medianMs (5, [&] { messageBefore = unpatched::pipeMessage ("evaluateJavascript", evaluateParams (scriptBefore)); });
        const auto messageAfterMs  = medianMs (5, [&] { messageAfter = juce::detail::makeBrowserPipeMessage ("evaluateJavascript", evaluateParams (scriptAfter)); });
        row ("pipe message (sendCommand)", numChars, messageBeforeMs, messageAfterMs);

        const auto wholeBeforeMs = medianMs (5, [&]
        {
            const auto script = unpatched::emitByBackendScript (completeId, answer, true);
            const auto message = unpatched::pipeMessage ("evaluateJavascript", evaluateParams (script));
            writeThroughPipe (message.getData(), message.getSize());
        });
        const auto wholeAfterMs = medianMs (5, [&]
        {
            const auto script = juce::detail::makeEmitByBackendScript (completeId, answer);
            const auto message = juce::detail::makeBrowserPipeMessage ("evaluateJavascript", evaluateParams (script));
            writeThroughPipe (message.getData(), message.getSize());
        });
        row ("message thread, one completion", numChars, wholeBeforeMs, wholeAfterMs);

        // The helper's side: the message's JSON text, parsed where it lies.
        std::string text (static_cast<const char*> (messageAfter.getData()) + sizeof (size_t), messageAfter.getSize() - sizeof (size_t));
        const auto scriptBytes = scriptAfter.toStdString();
        const auto parseBeforeMs = medianMs (5, [&]
        {
            // The old receiver copied the bytes into a String, then the old parser read
            // the script string a character at a time (its escapes cost alike in both).
            juce::String received (juce::CharPointer_UTF8 (text.c_str()), juce::CharPointer_UTF8 (text.c_str() + text.size()));
            juce::ignoreUnused (readStringAsBefore (scriptBytes.c_str()), received);
        });
        const auto parseAfterMs = medianMs (5, [&]
        {
            juce::ignoreUnused (juce::JSON::fromString (juce::StringRef (juce::CharPointer_UTF8 (text.c_str()))));
        });
        row ("helper parses the message", numChars, parseBeforeMs, parseAfterMs);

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
