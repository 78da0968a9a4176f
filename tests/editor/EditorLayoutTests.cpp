// The editor's window, its controls and how they are set up and bound.

#include "EditorTestSupport.h"

#include <BinaryData.h>

using namespace editor_test;

namespace
{
// Each test built on this fixture starts with the editor already opened by openEditor, so editor
// and controls are ready in its body.
class EditorLayout : public EditorFixture
{
protected:
    void SetUp() override { openEditor(); }
};

// One row of expected slider set-up: the child index inside the editor, a name for tracing, bounds
// in editor coordinates, and the suffix shown after the value.
struct SliderSetUp
{
    int child;
    const char* name;
    juce::Rectangle<int> bounds;
    const char* suffix;
};

// Both time sliders share the same bounds. They sit in one spot, and the lifecycle tests show that
// only one is visible at a time, depending on sync.
const SliderSetUp sliderSetUps[] = {
    { timeFreeChild, "timeFree", { 460, 126, 170, 170 }, " ms" },
    { timeBpmChild,  "timeBpm",  { 460, 126, 170, 170 }, "" },
    { filterChild,   "filter",   { 373, 221, 80, 80 },   "" },
    { mixChild,      "mix",      { 637, 221, 80, 80 },   " %" },
};

// White with alpha 0, which the sliders' text-box outline is expected to use, so the outline draws
// nothing.
const juce::Colour transparentWhite { 0x00ffffff };
} // namespace

TEST_F (EditorLayout, FixedWindowOfFiveChildrenInOrder)
{
    EXPECT_EQ (editor->getWidth(), 800);
    EXPECT_EQ (editor->getHeight(), 400);
    EXPECT_FALSE (editor->isResizable());
    EXPECT_FALSE (editor->isOpaque());
    EXPECT_EQ (editor->getNumChildComponents(), (int) numChildren); // and the casts in openEditor succeeded

    // The toggle is 35 x 35 at (495, 342), so its centre is about (512, 359), the pixel the
    // rendering test samples for the pill colour.
    EXPECT_EQ (controls.sync->getBounds(), juce::Rectangle<int> (495, 342, 35, 35));
}

TEST_F (EditorLayout, SlidersAreRotaryKnobsWithAnEditableTextBoxAbove)
{
    for (const auto& row : sliderSetUps)
    {
        // All four rows share one loop, so the trace labels any failure with the row it came from.
        SCOPED_TRACE (row.name);
        auto& slider = *controls.slider (row.child);

        EXPECT_EQ (slider.getBounds(), row.bounds);
        EXPECT_EQ (slider.getSliderStyle(), juce::Slider::RotaryVerticalDrag);
        EXPECT_EQ (slider.getTextBoxPosition(), juce::Slider::TextBoxAbove);
        EXPECT_EQ (slider.getTextBoxWidth(), 80);
        EXPECT_EQ (slider.getTextBoxHeight(), 20);
        EXPECT_TRUE (slider.isTextBoxEditable());
        EXPECT_EQ (slider.getTextValueSuffix(), juce::String (row.suffix));

        EXPECT_TRUE (slider.isColourSpecified (juce::Slider::textBoxOutlineColourId));
        EXPECT_EQ (slider.findColour (juce::Slider::textBoxOutlineColourId), transparentWhite);
        EXPECT_EQ (slider.getMouseCursor(), juce::MouseCursor::NormalCursor);

        auto* textBox = textBoxOf (slider);
        ASSERT_NE (textBox, nullptr);
        // The text box is centred along the top. For the 170-wide time knob that gives x = (170 -
        // 80) / 2 = 45, and for the 80-wide filter and mix knobs x = 0.
        EXPECT_EQ (textBox->getBounds(), juce::Rectangle<int> ((row.bounds.getWidth() - 80) / 2, 0, 80, 20));
        EXPECT_TRUE (textBox->isEditable());
    }
}

