#include "ProcessorTestSupport.h"

#include <atomic>
#include <cmath>
#include <cstring>
#include <thread>
#include <vector>

// JUCE's Linux message loop step, as JUCE's own plug-in message thread uses it.
namespace juce::detail
{
    bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}

using namespace vantrope::test;

// The sanitizer builds run the same scenarios with fewer iterations.
#if defined (__SANITIZE_THREAD__) || defined (__SANITIZE_ADDRESS__)
 #define VANTROPE_SLOW_BUILD 1
#elif defined (__has_feature)
 #if __has_feature (thread_sanitizer) || __has_feature (address_sanitizer)
  #define VANTROPE_SLOW_BUILD 1
 #endif
#endif

namespace
{
   #if VANTROPE_SLOW_BUILD
    constexpr int iterationScale = 1;
   #else
    constexpr int iterationScale = 10;
   #endif

    void dispatchPendingMessages()
    {
        for (int i = 0; i < 100 && juce::detail::dispatchNextMessageOnSystemQueue (true); ++i)
        {
        }
    }

    bool allSamplesAre (const float* samples, int numSamples, float value)
    {
        if (numSamples <= 0)
            return true;

        const auto range = juce::FloatVectorOperations::findMinAndMax (samples, numSamples);
        return juce::exactlyEqual (range.getStart(), value) && juce::exactlyEqual (range.getEnd(), value);
    }

    // The chunk buffers of an engine fed nothing but ones (see below).
    bool chunkHoldsRecordedOnes (const QBReverseEngine& engine)
    {
        const auto record = engine.copyRecordedChunk();
        const auto play = engine.copyPlayedChunk();
        const auto length = record.getNumSamples();
        const auto written = engine.writePosition;

        if (record.getNumChannels() != 2 || play.getNumChannels() != 2 || play.getNumSamples() != length
            || length <= 0 || written < 0 || written > length)
            return false;

        const auto playedValue = play.getSample (0, 0);

        for (int channel = 0; channel < 2; ++channel)
        {
            if (! allSamplesAre (record.getReadPointer (channel), written, 1.0f)
                || ! allSamplesAre (record.getReadPointer (channel, written), length - written, 0.0f)
                || ! (juce::exactlyEqual (playedValue, 0.0f) || juce::exactlyEqual (playedValue, 1.0f))
                || ! allSamplesAre (play.getReadPointer (channel), length, playedValue))
                return false;
        }

        return true;
    }

    void expectEngineInvariants (const QBReverseEngine& engine, int channels)
    {
        EXPECT_EQ (engine.recordBuffer.getNumChannels(), channels);
        EXPECT_EQ (engine.playBuffer.getNumChannels(), channels);
        EXPECT_EQ (engine.recordBuffer.getNumSamples(), engine.playBuffer.getNumSamples());
        EXPECT_GT (engine.recordBuffer.getNumSamples(), 0);
        EXPECT_GE (engine.writePosition, 0);
        EXPECT_LE (engine.writePosition, engine.recordBuffer.getNumSamples());
    }
}

