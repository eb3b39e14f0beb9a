#include <editor/PageOrigin.h>
#include <editor/WebClientUrl.h>
#include <editor/WebsiteAddress.h>

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <iterator>
#include <string>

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
        { "http://127.0.0.1:47651/client",        "blob:http://127.0.0.1:47651/4b1d3a8e", true },
        { "https://example.com/",                  "BLOB:https://example.com:443/4b1d",   true },
        { "http://127.0.0.1:47651/client",        "blob:http://127.0.0.1:47652/4b1d3a8e", false },
    };

    for (const auto& c : cases)
        EXPECT_EQ (PageOrigin::of (c.a) == PageOrigin::of (c.b), c.same) << c.a << " vs " << c.b;
}

TEST (PageOrigin, AddressesWithoutAnOriginMatchNothing)
{
    for (auto* text : { "", "about:blank", "about:srcdoc", "data:text/html,<p>x</p>", "/client", "http://",
                        "http://:80/", "http://host:port/", "http://host:65536/", "1http://host/",
                        "blob:null/4b1d3a8e", "blob:juce://juce.backend/4b1d", "blob:blob:http://host/4b1d",
                        "blob:", "file:///client" })
    {
        EXPECT_FALSE (PageOrigin::of (text).isValid()) << text;
        EXPECT_NE (PageOrigin::of (text), PageOrigin::of (text)) << text;
    }
}

TEST (PageOrigin, IsWrittenAsABrowserWritesAnOrigin)
{
    struct Case { const char* address; const char* written; };

    const Case cases[] {
        { "http://127.0.0.1:47651/client",              "http://127.0.0.1:47651" },
        { "HTTP://User:Pw@Example.COM:80/a?b#c",        "http://example.com" },
        { "https://example.com:443",                    "https://example.com" },
        { "https://example.com:8443/",                  "https://example.com:8443" },
        { "http://[::1]:8080/",                         "http://[::1]:8080" },
        { "juce://juce.backend/",                       "juce://juce.backend" },
        { "blob:https://example.com/4b1d3a8e",          "https://example.com" },
        { "about:blank",                                "" },
    };

    for (const auto& c : cases)
        EXPECT_EQ (PageOrigin::of (c.address).toString(), c.written) << c.address;
}

TEST (PageOrigin, WebClientAddressIsItsOriginPlusClient)
{
    EXPECT_TRUE (webClientUrl.endsWith ("/client"));
    EXPECT_TRUE (PageOrigin::of (webClientUrl).isValid());
    EXPECT_EQ (juce::URL (webClientUrl).getOrigin() + "/client", webClientUrl);
    EXPECT_EQ (PageOrigin::of (webClientUrl).toString() + "/client", webClientUrl);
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

namespace
{
    /** What a launched address must be, written apart from the code under test: the
        lower-case scheme, "://", then the rest byte by byte, each byte kept when it is
        a character of the address syntax that no shell expands, or the start of a
        valid percent escape, and percent-encoded otherwise.
    */
    std::string referenceLaunchedAddress (const std::string& scheme, const std::string& rest)
    {
        const std::string kept = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-._~:/?#[]@!&'()*+,;=";
        const auto isHex = [&] (size_t i) { return i < rest.size() && std::isxdigit ((unsigned char) rest[i]) != 0; };

        std::string out = scheme + "://";
        char escaped[4];

        for (size_t i = 0; i < rest.size(); ++i)
        {
            const auto c = rest[i];

            if ((c != 0 && kept.find (c) != std::string::npos) || (c == '%' && isHex (i + 1) && isHex (i + 2)))
            {
                out += c;
            }
            else
            {
                std::snprintf (escaped, sizeof (escaped), "%%%02X", (unsigned) (unsigned char) c);
                out += escaped;
            }
        }

        return out;
    }

    std::string launched (const std::string& text)
    {
        return makeLaunchableWebAddress (juce::String::fromUTF8 (text.data(), (int) text.size())).toStdString();
    }

    /** Text of the given length in characters, drawn from pieces that each take another path. */
    std::string mixedText (size_t numPieces, juce::Random& random)
    {
        static const char* const pieces[] = {
            "a", "Z", "7", "-", "~", "/", "?", "#", "[", "@", "!", "&", "'", "=",          // kept
            "%41", "%fF", "%", "%4", "%G1", "%%41",                                      // escapes, valid and not
            "$", "`", "\"", "\\", " ", "<", "^", "{", "|", "\x7f", "\t", "\x01",         // encoded ASCII
            "\xc3\xa9", "\xe6\x97\xa5", "\xf0\x9f\x98\x80", "\xe2\x80\xa8", "\xef\xbf\xbd" // encoded beyond ASCII
        };

        std::string text;

        for (size_t i = 0; i < numPieces; ++i)
            text += pieces[random.nextInt ((int) std::size (pieces))];

        return text;
    }
}

TEST (WebsiteAddress, LongAndOddAddressesAreEncodedAsTheReferenceDoes)
{
    juce::Random random (20240613);
    const auto mebibyte = size_t (1) << 20;

    struct Case { std::string what, scheme, rest; };

    const Case cases[] {
        { "1 MiB of $",                           "https", "example.test/" + std::string (mebibyte, '$') },
        { "1 MiB kept as it is",                  "http",  "example.test/" + std::string (mebibyte, 'a') },
        { "1 MiB of %",                           "https", "example.test/" + std::string (mebibyte, '%') },
        { "valid escapes back to back",           "https", "example.test/" + [] { std::string s; for (int i = 0; i < 100000; ++i) s += "%4a"; return s; }() },
        { "escape cut short at the end",          "https", "example.test/a%4" },
        { "escape at the very end",               "https", "example.test/a%41" },
        { "mixed pieces",                         "https", "example.test/" + mixedText (200000, random) },
        { "mixed pieces in query and fragment",   "http",  "example.test/p?" + mixedText (50000, random) + "#" + mixedText (50000, random) },
        { "1 MiB host",                           "https", std::string (mebibyte, 'h') + "/x" },
        { "1 MiB of user information",            "https", std::string (mebibyte, '@') + "host.test/x" },
        { "host with a port",                     "http",  "Example.test:8080/$" },
        { "nothing after the host",               "https", "example.test" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto expected = referenceLaunchedAddress (c.scheme, c.rest);
        EXPECT_TRUE (launched (c.scheme + "://" + c.rest) == expected);   // not printed: megabytes
        EXPECT_TRUE (launched (juce::String (c.scheme).toUpperCase().toStdString() + "://" + c.rest) == expected);
    }
}

TEST (PageOrigin, HugeAddressesAreParsedAsShortOnesAre)
{
    const auto mebibyte = size_t (1) << 20;
    const std::string longHost (mebibyte, 'h');

    struct Case { std::string address; std::string host; int port; };

    const Case cases[] {
        { "https://" + longHost + "/path",                           longHost,      443 },
        { "http://" + longHost + ":81",                              longHost,      81 },
        { "http://" + std::string (mebibyte, '@') + "host.test/",    "host.test",   80 },
        { "http://user@host.test/" + std::string (mebibyte, '@'),    "host.test",   80 },
        { "http://[::1]" + std::string (mebibyte, ']') + "/",         "",            -1 },
        { "http://host.test:" + std::string (mebibyte, '1'),          "",            -1 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.address.substr (0, 40));
        const auto origin = PageOrigin::of (c.address);
        EXPECT_EQ (origin.isValid(), ! c.host.empty());

        if (origin.isValid())
        {
            EXPECT_TRUE (origin.host.toStdString() == c.host);
            EXPECT_EQ (origin.port, c.port);
        }
    }
}
