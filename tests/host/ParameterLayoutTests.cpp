/*
 * Tests that the processor's parameter layout and value handling match a fixed table, reaching
 * parameters through the helpers `parameter` and `plainValue` from HostTestSupport.h. The first
 * test walks `getParameters()` by position against `parameterCases`, so both must keep the same
 * order. The other tests set normalised values through `setValueNotifyingHost` and read back plain
 * values to check snapping to each interval, clamping to each range, the filter's skew and that
 * timeBpm holds whole indices only.
 */
#include "HostTestSupport.h"

using namespace vantrope::host;

namespace
{
    // One row per parameter; defaultNormalised is the default mapped into 0..1, e.g. timeFree (200
    // - 20) / (2000 - 20) = 180 / 1980.
    struct ParameterCase
    {
        const char* id;
        const char* name;
        bool isFloat;
        float start, end, interval, skew, defaultPlain, defaultNormalised;
    };

    // Rows are compared by index with `getParameters()`, so their order must follow the layout
    // order and not the ids.
    const ParameterCase parameterCases[] {
        { "timeFree", "Time Free", true,  20.0f, 2000.0f,  1.0f,  1.0f, 200.0f,   180.0f / 1980.0f },
        { "timeBpm",  "Time BPM",  true,  0.0f,  19.0f,    1.0f,  1.0f, 13.0f,    13.0f / 19.0f },
        { "sync",     "Sync",      false, 0.0f,  1.0f,     1.0f,  1.0f, 1.0f,     1.0f },
        { "filter",   "Filter",    true,  20.0f, 20000.0f, 0.01f, 0.3f, 20000.0f, 1.0f },
        { "mix",      "Mix",       true,  0.0f,  100.0f,   0.01f, 1.0f, 100.0f,   1.0f },
    };
}

TEST (ParameterLayout, FiveParametersInLayoutOrder)
{
    QBVantropeAudioProcessor processor;
    const auto& parameters = processor.getParameters();
    ASSERT_EQ (parameters.size(), 5);

    for (int index = 0; index < parameters.size(); ++index)
    {
        const auto& expected = parameterCases[index];
        SCOPED_TRACE (expected.id);

        // ASSERT ends the whole test on a parameter of another kind, since the lines below
        // dereference the cast.
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameters[index]);
        ASSERT_NE (ranged, nullptr);
        EXPECT_EQ (ranged->getParameterIndex(), index);
        EXPECT_EQ (ranged->paramID, expected.id);
        EXPECT_EQ (ranged->getVersionHint(), 1);
        EXPECT_EQ (ranged->getName (100), expected.name);
        EXPECT_TRUE (ranged->getLabel().isEmpty());
        EXPECT_EQ (ranged->getCategory(), juce::AudioProcessorParameter::genericParameter);
        EXPECT_TRUE (ranged->isAutomatable());
        EXPECT_FALSE (ranged->isMetaParameter());
        EXPECT_FALSE (ranged->isOrientationInverted());
        // The listed parameter and the one the state finds by id must be the same object.
        EXPECT_EQ (ranged, processor.parameterState.getParameter (expected.id));

        // Only the four floats are continuous; the switch is a two-state bool.
        EXPECT_EQ (dynamic_cast<juce::AudioParameterFloat*> (ranged) != nullptr, expected.isFloat);
        EXPECT_EQ (dynamic_cast<juce::AudioParameterBool*> (ranged) != nullptr, ! expected.isFloat);
        EXPECT_EQ (ranged->isDiscrete(), ! expected.isFloat);

        const auto& range = ranged->getNormalisableRange();
        // Exact float equality holds here because each field is compared with the same literal
        // that defines it.
        EXPECT_EQ (range.start, expected.start);
        EXPECT_EQ (range.end, expected.end);
        EXPECT_EQ (range.interval, expected.interval);
        EXPECT_EQ (range.skew, expected.skew);
        EXPECT_FALSE (range.symmetricSkew);

        EXPECT_EQ (plainValue (processor, expected.id), expected.defaultPlain);
        EXPECT_FLOAT_EQ (ranged->getDefaultValue(), expected.defaultNormalised);
        EXPECT_FLOAT_EQ (ranged->getValue(), expected.defaultNormalised);
    }

    EXPECT_EQ (processor.parameterState.state.getType().toString(), "PARAMETERS");
}

