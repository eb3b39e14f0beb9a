#pragma once

#include <juce_gui_extra/juce_gui_extra.h>

#include <cstddef>
#include <memory>
#include <vector>

/** The folder under which the fallback page lies, decoded from its compiled-in
    base64 form on every call.
*/
juce::File compiledAssetRoot();

/** A stream on "Assets/webviewplugin-gui-fallback.html" under compiledAssetRoot(),
    or nullptr when that is not a file or does not open.
*/
std::unique_ptr<juce::InputStream> openFallbackPage();

/** The whole stream from its start, as many bytes as it reports; bytes it fails
    to deliver stay zero.
*/
std::vector<std::byte> readWholeStream (juce::InputStream& stream);

/** The answer of the browser's resource root for a path: the fallback page as
    "text/html" for "/" and for any path whose text after its first "/" is
    "index.html"; nothing for every other path, or when the page does not open.
*/
std::optional<juce::WebBrowserComponent::Resource> provideFallbackResource (const juce::String& path);
