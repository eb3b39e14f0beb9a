#include "PageTrust.h"

#include <editor/PageTrustScript.h>     // made by the build from PageTrust.js

#include <random>

//==============================================================================
template <typename Generator>
static juce::String hexDigitsFrom (Generator& generator, int numDigits)
{
    juce::String text;
    text.preallocateBytes ((size_t) numDigits + 1);

    for (int i = 0; i < numDigits; i += 8)
    {
        const auto word = static_cast<juce::uint32> (generator());

        for (int shift = 28; shift >= 0; shift -= 4)
            text << "0123456789abcdef"[(word >> shift) & 15];
    }

    return text.substring (0, numDigits);
}

/*  The key must be unguessable, so it comes from the operating system's generator:
    MSVC's std::random_device is the system's (RtlGenRandom), libc++'s reads the
    kernel's; libstdc++'s default may instead be the processor's RDRAND instruction,
    which some processors have been seen to answer with a constant, so there the
    kernel's generator is asked for by name.
*/
static juce::String makeKey (int numDigits)
{
   #if defined (__GLIBCXX__)
    try
    {
        std::random_device kernel ("/dev/urandom");
        return hexDigitsFrom (kernel, numDigits);
    }
    catch (const std::exception&)
    {
        // No /dev/urandom in this process's world: the library's own choice.
    }
   #endif

    std::random_device system;
    return hexDigitsFrom (system, numDigits);
}

PageTrust::PageTrust (juce::StringArray origins)
    : key (makeKey (keyLength)),
      trustedOrigins (std::move (origins))
{
}

juce::WebBrowserComponent::Options PageTrust::addTo (const juce::WebBrowserComponent::Options& options)
{
    return options.withUserScript (getUserScript())
                  .withEventListener (pageEventId, [this] (const juce::var& payload) { handlePageEvent (payload); });
}

juce::String PageTrust::getUserScript() const
{
    juce::Array<juce::var> origins;

    for (auto& origin : trustedOrigins)
        origins.add (origin);

    // The script is one function expression; the call that hands it the key, the
    // origins and the event's id is written here.
    return "(\n" + juce::String::fromUTF8 (pageTrustScript) + "\n)("
         + juce::JSON::toString (key) + ", " + juce::JSON::toString (origins, true) + ", "
         + juce::JSON::toString (pageEventId.toString()) + ");\n";
}

//==============================================================================
// Equal texts of equal length, compared in full whatever the first difference.
static bool sameText (const juce::String& a, const juce::String& b)
{
    const auto length = a.getNumBytesAsUTF8();

    if (b.getNumBytesAsUTF8() != length)
        return false;

    const auto* x = a.toRawUTF8();
    const auto* y = b.toRawUTF8();
    unsigned int difference = 0;

    for (size_t i = 0; i < length; ++i)
        difference |= (unsigned int) (unsigned char) (x[i] ^ y[i]);

    return difference == 0;
}

bool PageTrust::isKey (const juce::var& value) const
{
    return value.isString() && sameText (key, value.toString());
}

std::optional<juce::Array<juce::var>> PageTrust::acceptCall (const juce::Array<juce::var>& args) const
{
    if (args.isEmpty() || ! isKey (args.getReference (0)))
        return std::nullopt;

    return juce::Array<juce::var> (args.begin() + 1, args.size() - 1);
}

void PageTrust::handlePageEvent (const juce::var& payload)
{
    const auto* fields = payload.getArray();

    if (fields == nullptr || fields->size() != 3 || ! isKey (fields->getReference (0))
         || ! fields->getReference (1).isString() || ! fields->getReference (2).isBool())
        return;

    const auto document = fields->getReference (1).toString();

    if (document.isEmpty())
        return;

    if (static_cast<bool> (fields->getReference (2)))
        shownDocument = document;
    else if (document == shownDocument)
        shownDocument = {};
}

juce::WebBrowserComponent::NativeFunction PageTrust::guard (juce::WebBrowserComponent::NativeFunction function) const
{
    return [this, function = std::move (function)] (const juce::Array<juce::var>& args,
                                                    juce::WebBrowserComponent::NativeFunctionCompletion completion)
    {
        if (auto accepted = acceptCall (args))
            function (*accepted, std::move (completion));
        else if (answersRefusedCalls())
            completion (juce::String());
    };
}
