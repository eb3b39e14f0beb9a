#include "WebsiteAddress.h"

#include "PageOrigin.h"

static bool isKeptAsIs (juce::juce_wchar c)
{
    // The unreserved and reserved characters of an address, less those a shell
    // expands inside double quotes ("$" is a sub-delimiter; "`", "\"", "\\" are no
    // part of the syntax anyway).
    static const juce::String kept { "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789"
                                     "-._~:/?#[]@!&'()*+,;=" };
    return kept.containsChar (c);
}

static bool isHexDigit (juce::juce_wchar c)
{
    return juce::CharacterFunctions::getHexDigitValue (c) >= 0;
}

juce::String makeLaunchableWebAddress (const juce::String& text)
{
    const auto origin = PageOrigin::of (text);

    if (! origin.isValid() || (origin.scheme != "http" && origin.scheme != "https"))
        return {};

    const auto rest = text.fromFirstOccurrenceOf ("://", false, false);
    juce::String result = origin.scheme + "://";

    for (auto p = rest.getCharPointer(); ! p.isEmpty(); ++p)
    {
        const auto c = *p;

        if (isKeptAsIs (c) || (c == '%' && isHexDigit (p[1]) && isHexDigit (p[2])))
        {
            result << juce::String::charToString (c);
            continue;
        }

        char utf8[8] = {};
        const auto numBytes = juce::CharPointer_UTF8 (utf8).getBytesRequiredFor (c);
        juce::CharPointer_UTF8 (utf8).write (c);

        for (size_t i = 0; i < numBytes; ++i)
            result << "%" << juce::String::toHexString ((int) (juce::uint8) utf8[i]).paddedLeft ('0', 2).toUpperCase();
    }

    return result;
}
