#include "processor/QBParameterIDs.h"

// Defined together in one translation unit so they are constructed in this
// order at load, before any entry point of the module can run.
const juce::String timeFreeID   { "timeFree" };
const juce::String timeFreeName { "Time Free" };
const juce::String timeBpmID    { "timeBpm" };
const juce::String timeBpmName  { "Time BPM" };
const juce::String syncID       { "sync" };
const juce::String syncName     { "Sync" };
const juce::String filterID     { "filter" };
const juce::String filterName   { "Filter" };
const juce::String mixID        { "mix" };
const juce::String mixName      { "Mix" };
