/*
 * Checks a processor built through the plug-in factory: it must have one enabled stereo input bus
 * and one stereo output bus, and the five parameters in a fixed order. Building it must leave its
 * engine exactly as the engine's constructor sets it. A change to any parameter must reach only
 * that processor's engine, carrying all five live values, and must leave a second processor
 * untouched even after the first is destroyed.
 */
#include "ProcessorTestSupport.h"

using namespace vantrope::test;

namespace
{
    // The values a freshly constructed engine holds before any parameter has been copied into it:
    // no chunk restart pending, the write position at 0 and a record buffer of zero samples.
    void expectEngineHoldsConstructorDefaults (QBReverseEngine& engine)
    {
        EXPECT_FALSE (engine.isChunkRestartPending());
        EXPECT_EQ (engine.timeFreeMs.load(), 200.0f);
        EXPECT_EQ (engine.timeBpmIndex.load(), 13.0f);
        EXPECT_EQ (engine.syncValue.load(), 1.0f);
        EXPECT_EQ (engine.cutoffHz.load(), 20000.0f);
        EXPECT_EQ (engine.mixPercent.load(), 100.0f);
        EXPECT_EQ (engine.currentBpm, 81.0f);
        EXPECT_EQ (engine.writePosition, 0);
        EXPECT_EQ (engine.recordBuffer.getNumSamples(), 0);
    }
}

TEST (ProcessorObject, FactoryBuildsStereoInputAndOutputBusesAndTheFiveParameters)
{
    const auto processor = createProcessor();
    ASSERT_NE (processor, nullptr);

    ASSERT_EQ (processor->getBusCount (true), 1);
    ASSERT_EQ (processor->getBusCount (false), 1);

    const auto* input = processor->getBus (true, 0);
    const auto* output = processor->getBus (false, 0);
    EXPECT_EQ (input->getName(), "Input");
    EXPECT_EQ (output->getName(), "Output");
    EXPECT_EQ (input->getDefaultLayout(), juce::AudioChannelSet::stereo());
    EXPECT_EQ (output->getDefaultLayout(), juce::AudioChannelSet::stereo());
    EXPECT_EQ (input->getCurrentLayout(), juce::AudioChannelSet::stereo());
    EXPECT_EQ (output->getCurrentLayout(), juce::AudioChannelSet::stereo());
    EXPECT_TRUE (input->isEnabled());
    EXPECT_TRUE (output->isEnabled());
    EXPECT_EQ (processor->getTotalNumInputChannels(), 2);
    EXPECT_EQ (processor->getTotalNumOutputChannels(), 2);

    juce::StringArray ids;

    // The dynamic_cast skips any parameter without an ID, so the joined string below checks the
    // count and the order of the ID'd parameters together.
    for (auto* parameter : processor->getParameters())
        if (auto* withID = dynamic_cast<juce::AudioProcessorParameterWithID*> (parameter))
            ids.add (withID->paramID);

    EXPECT_EQ (ids.joinIntoString (","), "timeFree,timeBpm,sync,filter,mix");
}

// Any parameterChanged call requests a chunk restart from the engine, so the
// pending flag shows whether one has reached the processor.
TEST (ProcessorObject, ConstructionReachesNeitherTheListenerNorTheEngine)
{
    const auto processor = createProcessor();
    ASSERT_NE (processor, nullptr);

    expectEngineHoldsConstructorDefaults (processor->engine);
}

// Each parameter carries a registration of its own processor only: a change
// reaches that processor's engine with all five live values, and a second
// processor, before and after the first one is destroyed, sees nothing of it.
TEST (ProcessorObject, EachParameterChangeReachesOnlyItsOwnProcessor)
{
    struct Change { juce::String id; float plainValue; };

    // Each plain value must differ from that parameter's default, which the comparison with the
    // untouched second processor relies on.
    const Change changes[] = { { timeFreeID, 750.0f },
                               { timeBpmID,  4.0f },
                               { syncID,     0.0f },
                               { filterID,   1234.0f },
                               { mixID,      42.0f } };

    for (const auto& change : changes)
    {
        SCOPED_TRACE (change.id);

        // A fresh pair for each change, so that no earlier change carries over into the next case.
        auto first = createProcessor();
        const auto second = createProcessor();
        ASSERT_NE (first, nullptr);
        ASSERT_NE (second, nullptr);

        setPlainValue (*first, change.id, change.plainValue);

        EXPECT_TRUE (first->engine.isChunkRestartPending());
        EXPECT_NE (liveValue (*first, change.id), liveValue (*second, change.id));

        // Every engine copy must match, not just the one that changed, because one notification
        // hands over all five live values.
        for (const auto& id : allParameterIDs())
            EXPECT_EQ (engineCopy (first->engine, id).load(), liveValue (*first, id)) << id;

        expectEngineHoldsConstructorDefaults (second->engine);

        // Destroying the first processor, and so removing its listeners, must not disturb the
        // second one's engine either.
        first.reset();

        expectEngineHoldsConstructorDefaults (second->engine);
    }
}
