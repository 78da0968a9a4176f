#pragma once

#include "processor/QBVantropeAudioProcessor.h"

#include <gtest/gtest.h>

#include <array>
#include <memory>

namespace vantrope::test
{

inline const std::array<juce::String, 5>& allParameterIDs()
{
    static const std::array<juce::String, 5> ids { timeFreeID, timeBpmID, syncID, filterID, mixID };
    return ids;
}

// Samples that differ (0 and -0 count as equal).
inline int countDifferences (const juce::AudioBuffer<float>& actual, const juce::AudioBuffer<float>& expected)
{
    if (actual.getNumChannels() != expected.getNumChannels() || actual.getNumSamples() != expected.getNumSamples())
        return -1;

    int differences = 0;

    for (int channel = 0; channel < actual.getNumChannels(); ++channel)
        for (int i = 0; i < actual.getNumSamples(); ++i)
            if (! juce::exactlyEqual (actual.getSample (channel, i), expected.getSample (channel, i)))
                ++differences;

    return differences;
}

/** The processor exactly as the host gets it: through createPluginFilter. */
inline std::unique_ptr<QBVantropeAudioProcessor> createProcessor()
{
    std::unique_ptr<juce::AudioProcessor> created (createPluginFilter());

    if (dynamic_cast<QBVantropeAudioProcessor*> (created.get()) == nullptr)
        return {};

    return std::unique_ptr<QBVantropeAudioProcessor> (static_cast<QBVantropeAudioProcessor*> (created.release()));
}

/** Changes a parameter the way a host or the editor does, given its plain value. */
inline void setPlainValue (QBVantropeAudioProcessor& processor, const juce::String& parameterID, float plainValue)
{
    auto* parameter = processor.parameterState.getParameter (parameterID);
    ASSERT_NE (parameter, nullptr) << parameterID;
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (plainValue));
}

inline float liveValue (const QBVantropeAudioProcessor& processor, const juce::String& parameterID)
{
    return processor.parameterState.getRawParameterValue (parameterID)->load();
}

/** The engine's copy of a parameter, by parameter ID. */
inline std::atomic<float>& engineCopy (QBReverseEngine& engine, const juce::String& parameterID)
{
    if (parameterID == timeFreeID)  return engine.timeFreeMs;
    if (parameterID == timeBpmID)   return engine.timeBpmIndex;
    if (parameterID == syncID)      return engine.syncValue;
    if (parameterID == filterID)    return engine.cutoffHz;
    return engine.mixPercent;
}

/** A host transport whose answers the test sets. It also notes whether
    denormals were flushed whenever the processor asked it. */
class TestPlayHead final : public juce::AudioPlayHead
{
public:
    juce::Optional<PositionInfo> getPosition() const override
    {
        ++queries;
        denormalsFlushedOnEveryQuery = denormalsFlushedOnEveryQuery && juce::FloatVectorOperations::areDenormalsDisabled();

        if (! reportsPosition)
            return {};

        PositionInfo info;

        if (bpm.hasValue())
            info.setBpm (*bpm);

        info.setIsPlaying (playing);
        return info;
    }

    bool reportsPosition = true;
    juce::Optional<double> bpm { 120.0 };
    bool playing = false;

    mutable int queries = 0;
    mutable bool denormalsFlushedOnEveryQuery = true;
};

/** Fills a buffer with reproducible noise in [-1, 1), different on every channel. */
inline void fillWithNoise (juce::AudioBuffer<float>& buffer, juce::Random& random)
{
    for (int channel = 0; channel < buffer.getNumChannels(); ++channel)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            buffer.setSample (channel, i, random.nextFloat() * 2.0f - 1.0f);
}

/** Sets up a second engine as prepareToPlay leaves the processor's own, so
    that it can be driven independently with the same wet input. */
inline void prepareLikeProcessor (QBReverseEngine& engine, const QBVantropeAudioProcessor& processor,
                                  double sampleRate, int maximumBlockSize)
{
    juce::dsp::ProcessSpec spec;
    spec.sampleRate = sampleRate;
    spec.maximumBlockSize = static_cast<juce::uint32> (maximumBlockSize);
    spec.numChannels = static_cast<juce::uint32> (processor.getTotalNumOutputChannels());
    engine.prepare (spec);

    engine.timeFreeMs = liveValue (processor, timeFreeID);
    engine.timeBpmIndex = liveValue (processor, timeBpmID);
    engine.syncValue = liveValue (processor, syncID);
    engine.cutoffHz = liveValue (processor, filterID);
    engine.mixPercent = liveValue (processor, mixID);
    engine.updateChunkLength();
}

/** The mix as the processor must compute it, in the same single-precision steps. */
inline float mixed (float dry, float wet, float mixPercent)
{
    const auto m = mixPercent / 100.0f;
    return (1.0f - m) * dry + m * wet;
}

} // namespace vantrope::test
