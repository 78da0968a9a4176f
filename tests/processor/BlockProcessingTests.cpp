/*
 * Drives QBVantropeAudioProcessor's processBlock with noise, impulses, and DC-free denormals under
 * a controllable play head, then checks output and engine state sample for sample. While the
 * transport is stopped, the output must equal the mix formula applied to the input with itself.
 * While it plays, the output must match a second QBReverseEngine, or a worked-out reversed
 * impulse. Other tests cover how the tempo and playing state are read from the play head, when
 * parameter changes and prepareToPlay restart the chunk, empty blocks, denormal flushing, and
 * loading a saved state mid-playback. Every process call shares the fixture's MIDI buffer, which
 * must come out unchanged.
 */
#include "ProcessorTestSupport.h"

#include <limits>
#include <vector>

using namespace vantrope::test;

namespace
{
    // Builds the expected output sample by sample with the support's mixed(). The channel and
    // sample counts come from dry, so wet must be at least as large.
    juce::AudioBuffer<float> mixedBuffer (const juce::AudioBuffer<float>& dry, const juce::AudioBuffer<float>& wet, float mixPercent)
    {
        juce::AudioBuffer<float> result (dry.getNumChannels(), dry.getNumSamples());

        for (int channel = 0; channel < dry.getNumChannels(); ++channel)
            for (int i = 0; i < dry.getNumSamples(); ++i)
                result.setSample (channel, i, mixed (dry.getSample (channel, i), wet.getSample (channel, i), mixPercent));

        return result;
    }

    // Three events at sample offsets 3, 100 and 500. Tests copy midi.data before processing and
    // compare it afterwards, to show the processor leaves MIDI untouched.
    juce::MidiBuffer someMidi()
    {
        juce::MidiBuffer midi;
        midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 3);
        midi.addEvent (juce::MidiMessage::controllerEvent (2, 7, 64), 100);
        midi.addEvent (juce::MidiMessage::noteOff (1, 60), 500);
        return midi;
    }

    // Answers the processor's position queries from a list, one entry per query.
    class ScriptedPlayHead final : public juce::AudioPlayHead
    {
    public:
        explicit ScriptedPlayHead (std::vector<PositionInfo> answersToGive) : answers (std::move (answersToGive)) {}

        juce::Optional<PositionInfo> getPosition() const override
        {
            // Each call uses the next answer and advances queries. Once past the list, the last
            // answer repeats. queries is mutable because getPosition is const.
            return answers[juce::jmin (queries++, answers.size() - 1)];
        }

        std::vector<PositionInfo> answers;
        mutable size_t queries = 0;
    };

    // Only the tempo and the playing flag are set; every other position field stays unset.
    juce::AudioPlayHead::PositionInfo positionAt (double bpm, bool playing)
    {
        juce::AudioPlayHead::PositionInfo info;
        info.setBpm (bpm);
        info.setIsPlaying (playing);
        return info;
    }
}

class BlockProcessing : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // playHead is declared before processor, so it outlives the processor that holds a pointer
        // to it.
        processor = createProcessor();
        ASSERT_NE (processor, nullptr);
        processor->setPlayHead (&playHead);
    }

    juce::AudioBuffer<float> process (const juce::AudioBuffer<float>& input)
    {
        juce::AudioBuffer<float> block;
        // process copies its input, so the caller keeps the untouched input to compare against.
        block.makeCopyOf (input);
        processor->processBlock (block, midi);
        return block;
    }

    juce::AudioBuffer<float> noise (int numSamples)
    {
        juce::AudioBuffer<float> buffer (2, numSamples);
        fillWithNoise (buffer, random);
        return buffer;
    }

    // Plays one block of noise and discards the output. Tests use it to move the engine's write
    // position forward under a running transport.
    void playBlock (int numSamples, double bpm = 120.0)
    {
        playHead.playing = true;
        playHead.bpm = bpm;
        process (noise (numSamples));
    }

    TestPlayHead playHead;
    std::unique_ptr<QBVantropeAudioProcessor> processor;
    juce::MidiBuffer midi;
    // A fixed seed makes every run feed the same noise, so exact sample comparisons are
    // repeatable.
    juce::Random random { 20240611 };
};

