// Opening and closing the window, as a host does, with the processor living on.

#include "EditorTestSupport.h"

#include <thread>

using namespace editor_test;

// createEditor builds a fresh editor on every call, unlike createEditorIfNeeded, which the next
// test shows hands back the open one. The caller owns each result, here through unique_ptr.
TEST (EditorLifecycle, ProcessorMakesANewEditorEachTime)
{
    QBVantropeAudioProcessor processor;
    EXPECT_TRUE (processor.hasEditor());

    std::unique_ptr<juce::AudioProcessorEditor> first (processor.createEditor());
    std::unique_ptr<juce::AudioProcessorEditor> second (processor.createEditor());

    ASSERT_NE (dynamic_cast<QBVantropeAudioProcessorEditor*> (first.get()), nullptr);
    ASSERT_NE (dynamic_cast<QBVantropeAudioProcessorEditor*> (second.get()), nullptr);
    EXPECT_NE (first, second);
    EXPECT_EQ (first->getBounds(), juce::Rectangle<int> (800, 400));
    // The editor refers back to the processor that made it.
    EXPECT_EQ (&first->processor, &processor);
}

TEST (EditorLifecycle, OpenCloseAndReopen)
{
    QBVantropeAudioProcessor processor;

    std::unique_ptr<juce::AudioProcessorEditor> editor (processor.createEditorIfNeeded());
    ASSERT_NE (editor, nullptr);
    EXPECT_EQ (processor.getActiveEditor(), editor.get());
    // While a window is open, asking again returns that same editor instead of making another.
    EXPECT_EQ (processor.createEditorIfNeeded(), editor.get());

    // Deleting the editor is enough for the processor to stop reporting it as active.
    editor.reset();
    EXPECT_EQ (processor.getActiveEditor(), nullptr);

    // Changed while closed: the next window shows the new values.
    setPlainValue (processor, syncID, 0.0f);
    setPlainValue (processor, mixID, 25.0f);

    editor.reset (processor.createEditorIfNeeded());
    ASSERT_NE (editor, nullptr);
    EXPECT_EQ (processor.getActiveEditor(), editor.get());

    const auto controls = controlsOf (*editor);
    ASSERT_NE (controls.mix, nullptr);
    // With sync at 0 the free time knob shows and the tempo knob is hidden, so a new window
    // follows the sync value it finds when it opens.
    EXPECT_TRUE (controls.timeFree->isVisible());
    EXPECT_FALSE (controls.timeBpm->isVisible());
    EXPECT_FALSE (controls.sync->getToggleState());
    EXPECT_EQ (controls.mix->getValue(), 25.0);
}

TEST (EditorLifecycle, TwoInstancesEachDriveTheirOwnWindow)
{
    QBVantropeAudioProcessor first, second;
    std::unique_ptr<juce::AudioProcessorEditor> firstEditor (first.createEditorIfNeeded());
    std::unique_ptr<juce::AudioProcessorEditor> secondEditor (second.createEditorIfNeeded());
    ASSERT_NE (firstEditor, nullptr);
    ASSERT_NE (secondEditor, nullptr);

    const auto firstControls = controlsOf (*firstEditor);
    const auto secondControls = controlsOf (*secondEditor);
    ASSERT_NE (firstControls.mix, nullptr);
    ASSERT_NE (secondControls.mix, nullptr);

    setPlainValue (first, mixID, 10.0f);
    setPlainValue (first, syncID, 0.0f);
    secondControls.filter->setValue (1000.0, juce::sendNotificationSync);

    EXPECT_EQ (firstControls.mix->getValue(), 10.0);
    // The second processor's mix is still 100, the value a new processor has here, so setting the
    // first one did not reach it.
    EXPECT_EQ (secondControls.mix->getValue(), 100.0);
    EXPECT_TRUE (firstControls.timeFree->isVisible());
    EXPECT_TRUE (secondControls.timeBpm->isVisible());
    EXPECT_FALSE (secondControls.timeFree->isVisible());

    EXPECT_FLOAT_EQ (rawValue (second, filterID), 1000.0f);
    // Likewise the first filter keeps 20000, untouched by the second window's slider.
    EXPECT_FLOAT_EQ (rawValue (first, filterID), 20000.0f);

    // Closing one window leaves the other bound.
    firstEditor.reset();
    setPlainValue (second, mixID, 60.0f);
    EXPECT_EQ (secondControls.mix->getValue(), 60.0);
}

// Parameter changes from other threads must keep working after the editor is deleted, including
// updates that were queued for its bindings before it went away.
TEST (EditorLifecycle, ParametersKeepChangingAfterTheWindowIsGone)
{
    QBVantropeAudioProcessor processor;
    std::unique_ptr<juce::AudioProcessorEditor> editor (processor.createEditorIfNeeded());
    ASSERT_NE (editor, nullptr);

    // Leave updates from another thread pending for the window's bindings, then close it.
    std::thread automation ([&processor]
    {
        for (const auto* id : { &timeFreeID, &timeBpmID, &syncID, &filterID, &mixID })
            parameter (processor, *id).setValueNotifyingHost (0.25f);
    });
    // Joining before the reset means all five changes are queued while the window still exists,
    // and only then is it deleted.
    automation.join();
    editor.reset();

    // Pumping lets the messages queued for the deleted bindings come due with no editor left.
    pumpMessagesFor (50);

    for (const auto* id : { &timeFreeID, &timeBpmID, &syncID, &filterID, &mixID })
    {
        // convertFrom0to1 (0.75f) gives each parameter's plain value three quarters along its
        // range, so every parameter, sync included, is set through setPlainValue.
        setPlainValue (processor, *id, parameter (processor, *id).convertFrom0to1 (0.75f));

        std::thread other ([&processor, id] { parameter (processor, *id).setValueNotifyingHost (0.5f); });
        other.join();
    }

    pumpMessagesFor (50);
    // The other thread's normalised 0.5 lands as a plain 50 for mix, so the last change, made with
    // no window open, took effect.
    EXPECT_FLOAT_EQ (rawValue (processor, mixID), 50.0f);
    EXPECT_EQ (processor.getActiveEditor(), nullptr);
}
