/*
 * Checks that argumentText turns a call argument into text: objects and lists become compact JSON,
 * any other value becomes its own text, and values that have no text become empty. Arguments are
 * built either by parsing a JSON argument list, the way the bridge receives it, or by constructing
 * vars directly for kinds JSON cannot express. Each case feeds one value through textOf and
 * compares bytes.
 */
#include <editor/ArgumentText.h>

#include <gtest/gtest.h>

#include <string>

namespace
{
    /** The first argument of a call as the framework's bridge hands it over: parsed
        from the JSON list of arguments that the page's script sent.
    */
    juce::var firstArgumentOf (const std::string& jsonArguments)
    {
        // The length is passed explicitly, so the bytes are read as UTF-8 up to the given size
        // rather than up to a terminator.
        const auto arguments = juce::JSON::fromString (juce::String::fromUTF8 (jsonArguments.data(), (int) jsonArguments.size()));
        EXPECT_TRUE (arguments.isArray()) << jsonArguments;

        // As a handler reads it: an index beyond the end reads as a void value.
        const juce::Array<juce::var> list = arguments.isArray() ? *arguments.getArray() : juce::Array<juce::var>();
        return list[0];
    }

    std::string textOf (const juce::var& value)
    {
        // Converting to std::string makes EXPECT_EQ compare the UTF-8 bytes exactly.
        return argumentText (value).toStdString();
    }
}

// The cases show several expectations: key order is kept as written ("b" stays before "a"),
// whitespace is dropped, booleans read as 1 and 0, and large integers and decimals keep their
// digits. A string that holds JSON comes back as its text with no added quotes. Escaped non-ASCII
// characters come out as raw UTF-8, and a surrogate pair comes out as one character.
TEST (ArgumentText, ObjectsAndListsBecomeJsonAndEverythingElseKeepsItsText)
{
    struct Case { const char* arguments; const char* text; };

    const Case cases[] {
        { R"([{"a":1}])",                              R"({"a":1})" },
        { R"([{ "b" : [1, {"c": null}], "a": "x" }])", R"({"b":[1,{"c":null}],"a":"x"})" },
        { R"([[1,[2,[3,"four"]],[]]])",                R"([1,[2,[3,"four"]],[]])" },
        { R"([{}])",                                   R"({})" },
        { R"([[]])",                                   R"([])" },
        { R"([{"q":"\"\\\n","caf\u00e9":"\u65e5"}])",  "{\"q\":\"\\\"\\\\\\n\",\"caf\xc3\xa9\":\"\xe6\x97\xa5\"}" },
        { R"([null])",                                 "" },
        { R"([])",                                     "" },
        { R"([true])",                                 "1" },
        { R"([false])",                                "0" },
        { R"([42])",                                   "42" },
        { R"([-7])",                                   "-7" },
        { R"([12345678901])",                          "12345678901" },
        { R"([2.5])",                                  "2.5" },
        { R"([0.1])",                                  "0.1" },
        { R"(["text"])",                               "text" },
        { R"([""])",                                   "" },
        { R"(["{\"a\":1}"])",                          R"({"a":1})" },
        { R"(["Jos\u00e9 \u65e5\u672c \ud83d\ude00"])", "Jos\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x98\x80" },
        { "[\"Jos\xc3\xa9\"]",                          "Jos\xc3\xa9" },
    };

    // The argument list is streamed into any failure message, so a failing case can be identified.
    for (const auto& c : cases)
        EXPECT_EQ (textOf (firstArgumentOf (c.arguments)), c.text) << c.arguments;
}

TEST (ArgumentText, NoKindOfValueShowsAnAddress)
{
    // A reference-counted object that is not a DynamicObject, so it has no properties to write as
    // JSON.
    struct OtherObject : juce::ReferenceCountedObject {};
    juce::DynamicObject::Ptr object (new juce::DynamicObject());
    // A callable value, which has no text form and must come out empty.
    const juce::var::NativeFunction method = [] (const juce::var::NativeFunctionArgs&) { return juce::var(); };
    object->setProperty ("list", juce::Array<juce::var> { 1, "two" });

    struct Case { const char* what; juce::var value; const char* text; };

    const Case cases[] {
        { "object",                  juce::var (object.get()),                  R"({"list":[1,"two"]})" },
        { "void",                    juce::var(),                               "" },
        { "undefined",               juce::var::undefined(),                    "" },
        { "other kind of object",    juce::var (new OtherObject()), "" },
        { "method",                  juce::var (method), "" },
        { "binary",                  juce::var (juce::MemoryBlock ("ab", 2)),   "" },
    };

    for (const auto& c : cases)
    {
        EXPECT_EQ (textOf (c.value), c.text) << c.what;
        // No text may contain "0x". This catches a pointer printed in hex even where the first
        // check would pass on some other text.
        EXPECT_EQ (textOf (c.value).find ("0x"), std::string::npos) << c.what;
    }
}

TEST (ArgumentText, DeeplyNestedListsBecomeJson)
{
    // As deep as an argument can arrive: the framework's JSON parser takes 128 levels
    // (patches/0001), three of them the call's message around its list of arguments.
    const auto depth = 125;
    // With a depth of 2 this is "[[]]". The argument list wraps it in one more pair of brackets,
    // and the first argument must come back as exactly the nested list.
    const auto json = std::string (depth, '[') + std::string (depth, ']');

    EXPECT_EQ (textOf (firstArgumentOf ("[" + json + "]")), json);
}