TEST_F (BlockProcessing, StoppedTransportPassesTheInputThroughAtEveryMix)
{
    for (const auto mix : { 0.0f, 33.33f, 50.0f, 100.0f })
    {
        SCOPED_TRACE (mix);

        setPlainValue (*processor, mixID, mix);
        // The mix is set before prepareToPlay, which hands the live values to the engine.
        processor->prepareToPlay (44100.0, 512);
        playHead.playing = false;
        midi = someMidi();
        const auto midiBefore = midi.data;
        // The expected output uses the engine's stored mix percent rather than the loop's float,
        // so both sides use the same factor.
        const auto percent = processor->engine.mixPercent.load();

        for (const auto numSamples : { 512, 100, 512 })
        {
            const auto input = noise (numSamples);
            const auto output = process (input);

            // With the transport stopped the wet signal is the input itself, so the expectation
            // mixes the input with itself.
            EXPECT_EQ (countDifferences (output, mixedBuffer (input, input, percent)), 0);

            // At 0, 50 and 100 the formula gives the input back bit for bit.
            if (juce::exactlyEqual (mix, 0.0f) || juce::exactlyEqual (mix, 50.0f) || juce::exactlyEqual (mix, 100.0f))
            {
                EXPECT_EQ (countDifferences (output, input), 0);
            }

            // A stopped transport keeps the chunk at its start after every block, including the
            // 100-sample one.
            EXPECT_EQ (processor->engine.writePosition, 0);
        }

        EXPECT_TRUE (midi.data == midiBefore);
    }
}

// The expectation comes from a second engine, prepared with the same setup and
// values and fed the same wet input block by block: both run the same
// arithmetic (the test flushes denormals as the processor does), so the mixed
// output must match it exactly. Odd and empty block sizes and a tempo change
// cross several chunk boundaries.
TEST_F (BlockProcessing, PlayingTransportMixesDryWithTheReversedChunks)
{
    juce::ScopedNoDenormals flushLikeTheProcessor;
    const int blockSizes[] = { 512, 300, 1, 1024, 0, 64, 777 };

    for (const auto mix : { 0.0f, 37.5f, 50.0f, 100.0f })
    {
        SCOPED_TRACE (mix);

        // A fresh processor per mix value keeps a previous pass's chunk and filter state out of
        // this pass.
        processor = createProcessor();
        processor->setPlayHead (&playHead);
        setPlainValue (*processor, syncID, 1.0f);
        setPlainValue (*processor, timeBpmID, 4.0f);   // "1/32": 2756 samples at 120 BPM
        setPlainValue (*processor, mixID, mix);
        processor->prepareToPlay (44100.0, 1024);

        QBReverseEngine reference;
        // The reference engine gets the same sample rate, block size and parameter values, so its
        // chunk length and filters match the processor's engine.
        prepareLikeProcessor (reference, *processor, 44100.0, 1024);

        const auto percent = processor->engine.mixPercent.load();
        midi = someMidi();
        const auto midiBefore = midi.data;
        auto loudestWet = 0.0f;
        int totalSamples = 0;

        for (int blockIndex = 0; blockIndex < 42; ++blockIndex)
        {
            // The seven block sizes cycle six times over the 42 blocks: 2678 samples per cycle,
            // 16068 in all. That is well beyond the four 2756-sample chunks checked below.
            const auto numSamples = blockSizes[blockIndex % (int) std::size (blockSizes)];
            // The tempo drops to 97.5 from block 20 on, which changes the synced chunk length
            // partway through.
            const auto bpm = blockIndex < 20 ? 120.0 : 97.5;

            playHead.playing = true;
            playHead.bpm = bpm;

            const auto input = noise (numSamples);
            const auto output = process (input);

            juce::AudioBuffer<float> wet;
            wet.makeCopyOf (input);
            // The reference works on a copy of the input in place, so wet ends up holding its
            // output.
            reference.process (wet, (float) bpm, true);

            // ASSERT stops the whole test at the first block that differs, so one divergence does
            // not flood the log with follow-on mismatches.
            ASSERT_EQ (countDifferences (output, mixedBuffer (input, wet, percent)), 0) << "block " << blockIndex;
            EXPECT_EQ (processor->engine.writePosition, reference.writePosition);

            // An empty block is skipped, since it has no samples to measure.
            if (numSamples > 0)
                loudestWet = juce::jmax (loudestWet, wet.getMagnitude (0, numSamples));

            totalSamples += numSamples;
        }

        EXPECT_EQ (processor->engine.currentBpm, 97.5f);
        EXPECT_GT (totalSamples, 4 * 2756);
        EXPECT_GT (loudestWet, 0.1f);   // reversed chunks were heard, not only silence
        EXPECT_TRUE (midi.data == midiBefore);
    }
}

