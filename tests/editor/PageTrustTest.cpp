/*
 * Checks PageTrust, which hands the page a user script carrying a key of its own and uses that key
 * to vet native calls and page events. keyOf pulls the key back out of the script as a page would
 * see it, and the tests then feed acceptCall, guard and handlePageEvent argument lists with and
 * without it. A guarded function runs only on calls whose first argument is exactly the key, and
 * it gets the arguments without the key. Refused calls are answered with empty text only while no
 * trusted document has said it is shown. The shown document changes only through well-formed keyed
 * events, so the order of handlePageEvent calls decides the state each check sees.
 */
#include <editor/PageTrust.h>

#include <gtest/gtest.h>

#include <functional>
#include <regex>
#include <set>

namespace
{
// Given to every PageTrust here; the script test expects them back in this order, as an array of
// quoted strings.
const juce::StringArray origins { "http://127.0.0.1:47651", "juce://juce.backend" };

/** The key, as the script hands it to the page: the one quoted run of hex digits. */
juce::String keyOf (const PageTrust& trust)
{
    const auto script = trust.getUserScript().toStdString();
    std::smatch match;
    // Matches exactly keyLength lowercase hex digits between double quotes; regex_search takes the
    // first such run, so an upper-case or longer run would not match.
    const std::regex quotedKey ("\"([0-9a-f]{" + std::to_string (PageTrust::keyLength) + "})\"");

    // Empty text when no run matches, which makes the length and equality checks fail rather than
    // the helper.
    if (! std::regex_search (script, match, quotedKey))
        return {};

    return juce::String (match[1].str());
}

juce::Array<juce::var> list (std::initializer_list<juce::var> items)
{
    // The form acceptCall and the guarded functions take; an empty initializer list gives an empty
    // array.
    return juce::Array<juce::var> (items);
}
} // namespace

TEST (PageTrust, EachHasAKeyOfItsOwnFromTheWholeAlphabet)
{
    std::set<juce::String> keys;
    std::set<juce::juce_wchar> digits;

    // Each pass builds a fresh instance; all 64 keys must differ, and between them they must use
    // all 16 lowercase hex digits.
    for (int i = 0; i < 64; ++i)
    {
        const PageTrust trust (origins);
        const auto key = keyOf (trust);

        // ASSERT stops at once when keyOf found nothing, since an empty key would add nothing to
        // either set.
        ASSERT_EQ (key.length(), PageTrust::keyLength);
        keys.insert (key);

        for (auto c : key)
            digits.insert (c);
    }

    EXPECT_EQ (keys.size(), 64u);
    EXPECT_EQ (digits.size(), 16u);
}

TEST (PageTrust, ScriptIsTheFileCalledWithTheKeyTheOriginsAndTheEventsId)
{
    const PageTrust trust (origins);
    const auto script = trust.getUserScript();
    const auto key = keyOf (trust);

    // The script is a parenthesised function expression, called at its end with the quoted key,
    // the origins as an array and the quoted page event id.
    EXPECT_TRUE (script.startsWith ("(\n// Runs in each document"));
    EXPECT_TRUE (script.contains ("\n(function (key, trustedOrigins, pageEventId) {"));
    EXPECT_TRUE (script.endsWith ("\n)(\"" + key + "\", [\"http://127.0.0.1:47651\", \"juce://juce.backend\"], \""
                                  + PageTrust::pageEventId.toString() + "\");\n"))
        << script.getLastCharacters (200);
    // First and last index being equal means the key text occurs once in the script, in the call's
    // argument list.
    EXPECT_EQ (script.indexOf (key), script.lastIndexOf (key));
}

