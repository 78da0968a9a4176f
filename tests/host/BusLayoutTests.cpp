/*
 * Checks which bus layouts the processor accepts, from one table of cases used twice: a
 * parameterised test asks isBusesLayoutSupported directly, and a second test feeds the single-bus
 * cases through JUCE's checkBusesLayoutSupported and setBusesLayout, which must adopt an accepted
 * layout and keep the previous one otherwise. Two more tests pin the processor's fixed answers:
 * its name, no MIDI, no tail, single precision, no bypass parameter, no latency, and one program
 * whose index and name cannot be changed.
 */
#include "HostTestSupport.h"

#include <vector>

using namespace vantrope::host;

namespace
{
    // One row of the table; name becomes the test's suffix, so it must be unique and hold only
    // letters, digits and underscores, as gtest requires.
    struct LayoutCase
    {
        const char* name;
        juce::Array<juce::AudioChannelSet> inputs, outputs;
        bool supported;
    };

    juce::AudioChannelSet mono()     { return juce::AudioChannelSet::mono(); }
    juce::AudioChannelSet stereo()   { return juce::AudioChannelSet::stereo(); }
    juce::AudioChannelSet disabled() { return juce::AudioChannelSet::disabled(); }

    // Built anew on each call, so both tests read the same rows; TwoDiscreteChannels has stereo's
    // count yet is refused, and LoneLeftChannel has mono's count yet is refused, so acceptance
    // goes by the channel set, not the number of channels.
    std::vector<LayoutCase> layoutCases()
    {
        const auto discrete2 = juce::AudioChannelSet::discreteChannels (2);
        const auto surround = juce::AudioChannelSet::create5point1();
        const auto loneLeft = juce::AudioChannelSet::channelSetWithChannels ({ juce::AudioChannelSet::left });

        return {
            { "MonoToMono",              { mono() },     { mono() },     true },
            { "StereoToStereo",          { stereo() },   { stereo() },   true },
            { "MonoToStereo",            { mono() },     { stereo() },   false },
            { "StereoToMono",            { stereo() },   { mono() },     false },
            { "DisabledInputToStereo",   { disabled() }, { stereo() },   false },
            { "DisabledInputToMono",     { disabled() }, { mono() },     false },
            { "NoInputBusToStereo",      {},             { stereo() },   false },
            { "StereoToDisabledOutput",  { stereo() },   { disabled() }, false },
            { "MonoToNoOutputBus",       { mono() },     {},             false },
            { "TwoDiscreteChannels",     { discrete2 },  { discrete2 },  false },
            { "FivePointOne",            { surround },   { surround },   false },
            { "LoneLeftChannel",         { loneLeft },   { loneLeft },   false },
            // Only the first bus on each side counts.
            { "ExtraBusesIgnored",       { stereo(), surround }, { stereo(), discrete2 }, true },
        };
    }

    // An empty case array gives a layout with no bus on that side, as in NoInputBusToStereo.
    juce::AudioProcessor::BusesLayout layoutOf (const LayoutCase& c)
    {
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses = c.inputs;
        layout.outputBuses = c.outputs;
        return layout;
    }
}

class BusLayout : public ::testing::TestWithParam<LayoutCase>
{
protected:
    // gtest builds the fixture anew for each case, so every row starts from a new processor.
    QBVantropeAudioProcessor processor;
};

TEST_P (BusLayout, AnswersByTheMainBuses)
{
    EXPECT_EQ (processor.isBusesLayoutSupported (layoutOf (GetParam())), GetParam().supported);
}

// Names each instance from its row, e.g. Layouts/BusLayout.AnswersByTheMainBuses/MonoToStereo.
INSTANTIATE_TEST_SUITE_P (Layouts, BusLayout, ::testing::ValuesIn (layoutCases()),
                          [] (const ::testing::TestParamInfo<LayoutCase>& paramInfo) { return std::string (paramInfo.param.name); });

// JUCE adopts only what the processor accepts; the processor declares one bus each way.
TEST (BusLayoutApplied, JuceAdoptsOnlyAcceptedLayouts)
{
    QBVantropeAudioProcessor processor;
    ASSERT_EQ (processor.getBusCount (true), 1);
    ASSERT_EQ (processor.getBusCount (false), 1);
    EXPECT_EQ (processor.getMainBusNumInputChannels(), 2);
    EXPECT_EQ (processor.getMainBusNumOutputChannels(), 2);

    for (const auto& c : layoutCases())
    {
        // The processor declares one bus each way, so only rows with a single bus per side are
        // compared here.
        if (c.inputs.size() != 1 || c.outputs.size() != 1)
            continue;

        SCOPED_TRACE (c.name);
        // One processor serves every row, so before is what the last accepted row left: after
        // StereoToStereo, the refused MonoToStereo must leave stereo in and stereo out.
        const auto before = processor.getBusesLayout();

        EXPECT_EQ (processor.checkBusesLayoutSupported (layoutOf (c)), c.supported);
        EXPECT_EQ (processor.setBusesLayout (layoutOf (c)), c.supported);
        EXPECT_TRUE (processor.getBusesLayout() == (c.supported ? layoutOf (c) : before));
    }
}

TEST (ProcessorProperties, FixedAnswers)
{
    QBVantropeAudioProcessor processor;

    EXPECT_EQ (processor.getName(), "Vantrope");
    EXPECT_FALSE (processor.acceptsMidi());
    EXPECT_FALSE (processor.producesMidi());
    EXPECT_FALSE (processor.isMidiEffect());
    EXPECT_EQ (processor.getTailLengthSeconds(), 0.0);
    EXPECT_FALSE (processor.supportsDoublePrecisionProcessing());
    EXPECT_EQ (processor.getBypassParameter(), nullptr);
    EXPECT_EQ (processor.getLatencySamples(), 0);
}

TEST (ProcessorProperties, OneNamelessProgramThatCannotChange)
{
    QBVantropeAudioProcessor processor;

    EXPECT_EQ (processor.getNumPrograms(), 1);
    EXPECT_EQ (processor.getCurrentProgram(), 0);

    // Out-of-range indices, negative included, must give an empty name too.
    for (auto index : { 0, 1, 1000, -1 })
        EXPECT_TRUE (processor.getProgramName (index).isEmpty()) << index;

    // Index 3 lies past the single program, so the current program stays 0.
    processor.setCurrentProgram (3);
    EXPECT_EQ (processor.getCurrentProgram(), 0);

    processor.changeProgramName (0, "Backwards");
    EXPECT_TRUE (processor.getProgramName (0).isEmpty());
}
