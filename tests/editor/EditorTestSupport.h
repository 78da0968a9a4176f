/*
 * Shared helpers for the editor tests. They find the editor's five controls by child position and
 * type, and step JUCE's Linux message queue until a condition holds. They set and read parameters
 * through the processor's parameter state as a host would, and count parameter callbacks.
 * EditorFixture owns a processor and the editor it creates. openEditor must succeed before the
 * show helpers run, since those dereference the control pointers, and closeEditor clears them
 * before deleting the editor.
 */
#pragma once

#include <gtest/gtest.h>

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include "editor/QBVantropeAudioProcessorEditor.h"
#include "processor/QBParameterIDs.h"
#include "processor/QBVantropeAudioProcessor.h"

#include <atomic>
#include <functional>
#include <memory>

// JUCE's own Linux message loop step (the plug-in client's message thread uses
// it too). MessageManager::runDispatchLoopUntil only exists with modal loops
// enabled, which the plug-in does not build with.
namespace juce::detail
{
// Declared here to be callable; pumpMessagesUntil passes true so the call does not wait for a
// message, and reads false as nothing handled.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}

namespace editor_test
{
/** Keeps X errors from ending the test program, as a host's handler would. */
void installHostXErrorHandler();

// The editor's children, in the order the editor adds them.
enum ChildIndex
{
    timeFreeChild = 0,
    timeBpmChild  = 1,
    syncChild     = 2,
    filterChild   = 3,
    mixChild      = 4,
    // Not a child but the count controlsOf requires before it reads any index.
    numChildren   = 5
};

// Non-owning pointers into the editor's children; all null until controlsOf fills them and again
// after closeEditor.
struct Controls
{
    juce::Slider* timeFree = nullptr;
    juce::Slider* timeBpm = nullptr;
    juce::ImageButton* sync = nullptr;
    juce::Slider* filter = nullptr;
    juce::Slider* mix = nullptr;

    juce::Slider* slider (int childIndex) const
    {
        switch (childIndex)
        {
            case timeFreeChild: return timeFree;
            case timeBpmChild:  return timeBpm;
            case filterChild:   return filter;
            case mixChild:      return mix;
            default:            return nullptr;
        }
    }
};

inline Controls controlsOf (juce::Component& editor)
{
    Controls c;

    // A different count records a non-fatal failure and returns all-null controls, which
    // openEditor's assertions then stop on.
    if (editor.getNumChildComponents() != numChildren)
    {
        ADD_FAILURE() << "editor has " << editor.getNumChildComponents() << " children";
        return c;
    }

    // dynamic_cast gives null when the child at an index has another type, so a changed add order
    // shows as a null pointer rather than a wrong cast.
    c.timeFree = dynamic_cast<juce::Slider*> (editor.getChildComponent (timeFreeChild));
    c.timeBpm  = dynamic_cast<juce::Slider*> (editor.getChildComponent (timeBpmChild));
    c.sync     = dynamic_cast<juce::ImageButton*> (editor.getChildComponent (syncChild));
    c.filter   = dynamic_cast<juce::Slider*> (editor.getChildComponent (filterChild));
    c.mix      = dynamic_cast<juce::Slider*> (editor.getChildComponent (mixChild));
    return c;
}

inline juce::Label* textBoxOf (juce::Slider& slider)
{
    // A JUCE slider keeps its text box as a Label child; the first found is returned, or nullptr
    // when there is none.
    for (auto* child : slider.getChildren())
        if (auto* label = dynamic_cast<juce::Label*> (child))
            return label;

    return nullptr;
}

/** Runs the message loop until the condition holds or the time is up. */
inline bool pumpMessagesUntil (const std::function<bool()>& condition, int timeoutMs = 3000)
{
    // The condition is tested before the deadline, so one that already holds returns true even
    // with a timeout of 0.
    const auto endTime = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;

    for (;;)
    {
        if (condition())
            return true;

        if (juce::Time::getMillisecondCounter() >= endTime)
            return false;

        // One message per turn; a millisecond's sleep when none was handled keeps the wait from
        // spinning.
        if (! juce::detail::dispatchNextMessageOnSystemQueue (true))
            juce::Thread::sleep (1);
    }
}

inline void pumpMessagesFor (int milliseconds)
{
    pumpMessagesUntil ([] { return false; }, milliseconds);
}

inline juce::RangedAudioParameter& parameter (QBVantropeAudioProcessor& processor, const juce::String& id)
{
    auto* p = processor.parameterState.getParameter (id);
    jassert (p != nullptr);
    return *p;
}

/** Sets a parameter the way a host does, from a plain value. */
inline void setPlainValue (QBVantropeAudioProcessor& processor, const juce::String& id, float plainValue)
{
    auto& p = parameter (processor, id);
    // convertTo0to1 maps the plain value onto the parameter's normalised range;
    // setValueNotifyingHost then tells every listener, as host automation does.
    p.setValueNotifyingHost (p.convertTo0to1 (plainValue));
}

inline float rawValue (QBVantropeAudioProcessor& processor, const juce::String& id)
{
    return processor.parameterState.getRawParameterValue (id)->load();
}

/** Counts value changes and change gestures of one parameter, from any thread. */
struct ParameterActivity final : private juce::AudioProcessorParameter::Listener
{
    // Registers in the constructor and unregisters in the destructor, so it must not outlive the
    // parameter it listens to.
    explicit ParameterActivity (juce::AudioProcessorParameter& p) : param (p) { param.addListener (this); }
    ~ParameterActivity() override { param.removeListener (this); }

