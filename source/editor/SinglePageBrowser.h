#pragma once

#include <juce_gui_extra/juce_gui_extra.h>

#include <functional>

//==============================================================================
/**
    The editor's embedded browser. Every navigation proceeds; the owner is told
    where the browser is going and what it finished loading, so that it can tell
    which page its native functions are serving.
*/
class SinglePageBrowser : public juce::WebBrowserComponent
{
public:
    explicit SinglePageBrowser (const Options& options);

    /** Called with each address the browser is about to load: the top-level page's or
        a frame's, which the browser does not tell apart.
    */
    std::function<void (const juce::String&)> onNavigationStarting;

    /** Called with the top-level page's address each time it has finished loading. */
    std::function<void (const juce::String&)> onPageLoaded;

    bool pageAboutToLoad (const juce::String& newURL) override;
    void pageFinishedLoading (const juce::String& url) override;
};
