#include "processor/QBVantropeAudioProcessor.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>

// Feeds arbitrary bytes to the state restore, as a host loading a damaged or
// hostile project would. Whatever the bytes, the restore must return, every
// parameter and every engine copy must stay a number inside its range, and
// what the processor then saves must restore to the same tree and exactly
// the same settings.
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
    // statics would be.
    struct Instances
    {
        juce::ScopedJuceInitialiser_GUI juceInitialiser;
        QBVantropeAudioProcessor processor, restored;
    };

    static auto* instances = new Instances();
    auto& processor = instances->processor;
    auto& restored = instances->restored;

    processor.setStateInformation (data, static_cast<int> (juce::jmin (size, static_cast<std::size_t> (std::numeric_limits<int>::max()))));
    checkValues (processor);

    juce::MemoryBlock saved;
    processor.getStateInformation (saved);

    // A save can be longer than the text it came from (escaped characters,
    // added values); far below the largest state the processor reads, it must
    // come back whole.
    if (saved.getSize() > 16 * 1024)
        return 0;

    restored.setStateInformation (saved.getData(), static_cast<int> (saved.getSize()));
    checkValues (restored);
    check (sameShape (processor.parameterState.state, restored.parameterState.state), "restored save gives another tree");
    check (sameValues (processor, restored), "restored save holds other values");

    return 0;
}
