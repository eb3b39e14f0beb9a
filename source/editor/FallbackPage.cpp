/*
 * Serves one HTML page from a folder whose path is compiled in as base64: compiledAssetRoot
 * decodes the folder, openFallbackPage opens the page under it, readWholeStream copies that page
 * into memory, and provideFallbackResource hands it to the browser for the index path only.
 */
#include "FallbackPage.h"

// The tests compile this file again with a folder of their own.
#ifdef VORLUNE_FALLBACK_ROOT_BASE64_FOR_TESTS
 #undef VORLUNE_FALLBACK_ROOT_BASE64
 #define VORLUNE_FALLBACK_ROOT_BASE64 VORLUNE_FALLBACK_ROOT_BASE64_FOR_TESTS
#endif

juce::File compiledAssetRoot()
{
    juce::MemoryOutputStream decoded;
    juce::Base64::convertFromBase64 (decoded, VORLUNE_FALLBACK_ROOT_BASE64);
    return juce::File (decoded.toString());
}

std::unique_ptr<juce::InputStream> openFallbackPage()
{
    const auto page = compiledAssetRoot().getChildFile ("Assets")
                                         .getChildFile ("webviewplugin-gui-fallback.html");

    if (! page.existsAsFile())
        return nullptr;

    return page.createInputStream();
}

std::vector<std::byte> readWholeStream (juce::InputStream& stream)
{
    // A stream that cannot tell its length reports a negative one, which becomes an empty vector;
    // the vector starts zeroed, so a short read leaves zeros at its end.
    std::vector<std::byte> bytes ((size_t) juce::jmax ((juce::int64) 0, stream.getTotalLength()));
    stream.setPosition (0);

    if (! bytes.empty())
        stream.read (bytes.data(), bytes.size());

    return bytes;
}

std::optional<juce::WebBrowserComponent::Resource> provideFallbackResource (const juce::String& path)
{
    // "/index.html" gives "index.html"; "/sub/index.html" gives "sub/index.html" and is refused; a
    // path with no "/" gives the empty text and is refused too.
    const auto name = path == "/" ? juce::String ("index.html")
                                  : path.fromFirstOccurrenceOf ("/", false, false);

    if (name != "index.html")
        return std::nullopt;

    auto stream = openFallbackPage();

    if (stream == nullptr)
        return std::nullopt;

    return juce::WebBrowserComponent::Resource { readWholeStream (*stream), "text/html" };
}
