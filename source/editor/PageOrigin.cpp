#include "PageOrigin.h"

static int defaultPortFor (const juce::String& scheme)
{
    if (scheme == "http" || scheme == "ws")   return 80;
    if (scheme == "https" || scheme == "wss") return 443;
    return -1;
}

PageOrigin PageOrigin::of (const juce::String& address)
{
    const auto schemeEnd = address.indexOf ("://");

    if (schemeEnd <= 0)
        return {};

    PageOrigin origin;
    origin.scheme = address.substring (0, schemeEnd).toLowerCase();

    if (! origin.scheme.containsOnly ("abcdefghijklmnopqrstuvwxyz0123456789+-.")
         || ! juce::CharacterFunctions::isLetter (origin.scheme[0]))
        return {};

    // The authority ends at the first "/", "?" or "#"; user information before
    // its last "@" is no part of the origin. Browsers read "\" as "/" too.
    auto authority = address.substring (schemeEnd + 3);
    const auto end = authority.indexOfAnyOf ("/?#\\");

    if (end >= 0)
        authority = authority.substring (0, end);

    authority = authority.fromLastOccurrenceOf ("@", false, false);

    juce::String portText;

    if (authority.startsWith ("["))
    {
        const auto close = authority.indexOfChar (']');

        if (close < 0)
            return {};

        origin.host = authority.substring (0, close + 1);
        portText = authority.substring (close + 1);
    }
    else
    {
        const auto colon = authority.indexOfChar (':');
        origin.host = colon >= 0 ? authority.substring (0, colon) : authority;
        portText = colon >= 0 ? authority.substring (colon) : juce::String();
    }

    origin.host = origin.host.toLowerCase();

    if (origin.host.isEmpty())
        return {};

    if (portText.isEmpty() || portText == ":")
    {
        origin.port = defaultPortFor (origin.scheme);
    }
    else
    {
        if (! portText.startsWith (":") || ! portText.substring (1).containsOnly ("0123456789")
             || portText.length() > 6)
            return {};

        origin.port = portText.substring (1).getIntValue();
    }

    return origin;
}

bool PageOrigin::operator== (const PageOrigin& other) const noexcept
{
    return isValid() && scheme == other.scheme && host == other.host && port == other.port;
}
