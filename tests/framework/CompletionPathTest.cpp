// The path a native function's answer takes through the framework, as the project
// patches it: JSON written in runs, the event script written in one pass, the Linux
// pipe message made in one block. Pinned byte for byte against the unpatched path
// (tests/support/UnpatchedBridge.h) for every kind of character, and for a 50 MB
// answer also against digests recorded from a build of the unpatched framework.
//
// On Linux a script now goes to the browser's helper as it is, behind the command's
// JSON text and a null byte, instead of as a JSON string inside it: the script the
// helper hands to WebKit is pinned instead, and what the pipe carries is checked to
// read back as the same command.

#include <support/UnpatchedBridge.h>

#include <gtest/gtest.h>

namespace
{
const juce::Identifier completeId { "__juce__complete" };

juce::var completion (juce::int64 promiseId, const juce::var& result)
{
    juce::DynamicObject::Ptr object = new juce::DynamicObject;
    object->setProperty ("promiseId", promiseId);
    object->setProperty ("result", result);
    return juce::var (object.get());
}

#if JUCE_LINUX
/** What the helper process reads from a message of the browser: the command's name,
    its parameters, and the script it carries behind them (empty when none).
*/
struct ReceivedCommand
{
    juce::String cmd;
    juce::var params;
    std::string script;
    bool hasScript = false;
};

ReceivedCommand receive (const juce::MemoryBlock& message)
{
    size_t length = 0;
    EXPECT_GE (message.getSize(), sizeof (size_t));
    std::memcpy (&length, message.getData(), sizeof (size_t));
    EXPECT_EQ (length, message.getSize() - sizeof (size_t));

    // As the receiver reads it: the bytes behind the length, with a terminating null.
    const std::string bytes (static_cast<const char*> (message.getData()) + sizeof (size_t), length);
    const auto [json, attachment] = juce::detail::splitBrowserPipeMessage (bytes.c_str(), bytes.size());
    const auto parsed = juce::JSON::fromString (json);

    return { parsed.getProperty ("cmd", {}).toString(), parsed.getProperty ("params", {}),
             attachment != nullptr ? std::string (attachment) : std::string(), attachment != nullptr };
}

/** The message that carries an event's script, as the browser makes it. */
juce::MemoryBlock eventMessage (const juce::var& object)
{
    return juce::detail::makeBrowserPipeScriptMessage (true, juce::detail::estimateEmitByBackendScriptSize (object),
                                                       [&] (juce::OutputStream& out)
                                                       {
                                                           juce::detail::writeEmitByBackendScript (out, completeId, object);
                                                       });
}

/** The parameters of the command that hands the helper process a script to run. */
juce::var evaluateCommandParams (const juce::String& script)
{
    juce::DynamicObject::Ptr object = new juce::DynamicObject;
    object->setProperty ("script", script);
    object->setProperty ("requireCallback", true);
    return juce::var (object.get());
}
#endif

std::string bytesOf (const juce::String& s)        { return s.toStdString(); }
std::string bytesOf (const juce::MemoryBlock& b)   { return b.isEmpty() ? std::string() : std::string (static_cast<const char*> (b.getData()), b.getSize()); }

/** Every text of the table: each control character, the characters JSON and the
    script's literal escape, characters beyond ASCII up to the astral planes.
*/
std::vector<juce::String> texts()
{
    std::vector<juce::String> result { "", "plain", "\"", "\\", "'", "/", "\\'", "'\\", "''", "\\\\",
                                       "a\"b\\c'd/e", "\x7f", "</script>", "${x}`" };

    for (juce::juce_wchar c = 1; c < 0x20; ++c)
        result.push_back (juce::String::charToString (c) + "x" + juce::String::charToString (c));

    for (juce::juce_wchar c : { 0xe9, 0xff, 0x100, 0x7ff, 0x800, 0x2028, 0x2029, 0xfeff, 0xfffd, 0xffff,
                                0x10000, 0x1f600, 0x1d11e, 0x10ffff })
        result.push_back ("<" + juce::String::charToString (c) + ">");

    result.push_back (juce::String (juce::CharPointer_UTF8 ("Chanson \xc3\xa9t\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x98\x80 \"'\\\n\xe2\x80\xa8")));
    result.push_back (juce::String::repeatedString ("\\'\"", 1000));
    result.push_back (makeLongText (100000, 7, 100000));
    return result;
}
} // namespace

TEST (CompletionPath, JsonOfEveryKindOfTextIsWhatItWas)
{
    using juce::JSON;

    for (const auto& text : texts())
    {
        SCOPED_TRACE (text.substring (0, 40));

        for (auto encoding : { JSON::Encoding::utf8, JSON::Encoding::ascii })
        {
            for (auto spacing : { JSON::Spacing::none, JSON::Spacing::singleLine, JSON::Spacing::multiLine })
            {
                const auto format = JSON::FormatOptions{}.withEncoding (encoding).withSpacing (spacing);

                for (const auto& value : { juce::var (text), completion (3, text),
                                           juce::var (juce::Array<juce::var> { text, 1, juce::var(), completion (4, text) }) })
                    EXPECT_EQ (bytesOf (JSON::toString (value, format)), bytesOf (unpatched::jsonText (value, spacing, encoding)));
            }
        }

        // And what is written reads back as the same text.
        EXPECT_EQ (JSON::fromString (JSON::toString (juce::var (text))).toString(), text);
    }
}