TEST (PageTrust, AcceptsOnlyCallsThatCarryTheKeyFirst)
{
    const PageTrust trust (origins), other (origins);
    const auto key = keyOf (trust);
    // Turns a final '0' into '1' and any other final digit into '0', so the text keeps its length
    // but always differs from the key.
    const auto lastDigitChanged = key.dropLastCharacters (1) + (key.getLastCharacter() == '0' ? "1" : "0");
    // Ten million characters, so that a very long first argument is simply refused.
    const auto hugeText = juce::String::repeatedString ("a", 10'000'000);
    // A two-byte UTF-8 character in place of the first two digits: as many UTF-8 bytes as the key
    // but one character fewer, so a byte-length check alone would not tell it apart.
    const auto sameLengthNonAscii = juce::String::fromUTF8 ("\xc3\xa9") + key.substring (2);

    // accepted is nullopt when the call must be refused, otherwise the arguments acceptCall must
    // give back with the key removed.
    struct Case { const char* what; juce::Array<juce::var> args; std::optional<juce::Array<juce::var>> accepted; };

    // Only the first element is compared with the key: a second copy of the key passes through as
    // data, while the key later in the list or nested inside a list does not count.
    const Case cases[] {
        { "key alone",                list ({ key }),                                    list ({}) },
        { "key and arguments",        list ({ key, "Ann", 1, juce::var() }),              list ({ "Ann", 1, juce::var() }) },
        { "key twice",                list ({ key, key }),                               list ({ key }) },
        { "no arguments",             list ({}),                                         std::nullopt },
        { "other arguments only",     list ({ "Ann" }),                                  std::nullopt },
        { "key not first",            list ({ "Ann", key }),                             std::nullopt },
        { "another editor's key",     list ({ keyOf (other) }),                          std::nullopt },
        { "last digit changed",       list ({ lastDigitChanged }),                       std::nullopt },
        { "one digit more",           list ({ key + "0" }),                              std::nullopt },
        { "one digit less",           list ({ key.dropLastCharacters (1) }),             std::nullopt },
        { "upper case",               list ({ key.toUpperCase() }),                      std::nullopt },
        { "empty text",               list ({ juce::String() }),                         std::nullopt },
        { "void",                     list ({ juce::var() }),                            std::nullopt },
        { "number",                   list ({ 12345 }),                                  std::nullopt },
        { "key inside a list",        list ({ juce::var (list ({ key })) }),              std::nullopt },
        { "huge text",                list ({ hugeText }),                               std::nullopt },
        { "non-ASCII, same bytes",    list ({ sameLengthNonAscii }),                     std::nullopt },
    };

    for (const auto& c : cases)
    {
        const auto accepted = trust.acceptCall (c.args);
        // has_value is compared first so that a wrong refusal or acceptance is reported without
        // dereferencing an empty optional.
        ASSERT_EQ (accepted.has_value(), c.accepted.has_value()) << c.what;

        if (accepted.has_value())
            EXPECT_EQ (*accepted, *c.accepted) << c.what;
    }
}

TEST (PageTrust, GuardedFunctionRunsWithTheArgumentsWithoutTheKeyOrAnswersEmpty)
{
    const PageTrust trust (origins);
    const auto key = keyOf (trust);

    juce::Array<juce::Array<juce::var>> runs;
    const auto function = trust.guard ([&] (const juce::Array<juce::var>& args,
                                            juce::WebBrowserComponent::NativeFunctionCompletion completion)
                                       {
                                           // Records what the function was handed, so the test can
                                           // check that the key was stripped and that refused
                                           // calls never got here.
                                           runs.add (args);
                                           completion (juce::String ("done"));
                                       });

    const auto call = [&] (const juce::Array<juce::var>& args)
    {
        juce::StringArray answers;
        // Collects every answer given through the completion, so a missing answer or a second
        // answer would both show in the result.
        function (args, [&] (const juce::var& answer) { answers.add (answer.toString()); });
        return answers;
    };

    EXPECT_EQ (call (list ({ key, "Ann" })), juce::StringArray ("done"));
    // A fresh instance has seen no page event, so a refused call gets exactly one empty-text
    // answer and the wrapped function does not run.
    EXPECT_EQ (call (list ({ "Ann" })), juce::StringArray (""));
    EXPECT_EQ (call (list ({})), juce::StringArray (""));

    // Only the keyed call reached the function, and it saw "Ann" alone.
    ASSERT_EQ (runs.size(), 1);
    EXPECT_EQ (runs[0], list ({ "Ann" }));
}

