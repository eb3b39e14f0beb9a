#pragma once

#include <juce_gui_extra/juce_gui_extra.h>

//==============================================================================
/** The editor's embedded browser. Every navigation proceeds, also to addresses
    outside the web client's origin.
*/
class SinglePageBrowser : public juce::WebBrowserComponent
{
public:
    explicit SinglePageBrowser (const Options& options);

    bool pageAboutToLoad (const juce::String& newURL) override;
};