// Worked out without a second engine: an impulse recorded at position p of
// the first chunk of length L comes back in the second chunk at position
// L - 1 - p (past the fades, so at gain 1) and from there on is the filter's
// impulse response; everything before it is exact silence.
TEST_F (BlockProcessing, ImpulseComesBackReversedInTheNextChunk)
{
    // 100 ms at 44100 Hz is 4410 samples.
    constexpr int chunkLength = 4410;   // 100 ms at 44.1 kHz in free mode
    // Different positions and signs on the two channels show that each channel is reversed on its
    // own.
    const std::array<int, 2> impulseAt { 1000, 2000 };
    const std::array<float, 2> amplitude { 1.0f, -0.5f };

    setPlainValue (*processor, syncID, 0.0f);
    setPlainValue (*processor, timeFreeID, 100.0f);
    setPlainValue (*processor, mixID, 100.0f);
    processor->prepareToPlay (44100.0, 512);
    // Confirms the free-mode chunk length before any signal is fed.
    ASSERT_EQ (processor->engine.recordBuffer.getNumSamples(), chunkLength);

    constexpr int totalSamples = 3 * chunkLength;
    juce::AudioBuffer<float> input (2, totalSamples), output (2, totalSamples);
    input.clear();

    for (size_t channel = 0; channel < 2; ++channel)
        input.setSample ((int) channel, impulseAt[channel], amplitude[channel]);

    playHead.playing = true;
    playHead.bpm = 120.0;

    // The last block is shorter: 13230 - 25 × 512 = 430 samples.
    for (int start = 0; start < totalSamples; start += 512)
    {
        const auto numSamples = juce::jmin (512, totalSamples - start);
        juce::AudioBuffer<float> block (2, numSamples);

        for (int channel = 0; channel < 2; ++channel)
            block.copyFrom (channel, 0, input, channel, start, numSamples);

        processor->processBlock (block, midi);

        for (int channel = 0; channel < 2; ++channel)
            output.copyFrom (channel, start, block, channel, 0, numSamples);
    }

    for (size_t channel = 0; channel < 2; ++channel)
    {
        SCOPED_TRACE (channel);

        // Channel 0 returns at 4410 + 4409 - 1000 = 7819, and channel 1 at 4410 + 4409 - 2000 =
        // 6819.
        const auto returnsAt = chunkLength + (chunkLength - 1 - impulseAt[channel]);
        const auto* samples = output.getReadPointer ((int) channel);

        // A maximum and a minimum of both zero over all samples before the return point means
        // exact silence there.
        EXPECT_EQ (juce::FloatVectorOperations::findMaximum (samples, returnsAt), 0.0f);
        EXPECT_EQ (juce::FloatVectorOperations::findMinimum (samples, returnsAt), 0.0f);

        juce::ScopedNoDenormals flushLikeTheProcessor;
        // A new filter gets a copy of the engine's coefficients for this channel and starts with
        // empty state. Fed the impulse at the return point and zeros afterwards, it must reproduce
        // every later output sample exactly.
        juce::dsp::IIR::Filter<float> filter (new juce::dsp::IIR::Coefficients<float> (*processor->engine.filters[channel].coefficients));
        int differences = 0;

        for (int i = returnsAt; i < totalSamples; ++i)
            if (! juce::exactlyEqual (samples[i], filter.processSample (i == returnsAt ? amplitude[channel] : 0.0f)))
                ++differences;

        EXPECT_EQ (differences, 0);
        // The sample at the return point itself must not be zero, so the impulse really came back.
        EXPECT_NE (samples[returnsAt], 0.0f);
    }
}