TEST_F (EditorLayout, ToggleShowsTheOffPictureUntilPressedAndAHandCursor)
{
    // juce::Image equality compares the shared pixel data, so the checks below pass only if the
    // button holds the very images from these cache entries.
    const auto onImage = juce::ImageCache::getFromMemory (BinaryData::Toggle_Button_On_png, BinaryData::Toggle_Button_On_pngSize);
    const auto offImage = juce::ImageCache::getFromMemory (BinaryData::Toggle_Button_Off_png, BinaryData::Toggle_Button_Off_pngSize);
    ASSERT_TRUE (onImage.isValid());
    ASSERT_TRUE (offImage.isValid());
    // The picture is 1080 x 512, far wider than tall, and the pixel checks further down confirm
    // that this shape survives being fitted into 35 x 35.
    EXPECT_EQ (onImage.getBounds(), juce::Rectangle<int> (1080, 512));

    auto& button = *controls.sync;
    // The off picture shows when idle and on hover, and the on picture only while the button is
    // held down.
    EXPECT_TRUE (button.getNormalImage() == offImage);
    EXPECT_TRUE (button.getOverImage() == offImage);
    EXPECT_TRUE (button.getDownImage() == onImage);

    EXPECT_TRUE (button.getClickingTogglesState());
    EXPECT_EQ (button.getMouseCursor(), juce::MouseCursor::PointingHandCursor);
    EXPECT_EQ (editor->getMouseCursor(), juce::MouseCursor::NormalCursor);
    EXPECT_EQ (button.getWidth(), 35);
    EXPECT_EQ (button.getHeight(), 35);

    // The wide pill keeps its proportions: 35 x 17, centred, transparent above and below.
    const auto picture = button.createComponentSnapshot (button.getLocalBounds());
    // 35 wide at 1080:512 gives a pill about 35 * 512 / 1080 ≈ 16.6 rows tall, centred so it
    // covers roughly rows 9 to 26. Rows 4 and 30 must be fully transparent, and rows 10, 17 and 24
    // opaque.
    for (const auto& [y, alpha] : { std::pair { 4, 0 }, std::pair { 10, 255 }, std::pair { 17, 255 }, std::pair { 24, 255 }, std::pair { 30, 0 } })
        EXPECT_EQ ((int) picture.getPixelAt (17, y).getAlpha(), alpha) << "row " << y;
}

// Plain TEST, not the fixture. It first paints the shared default look-and-feel's knob colours
// red, so any colour the editor does not set would stay red and fail.
TEST (EditorLookAndFeel, ConstructionLeavesOnlyTheWhiteThumbVisibleOnTheDefaultLookAndFeel)
{
    auto& defaultLookAndFeel = juce::LookAndFeel::getDefaultLookAndFeel();
    const int ids[] = { juce::Slider::thumbColourId, juce::Slider::rotarySliderOutlineColourId, juce::Slider::rotarySliderFillColourId };

    for (auto id : ids)
        defaultLookAndFeel.setColour (id, juce::Colours::red);

    QBVantropeAudioProcessor processor;
    std::unique_ptr<juce::AudioProcessorEditor> editor (processor.createEditorIfNeeded());
    ASSERT_NE (editor, nullptr);

    // The editor installs no look-and-feel of its own. Its colour changes go into the shared
    // default one, which affects every component using it.
    EXPECT_EQ (&editor->getLookAndFeel(), &defaultLookAndFeel);
    EXPECT_EQ (defaultLookAndFeel.findColour (juce::Slider::thumbColourId), juce::Colour (0xffffffff));
    // Outline and fill become fully transparent, so the rotary arcs draw nothing and only the
    // white thumb remains, as the rendering tests check pixel by pixel.
    EXPECT_EQ (defaultLookAndFeel.findColour (juce::Slider::rotarySliderOutlineColourId), juce::Colour (0x00ffffff));
    EXPECT_EQ (defaultLookAndFeel.findColour (juce::Slider::rotarySliderFillColourId), juce::Colour (0x00ffffff));

    // The knob colours are not overridden per slider or on the editor.
    for (auto* child : editor->getChildren())
        for (auto id : ids)
            EXPECT_FALSE (child->isColourSpecified (id));

    for (auto id : ids)
        EXPECT_FALSE (editor->isColourSpecified (id));

    editor.reset();

    // Closing the window leaves the shared look-and-feel as the editor set it.
    EXPECT_EQ (defaultLookAndFeel.findColour (juce::Slider::thumbColourId), juce::Colour (0xffffffff));
}

