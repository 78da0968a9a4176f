/*
 * Declares the plugin's audio processor, a JUCE AudioProcessor effect whose parameters live in an
 * AudioProcessorValueTreeState built by createParameterLayout and whose audio work belongs to a
 * QBReverseEngine member. The class also derives privately from the value tree state's Listener,
 * so parameter changes come in through parameterChanged. Saved state goes out through
 * getStateInformation and comes back through setStateInformation.
 */
#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include "engine/QBReverseEngine.h"
#include "processor/QBParameterIDs.h"

class QBVantropeAudioProcessor final : public juce::AudioProcessor,
                                       private juce::AudioProcessorValueTreeState::Listener
{
public:
    QBVantropeAudioProcessor();
    ~QBVantropeAudioProcessor() override;

    const juce::String getName() const override;

    void prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override;
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midiMessages) override;
    using juce::AudioProcessor::processBlock;

    double getTailLengthSeconds() const override;
    bool acceptsMidi() const override;
    bool producesMidi() const override;
    bool isMidiEffect() const override;

    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override;

    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram (int index) override;
    const juce::String getProgramName (int index) override;
    void changeProgramName (int index, const juce::String& newName) override;

    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;

    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    /* Public, so code outside the class, such as the editor tests' helpers, can read and set
       parameters on it directly. */
    juce::AudioProcessorValueTreeState parameterState;
    QBReverseEngine engine;

private:
    /* Listener callback from the value tree state. Being private, it is reached only through the
       Listener base interface. */
    void parameterChanged (const juce::String& parameterID, float newValue) override;
    void updateParameters();
    juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout();

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (QBVantropeAudioProcessor)
};