TEST_F (BlockProcessing, TempoReachesTheEngineWithThe120Fallback)
{
    struct Case { bool reported; double bpm; float expected; };

    // A missing tempo and a reported 0 both give 120. Other reported values reach the engine
    // unchanged, including the negative one.
    const Case cases[] = { { false, 0.0,   120.0f },
                           { true,  0.0,   120.0f },
                           { true,  97.5,  97.5f },
                           { true,  200.0, 200.0f },
                           { true,  -30.0, -30.0f } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.bpm);

        processor = createProcessor();
        processor->setPlayHead (&playHead);
        processor->prepareToPlay (44100.0, 512);

        playHead.playing = true;
        // An empty Optional makes the play head report no tempo at all.
        playHead.bpm = c.reported ? juce::Optional<double> (c.bpm) : juce::Optional<double>();
        process (noise (64));

        EXPECT_EQ (processor->engine.currentBpm, c.expected);
        // The write position of 64 shows that each block was recorded, whatever the tempo.
        EXPECT_EQ (processor->engine.writePosition, 64);
    }
}

TEST_F (BlockProcessing, TempoThatDisappearsWhilePlayingBecomes120)
{
    processor->prepareToPlay (44100.0, 512);

    // The first block at 97.5 BPM sets the tempo and records 64 samples.
    playBlock (64, 97.5);
    EXPECT_EQ (processor->engine.currentBpm, 97.5f);
    EXPECT_EQ (processor->engine.writePosition, 64);

    struct Step { juce::Optional<double> bpm; int expectedWritePosition; };

    // The first block without a tempo restarts the chunk at its first sample
    // at the length for 120 BPM; 120 and a reported 0 then go on unchanged.
    const Step steps[] = { { {}, 64 }, { {}, 128 }, { 0.0, 192 }, { 120.0, 256 } };

    for (const auto& step : steps)
    {
        playHead.playing = true;
        playHead.bpm = step.bpm;
        process (noise (64));

        EXPECT_EQ (processor->engine.currentBpm, 120.0f);
        EXPECT_EQ (processor->engine.writePosition, step.expectedWritePosition);
        // 22050 samples is 0.5 s at 44100 Hz. It stays the chunk length throughout, because the
        // tempo stays at 120.
        EXPECT_EQ (processor->engine.recordBuffer.getNumSamples(), 22050);
    }
}

// The tempo comes from the first position query and the playing state from
// a second one.
TEST_F (BlockProcessing, TempoAndPlayingStateComeFromTwoSeparateQueries)
{
    struct Case { juce::AudioPlayHead::PositionInfo first, second; float expectedBpm; int expectedWritePosition; };

    // In the second case the second query reports stopped. The block then counts as a stopped
    // transport, so nothing is written and the reported 60 never becomes the engine's tempo.
    const Case cases[] = { { positionAt (97.5, false), positionAt (60.0, true),  97.5f, 64 },
                           { positionAt (60.0, true),  positionAt (97.5, false), 81.0f, 0 } };

    for (const auto& c : cases)
    {
        processor = createProcessor();
        processor->prepareToPlay (44100.0, 512);

        // Each block uses answers from the local list in order.
        ScriptedPlayHead scripted ({ c.first, c.second });
        processor->setPlayHead (&scripted);
        process (noise (64));
        // The processor must let go of the scripted play head before it leaves scope at the end of
        // the iteration.
        processor->setPlayHead (nullptr);

        // Exactly two queries per block: one for the tempo and one for the playing state.
        EXPECT_EQ (scripted.queries, 2u);
        EXPECT_EQ (processor->engine.currentBpm, c.expectedBpm);
        EXPECT_EQ (processor->engine.writePosition, c.expectedWritePosition);
    }
}

