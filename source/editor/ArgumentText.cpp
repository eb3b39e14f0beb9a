#include "ArgumentText.h"

juce::String argumentText (const juce::var& value)
{
    if (value.isArray() || value.getDynamicObject() != nullptr)
        return juce::JSON::toString (value, juce::JSON::FormatOptions{}.withSpacing (juce::JSON::Spacing::none));

    // Nothing the page can send is any other kind of object, but none may show its address.
    if (value.isVoid() || value.isUndefined() || value.isObject() || value.isMethod() || value.isBinaryData())
        return {};

    return value.toString();
}