// What a host does at the same time: the audio thread applies automation and
// processes blocks, the host's UI thread and the editor move parameters, and
// the message thread saves and restores the state while JUCE's timer flushes
// the parameter tree.
//
// The input is DC 1.0 on both channels, so after every block the chunk buffers
// are exactly predictable whatever restarts happened: the record buffer holds
// ones before the write position and zeros from it on, and the play buffer is
// either a whole recorded chunk (all ones) or a restarted one (all zeros). A
// restart or resize carried out under a running block would leave ones past
// the write position or zeros before it. The output stays within twice the
// input level: not even a cutoff that jumps down by decades while the wet
// signal plays may make the filters ring above what they make in steady state.
TEST (ProcessorConcurrency, ParameterChangesAndStateRestoresWhileBlocksPlay)
{
    constexpr int blockSize = 256;
    const int numBlocks = 1000 * iterationScale;

    auto processor = createProcessor();
    ASSERT_NE (processor, nullptr);

    TestPlayHead playHead;
    playHead.playing = true;
    processor->setPlayHead (&playHead);

    std::vector<juce::MemoryBlock> savedStates;

    for (const auto& values : { std::array<float, 5> { 20.0f, 0.0f, 0.0f, 20.0f, 0.0f },
                                std::array<float, 5> { 2000.0f, 19.0f, 1.0f, 20000.0f, 100.0f },
                                std::array<float, 5> { 150.0f, 9.0f, 1.0f, 800.0f, 50.0f } })
    {
        for (size_t i = 0; i < values.size(); ++i)
            setPlainValue (*processor, allParameterIDs()[i], values[i]);

        processor->getStateInformation (savedStates.emplace_back());
    }

    processor->prepareToPlay (44100.0, blockSize);

    std::atomic<bool> done { false };
    std::atomic<int> loudOrNonFiniteSamples { 0 }, blocksWithUnexpectedChunks { 0 };

    std::thread audioThread ([&]
    {
        juce::Random random (1);
        const double tempos[] = { 120.0, 97.5, 140.0 };
        juce::AudioBuffer<float> block (2, blockSize);
        juce::MidiBuffer midi;
        int localLoud = 0, localUnexpected = 0;

        for (int b = 0; b < numBlocks; ++b)
        {
            // Host automation is applied on this thread just before the block.
            if (b % 16 == 0)
            {
                const auto& id = allParameterIDs()[(size_t) random.nextInt (5)];
                processor->parameterState.getParameter (id)->setValueNotifyingHost (random.nextFloat());
            }

            if (b % 400 == 0)
                playHead.bpm = tempos[(b / 400) % 3];

            for (int channel = 0; channel < 2; ++channel)
                juce::FloatVectorOperations::fill (block.getWritePointer (channel), 1.0f, blockSize);

            processor->processBlock (block, midi);

            for (int channel = 0; channel < 2; ++channel)
                for (int i = 0; i < blockSize; ++i)
                    if (! (std::abs (block.getSample (channel, i)) <= 2.0f))
                        ++localLoud;

            if (! chunkHoldsRecordedOnes (processor->engine))
                ++localUnexpected;
        }

        loudOrNonFiniteSamples = localLoud;
        blocksWithUnexpectedChunks = localUnexpected;
        done = true;
    });

    std::thread uiThread ([&]
    {
        juce::Random random (2);

        while (! done)
        {
            const auto& id = allParameterIDs()[(size_t) random.nextInt (5)];
            processor->parameterState.getParameter (id)->setValueNotifyingHost (random.nextFloat());
            std::this_thread::yield();
        }
    });

    std::thread mixThread ([&]
    {
        auto* mix = processor->parameterState.getParameter (mixID);

        for (int step = 0; ! done; ++step)
        {
            mix->setValueNotifyingHost ((float) (step % 101) / 100.0f);
            std::this_thread::yield();
        }
    });

    // This thread is JUCE's message thread.
    for (size_t restore = 0; ! done; ++restore)
    {
        const auto& saved = savedStates[restore % savedStates.size()];
        processor->setStateInformation (saved.getData(), (int) saved.getSize());

        juce::MemoryBlock current;
        processor->getStateInformation (current);
        processor->setStateInformation (current.getData(), (int) current.getSize());

        dispatchPendingMessages();
        std::this_thread::sleep_for (std::chrono::microseconds (200));
    }

    audioThread.join();
    uiThread.join();
    mixThread.join();

    EXPECT_EQ (loudOrNonFiniteSamples.load(), 0);
    EXPECT_EQ (blocksWithUnexpectedChunks.load(), 0);

    auto& engine = processor->engine;
    expectEngineInvariants (engine, 2);
    EXPECT_EQ (engine.fadeSamples, 441);

    // Whatever order the changes ran in, the engine ends up with the last values.
    for (const auto& id : allParameterIDs())
        EXPECT_EQ (engineCopy (engine, id).load(), liveValue (*processor, id)) << id;

    // The processor still passes the input through once the transport stops.
    playHead.playing = false;
    juce::AudioBuffer<float> input (2, blockSize);
    juce::Random random (3);
    fillWithNoise (input, random);
    juce::AudioBuffer<float> block;
    block.makeCopyOf (input);
    juce::MidiBuffer midi;
    processor->processBlock (block, midi);

    const auto percent = engine.mixPercent.load();
    int differences = 0;

    for (int channel = 0; channel < 2; ++channel)
        for (int i = 0; i < blockSize; ++i)
            if (! juce::exactlyEqual (block.getSample (channel, i), mixed (input.getSample (channel, i), input.getSample (channel, i), percent)))
                ++differences;

    EXPECT_EQ (differences, 0);
    EXPECT_EQ (engine.writePosition, 0);
}

