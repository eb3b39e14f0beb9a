// The framework's JSON parser as the project patches it: a nesting limit that turns
// a deeply nested text into a parse error, and escapes that a juce::String cannot
// hold read as U+FFFD instead of failing the text.

#include <juce_core/juce_core.h>

#include <gtest/gtest.h>

#include <functional>

namespace
{
constexpr int nestingLimit = 128;

enum class Nesting { arrays, objects, mixed };

juce::String nestedText (Nesting kind, int depth)
{
    juce::MemoryOutputStream open, close;

    for (int level = 0; level < depth; ++level)
    {
        const auto asArray = kind == Nesting::arrays || (kind == Nesting::mixed && level % 2 == 0);
        open << (asArray ? "[" : "{\"a\":");
    }

    open << "1";

    for (int level = depth; --level >= 0;)
    {
        const auto asArray = kind == Nesting::arrays || (kind == Nesting::mixed && level % 2 == 0);
        close << (asArray ? "]" : "}");
    }

    return open.toString() + close.toString();
}

int depthOf (const juce::var& value)
{
    int depth = 0;

    for (auto v = value;; ++depth)
    {
        if (auto* array = v.getArray())
            v = array->getFirst();
        else if (auto* object = v.getDynamicObject())
            v = object->getProperty ("a");
        else
            return depth;
    }
}

/** Runs a function on a thread with a stack of the given size, as the message thread of
    a host might have; a stack overflow there ends the test program.
*/
void runWithStack (size_t stackBytes, std::function<void()> function)
{
    struct Runner : juce::Thread
    {
        Runner (size_t bytes, std::function<void()> f) : juce::Thread ("small stack", bytes), work (std::move (f)) {}
        void run() override { work(); }
        std::function<void()> work;
    };

    Runner runner (stackBytes, std::move (function));
    ASSERT_TRUE (runner.startThread());
    ASSERT_TRUE (runner.waitForThreadToExit (60000));
}
} // namespace

TEST (JsonParser, NestingBeyondTheLimitIsAParseError)
{
    struct Case { int depth; bool accepted; };
    const Case cases[] { { 1, true }, { 3, true }, { nestingLimit - 1, true }, { nestingLimit, true },
                         { nestingLimit + 1, false }, { 1000, false }, { 100000, false } };

    // A quarter of the 1 MB a Windows host's main thread has: parsing, writing and
    // destroying the deepest accepted text fit in it with room to spare.
    runWithStack (256 * 1024, [&]
    {
        for (auto kind : { Nesting::arrays, Nesting::objects, Nesting::mixed })
        {
            for (const auto& c : cases)
            {
                SCOPED_TRACE (testing::Message() << "kind " << (int) kind << ", depth " << c.depth);
                const auto text = nestedText (kind, c.depth);

                juce::var parsed;
                const auto result = juce::JSON::parse (text, parsed);
                EXPECT_EQ (result.wasOk(), c.accepted) << result.getErrorMessage();

                const auto fromString = juce::JSON::fromString (text);

                if (c.accepted)
                {
                    EXPECT_EQ (depthOf (parsed), c.depth);
                    EXPECT_EQ (depthOf (fromString), c.depth);
                    EXPECT_EQ (juce::JSON::toString (parsed, juce::JSON::FormatOptions{}.withSpacing (juce::JSON::Spacing::none)),
                               text);
                }
                else
                {
                    EXPECT_TRUE (result.getErrorMessage().contains ("Nesting too deep")) << result.getErrorMessage();
                    EXPECT_TRUE (fromString.isVoid());
                }
            }
        }
    });
}

TEST (JsonParser, ABridgeMessageNestedTooDeepIsRejectedWhole)
{
    // What a page posts to call a function, with an argument nested 100,000 deep.
    const auto message = "{\"eventId\":\"__juce__invoke\",\"payload\":{\"name\":\"version\",\"resultId\":1,\"params\":["
                       + juce::String::repeatedString ("[", 100000) + juce::String::repeatedString ("]", 100000) + "]}}";

    runWithStack (256 * 1024, [&] { EXPECT_TRUE (juce::JSON::fromString (message).isVoid()); });

    // The same envelope with an argument as deep as the limit allows still parses.
    const auto deepest = nestingLimit - 3;
    const auto accepted = "{\"eventId\":\"__juce__invoke\",\"payload\":{\"name\":\"version\",\"resultId\":1,\"params\":["
                        + juce::String::repeatedString ("[", deepest - 1) + juce::String::repeatedString ("]", deepest - 1) + "]}}";
    EXPECT_TRUE (juce::JSON::fromString (accepted).isObject());
}

TEST (JsonParser, EscapesAStringCannotHoldReadAsTheReplacementCharacter)
{
    struct Case { const char* json; const wchar_t* expected; };

    // JavaScript's JSON.stringify writes each of these for the string it is given.
    const Case cases[] {
        { R"("\u0000")",                   L"\xfffd" },
        { R"("a\u0000b")",                 L"a\xfffd" L"b" },
        { R"("\u0000\u0000")",             L"\xfffd\xfffd" },
        { R"("x\ud800")",                  L"x\xfffd" },
        { R"("\udc00y")",                  L"\xfffdy" },
        { R"("\ud800\u0041")",             L"\xfffd" L"A" },
        { R"("\udc00\ud800")",             L"\xfffd\xfffd" },
        { R"("\ud800\ud800\udc00")",       L"\xfffd\U00010000" },
        { R"("\ud83d\ude00!")",            L"\U0001F600!" },
        { R"("\uD83D\uDE00")",             L"\U0001F600" },
        { R"("caf\u00e9 \u2028\u2029")",   L"caf\xe9 \x2028\x2029" },
        { R"("\"\\\/\b\f\n\r\t")",         L"\"\\/\b\f\n\r\t" },
    };

    for (const auto& c : cases)
    {
        const auto parsed = juce::JSON::fromString (c.json);
        EXPECT_TRUE (parsed.isString()) << c.json;
        EXPECT_EQ (parsed.toString(), juce::String (c.expected)) << c.json;
    }

    // An escape that is malformed in itself still fails the text.
    for (auto* malformed : { R"("\u12")", R"("\uzzzz")", R"("\ud800\uzzzz")", R"("\u0000)", R"("abc)" })
        EXPECT_TRUE (juce::JSON::fromString (malformed).isVoid()) << malformed;
}

TEST (JsonParser, ACallWithAnArgumentHoldingNulIsStillACall)
{
    const auto message = juce::JSON::fromString (
        R"({"eventId":"__juce__invoke","payload":{"name":"sayHello","params":["a\u0000b"],"resultId":7}})");

    ASSERT_TRUE (message.isObject());
    const auto payload = message["payload"];
    EXPECT_EQ (payload["name"].toString(), "sayHello");
    EXPECT_EQ ((int) payload["resultId"], 7);
    ASSERT_TRUE (payload["params"].isArray());
    EXPECT_EQ (payload["params"][0].toString(), juce::String (L"a\xfffd" L"b"));
}
