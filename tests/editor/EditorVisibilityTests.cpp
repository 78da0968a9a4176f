// Which time knob shows: it follows "sync", however "sync" changes.

#include "EditorTestSupport.h"

#include <thread>
#include <vector>

using namespace editor_test;

namespace
{
// Adds helpers that write and read sync through the processor, where a host sees it.
class EditorVisibility : public EditorFixture
{
protected:
    void setSync (bool on) { setPlainValue (processor, syncID, on ? 1.0f : 0.0f); }
    // Reads the processor's raw value rather than the toggle, so tests can compare what the
    // processor holds with what the editor shows.
    bool sync() { return rawValue (processor, syncID) > 0.5f; }
};
} // namespace

TEST_F (EditorVisibility, FreshInstanceOpensOnTheTempoKnob)
{
    openEditor();
    EXPECT_TRUE (showsTimeBpm());
    // A new processor starts with sync on, so the tempo knob is the one shown.
    EXPECT_TRUE (controls.sync->getToggleState());
}

TEST_F (EditorVisibility, EditorOpensOnTheKnobOfTheCurrentSyncValue)
{
    // Off, on, off: each value is set while no editor exists, so the editor must take it from the
    // parameter when built, not from a later notification.
    for (const bool on : { false, true, false })
    {
        SCOPED_TRACE (on ? "sync on" : "sync off");
        setSync (on); // while no editor exists
        openEditor();

        EXPECT_TRUE (showsKnobFor (on));
        EXPECT_EQ (controls.sync->getToggleState(), on);
        closeEditor();
    }
}

namespace
{
enum class SyncSource
{
    automationOnMessageThread,  // a host's controller or automation on its UI thread
    automationOnOtherThread,    // automation from the host's audio or worker thread
    stateRestore                // a preset or project loaded while the window is open
};

struct SyncSourceCase
{
    const char* name;
    SyncSource source;
};

const SyncSourceCase syncSources[] = {
    { "automation on the message thread", SyncSource::automationOnMessageThread },
    { "automation from another thread",   SyncSource::automationOnOtherThread },
    { "state restore",                    SyncSource::stateRestore },
};

// The saved state of a separate processor in which only sync was set, so restoring it moves sync
// and puts the rest at a new processor's values.
juce::MemoryBlock stateWithSync (bool on)
{
    QBVantropeAudioProcessor source;
    setPlainValue (source, syncID, on ? 1.0f : 0.0f);
    juce::MemoryBlock state;
    source.getStateInformation (state);
    return state;
}
} // namespace

TEST_F (EditorVisibility, SyncChangedByTheHostSwapsTheKnobsWithoutAClick)
{
    openEditor();
    const juce::MemoryBlock states[] = { stateWithSync (false), stateWithSync (true) };

    for (const auto& row : syncSources)
    {
        SCOPED_TRACE (row.name);
        ParameterActivity activity (parameter (processor, syncID));

        // Each step flips sync: a new processor starts on and every row ends on, so even the first
        // step to off is a change.
        for (const bool on : { false, true, false, true })
        {
            SCOPED_TRACE (on ? "to on" : "to off");

            switch (row.source)
            {
                case SyncSource::automationOnMessageThread:
                    setSync (on);
                    break;

                case SyncSource::automationOnOtherThread:
                {
                    // Joined before the checks, so the write has finished; the editor must still
                    // catch up through the message loop.
                    std::thread automation ([this, on] { setSync (on); });
                    automation.join();
                    break;
                }

                case SyncSource::stateRestore:
                    processor.setStateInformation (states[on ? 1 : 0].getData(), (int) states[on ? 1 : 0].getSize());
                    break;
            }

            EXPECT_EQ (sync(), on);
            // The editor may update through the message queue, so messages are handled until the
            // knob and the toggle both show the new value, for up to three seconds.
            EXPECT_TRUE (pumpMessagesUntil ([&] { return showsKnobFor (on) && controls.sync->getToggleState() == on; }));
        }

        // The toggle followed the host without writing anything back.
        pumpMessagesFor (20);
        // Four steps make four changes and no gesture; any value the editor wrote back during the
        // 20 ms of messages above would raise these counts.
        EXPECT_EQ (activity.valueChanges.load(), 4);
        EXPECT_EQ (activity.gestureBegins.load(), 0);
    }
}