    // Atomic because callbacks run on whichever thread changed the value, such as the std::thread
    // in the visibility tests.
    std::atomic<int> valueChanges { 0 }, gestureBegins { 0 }, gestureEnds { 0 };

private:
    void parameterValueChanged (int, float) override { ++valueChanges; }
    void parameterGestureChanged (int, bool starting) override { ++(starting ? gestureBegins : gestureEnds); }

    juce::AudioProcessorParameter& param;
};

/** A processor with the editor the host would get, deleted before the processor. */
class EditorFixture : public ::testing::Test
{
protected:
    void openEditor()
    {
        // The fixture takes ownership, as a host does; the ASSERT macros below end only
        // openEditor, not the calling test.
        editor.reset (processor.createEditorIfNeeded());
        ASSERT_NE (editor, nullptr);
        controls = controlsOf (*editor);
        ASSERT_NE (controls.timeFree, nullptr);
        ASSERT_NE (controls.timeBpm, nullptr);
        ASSERT_NE (controls.sync, nullptr);
        ASSERT_NE (controls.filter, nullptr);
        ASSERT_NE (controls.mix, nullptr);
    }

    void closeEditor()
    {
        controls = {};
        editor.reset();
    }

    // Exactly one time knob must be visible: both shown or both hidden make both helpers false.
    bool showsTimeBpm() const   { return controls.timeBpm->isVisible() && ! controls.timeFree->isVisible(); }
    bool showsTimeFree() const  { return controls.timeFree->isVisible() && ! controls.timeBpm->isVisible(); }
    bool showsKnobFor (bool syncOn) const { return syncOn ? showsTimeBpm() : showsTimeFree(); }

    QBVantropeAudioProcessor processor;
    // Declared after processor, so it is destroyed first and never outlives its processor.
    std::unique_ptr<juce::AudioProcessorEditor> editor;
    Controls controls;
};

// Colours of the artwork.
inline const juce::Colour discColour { (juce::uint8) 19, (juce::uint8) 179, (juce::uint8) 174 };
inline const juce::Colour pillOnColour { (juce::uint8) 0, (juce::uint8) 213, (juce::uint8) 79 };
inline const juce::Colour pillOffColour { (juce::uint8) 128, (juce::uint8) 128, (juce::uint8) 128 };

inline bool isNear (juce::Colour actual, juce::Colour expected, int tolerance)
{
    // Alpha is not compared. Example: (5, 220, 79) against (0, 213, 79) with tolerance 8 gives
    // differences 5, 7 and 0, so true.
    return std::abs ((int) actual.getRed() - (int) expected.getRed()) <= tolerance
        && std::abs ((int) actual.getGreen() - (int) expected.getGreen()) <= tolerance
        && std::abs ((int) actual.getBlue() - (int) expected.getBlue()) <= tolerance;
}

inline std::string describe (juce::Colour c)
{
    return ("RGB(" + juce::String (c.getRed()) + "," + juce::String (c.getGreen()) + "," + juce::String (c.getBlue())
            + ") alpha " + juce::String (c.getAlpha())).toStdString();
}
} // namespace editor_test
