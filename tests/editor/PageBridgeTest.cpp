#include <editor/PageOrigin.h>
#include <editor/WebClientUrl.h>
#include <editor/WebsiteAddress.h>

#include <gtest/gtest.h>

TEST (PageOrigin, ComparesSchemeHostAndPortAsParsed)
{
    struct Case { const char* a; const char* b; bool same; };

    const Case cases[] {
        { "http://127.0.0.1:47651/client",        "http://127.0.0.1:47651/other?x#y",   true },
        { "HTTP://Example.COM/a",                  "http://example.com:80/b",             true },
        { "https://example.com/",                  "https://example.com:443",             true },
        { "http://127.0.0.1:47651/client",        "http://localhost:47651/client",       false },
        { "http://127.0.0.1:47651/client",        "https://127.0.0.1:47651/client",      false },
        { "http://127.0.0.1:47651/client",        "http://127.0.0.1:47652/client",       false },
        { "http://127.0.0.1:47651/",              "http://127.0.0.1:47651@evil.test/",   false },
        { "http://127.0.0.1:47651/",              "http://127.0.0.1:47651.evil.test/",   false },
        { "http://127.0.0.1/",                     "http://127.0.0.1.evil.test/",         false },
        { "http://evil.test/",                     "http://user:pw@evil.test/path",       true },
        { "http://127.0.0.1:47651/",              "http://evil.test\\@127.0.0.1:47651/", false },
        { "juce://juce.backend/",                  "juce://juce.backend/index.html",      true },
        { "http://[::1]:8080/",                    "http://[::1]:8080/x",                 true },
    };

    for (const auto& c : cases)
        EXPECT_EQ (PageOrigin::of (c.a) == PageOrigin::of (c.b), c.same) << c.a << " vs " << c.b;
}

TEST (PageOrigin, AddressesWithoutAnOriginMatchNothing)
{
    for (auto* text : { "", "about:blank", "data:text/html,<p>x</p>", "/client", "http://", "http://:80/",
                        "http://host:port/", "1http://host/" })
    {
        EXPECT_FALSE (PageOrigin::of (text).isValid()) << text;
        EXPECT_NE (PageOrigin::of (text), PageOrigin::of (text)) << text;
    }
}

TEST (PageOrigin, WebClientAddressIsItsOriginPlusClient)
{
    EXPECT_TRUE (webClientUrl.endsWith ("/client"));
    EXPECT_TRUE (PageOrigin::of (webClientUrl).isValid());
    EXPECT_EQ (juce::URL (webClientUrl).getOrigin() + "/client", webClientUrl);
}

TEST (WebsiteAddress, OnlyWebAddressesWithAHostAreLaunched)
{
    struct Case { const char* text; const char* launched; };

    const Case cases[] {
        { "https://example.test/a?b=1&c=two#top",        "https://example.test/a?b=1&c=two#top" },
        { "HTTP://Example.test",                          "http://Example.test" },
        { "https://example.test/$(touch MARKER)",         "https://example.test/%24(touch%20MARKER)" },
        { "https://example.test/`id`",                    "https://example.test/%60id%60" },
        { "https://example.test/\"; rm -rf ~; \"",        "https://example.test/%22;%20rm%20-rf%20~;%20%22" },
        { "https://example.test/a\\b",                    "https://example.test/a%5Cb" },
        { "https://example.test/50%25/%zz",               "https://example.test/50%25/%25zz" },
        { "https://example.test/caf\xc3\xa9",            "https://example.test/caf%C3%A9" },
        { "https://example.test/a\nb",                    "https://example.test/a%0Ab" },
        { "",                                             "" },
        { "/usr/bin/xterm",                               "" },
        { "file:///usr/bin/xterm",                        "" },
        { "mailto:someone@example.test",                  "" },
        { "javascript:alert(1)",                          "" },
        { "ftp://example.test/",                          "" },
        { "https://",                                     "" },
        { "https:///path",                                "" },
    };

    for (const auto& c : cases)
        EXPECT_EQ (makeLaunchableWebAddress (juce::String::fromUTF8 (c.text)), c.launched) << c.text;
}