//==============================================================================
// Real mouse events on the editor as a desktop window under the X server.
namespace
{
struct MouseStep
{
    enum Kind { move, press, drag, release } kind;
    juce::Point<int> where;    // in the toggle's coordinates; outside it when beyond 0..34
    bool pillLooksOn;          // which picture the toggle shows after the step
};

struct MouseCase
{
    const char* name;
    bool syncBefore;
    std::vector<MouseStep> steps;
    bool flips;
};

// Toggle coordinates: centre is the pill's middle, corner a transparent pixel inside the toggle's
// bounds, outside is 40 pixels above it.
const juce::Point<int> centre { 17, 17 }, corner { 1, 1 }, outside { 17, -40 };

// The picture shows on as soon as the pill is pressed and settles on release: a release over the
// toggle flips the value, while dragging out restores the old picture and the release outside
// changes nothing.
const MouseCase mouseCases[] = {
    { "hover in and out", false,
      { { MouseStep::move, centre, false }, { MouseStep::move, outside, false } }, false },
    { "click on the pill turns sync on", false,
      { { MouseStep::move, centre, false }, { MouseStep::press, centre, true }, { MouseStep::release, centre, true } }, true },
    { "click on the pill turns sync off", true,
      { { MouseStep::move, centre, true }, { MouseStep::press, centre, true }, { MouseStep::release, centre, false } }, true },
    { "click on a transparent corner", false,
      { { MouseStep::move, corner, false }, { MouseStep::press, corner, true }, { MouseStep::release, corner, true } }, true },
    { "press, then release outside", false,
      { { MouseStep::move, centre, false }, { MouseStep::press, centre, true },
        { MouseStep::drag, outside, false }, { MouseStep::release, outside, false } }, false },
};

bool pillLooksOn (juce::ImageButton& button)
{
    // The snapshot renders the button alone; (17, 17) is the middle of the pill.
    const auto picture = button.createComponentSnapshot (button.getLocalBounds());
    const auto colour = picture.getPixelAt (17, 17);

    if (isNear (colour, pillOnColour, 8))
        return true;

    // A pixel near neither picture fails here with its colour in the message, and counts as off.
    EXPECT_TRUE (isNear (colour, pillOffColour, 8)) << describe (colour);
    return false;
}

class EditorOnDesktop : public EditorVisibility
{
protected:
    void SetUp() override
    {
        // Installed before the window gets its peer, so X errors from the bare server do not end
        // the run.
        installHostXErrorHandler();
        openEditor();
        editor->setTopLeftPosition (0, 0);
        editor->addToDesktop (0);
        editor->setVisible (true);
        ASSERT_NE (editor->getPeer(), nullptr);
        pumpMessagesUntil ([this] { return editor->isShowing(); });
        // Moves the pointer away so no hover is left on the toggle before a test starts.
        parkPointer();
    }

    void TearDown() override
    {
        parkPointer();
        closeEditor();
    }

    // The window sits at the screen's top left; the pointer rests away from it.
    void parkPointer()
    {
        juce::Desktop::setMousePosition ({ 1200, 1000 });
        pumpMessagesFor (30);
    }

    /** Moves the X pointer there and hands the window the event the X server would send. */
    void send (MouseStep::Kind kind, juce::Point<int> inToggle)
    {
        // The toggle's position in the editor plus the offset; the editor is the top-level window,
        // so this is also the peer's coordinate.
        const auto inEditor = controls.sync->getBounds().getPosition() + inToggle;
        // Moves the real pointer too, so JUCE's own pointer queries agree with the event.
        juce::Desktop::setMousePosition (editor->localPointToGlobal (inEditor));

        // Press and drag carry the left button; move and release carry none, so a release is an
        // event without the button held.
        const bool buttonHeld = kind == MouseStep::press || kind == MouseStep::drag;
        const auto mods = buttonHeld ? juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier) : juce::ModifierKeys();

        // The peer handles the event at once, so the checks after send see its effect without any
        // message being pumped.
        editor->getPeer()->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, inEditor.toFloat(), mods,
                                             juce::MouseInputSource::defaultPressure,
                                             juce::MouseInputSource::defaultOrientation,
                                             juce::Time::currentTimeMillis());
    }
};
} // namespace

TEST_F (EditorOnDesktop, MouseOnTheToggle)
{
    for (const auto& mouseCase : mouseCases)
    {
        SCOPED_TRACE (mouseCase.name);
        // Sets the case's starting value, undoing what the previous case left.
        setSync (mouseCase.syncBefore);
        ASSERT_TRUE (showsKnobFor (mouseCase.syncBefore));

        // Made after the setup write, so only what the mouse does is counted.
        ParameterActivity activity (parameter (processor, syncID));

        for (size_t i = 0; i < mouseCase.steps.size(); ++i)
        {
            SCOPED_TRACE ("step " + std::to_string (i));
            const auto& step = mouseCase.steps[i];
            send (step.kind, step.where);

            // The knobs follow within the same event, before any message is handled.
            EXPECT_TRUE (showsKnobFor (sync()));
            EXPECT_EQ (pillLooksOn (*controls.sync), step.pillLooksOn);
        }

        const bool expected = mouseCase.syncBefore != mouseCase.flips;
        EXPECT_EQ (sync(), expected);
        EXPECT_EQ (controls.sync->getToggleState(), expected);
        EXPECT_TRUE (showsKnobFor (expected));
        // A click is one value change between one gesture begin and one end; no click gives none
        // of the three.
        EXPECT_EQ (activity.valueChanges.load(), mouseCase.flips ? 1 : 0);
        EXPECT_EQ (activity.gestureBegins.load(), mouseCase.flips ? 1 : 0);
        EXPECT_EQ (activity.gestureEnds.load(), mouseCase.flips ? 1 : 0);

        // Leaving the toggle must change neither the value nor the knobs.
        parkPointer();
        EXPECT_EQ (sync(), expected);
        EXPECT_TRUE (showsKnobFor (expected));
    }
}

TEST_F (EditorOnDesktop, WhereTheMouseLands)
{
    // Only the visible one of the two time knobs takes the mouse.
    const auto knobCentre = juce::Point<int> (545, 221);

    // Both time knobs share a place; each round the visible one must be the component found there.
    for (const bool on : { true, false })
    {
        setSync (on);
        auto* shown = on ? controls.timeBpm : controls.timeFree;
        EXPECT_EQ (editor->getComponentAt (knobCentre), shown);
    }

    // Alpha threshold 0: the transparent corners above and below the pill take clicks too.
    EXPECT_EQ (editor->getComponentAt (495, 342), controls.sync);
    // The toggle spans 35 by 35 pixels from (495, 342): its corners hit it even where the picture
    // is transparent, and one pixel further does not.
    EXPECT_EQ (editor->getComponentAt (495 + 34, 342 + 34), controls.sync);
    EXPECT_NE (editor->getComponentAt (495 + 35, 342 + 35), controls.sync);
}