TEST (ParameterLayout, SyncShowsJuceBooleanTexts)
{
    QBVantropeAudioProcessor processor;
    auto& sync = parameter (processor, "sync");

    EXPECT_EQ (sync.getText (1.0f, 128), "On");
    EXPECT_EQ (sync.getText (0.0f, 128), "Off");
}

namespace
{
    // An input is either already in 0..1 or a plain value; plain inputs go through convertTo0to1
    // first, so the parameter does the snapping and clamping.
    struct SnapCase
    {
        const char* id;
        bool inputIsNormalised;
        float input, expectedPlain;
    };

    // Each expected value follows from start + normalised * (end - start), snapped to the interval
    // and kept within range, e.g. timeFree 0.5 gives 20 + 0.5 * 1980 = 1010, mix 33.333 snaps to
    // 33.33 and mix 250 ends at 100.
    const SnapCase snapCases[] {
        { "timeBpm",  true,  0.5f,   10.0f },    // 9.5 rounds up: "1/8"
        { "timeBpm",  true,  0.0f,   0.0f },
        { "timeBpm",  true,  1.0f,   19.0f },
        { "timeFree", true,  0.5f,   1010.0f },
        { "timeFree", false, 200.4f, 200.0f },
        { "timeFree", false, 200.5f, 201.0f },
        { "filter",   true,  0.0f,   20.0f },
        { "filter",   true,  1.0f,   20000.0f },
        { "mix",      true,  0.5f,   50.0f },
        { "mix",      false, 33.333f, 33.33f },
        { "mix",      false, -3.0f,  0.0f },
        { "mix",      false, 250.0f, 100.0f },
    };
}

TEST (ParameterLayout, ValuesSnapToTheirSteps)
{
    QBVantropeAudioProcessor processor;

    for (const auto& c : snapCases)
    {
        SCOPED_TRACE (juce::String (c.id) + " " + juce::String (c.input));
        auto& p = parameter (processor, c.id);
        p.setValueNotifyingHost (c.inputIsNormalised ? c.input : p.convertTo0to1 (c.input));
        EXPECT_FLOAT_EQ (plainValue (processor, c.id), c.expectedPlain);
    }
}

TEST (ParameterLayout, FilterTravelFavoursLowFrequencies)
{
    QBVantropeAudioProcessor processor;
    auto& filter = parameter (processor, "filter");

    filter.setValueNotifyingHost (0.5f);
    // With skew 0.3, normalised n maps to 20 + 19980 * n^(1/0.3); 0.5 gives about 2002.6 Hz, past
    // one tenth of the linear midpoint.
    EXPECT_NEAR (plainValue (processor, "filter"), 20.0 + 19980.0 * std::pow (0.5, 1.0 / 0.3), 0.01);
    EXPECT_GT (plainValue (processor, "filter"), 2000.0f);

    // The inverse mapping is ((plain - 20) / 19980)^0.3, so 1000 Hz sits at about 0.405 of the
    // travel.
    EXPECT_NEAR (filter.convertTo0to1 (1000.0f), std::pow (980.0 / 19980.0, 0.3), 1.0e-6);
    EXPECT_NEAR (filter.convertTo0to1 (1000.0f), 0.405, 0.001);
}

TEST (ParameterLayout, TimeBpmHoldsOnlyWholeIndices)
{
    QBVantropeAudioProcessor processor;
    auto& timeBpm = parameter (processor, "timeBpm");

    // The sweep also covers inputs outside 0..1; each must still give an index from 0 to 19 with
    // no fractional part.
    for (auto normalised = -0.5f; normalised <= 1.5f; normalised += 0.001f)
    {
        timeBpm.setValueNotifyingHost (normalised);
        const auto index = plainValue (processor, "timeBpm");

        ASSERT_GE (index, 0.0f) << normalised;
        ASSERT_LE (index, 19.0f) << normalised;
        ASSERT_EQ (index, std::floor (index)) << normalised;
    }
}
