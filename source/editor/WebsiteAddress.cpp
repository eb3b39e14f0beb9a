#include "WebsiteAddress.h"

#include "PageOrigin.h"

#include <array>
#include <string>

namespace
{
    /** For each ASCII character: whether it stays as it is in a launched address. */
    struct KeptCharacters
    {
        KeptCharacters()
        {
            // The unreserved and reserved characters of an address, less those a shell
            // expands inside double quotes ("$" is a sub-delimiter; "`", "\"", "\\" are no
            // part of the syntax anyway).
            for (auto* c = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789"
                           "-._~:/?#[]@!&'()*+,;="; *c != 0; ++c)
                kept[(size_t) *c] = true;
        }

        bool contains (juce::juce_wchar c) const noexcept
        {
            return (juce::uint32) c < kept.size() && kept[(size_t) c];
        }

        std::array<bool, 128> kept {};
    };

    bool isHexDigit (juce::juce_wchar c)
    {
        return juce::CharacterFunctions::getHexDigitValue (c) >= 0;
    }

    void appendPercentEncoded (std::string& out, juce::juce_wchar c)
    {
        static constexpr const char* hexDigits = "0123456789ABCDEF";

        char utf8[8] = {};
        const auto numBytes = juce::CharPointer_UTF8 (utf8).getBytesRequiredFor (c);
        juce::CharPointer_UTF8 (utf8).write (c);

        for (size_t i = 0; i < numBytes; ++i)
        {
            const auto byte = (juce::uint8) utf8[i];
            out += '%';
            out += hexDigits[byte >> 4];
            out += hexDigits[byte & 15];
        }
    }
}

juce::String makeLaunchableWebAddress (const juce::String& text)
{
    static const KeptCharacters keptCharacters;

    const auto origin = PageOrigin::of (text);

    if (! origin.isValid() || (origin.scheme != "http" && origin.scheme != "https"))
        return {};

    // Built in one growing buffer and made a string once: the cost stays in
    // proportion to the address, however long the page makes it.
    const auto rest = text.fromFirstOccurrenceOf ("://", false, false);
    std::string result;
    result.reserve (origin.scheme.getNumBytesAsUTF8() + 3 + rest.getNumBytesAsUTF8());
    result += origin.scheme.toStdString();
    result += "://";

    for (auto p = rest.getCharPointer(); ! p.isEmpty(); ++p)
    {
        const auto c = *p;

        if (keptCharacters.contains (c) || (c == '%' && isHexDigit (p[1]) && isHexDigit (p[2])))
            result += (char) c;
        else
            appendPercentEncoded (result, c);
    }

    return juce::String::fromUTF8 (result.data(), (int) result.size());
}