// A missing play head and a play head without a position must act the same.
TEST_F (BlockProcessing, WithoutPlayHeadOrPositionTheBlockIsAStoppedTransport)
{
    for (const auto hasPlayHead : { false, true })
    {
        SCOPED_TRACE (hasPlayHead);

        processor = createProcessor();
        processor->setPlayHead (&playHead);
        processor->prepareToPlay (44100.0, 512);
        playHead.reportsPosition = true;
        playBlock (128, 97.5);
        ASSERT_EQ (processor->engine.writePosition, 128);

        // From here on the fixture's play head returns no position. The processor then keeps the
        // play head it has, or is given none.
        playHead.reportsPosition = false;
        processor->setPlayHead (hasPlayHead ? &playHead : nullptr);

        const auto input = noise (256);
        const auto output = process (input);

        // Both cases pass the input through unchanged, restart the chunk, and keep the last tempo.
        EXPECT_EQ (countDifferences (output, input), 0);
        EXPECT_EQ (processor->engine.writePosition, 0);
        EXPECT_EQ (processor->engine.currentBpm, 97.5f);
        // The whole record buffer is silent again, not just the part written since.
        EXPECT_EQ (processor->engine.copyRecordedChunk().getMagnitude (0, processor->engine.recordBuffer.getNumSamples()), 0.0f);
    }

    playHead.reportsPosition = true;
}

TEST_F (BlockProcessing, DenormalsAreFlushedForTheWholeCallAndRestoredAfter)
{
    processor->prepareToPlay (44100.0, 512);
    playHead.playing = false;

    const auto flushingBefore = juce::FloatVectorOperations::areDenormalsDisabled();
    // Flushing must be off on the test thread beforehand, or its restoration afterwards could not
    // be told apart from never changing it.
    ASSERT_FALSE (flushingBefore);

    juce::AudioBuffer<float> input (2, 64);

    for (int channel = 0; channel < 2; ++channel)
        juce::FloatVectorOperations::fill (input.getWritePointer (channel), std::numeric_limits<float>::denorm_min() * 1000.0f, 64);

    const auto output = process (input);

    // A denormal input is read as zero while flushing is on, so the mix of it
    // is zero too instead of the denormal itself.
    EXPECT_EQ (output.getMagnitude (0, 64), 0.0f);
    // The play head records whether flushing was already on during each of its two queries. So
    // flushing covers the queries too, not only the sample loop.
    EXPECT_EQ (playHead.queries, 2);
    EXPECT_TRUE (playHead.denormalsFlushedOnEveryQuery);
    EXPECT_EQ (juce::FloatVectorOperations::areDenormalsDisabled(), flushingBefore);
}

// "filter" and "mix" restart the chunk exactly like the three length
// parameters; the restart happens before the next block's first sample and
// the length is the one for all values current.
TEST_F (BlockProcessing, AChangeOfAnyParameterRestartsTheChunkBeforeTheNextSample)
{
    struct Case { juce::String id; float plainValue; int expectedLength; };

    // The filter and mix rows keep the 22050-sample length, because only the three time parameters
    // set it.
    const Case cases[] = { { timeFreeID, 300.0f,  22050 },   // synced: the free time does not count
                           { timeBpmID,  10.0f,   11025 },   // "1/8" at 120 BPM
                           { syncID,     0.0f,    8820 },    // free: 200 ms
                           { filterID,   1000.0f, 22050 },
                           { mixID,      40.0f,   22050 } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.id);

        processor = createProcessor();
        processor->setPlayHead (&playHead);
        processor->prepareToPlay (44100.0, 512);
        // Two 256-sample blocks bring the write position to 512 with no restart pending, so a
        // later restart can be seen.
        playBlock (256);
        playBlock (256);
        ASSERT_EQ (processor->engine.writePosition, 512);
        ASSERT_FALSE (processor->engine.isChunkRestartPending());

        setPlainValue (*processor, c.id, c.plainValue);

        // The change only marks a restart as pending; nothing is carried out until the next block.
        EXPECT_TRUE (processor->engine.isChunkRestartPending());

        // The engine's copies follow the parameters right away, before any block runs.
        for (const auto& id : allParameterIDs())
            EXPECT_EQ (engineCopy (processor->engine, id).load(), liveValue (*processor, id)) << id;

        playBlock (100);

        const auto record = processor->engine.copyRecordedChunk();
        EXPECT_FALSE (processor->engine.isChunkRestartPending());
        // A write position of 100 rather than 612 shows that the restart happened before the new
        // block's first sample.
        EXPECT_EQ (processor->engine.writePosition, 100);
        EXPECT_EQ (record.getNumSamples(), c.expectedLength);
        EXPECT_EQ (processor->engine.playBuffer.getNumSamples(), c.expectedLength);
        EXPECT_GT (record.getMagnitude (0, 100), 0.0f);
        // The record buffer holds the new noise in its first 100 samples and silence in the next
        // 412, so the 512 samples recorded before the change were cleared.
        EXPECT_EQ (record.getMagnitude (100, 412), 0.0f);
        // The play buffer is cleared on restart as well.
        EXPECT_EQ (processor->engine.copyPlayedChunk().getMagnitude (0, c.expectedLength), 0.0f);
    }
}