TEST (CompletionPath, EventScriptOfEveryKindOfAnswerIsWhatItWas)
{
    std::vector<juce::var> answers;

    for (const auto& text : texts())
        answers.push_back (text);

    answers.push_back (juce::var());
    answers.push_back (true);
    answers.push_back (42);
    answers.push_back ((juce::int64) 1 << 40);
    answers.push_back (0.125);
    answers.push_back (juce::Array<juce::var> { "a'b", juce::Array<juce::var> { "\\" }, completion (1, "x\"y") });

    for (const auto& answer : answers)
    {
        const auto object = completion (17, answer);
        const auto script = juce::detail::makeEmitByBackendScript (completeId, object);

        SCOPED_TRACE (answer.toString().substring (0, 40));
        EXPECT_EQ (bytesOf (script), bytesOf (unpatched::emitByBackendScript (completeId, object, true)));

       #if JUCE_LINUX
        // A command's message is what it was.
        const auto message = juce::detail::makeBrowserPipeMessage ("evaluateJavascript", evaluateCommandParams (script));
        EXPECT_EQ (bytesOf (message), bytesOf (unpatched::pipeMessage ("evaluateJavascript", evaluateCommandParams (script))));

        // The message that carries the event's script to the browser's helper process: the
        // helper reads the command, and the very script, byte for byte.
        const auto received = receive (eventMessage (object));
        EXPECT_EQ (received.cmd, "evaluateJavascript");
        EXPECT_EQ (juce::JSON::toString (received.params, true), "{\"requireCallback\": true}");
        EXPECT_TRUE (received.hasScript);
        EXPECT_EQ (received.script, bytesOf (unpatched::emitByBackendScript (completeId, object, true)));
       #endif
    }
}

#if JUCE_LINUX
TEST (CompletionPath, PipeMessageCarriesItsLengthInBytesAndReadsBackAsSent)
{
    for (const auto& text : texts())
    {
        SCOPED_TRACE (text.substring (0, 40));

        // Read as the receiver reads it (the length checked on the way), with no script
        // behind it.
        const auto received = receive (juce::detail::makeBrowserPipeMessage ("invokeCallback", text));
        EXPECT_EQ (received.cmd, "invokeCallback");
        EXPECT_EQ (received.params.toString(), text);
        EXPECT_FALSE (received.hasScript);
    }

    // A command without parameters has none in its text.
    const auto quit = juce::detail::makeBrowserPipeMessage ("quit", {});
    EXPECT_EQ (bytesOf (quit), bytesOf (unpatched::pipeMessage ("quit", {})));

    EXPECT_FALSE (receive (quit).hasScript);

    // A script of any text is carried as it is, and one that is empty as well.
    for (const auto& text : texts())
    {
        for (auto requireCallback : { true, false })
        {
            const auto received = receive (juce::detail::makeBrowserPipeScriptMessage (requireCallback, 0,
                                                                                       [&] (juce::OutputStream& out) { out << text; }));
            EXPECT_EQ (received.cmd, "evaluateJavascript");
            EXPECT_EQ ((bool) received.params.getProperty ("requireCallback", ! requireCallback), requireCallback);
            EXPECT_TRUE (received.hasScript);
            EXPECT_EQ (received.script, bytesOf (text));
        }
    }
}
#endif

TEST (CompletionPath, A50MegabyteAnswerIsWhatItWas)
{
    // 50 M characters, ~60 MB of UTF-8, with a few hundred escapes among them.
    const auto answer = makeLongText (50'000'000, 2024, 5);
    const auto object = completion (9, answer);

    const auto script = bytesOf (juce::detail::makeEmitByBackendScript (completeId, object));
    EXPECT_TRUE (script == bytesOf (unpatched::emitByBackendScript (completeId, object, false)));

    // Recorded from a build of the unpatched framework (its JSON::toString, String::replace
    // and String::quoted, and its pipe message with the length counted in bytes).
    EXPECT_EQ (fnv1a64Of (script), "34e9a192d865cad2");

   #if JUCE_LINUX
    const auto message = bytesOf (juce::detail::makeBrowserPipeMessage ("evaluateJavascript",
                                                                        evaluateCommandParams (juce::String::fromUTF8 (script.data(), (int) script.size()))));

    EXPECT_EQ (fnv1a64Of (message), "4b3f06aec03cf08a");

    // The script the helper hands to WebKit is the same one.
    const auto received = receive (eventMessage (object));
    EXPECT_TRUE (received.script == script);
   #endif
}