//==============================================================================
namespace
{
// One row of a two-way binding check: a value set through the parameter, one set on the slider,
// and text typed into the box, each paired with the text the box should then show.
struct AttachmentCase
{
    int child;
    const char* id;
    float fromParameter;     // set through the parameter, as a host would
    const char* parameterText;
    float fromSlider;        // set on the slider, as a drag would
    const char* sliderText;
    const char* typed;       // typed into the text box, suffix included
    float typedValue;
    const char* typedText;
};

// timeBpm is shown as note lengths rather than numbers: 19 reads 2 BARS, 13 reads 1/4, and typing
// 1/4 D sets 14. The filter reads OFF at 20000, 1500 shows in kHz and 440 stays in Hz.
const AttachmentCase attachmentCases[] = {
    { timeFreeChild, "timeFree", 2000.0f,  "2000.00 ms", 250.0f,   "250.00 ms", "350 ms",    350.0f, "350.00 ms" },
    { timeBpmChild,  "timeBpm",  19.0f,    "2 BARS",     13.0f,    "1/4",       "1/4 D",     14.0f,  "1/4 D" },
    { filterChild,   "filter",   1500.0f,  "1.50 kHz",   20000.0f, "OFF",       "440.00 Hz", 440.0f, "440.00 Hz" },
    { mixChild,      "mix",      33.33f,   "33.33 %",    50.0f,    "50.00 %",   "25 %",      25.0f,  "25.00 %" },
};

// Edits the label as a user would: open its editor, replace the text, press Return, then wait for
// the editor to close. ASSERT failures inside this helper end only the helper, so the calling test
// carries on.
void typeIntoTextBox (juce::Slider& slider, const juce::String& text)
{
    auto* textBox = textBoxOf (slider);
    ASSERT_NE (textBox, nullptr);

    textBox->showEditor();
    auto* textEditor = textBox->getCurrentTextEditor();
    ASSERT_NE (textEditor, nullptr);

    // Selecting everything first makes the insert replace the shown text instead of adding to it.
    textEditor->selectAll();
    textEditor->insertTextAtCaret (text);
    textEditor->keyPressed (juce::KeyPress (juce::KeyPress::returnKey));

    // The text editor reports Return through a posted message.
    EXPECT_TRUE (pumpMessagesUntil ([textBox] { return textBox->getCurrentTextEditor() == nullptr; }));
}
} // namespace

TEST_F (EditorLayout, EachSliderIsBoundToItsParameterBothWays)
{
    for (const auto& row : attachmentCases)
    {
        SCOPED_TRACE (row.id);
        auto& slider = *controls.slider (row.child);
        auto* textBox = textBoxOf (slider);
        ASSERT_NE (textBox, nullptr);

        // Values are in the parameters' own units (2000 ms, 1500 Hz, 33.33 %), not the normalised
        // 0 to 1 range.
        setPlainValue (processor, row.id, row.fromParameter);
        EXPECT_FLOAT_EQ ((float) slider.getValue(), row.fromParameter);
        EXPECT_EQ (textBox->getText(), juce::String (row.parameterText));

        // With sendNotificationSync the slider's listeners, its parameter binding among them, run
        // before setValue returns, so the parameter can be checked on the next line.
        slider.setValue (row.fromSlider, juce::sendNotificationSync);
        EXPECT_FLOAT_EQ (rawValue (processor, row.id), row.fromSlider);
        EXPECT_EQ (textBox->getText(), juce::String (row.sliderText));

        typeIntoTextBox (slider, row.typed);
        EXPECT_FLOAT_EQ (rawValue (processor, row.id), row.typedValue);
        EXPECT_FLOAT_EQ ((float) slider.getValue(), row.typedValue);
        EXPECT_EQ (textBox->getText(), juce::String (row.typedText));
    }
}

TEST_F (EditorLayout, ToggleIsBoundToSync)
{
    auto& button = *controls.sync;

    // Going false, true, false checks both directions of change, not only the first change away
    // from the start value.
    for (const bool on : { false, true, false })
    {
        setPlainValue (processor, syncID, on ? 1.0f : 0.0f);
        EXPECT_EQ (button.getToggleState(), on);
    }

    // No click is simulated. The state is set directly with a synchronous notification, so the
    // parameter updates at once.
    button.setToggleState (true, juce::sendNotificationSync);
    EXPECT_EQ (rawValue (processor, syncID), 1.0f);
}
