/*
 * Shared helpers for the host tests, all going through the processor's parameterState: find a
 * parameter by ID, read plain values, set them as a host edit would, save and restore state
 * blocks, build raw state blocks with a chosen length field and read their text back, and log
 * parameter notifications. parameterIDs fixes the order of plainValues and which IDs the log
 * listens to.
 */
#pragma once

#include "processor/QBVantropeAudioProcessor.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>

namespace vantrope::host
{
    // Layout order, as the host numbers the parameters.
    inline const std::array<const char*, 5> parameterIDs { "timeFree", "timeBpm", "sync", "filter", "mix" };

    // A missing ID is reported as a test failure that names the ID.
    inline juce::RangedAudioParameter& parameter (QBVantropeAudioProcessor& processor, const juce::String& id)
    {
        auto* found = processor.parameterState.getParameter (id);
        EXPECT_NE (found, nullptr) << id;
        return *found;
    }

    // Through its base, as hosts and attachments reach it: AudioParameterFloat
    // keeps its text conversions private.
    inline juce::RangedAudioParameter& floatParameter (QBVantropeAudioProcessor& processor, const juce::String& id)
    {
        auto& found = parameter (processor, id);
        // The cast only confirms the parameter is float-typed; the reference returned stays the
        // base type.
        EXPECT_NE (dynamic_cast<juce::AudioParameterFloat*> (&found), nullptr) << id;
        return found;
    }

    inline float plainValue (QBVantropeAudioProcessor& processor, const juce::String& id)
    {
        // The atomic holds the plain value in the parameter's own units, e.g. 440.0f for a 440 Hz
        // filter, not its 0..1 position.
        return processor.parameterState.getRawParameterValue (id)->load();
    }

    inline std::array<float, 5> plainValues (QBVantropeAudioProcessor& processor)
    {
        // Zero-initialised, then filled in parameterIDs order, so index 3 is filter and index 4 is
        // mix.
        std::array<float, 5> values {};

        for (size_t i = 0; i < values.size(); ++i)
            values[i] = plainValue (processor, parameterIDs[i]);

        return values;
    }

    // Sets a parameter the way a host edit does: normalised, with notification.
    inline void setPlainValue (QBVantropeAudioProcessor& processor, const juce::String& id, float plain)
    {
        auto& p = parameter (processor, id);
        // Going through setValueNotifyingHost makes listeners, ParameterChangeLog among them, see
        // the change as they would a host edit.
        p.setValueNotifyingHost (p.convertTo0to1 (plain));
    }

    // A setting away from every default, so that keeping and resetting differ.
    inline void setNonDefaultValues (QBVantropeAudioProcessor& processor)
    {
        setPlainValue (processor, "timeFree", 500.0f);
        setPlainValue (processor, "timeBpm", 4.0f);
        setPlainValue (processor, "sync", 0.0f);
        setPlainValue (processor, "filter", 440.0f);
        setPlainValue (processor, "mix", 25.0f);
    }

    inline juce::MemoryBlock save (QBVantropeAudioProcessor& processor)
    {
        juce::MemoryBlock block;
        processor.getStateInformation (block);
        return block;
    }

    inline void restore (QBVantropeAudioProcessor& processor, const juce::MemoryBlock& block)
    {
        processor.setStateInformation (block.getData(), static_cast<int> (block.getSize()));
    }

    // "VC2!", the length field, the text and its zero byte, as JUCE writes a state.
    inline juce::MemoryBlock stateBlock (const juce::MemoryBlock& text, juce::uint32 lengthField)
    {
        juce::MemoryOutputStream out;
        out.writeInt (0x21324356);
        // The length is written apart from the text so a test can give one that disagrees with the
        // text's real size.
        out.writeInt (static_cast<int> (lengthField));
        out.write (text.getData(), text.getSize());
        out.writeByte (0);
        return out.getMemoryBlock();
    }

    inline juce::MemoryBlock stateBlock (const juce::String& xmlText)
    {
        // Sized by UTF-8 bytes, not characters, so multi-byte text gets the length field a writer
        // would give it.
        const juce::MemoryBlock text (xmlText.toRawUTF8(), xmlText.getNumBytesAsUTF8());
        return stateBlock (text, static_cast<juce::uint32> (text.getSize()));
    }

    inline juce::String textOf (const juce::MemoryBlock& block)
    {
        // Skips the 8 header bytes and drops the final zero byte: a 12-byte block yields the 3
        // bytes at offsets 8 to 10; a block of 9 bytes or fewer has no text and yields an empty
        // string.
        return block.getSize() > 9 ? juce::String::fromUTF8 (static_cast<const char*> (block.getData()) + 8, static_cast<int> (block.getSize()) - 9)
                                   : juce::String();
    }

    inline juce::String treeText (QBVantropeAudioProcessor& processor)
    {
        // One line and no XML header, so tests can compare whole tree text as a string.
        return processor.parameterState.state.toXmlString (juce::XmlElement::TextFormat().singleLine().withoutHeader());
    }

    // Sees every parameter notification the processor's own listener sees.
    class ParameterChangeLog final : private juce::AudioProcessorValueTreeState::Listener
    {
    public:
        // Holds a reference to the processor's state and unregisters in its destructor, so a log
        // must not outlive the processor it watches.
        explicit ParameterChangeLog (QBVantropeAudioProcessor& processorToWatch) : state (processorToWatch.parameterState)
        {
            for (auto* id : parameterIDs)
                state.addParameterListener (id, this);
        }

        ~ParameterChangeLog() override
        {
            for (auto* id : parameterIDs)
                state.removeParameterListener (id, this);
        }

        // IDs in notification order, repeats kept, so a test can count how often each parameter
        // was announced.
        juce::StringArray ids;
        bool sawNonFinite = false;

    private:
        void parameterChanged (const juce::String& id, float newValue) override
        {
            ids.add (id);
            // Sticky: once any notification carried a non-finite value the flag stays true.
            sawNonFinite = sawNonFinite || ! std::isfinite (newValue);
        }

        juce::AudioProcessorValueTreeState& state;

        JUCE_DECLARE_NON_COPYABLE (ParameterChangeLog)
    };
}