// Chunk restarts asked for while a long process call runs must wait for the
// next call: the call's output and the engine's buffers have to match a second
// engine that restarted once at the start and then ran undisturbed.
TEST (ProcessorConcurrency, RestartRequestedDuringALongProcessCallWaitsForTheNextCall)
{
    const int longBlock = 44100 * 2 * iterationScale;   // many 50 ms chunks per call

    auto processor = createProcessor();
    ASSERT_NE (processor, nullptr);
    setPlainValue (*processor, syncID, 0.0f);
    setPlainValue (*processor, timeFreeID, 50.0f);
    processor->prepareToPlay (44100.0, 512);

    QBReverseEngine reference;
    prepareLikeProcessor (reference, *processor, 44100.0, 512);

    juce::Random random (4);
    int changesDuringCalls = 0;

    for (int round = 0; round < 3; ++round)
    {
        SCOPED_TRACE (round);

        juce::AudioBuffer<float> wet (2, longBlock);
        fillWithNoise (wet, random);
        juce::AudioBuffer<float> referenceWet;
        referenceWet.makeCopyOf (wet);

        std::atomic<bool> changing { false }, finished { false };
        std::atomic<int> changes { 0 };

        std::thread changer ([&]
        {
            auto* mix = processor->parameterState.getParameter (mixID);

            // Of two steps in a row at least one moves the value, and with it
            // asks for a restart.
            for (int step = 0; ! finished; ++step)
            {
                mix->setValueNotifyingHost (step % 2 == 0 ? 0.3f : 0.7f);
                ++changes;

                if (step > 0)
                    changing = true;
            }
        });

        int changesBefore = 0, changesAfter = 0;

        std::thread audioThread ([&]
        {
            while (! changing)
                std::this_thread::yield();

            changesBefore = changes;
            processor->engine.process (wet, 120.0f, true);
            changesAfter = changes;
            finished = true;
        });

        audioThread.join();
        changer.join();
        changesDuringCalls += changesAfter - changesBefore;

        // A restart was pending when the call began, so the engine restarted
        // once, before its first sample.
        reference.updateChunkLength();
        reference.process (referenceWet, 120.0f, true);

        EXPECT_EQ (countDifferences (wet, referenceWet), 0);
        EXPECT_EQ (processor->engine.writePosition, reference.writePosition);
        EXPECT_EQ (countDifferences (processor->engine.copyRecordedChunk(), reference.copyRecordedChunk()), 0);
        EXPECT_EQ (countDifferences (processor->engine.copyPlayedChunk(), reference.copyPlayedChunk()), 0);
        expectEngineInvariants (processor->engine, 2);
    }

    EXPECT_GT (changesDuringCalls, 0);
}

