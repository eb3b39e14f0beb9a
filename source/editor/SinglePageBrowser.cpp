#include "SinglePageBrowser.h"

SinglePageBrowser::SinglePageBrowser (const Options& options)
    : juce::WebBrowserComponent (options)
{
}

bool SinglePageBrowser::pageAboutToLoad (const juce::String& newURL)
{
    if (onNavigationStarting != nullptr)
        onNavigationStarting (newURL);

    return true;
}

void SinglePageBrowser::pageFinishedLoading (const juce::String& url)
{
    if (onPageLoaded != nullptr)
        onPageLoaded (url);
}
