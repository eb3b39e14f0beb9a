/*
 * Holds the web client's address, taken as it stands from the build setting.
 */
#include "WebClientUrl.h"

const juce::String webClientUrl { VORLUNE_WEB_CLIENT_URL };
