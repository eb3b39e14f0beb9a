/*
 * Lets the embedded browser follow every navigation it is asked to make.
 */
#include "SinglePageBrowser.h"

SinglePageBrowser::SinglePageBrowser (const Options& options)
    : juce::WebBrowserComponent (options)
{
}

bool SinglePageBrowser::pageAboutToLoad (const juce::String&)
{
    return true;
}