// Two instances in one process, each driven on its own audio thread with its
// own automation, give exactly what one instance gives when driven alone.
TEST (ProcessorConcurrency, TwoInstancesOnTwoAudioThreadsShareNoState)
{
    constexpr int blockSize = 256;
    constexpr int numBlocks = 150 * iterationScale;

    const auto run = [] (QBVantropeAudioProcessor& processor, std::vector<float>& output)
    {
        TestPlayHead playHead;
        playHead.playing = true;
        processor.setPlayHead (&playHead);
        processor.prepareToPlay (44100.0, blockSize);

        juce::Random random (5);
        juce::AudioBuffer<float> block (2, blockSize);
        juce::MidiBuffer midi;

        for (int b = 0; b < numBlocks; ++b)
        {
            if (b % 10 == 0)
            {
                const auto& id = allParameterIDs()[(size_t) random.nextInt (5)];
                processor.parameterState.getParameter (id)->setValueNotifyingHost (random.nextFloat());
            }

            fillWithNoise (block, random);
            processor.processBlock (block, midi);

            for (int channel = 0; channel < 2; ++channel)
                output.insert (output.end(), block.getReadPointer (channel), block.getReadPointer (channel) + blockSize);
        }

        processor.setPlayHead (nullptr);
    };

    std::vector<float> alone, first, second;
    run (*createProcessor(), alone);

    auto a = createProcessor();
    auto b = createProcessor();
    std::thread threadA ([&] { run (*a, first); });
    std::thread threadB ([&] { run (*b, second); });
    threadA.join();
    threadB.join();

    ASSERT_EQ (first.size(), alone.size());
    ASSERT_EQ (second.size(), alone.size());
    EXPECT_TRUE (std::memcmp (first.data(), alone.data(), alone.size() * sizeof (float)) == 0);
    EXPECT_TRUE (std::memcmp (second.data(), alone.data(), alone.size() * sizeof (float)) == 0);
}

// While the first chunk is recorded the wet signal is exact silence, so with
// DC 1.0 in, every output sample is 1 - m for the mix factor m that this very
// sample read. With the mix flipping between 0 and 100 on another thread, each
// sample is exactly 1 or 0, and a block in which both appear shows that the mix
// is taken up between two samples of one block.
TEST (ProcessorConcurrency, MixMovedDuringABlockTakesEffectFromTheNextSample)
{
    constexpr int blockSize = 8192;
    constexpr int maximumBlocks = 25 * iterationScale;

    // "2 BARS" at 10 BPM: longer than everything this test plays, so no chunk
    // is ever played back, however rarely the mix thread gets to run.
    constexpr int chunkLength = 2116800;
    static_assert (maximumBlocks * blockSize < chunkLength);

    auto processor = createProcessor();
    ASSERT_NE (processor, nullptr);
    setPlainValue (*processor, syncID, 1.0f);
    setPlainValue (*processor, timeBpmID, 19.0f);
    processor->prepareToPlay (44100.0, blockSize);

    TestPlayHead playHead;
    playHead.playing = true;
    playHead.bpm = 10.0;
    processor->setPlayHead (&playHead);

    std::atomic<bool> finished { false };

    std::thread mixThread ([&]
    {
        auto* mix = processor->parameterState.getParameter (mixID);

        for (int step = 0; ! finished; ++step)
            mix->setValueNotifyingHost (step % 2 == 0 ? 0.0f : 1.0f);
    });

    juce::AudioBuffer<float> block (2, blockSize);
    juce::MidiBuffer midi;
    int samplesOutsideTheTwoMixes = 0;
    int blocksWithBothMixes = 0;

    for (int b = 0; b < maximumBlocks && blocksWithBothMixes == 0; ++b)
    {
        for (int channel = 0; channel < 2; ++channel)
            juce::FloatVectorOperations::fill (block.getWritePointer (channel), 1.0f, blockSize);

        processor->processBlock (block, midi);

        for (int channel = 0; channel < 2; ++channel)
        {
            bool sawDry = false, sawWet = false;

            for (int i = 0; i < blockSize; ++i)
            {
                const auto sample = block.getSample (channel, i);
                sawDry = sawDry || juce::exactlyEqual (sample, 1.0f);
                sawWet = sawWet || juce::exactlyEqual (sample, 0.0f);

                if (! juce::exactlyEqual (sample, 1.0f) && ! juce::exactlyEqual (sample, 0.0f))
                    ++samplesOutsideTheTwoMixes;
            }

            if (sawDry && sawWet)
                ++blocksWithBothMixes;
        }
    }

    finished = true;
    mixThread.join();

    EXPECT_EQ (processor->engine.recordBuffer.getNumSamples(), chunkLength);
    EXPECT_EQ (samplesOutsideTheTwoMixes, 0);
    EXPECT_GT (blocksWithBothMixes, 0);
}