TEST_F (BlockProcessing, PrepareToPlayHandsTheEngineTheSetupAndTheLiveValues)
{
    struct Case { double sampleRate; int blockSize; juce::AudioChannelSet layout; int expectedLength; int expectedFade; };

    // Free mode at 300 ms gives 13230 samples at 44.1 kHz and 14400 at 48 kHz. The fade lengths
    // are 10 ms at each rate.
    const Case cases[] = { { 44100.0, 512,  juce::AudioChannelSet::stereo(), 13230, 441 },
                           { 48000.0, 1024, juce::AudioChannelSet::mono(),   14400, 480 } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.sampleRate);

        processor = createProcessor();
        processor->setPlayHead (&playHead);

        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (c.layout);
        layout.outputBuses.add (c.layout);
        // Mono and stereo layouts must both be accepted, since the engine's channel count comes
        // from the layout.
        ASSERT_TRUE (processor->setBusesLayout (layout));

        // Values away from the defaults, which the engine's own preparation sets.
        setPlainValue (*processor, timeFreeID, 300.0f);
        setPlainValue (*processor, timeBpmID, 5.0f);
        setPlainValue (*processor, syncID, 0.0f);
        setPlainValue (*processor, filterID, 1000.0f);
        setPlainValue (*processor, mixID, 25.0f);

        processor->prepareToPlay (c.sampleRate, c.blockSize);

        auto& engine = processor->engine;
        // The engine stores the sample rate as a float and the block size as an unsigned integer.
        EXPECT_EQ (engine.sampleRate, (float) c.sampleRate);
        EXPECT_EQ (engine.maximumBlockSize, (juce::uint32) c.blockSize);
        EXPECT_EQ (engine.numChannels, c.layout.size());

        for (const auto& id : allParameterIDs())
            EXPECT_EQ (engineCopy (engine, id).load(), liveValue (*processor, id)) << id;

        EXPECT_EQ (engine.mixPercent.load(), 25.0f);
        EXPECT_FALSE (engine.isChunkRestartPending());

        // Both chunk buffers get one channel per bus channel and the chunk length for the live
        // values.
        for (const auto* buffer : { &engine.recordBuffer, &engine.playBuffer })
        {
            EXPECT_EQ (buffer->getNumChannels(), c.layout.size());
            EXPECT_EQ (buffer->getNumSamples(), c.expectedLength);
        }

        EXPECT_EQ (engine.copyRecordedChunk().getMagnitude (0, c.expectedLength), 0.0f);
        EXPECT_EQ (engine.copyPlayedChunk().getMagnitude (0, c.expectedLength), 0.0f);

        EXPECT_EQ (engine.writePosition, 0);
        EXPECT_EQ (engine.fadeSamples, c.expectedFade);

        // Deactivation keeps the engine where it stood; the next block goes on from there.
        playHead.playing = true;
        // The block has as many channels as the layout, so mono is exercised too.
        juce::AudioBuffer<float> block (c.layout.size(), 256);
        fillWithNoise (block, random);
        processor->processBlock (block, midi);

        const auto recorded = engine.copyRecordedChunk();

        // releaseResources leaves the write position and the recorded samples as they were.
        processor->releaseResources();

        EXPECT_EQ (engine.writePosition, 256);
        EXPECT_EQ (countDifferences (engine.copyRecordedChunk(), recorded), 0);

        // Without a new prepareToPlay the engine goes on from sample 256 to 512.
        processor->processBlock (block, midi);
        EXPECT_EQ (engine.writePosition, 512);
    }
}

