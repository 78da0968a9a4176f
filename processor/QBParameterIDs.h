#pragma once

#include <juce_core/juce_core.h>

// The IDs are the keys of saved projects and the source of the host's
// parameter numbers: they must never change spelling, case included.
extern const juce::String timeFreeID;
extern const juce::String timeFreeName;
extern const juce::String timeBpmID;
extern const juce::String timeBpmName;
extern const juce::String syncID;
extern const juce::String syncName;
extern const juce::String filterID;
extern const juce::String filterName;
extern const juce::String mixID;
extern const juce::String mixName;
