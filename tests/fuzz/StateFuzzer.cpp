#include "processor/QBStateTextCheck.h"
#include "processor/QBVantropeAudioProcessor.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>

// Feeds arbitrary bytes to the state restore, as a host loading a damaged or
// hostile project would. Whatever the bytes, the restore must return, every
// parameter and every engine copy must stay a number inside its range, and
// what the processor then saves must be a state the restore takes, which a
// new instance restores to the same tree and exactly the same settings; only
// a tree too large to save whole comes back as the settings alone.
namespace
{
    void check (bool condition, const char* what)
    {
        if (! condition)
        {
            std::fprintf (stderr, "state fuzzer: %s\n", what);
            std::abort();
        }
    }

    void checkValues (QBVantropeAudioProcessor& processor)
    {
        for (auto* parameter : processor.getParameters())
        {
            const auto normalised = parameter->getValue();
            check (normalised >= 0.0f && normalised <= 1.0f, "normalised value outside 0..1");

            if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter))
            {
                const auto plain = processor.parameterState.getRawParameterValue (ranged->paramID)->load();
                const auto& range = ranged->getNormalisableRange();
                check (plain >= range.start && plain <= range.end, "plain value outside its range");
            }
        }

        auto& engine = processor.engine;

        for (auto* copy : { &engine.timeFreeMs, &engine.timeBpmIndex, &engine.syncValue, &engine.cutoffHz, &engine.mixPercent })
            check (std::isfinite (copy->load()), "engine copy not finite");
    }

    bool sameShape (const juce::ValueTree& a, const juce::ValueTree& b)
    {
        if (a.getType().toString() != b.getType().toString() || a.getNumChildren() != b.getNumChildren())
            return false;

        for (int i = 0; i < a.getNumChildren(); ++i)
            if (a.getChild (i).getType().toString() != b.getChild (i).getType().toString()
                 || a.getChild (i).getProperty ("id").toString() != b.getChild (i).getProperty ("id").toString())
                return false;

        return true;
    }

    // One element per parameter, by ID, holding its value and nothing else.
    bool holdsSettingsOnly (QBVantropeAudioProcessor& processor)
    {
        const auto& tree = processor.parameterState.state;
        const char* inIdOrder[] { "filter", "mix", "sync", "timeBpm", "timeFree" };

        if (tree.getNumChildren() != 5 || tree.getNumProperties() != 0)
            return false;

        for (int i = 0; i < 5; ++i)
        {
            const auto child = tree.getChild (i);

            if (child.getType().toString() != "PARAM" || child.getProperty ("id").toString() != inIdOrder[i]
                 || child.getNumProperties() != 2 || ! child.hasProperty ("value") || child.getNumChildren() != 0)
                return false;
        }

        return true;
    }

    bool sameValues (QBVantropeAudioProcessor& a, QBVantropeAudioProcessor& b)
    {
        const auto& first = a.getParameters();
        const auto& second = b.getParameters();

        for (int i = 0; i < first.size(); ++i)
            if (! juce::exactlyEqual (first[i]->getValue(), second[i]->getValue()))
                return false;

        return true;
    }
}

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size);

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    // Kept across inputs, as a host keeps an instance across project loads: a
    // restore may leave the tree with another root tag or order for the next.
    // Never destroyed: JUCE's own shutdown objects are gone before this file's
    // statics would be. The save is restored in a new instance each time, as
    // when the project is reopened.
    struct Instances
    {
        juce::ScopedJuceInitialiser_GUI juceInitialiser;
        QBVantropeAudioProcessor processor;
    };

    static auto* instances = new Instances();
    auto& processor = instances->processor;

    processor.setStateInformation (data, static_cast<int> (juce::jmin (size, static_cast<std::size_t> (std::numeric_limits<int>::max()))));
    checkValues (processor);

    juce::MemoryBlock saved;
    processor.getStateInformation (saved);
    check (QBStateTextCheck::isReadableBlock (saved.getData(), static_cast<int> (saved.getSize())), "the restore refuses the save");

    QBVantropeAudioProcessor restored;
    restored.setStateInformation (saved.getData(), static_cast<int> (saved.getSize()));
    checkValues (restored);
    check (sameValues (processor, restored), "restored save holds other values");

    // The save keeps the tree whole unless its text would pass the bound (the
    // values a save adds are far smaller than the margin here).
    if (! sameShape (processor.parameterState.state, restored.parameterState.state))
    {
        const auto treeSize = static_cast<size_t> (processor.parameterState.state.toXmlString (juce::XmlElement::TextFormat().singleLine())
                                                                                .getNumBytesAsUTF8());

        check (treeSize > QBStateTextCheck::maxStateTextBytes - 1024
                 && processor.parameterState.state.getType() == restored.parameterState.state.getType()
                 && holdsSettingsOnly (restored),
               "restored save gives another tree");
    }

    return 0;
}