TEST (PageTrust, RefusedCallsAreAnsweredEmptyOnlyWhileNoTrustedDocumentIsShown)
{
    // Not const, since handlePageEvent changes which document counts as shown.
    PageTrust trust (origins);
    const auto key = keyOf (trust);
    const auto shown = [&] (const char* document, bool isShown)
    {
        // A well-formed keyed event: the key, the document name and the shown flag.
        trust.handlePageEvent (juce::var (list ({ key, document, isShown })));
    };

    int runs = 0;
    const auto function = trust.guard ([&] (const juce::Array<juce::var>& args,
                                            juce::WebBrowserComponent::NativeFunctionCompletion completion)
                                       {
                                           ++runs;
                                           completion ("Hello " + args[0].toString());
                                       });

    // What a call is answered with; nothing when it is not answered at all.
    const auto answersTo = [&] (const juce::Array<juce::var>& args)
    {
        juce::StringArray answers;
        function (args, [&] (const juce::var& answer) { answers.add (answer.toString()); });
        return answers;
    };

    // none is an empty list: the refused call got no answer at all and its completion was never
    // invoked.
    const juce::StringArray answered { "Hello Ann" }, empty { "" }, none;
    // Changes the first digit, so the text has the key's length but is not the key.
    const auto wrongKey = juce::String (key[0] == '0' ? "1" : "0") + key.substring (1);

    struct Case { const char* state; std::function<void()> enter; juce::StringArray withKey, withoutKey; };

    // Each case builds on the state the one before left, so reordering them changes what each
    // expects.
    const Case cases[] {
        { "none has told yet",                        [] {},                                              answered, empty },
        { "a trusted document shown",                 [&] { shown ("a", true); },                         answered, none  },
        { "another document told it is hidden",       [&] { shown ("b", false); },                        answered, none  },
        { "it is hidden",                             [&] { shown ("a", false); },                        answered, empty },
        { "back from the page cache",                 [&] { shown ("a", true); },                         answered, none  },
        { "the next one shown before it is hidden",   [&] { shown ("b", true); shown ("a", false); },     answered, none  },
        { "a shown event without the key",            [&] { shown ("b", false);
                                                            // The keyless event is ignored, so c never becomes
                                                            // shown and, with b hidden, no document is shown.
                                                            trust.handlePageEvent (juce::var (list ({ "", "c", true }))); },
                                                                                                          answered, empty },
        { "a hidden event without the key",           [&] { shown ("c", true);
                                                            // The keyless hidden event is ignored too, leaving c
                                                            // shown.
                                                            trust.handlePageEvent (juce::var (list ({ "", "c", false }))); },
                                                                                                          answered, none  },
    };

    for (const auto& c : cases)
    {
        c.enter();
        // Reset after enter so it counts only this case's four calls, of which only the keyed one
        // may run the function.
        runs = 0;
        EXPECT_EQ (answersTo (list ({ key, "Ann" })), c.withKey) << c.state;
        EXPECT_EQ (answersTo (list ({ "Ann" })), c.withoutKey) << c.state << ", no key";
        EXPECT_EQ (answersTo (list ({ wrongKey, "Ann" })), c.withoutKey) << c.state << ", a wrong key";
        EXPECT_EQ (answersTo (list ({})), c.withoutKey) << c.state << ", no arguments";
        EXPECT_EQ (runs, 1) << c.state;
        // answersRefusedCalls must agree with what refused calls actually got: true exactly when
        // they were answered with empty text.
        EXPECT_EQ (trust.answersRefusedCalls(), c.withoutKey == empty) << c.state;
    }

    // A fresh editor's trust (the editor reopened) starts with none shown.
    const PageTrust reopened (origins);
    // Shown state belongs to the instance, not to anything shared between instances.
    EXPECT_TRUE (reopened.answersRefusedCalls());
}

TEST (PageTrust, ShownDocumentIsTheOneThatLastToldItIsShownUnderTheKey)
{
    PageTrust trust (origins);
    const PageTrust other (origins);
    const auto key = keyOf (trust);

    const auto event = [] (std::initializer_list<juce::var> fields) { return juce::var (list (fields)); };

    struct Step { const char* what; juce::var payload; const char* shown; };

    // An event counts only with exactly three fields: the matching key, a non-empty document name
    // and a boolean. Text "true" or a numeric document leaves the state as it was. A hidden event
    // clears the state only when it names the shown document, so a late hide of an earlier one
    // does nothing.
    const Step steps[] {
        { "shown",                               event ({ key, "a", true }),              "a" },
        { "another editor's key",                event ({ keyOf (other), "b", true }),    "a" },
        { "no key",                              event ({ "", "b", true }),               "a" },
        { "no document",                         event ({ key, "", true }),               "a" },
        { "two fields",                          event ({ key, "b" }),                    "a" },
        { "four fields",                         event ({ key, "b", true, true }),        "a" },
        { "shown as text",                       event ({ key, "b", "true" }),            "a" },
        { "document as a number",                event ({ key, 7, true }),                "a" },
        { "not a list",                          juce::var ("a"),                         "a" },
        { "nothing",                             juce::var(),                             "a" },
        { "another document hidden",             event ({ key, "b", false }),             "a" },
        { "hidden",                              event ({ key, "a", false }),             "" },
        { "shown again",                         event ({ key, "a", true }),              "a" },
        { "the next document shown",             event ({ key, "b", true }),              "b" },
        { "the one before hidden late",          event ({ key, "a", false }),             "b" },
    };

    // No document is shown before any event arrives.
    EXPECT_EQ (trust.getShownDocument(), "");

    for (const auto& step : steps)
    {
        trust.handlePageEvent (step.payload);
        // Checked after each step, on top of all the steps before it.
        EXPECT_EQ (trust.getShownDocument(), step.shown) << step.what;
    }
}
