#include "editor/QBVantropeAudioProcessorEditor.h"

#include "processor/QBParameterIDs.h"
#include "processor/QBVantropeAudioProcessor.h"

#include <BinaryData.h>

namespace
{
    // The two time knobs share one place; "sync" decides which one is there.
    // The parameter is read rather than the toggle, so automation that has not
    // reached the toggle yet still picks the right knob. It is read from the
    // parameter object, not the tree's raw value: a change made on the message
    // thread reaches the toggle's attachment before the tree's copy is updated.
    void showTimeSliderForSync (juce::AudioProcessorValueTreeState& state, juce::Slider& timeFree, juce::Slider& timeBpm)
    {
        if (state.getParameter (syncID)->getValue() > 0.5f)
        {
            timeFree.setVisible (false);
            timeBpm.setVisible (true);
        }
        else
        {
            timeFree.setVisible (true);
            timeBpm.setVisible (false);
        }
    }
}

//==============================================================================
QBVantropeAudioProcessorEditor::QBVantropeAudioProcessorEditor (QBVantropeAudioProcessor& processorToEdit,
                                                                juce::AudioProcessorValueTreeState& state)
    : juce::AudioProcessorEditor (processorToEdit),
      parameterState (state),
      audioProcessor (processorToEdit)
{
    initializeControls();

    // Only the white thumb dot is drawn: the skin provides the knob faces.
    auto& defaultLookAndFeel = getLookAndFeel();
    defaultLookAndFeel.setColour (juce::Slider::thumbColourId, juce::Colour (0xffffffff));
    defaultLookAndFeel.setColour (juce::Slider::rotarySliderOutlineColourId, juce::Colour (0x00ffffff));
    defaultLookAndFeel.setColour (juce::Slider::rotarySliderFillColourId, juce::Colour (0x00ffffff));

    setSize (800, 400);
}

QBVantropeAudioProcessorEditor::~QBVantropeAudioProcessorEditor() = default;

void QBVantropeAudioProcessorEditor::initializeControls()
{
    auto toggleOn = juce::ImageCache::getFromMemory (BinaryData::Toggle_Button_On_png, BinaryData::Toggle_Button_On_pngSize);
    auto toggleOff = juce::ImageCache::getFromMemory (BinaryData::Toggle_Button_Off_png, BinaryData::Toggle_Button_Off_pngSize);

    const auto setUpSlider = [this] (juce::Slider& slider, const juce::String& suffix, const juce::String& parameterID,
                                     std::unique_ptr<SliderAttachment>& attachment)
    {
        slider.setSliderStyle (juce::Slider::RotaryVerticalDrag);
        slider.setTextBoxStyle (juce::Slider::TextBoxAbove, false, slider.getTextBoxWidth(), slider.getTextBoxHeight());
        slider.setTextValueSuffix (suffix);
        slider.setColour (juce::Slider::textBoxOutlineColourId, juce::Colour (0x00ffffff));
        addAndMakeVisible (slider);
        attachment = std::make_unique<SliderAttachment> (parameterState, parameterID, slider);
    };

    setUpSlider (timeFreeSlider, " ms", timeFreeID, timeFreeAttachment);
    setUpSlider (timeBpmSlider, {}, timeBpmID, timeBpmAttachment);
    showTimeSliderForSync (parameterState, timeFreeSlider, timeBpmSlider);

    const auto noTint = juce::Colour (0x00000000);
    syncButton.setImages (true, true, true,
                          toggleOff, 1.0f, noTint,
                          toggleOff, 1.0f, noTint,
                          toggleOn, 1.0f, noTint,
                          0.0f);
    syncButton.setClickingTogglesState (true);
    syncButton.setMouseCursor (juce::MouseCursor (juce::MouseCursor::PointingHandCursor));
    addAndMakeVisible (syncButton);
    syncAttachment = std::make_unique<ButtonAttachment> (parameterState, syncID, syncButton);

    // Installed after the attachment, whose first update may switch the toggle on.
    syncButton.onStateChange = [this] { showTimeSliderForSync (parameterState, timeFreeSlider, timeBpmSlider); };

    setUpSlider (filterSlider, {}, filterID, filterAttachment);
    setUpSlider (mixSlider, " %", mixID, mixAttachment);
}

void QBVantropeAudioProcessorEditor::paint (juce::Graphics& g)
{
    const auto skin = juce::ImageCache::getFromMemory (BinaryData::Vantrope_Skin_png, BinaryData::Vantrope_Skin_pngSize);

    if (skin.isValid())
        g.drawImage (skin,
                     juce::Rectangle<float> (0.0f, 0.0f, static_cast<float> (getWidth()), static_cast<float> (getHeight())),
                     juce::RectanglePlacement::stretchToFit,
                     false);
}

void QBVantropeAudioProcessorEditor::resized()
{
    timeFreeSlider.setBounds (460, 126, 170, 170);
    timeBpmSlider.setBounds (460, 126, 170, 170);
    filterSlider.setBounds (373, 221, 80, 80);
    mixSlider.setBounds (637, 221, 80, 80);
    syncButton.setBounds (495, 342, 35, 35);
}
