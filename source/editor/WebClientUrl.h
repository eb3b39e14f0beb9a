#pragma once

#include <juce_core/juce_core.h>

/** The address of the vendor's web client: its origin (a build setting) plus "/client". */
extern const juce::String webClientUrl;