TEST_F (BlockProcessing, EmptyBlockStillReachesTheEngine)
{
    struct Case { bool playing; bool changeMixFirst; int expectedWritePosition; };

    const Case cases[] = { { false, false, 0 },     // stopped: the chunk restarts
                           { true,  false, 100 },   // playing: nothing to record
                           { true,  true,  0 } };   // a pending restart is carried out

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.playing << c.changeMixFirst);

        processor = createProcessor();
        processor->setPlayHead (&playHead);
        processor->prepareToPlay (44100.0, 512);
        playBlock (100);
        ASSERT_EQ (processor->engine.writePosition, 100);

        if (c.changeMixFirst)
            setPlainValue (*processor, mixID, 60.0f);

        playHead.playing = c.playing;
        // A buffer with zero samples still goes through processBlock.
        juce::AudioBuffer<float> empty (2, 0);
        processor->processBlock (empty, midi);

        EXPECT_EQ (processor->engine.writePosition, c.expectedWritePosition);
        // The first 100 recorded samples survive only when the chunk was not restarted.
        EXPECT_EQ (processor->engine.copyRecordedChunk().getMagnitude (0, 100) > 0.0f, c.expectedWritePosition > 0);
    }
}

// A preset with a low cutoff, loaded between two blocks while the transport
// runs, used to let the filters ring far above full scale. Whatever the moment
// within the chunk, the output (all wet) stays within what the loaded filter
// makes from noise of peak 0.5.
TEST_F (BlockProcessing, LoadingALowCutoffWhilePlayingStaysWithinTheInputLevel)
{
    juce::MemoryBlock lowCutoffState;

    {
        // The source processor exists only in this scope; only its saved state is kept.
        auto source = createProcessor();
        setPlainValue (*source, syncID, 0.0f);
        setPlainValue (*source, timeFreeID, 20.0f);
        setPlainValue (*source, filterID, 20.0f);
        source->getStateInformation (lowCutoffState);
    }

    // 20 ms at 48 kHz is 960 samples. Since 512 is not a multiple of 960, loading before blocks
    // 40, 41 or 42 lands at different points within a chunk.
    for (const auto loadBeforeBlock : { 40, 41, 42 })
    {
        SCOPED_TRACE (loadBeforeBlock);

        processor = createProcessor();
        processor->setPlayHead (&playHead);
        setPlainValue (*processor, syncID, 0.0f);
        setPlainValue (*processor, timeFreeID, 20.0f);
        processor->prepareToPlay (48000.0, 512);
        playHead.playing = true;

        float peakBefore = 0.0f, peakAfter = 0.0f;

        for (int b = 0; b < loadBeforeBlock + 60; ++b)
        {
            if (b == loadBeforeBlock)
                processor->setStateInformation (lowCutoffState.getData(), (int) lowCutoffState.getSize());

            auto input = noise (512);
            // Scaling the noise by 0.5 keeps the input peak at 0.5.
            input.applyGain (0.5f);
            const auto peak = process (input).getMagnitude (0, 512);
            auto& peakSoFar = b < loadBeforeBlock ? peakBefore : peakAfter;
            peakSoFar = std::max (peakSoFar, peak);
        }

        // Confirms that the loaded state reached the engine.
        ASSERT_EQ (processor->engine.cutoffHz.load(), 20.0f);
        // Before the load the output is clearly audible. After it, the peak may not exceed 1.0,
        // twice the input peak.
        EXPECT_GT (peakBefore, 0.25f);
        EXPECT_LE (peakAfter, 1.0f);
    }
}
