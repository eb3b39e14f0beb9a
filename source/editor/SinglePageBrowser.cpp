#include "SinglePageBrowser.h"

SinglePageBrowser::SinglePageBrowser (const Options& options)
    : juce::WebBrowserComponent (options)
{
}

bool SinglePageBrowser::pageAboutToLoad (const juce::String& newURL)
{
    if (onPageAddress != nullptr)
        onPageAddress (newURL);

    return true;
}

void SinglePageBrowser::pageFinishedLoading (const juce::String& url)
{
    if (onPageAddress != nullptr)
        onPageAddress (url);
}
