#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

class QBVantropeAudioProcessor;

/** The plug-in's window: a bitmap skin with four rotary knobs and the sync
    toggle, all bound to the processor's parameters. */
class QBVantropeAudioProcessorEditor final : public juce::AudioProcessorEditor
{
public:
    QBVantropeAudioProcessorEditor (QBVantropeAudioProcessor& processorToEdit, juce::AudioProcessorValueTreeState& state);
    ~QBVantropeAudioProcessorEditor() override;

    void paint (juce::Graphics& g) override;
    void resized() override;

private:
    using SliderAttachment = juce::AudioProcessorValueTreeState::SliderAttachment;
    using ButtonAttachment = juce::AudioProcessorValueTreeState::ButtonAttachment;

    void initializeControls();

    // Each attachment is declared after its control, so it is destroyed first.
    juce::Slider timeFreeSlider;
    juce::Slider timeBpmSlider;
    juce::Slider filterSlider;
    juce::Slider mixSlider;

    std::unique_ptr<SliderAttachment> timeFreeAttachment;
    std::unique_ptr<SliderAttachment> timeBpmAttachment;
    std::unique_ptr<SliderAttachment> filterAttachment;
    std::unique_ptr<SliderAttachment> mixAttachment;

    juce::ImageButton syncButton;
    std::unique_ptr<ButtonAttachment> syncAttachment;

    juce::AudioProcessorValueTreeState& parameterState;
    [[maybe_unused]] QBVantropeAudioProcessor& audioProcessor;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (QBVantropeAudioProcessorEditor)
};
