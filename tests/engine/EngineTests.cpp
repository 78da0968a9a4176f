/*
 * Tests of QBReverseEngine. As these tests show, it records each chunk of input while the chunk
 * before plays backwards with linear edge fades through low-pass filters. setUp repeats the
 * processor's activation steps, runEngine feeds a Signal through the engine in a schedule of
 * Blocks, and outputs are compared bit for bit with reversedChunks or with ReferenceEngine, a
 * sample-by-sample model. The groups cover initial values and the division table, chunk and fade
 * lengths, storage reuse, the record and play cycle under tempo changes, stops and restarts, bad
 * input, and how a cutoff move carries the output level over. The tests read and write engine
 * members directly.
 */
#include "engine/QBReverseEngine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>
#include <limits>
#include <set>
#include <vector>

// The out-of-memory test asks for far more memory than the machine has; under
// AddressSanitizer such a request must fail the way it does in a plain build
// (a null pointer, then std::bad_alloc) instead of ending the program.
#if defined (__SANITIZE_ADDRESS__)
 #define VANTROPE_ENGINE_TESTS_UNDER_ASAN
#elif defined (__has_feature)
 #if __has_feature (address_sanitizer)
  #define VANTROPE_ENGINE_TESTS_UNDER_ASAN
 #endif
#endif

#ifdef VANTROPE_ENGINE_TESTS_UNDER_ASAN
extern "C" const char* __asan_default_options();
// allocator_may_return_null=1 makes AddressSanitizer return null from a failed allocation, so
// ChunkTooLargeForMemoryPlaysSilence gets std::bad_alloc rather than a sanitizer abort.
extern "C" const char* __asan_default_options() { return "allocator_may_return_null=1"; }
#endif

namespace
{
    using Signal = std::vector<std::vector<float>>; // [channel][sample]
    using Coefficients = juce::dsp::IIR::Coefficients<float>;

    constexpr auto notANumber = std::numeric_limits<float>::quiet_NaN();
    constexpr auto infinity = std::numeric_limits<float>::infinity();

    //==============================================================================
    struct Settings
    {
        // Filled by position in brace lists; { 48000.0, 512, 2, 200.0f, 13.0f, 0.0f } is 200 ms in
        // free mode. Fields left out keep these defaults, which equal a new engine's values.
        double sampleRate = 48000.0;
        int blockSize = 512;
        int channels = 2;
        float freeMs = 200.0f;
        // A row of the division table; row 13 is one beat.
        float index = 13.0f;
        // Above 0.5 means synced to the tempo; 0.5 and below use freeMs.
        float sync = 1.0f;
        float cutoff = 20000.0f;
    };

    // What the processor does when the host activates processing.
    void setUp (QBReverseEngine& engine, const Settings& s)
    {
        // prepare puts the parameter copies back to their defaults, as EnginePrepare checks, so
        // the settings are written after it and only then turned into a length.
        engine.prepare ({ s.sampleRate, (juce::uint32) s.blockSize, (juce::uint32) s.channels });
        engine.timeFreeMs = s.freeMs;
        engine.timeBpmIndex = s.index;
        engine.syncValue = s.sync;
        engine.cutoffHz = s.cutoff;
        // Uses currentBpm, 81 on a new engine, so a synced length starts at 81 BPM until a playing
        // block brings the host tempo.
        engine.updateChunkLength();
    }

    struct Block
    {
        int numSamples;
        float bpm;
        bool playing;
    };

    // The last block takes the remainder: 1100 samples in blocks of 512 give 512, 512 and 76.
    std::vector<Block> steadyBlocks (int total, int blockSize, float bpm = 120.0f)
    {
        std::vector<Block> blocks;

        for (int done = 0; done < total; done += blockSize)
            blocks.push_back ({ juce::jmin (blockSize, total - done), bpm, true });

        return blocks;
    }

    // The output starts as a copy of the input, so it has the same shape; each block is copied
    // into its own buffer, processed in place and copied back to the same position.
    Signal runEngine (QBReverseEngine& engine, const Signal& input, const std::vector<Block>& blocks)
    {
        auto output = input;
        int position = 0;

        for (const auto& block : blocks)
        {
            // Sized to the block, so a block of 0 samples passes an empty buffer.
            juce::AudioBuffer<float> wet ((int) input.size(), block.numSamples);

            for (int ch = 0; ch < wet.getNumChannels(); ++ch)
                wet.copyFrom (ch, 0, input[(size_t) ch].data() + position, block.numSamples);

            // The host tempo and play flag go with each block, as the processor passes them.
            engine.process (wet, block.bpm, block.playing);

            for (int ch = 0; ch < wet.getNumChannels(); ++ch)
                std::memcpy (output[(size_t) ch].data() + position, wet.getReadPointer (ch), sizeof (float) * (size_t) block.numSamples);

            position += block.numSamples;
        }

        return output;
    }

    //==============================================================================
    enum class Shape { impulse, ramp, sine, noise, ones };

    Signal makeSignal (Shape shape, int channels, int numSamples)
    {
        Signal signal ((size_t) channels, std::vector<float> ((size_t) numSamples, 0.0f));
        // A fixed seed gives the same noise on every call, so an engine and its reference get
        // equal input.
        juce::Random random (1234);

        for (int ch = 0; ch < channels; ++ch)
        {
            for (int i = 0; i < numSamples; ++i)
            {
                auto& x = signal[(size_t) ch][(size_t) i];

                switch (shape)
                {
                    // One impulse every 997 samples, at sample 37 on channel 0 and 48 on channel
                    // 1, so the channels differ.
                    case Shape::impulse: x = (i % 997 == 37 + 11 * ch) ? 1.0f : 0.0f; break;
                    // A sawtooth of period 3001; channel 1 is inverted at half the level.
                    case Shape::ramp:    x = (ch == 0 ? 1.0f : -0.5f) * ((float) (i % 3001) / 3001.0f - 0.5f); break;
                    case Shape::sine:    x = 0.8f * (float) std::sin (0.0577 * i + ch); break;
                    case Shape::noise:   x = random.nextFloat() * 2.0f - 1.0f; break;
                    // Constant 1, so reversal changes nothing and only the fade gains show.
                    case Shape::ones:    x = 1.0f; break;
                }
            }
        }

        return signal;
    }

    // Index of the first sample that differs bit for bit, or -1.
    int firstDifference (const Signal& a, const Signal& b)
    {
        // A size mismatch reports 0, which no test takes as a match; otherwise the result is a
        // sample index within the first differing channel.
        if (a.size() != b.size())
            return 0;

        for (size_t ch = 0; ch < a.size(); ++ch)
        {
            if (a[ch].size() != b[ch].size())
                return 0;

            // memcmp compares bit patterns: a NaN equals the same NaN and 0.0 differs from -0.0,
            // so a match means identical output.
            for (size_t i = 0; i < a[ch].size(); ++i)
                if (std::memcmp (&a[ch][i], &b[ch][i], sizeof (float)) != 0)
                    return (int) i;
        }

        return -1;
    }

    bool allZero (const juce::AudioBuffer<float>& buffer)
    {
        for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
            for (int i = 0; i < buffer.getNumSamples(); ++i)
                if (! juce::exactlyEqual (buffer.getSample (ch, i), 0.0f))
                    return false;

        return true;
    }

    // A second-order filter whose first two outputs on silence are zero has no state.
    bool filterIsAtRest (juce::dsp::IIR::Filter<float>& filter)
    {
        // Two samples of silence go through the filter, so checking a filter that is not at rest
        // changes its state.
        const auto first = filter.processSample (0.0f);
        const auto second = filter.processSample (0.0f);
        return juce::exactlyEqual (first, 0.0f) && juce::exactlyEqual (second, 0.0f);
    }

    std::vector<float> coefficientsOf (const juce::dsp::IIR::Filter<float>& filter)
    {
        // The shared coefficient array; the tests expect five values for a second-order filter,
        // with a1 and a2 at indices 3 and 4.
        const auto& c = filter.coefficients->coefficients;
        return { c.begin(), c.end() };
    }

    std::vector<float> lowPass (double sampleRate, float cutoff)
    {
        // Q 1.2 is the value the engine is expected to use, so these are the coefficients to
        // compare with.
        const auto c = Coefficients::makeLowPass (sampleRate, cutoff, 1.2f);
        return { c->coefficients.begin(), c->coefficients.end() };
    }

    //==============================================================================
    // Sample-by-sample model of the engine written straight from its description,
    // without the engine's shortcuts: the finished chunk is copied, the tempo is
    // tested at every sample, and each channel is handled on its own. A filter
    // whose output is not finite starts afresh and gives silence for that sample.
    struct ReferenceEngine
    {
        // Starts at the block size, as prepare sizes the engine, then computes the chunk from
        // currentBpm, 81.
        explicit ReferenceEngine (const Settings& s)
            : sampleRate ((float) s.sampleRate),
              numChannels (s.channels),
              timeFreeMs (s.freeMs),
              timeBpmIndex (s.index),
              syncValue (s.sync),
              cutoffHz (s.cutoff)
        {
            resize (s.blockSize);
            updateChunkLength();
        }

        void resize (int samples)
        {
            length = samples;
            // Every channel gets zeroed storage of the new length, and the play chunk a copy of
            // it.
            recordBuffer.assign ((size_t) numChannels, std::vector<float> ((size_t) samples, 0.0f));
            playBuffer = recordBuffer;
        }

        // What a preparation followed by the processor's copy of unchanged
        // parameter values does.
        void prepare (int blockSize)
        {
            resize (blockSize);

            for (auto& filter : filters)
                filter.reset();

            updateChunkLength();
        }

        void updateChunkLength()
        {
            // The same twenty rows as the engine's division table.
            static const float beats[] = { 1.0f / 24.0f, 1.0f / 16.0f, 3.0f / 32.0f, 1.0f / 12.0f, 1.0f / 8.0f,
                                           3.0f / 16.0f, 1.0f / 6.0f,  1.0f / 4.0f,  3.0f / 8.0f,  1.0f / 3.0f,
                                           1.0f / 2.0f,  3.0f / 4.0f,  2.0f / 3.0f,  1.0f,         3.0f / 2.0f,
                                           4.0f / 3.0f,  2.0f,         3.0f,         4.0f,         8.0f };

            // Truncated, not rounded: 13.9 is row 13. There is no clamping here, so callers keep
            // the index inside the table.
            const auto index = (int) timeBpmIndex;
            // Example: 120 BPM, row 13 (one beat), 44100 Hz gives 0.5 * 1 * 44100 = 22050 samples.
            const auto synced = (int) ((60.0f / currentBpm) * beats[index] * sampleRate);
            // Example: 200 ms at 48000 Hz gives 9600 samples.
            const auto freeLength = (int) ((timeFreeMs / 1000.0f) * sampleRate);

            if (numChannels > 0)
            {
                const auto newLength = syncValue > 0.5f ? synced : freeLength;

                // A length of 0 or less keeps the buffers at their size; they are still cleared
                // below.
                if (newLength > 0)
                    resize (newLength);
            }

            for (auto* buffer : { &recordBuffer, &playBuffer })
                for (auto& channel : *buffer)
                    std::fill (channel.begin(), channel.end(), 0.0f);

            writePosition = 0;
            // 10 ms of fade: 480 samples at 48000 Hz, 441 at 44100 Hz.
            fadeSamples = (int) ((10.0f / 1000.0f) * sampleRate);
        }

        void process (Signal& wet, int start, int numSamples, float bpm, bool playing)
        {
            // Rebuilt from cutoffHz at every call and written into the existing coefficient
            // objects, so a cutoff change applies from the next block and the filters keep their
            // state.
            for (auto& filter : filters)
                *filter.coefficients = *Coefficients::makeLowPass ((double) sampleRate, cutoffHz, 1.2f);

            // Stopped: the block passes dry, the chunk restarts, and the block's tempo is not
            // taken over.
            if (! playing)
            {
                updateChunkLength();
                return;
            }

            // Tempos are compared in truncated hundredths: 120.004 gives 12000 as 120 does, while
            // 120.01 gives 12001 and restarts the chunk.
            const auto t = (int) (bpm * 100.0f);

            for (int i = start; i < start + numSamples; ++i)
            {
                // The wrap comes before the tempo test, so a tempo change at the wrap sample first
                // copies the finished chunk and then has updateChunkLength clear both buffers.
                if (writePosition >= length)
                {
                    playBuffer = recordBuffer;

                    for (auto& channel : recordBuffer)
                        std::fill (channel.begin(), channel.end(), 0.0f);

                    writePosition = 0;
                }

                // Tested at every sample, so the first playing sample already takes the host tempo
                // over from the initial 81.
                if ((int) (currentBpm * 100.0f) != t)
                {
                    currentBpm = bpm;
                    updateChunkLength();
                }

                const auto w = writePosition;
                const auto P = length;
                const auto F = fadeSamples;

                for (size_t ch = 0; ch < wet.size(); ++ch)
                {
                    recordBuffer[ch][(size_t) w] = wet[ch][(size_t) i];
                    // The mirror position: w = 0 plays the last sample of the previous chunk and w
                    // = P - 1 its first.
                    auto s = playBuffer[ch][(size_t) (P - w - 1)];

                    // Linear fades F samples long. When P is under 2F the ranges overlap and the
                    // fade-in wins: P = 600, F = 441 gives w = 441 a gain of 1 - 282 / 441 = 159 /
                    // 441.
                    if (w < F)
                        s = s * ((float) w / (float) F);
                    else if (w > P - F)
                        s = s * (1.0f - (float) (w - (P - F)) / (float) F);

                    // Channels 0 and 2 share filter 0; channels 1 and 3 share filter 1.
                    auto y = filters[ch & 1].processSample (s);

                    // A non-finite result resets that filter and becomes silence, so the next
                    // sample starts from rest.
                    if (! std::isfinite (y))
                    {
                        filters[ch & 1].reset();
                        y = 0.0f;
                    }

                    wet[ch][(size_t) i] = y;
                }

                ++writePosition;
            }
        }

        // Processes the input in place in the given blocks; working sample by sample, the model
        // depends on each block's tempo and play flag, not on its size.
        Signal run (const Signal& input, const std::vector<Block>& blocks)
        {
            auto output = input;
            int position = 0;

            for (const auto& block : blocks)
            {
                process (output, position, block.numSamples, block.bpm, block.playing);
                position += block.numSamples;
            }

            return output;
        }

        float sampleRate;
        int numChannels;
        // The tempo a new engine starts with.
        float currentBpm = 81.0f;
        float timeFreeMs, timeBpmIndex, syncValue, cutoffHz;
        int length = 0, writePosition = 0, fadeSamples = 0;
        Signal recordBuffer, playBuffer;
        std::array<juce::dsp::IIR::Filter<float>, 2> filters;
    };

    // The expected output when every chunk plays the one before it backwards
    // with the edge fades, through a fresh pair of filters.
    Signal reversedChunks (const Signal& input, int L, int F, double sampleRate, float cutoff)
    {
        // Assumes one fixed length L, no restart that changes it, and a separate filter for each
        // channel, so it fits steady runs of at most two channels.
        auto output = input;

        for (size_t ch = 0; ch < input.size(); ++ch)
        {
            // A new filter per channel, run through the silent first chunk just as the engine's
            // filters are.
            juce::dsp::IIR::Filter<float> filter (Coefficients::makeLowPass (sampleRate, cutoff, 1.2f));

            for (size_t i = 0; i < input[ch].size(); ++i)
            {
                // Chunk and position follow from the absolute index because L never changes.
                const auto chunk = (int) i / L;
                const auto w = (int) i % L;
                auto s = 0.0f;

                // The first chunk has nothing before it to play, so it is silent.
                if (chunk > 0)
                {
                    const auto gain = w < F ? (float) w / (float) F
                                            : (w > L - F ? 1.0f - (float) (w - (L - F)) / (float) F : 1.0f);
                    // Example: L = 9600, chunk 2, w = 0 reads input sample 9600 + 9599 = 19199,
                    // the last of chunk 1.
                    s = input[ch][(size_t) ((chunk - 1) * L + L - 1 - w)] * gain;
                }

                output[ch][i] = filter.processSample (s);
            }
        }

        return output;
    }
}

//==============================================================================
TEST (EngineState, NewEngineHoldsItsInitialValues)
{
    QBReverseEngine engine;

    // Before prepare: no channels, no block size, no fade length and empty chunks.
    EXPECT_EQ (engine.sampleRate, 44100.0f);
    EXPECT_EQ (engine.maximumBlockSize, 0u);
    EXPECT_EQ (engine.numChannels, 0);
    EXPECT_EQ (engine.currentBpm, 81.0f);
    EXPECT_EQ (engine.timeFreeMs.load(), 200.0f);
    EXPECT_EQ (engine.timeBpmIndex.load(), 13.0f);
    EXPECT_EQ (engine.syncValue.load(), 1.0f);
    EXPECT_EQ (engine.cutoffHz.load(), 20000.0f);
    EXPECT_EQ (engine.mixPercent.load(), 100.0f);
    EXPECT_EQ (engine.fadeMs, 10.0f);
    EXPECT_EQ (engine.writePosition, 0);
    EXPECT_EQ (engine.fadeSamples, 0);
    EXPECT_FALSE (engine.isChunkRestartPending());

    for (auto* buffer : { &engine.recordBuffer, &engine.playBuffer })
    {
        EXPECT_EQ (buffer->getNumChannels(), 0);
        EXPECT_EQ (buffer->getNumSamples(), 0);
    }
}

TEST (EngineState, DivisionTableHoldsNamesAndNearestBeats)
{
    struct Row { const char* name; double beats; };
    const Row rows[] = { { "1/64 T", 1.0 / 24 }, { "1/64", 1.0 / 16 }, { "1/64 D", 3.0 / 32 },
                         { "1/32 T", 1.0 / 12 }, { "1/32", 1.0 / 8 },  { "1/32 D", 3.0 / 16 },
                         { "1/16 T", 1.0 / 6 },  { "1/16", 1.0 / 4 },  { "1/16 D", 3.0 / 8 },
                         { "1/8 T",  1.0 / 3 },  { "1/8",  1.0 / 2 },  { "1/8 D",  3.0 / 4 },
                         { "1/4 T",  2.0 / 3 },  { "1/4",  1.0 },      { "1/4 D",  3.0 / 2 },
                         { "1/2 T",  4.0 / 3 },  { "1/2",  2.0 },      { "1/2 D",  3.0 },
                         { "1 BAR",  4.0 },      { "2 BARS", 8.0 } };

    QBReverseEngine engine;
    // Stops the test before the loop could index past either table.
    ASSERT_EQ (std::size (rows), engine.divisionNames.size());

    for (size_t i = 0; i < std::size (rows); ++i)
    {
        SCOPED_TRACE (rows[i].name);
        EXPECT_EQ (engine.divisionNames[i], rows[i].name);
        EXPECT_EQ (engine.divisionBeats[i], (float) rows[i].beats);
    }

    // Rows come in groups of three around a straight value, with the triplet at 2/3 and the dotted
    // at 3/2; the last two rows, 1 BAR and 2 BARS, stand outside the groups.
    for (size_t group = 0; group < 6; ++group)
    {
        const auto straight = engine.divisionBeats[group * 3 + 1];
        // Two thirds of a float rounds, so a small tolerance is allowed here; the dotted row must
        // match exactly.
        EXPECT_FLOAT_EQ (engine.divisionBeats[group * 3], straight * 2.0f / 3.0f);
        EXPECT_EQ (engine.divisionBeats[group * 3 + 2], straight * 1.5f);
    }

    // Pins the float rounding of fractions that do not end.
    EXPECT_EQ (engine.divisionBeats[0], 0.0416666679f);
    EXPECT_EQ (engine.divisionBeats[9], 0.333333343f);
    EXPECT_EQ (engine.divisionBeats[15], 1.33333337f);

    QBReverseEngine other;
    // Changing a name in another engine must leave this engine's table as it was.
    other.divisionNames[0] = "changed";
    EXPECT_EQ (engine.divisionNames[0], "1/64 T");
}

//==============================================================================
TEST (EngineLengths, ChunkLengthFollowsModeTempoAndRate)
{
    struct Case { double rate; float bpm; float index; float sync; float freeMs; int expected; };
    // Lengths truncate toward zero: 1/24 beat at 120 BPM and 44100 Hz is 918.75, kept as 918; 2/3
    // beat at 90 BPM and 48000 Hz is 21333.3; 333 ms at 44100 Hz is 14685.3.
    const Case cases[] = {
        { 44100.0, 120.0f, 13.0f, 1.0f,  200.0f, 22050 },
        { 44100.0, 120.0f,  0.0f, 1.0f,  200.0f, 918 },     // 918.75 truncated
        { 44100.0, 120.0f, 19.0f, 1.0f,  200.0f, 176400 },
        { 44100.0,  81.0f, 13.0f, 1.0f,  200.0f, 32666 },
        { 48000.0,  90.0f, 12.0f, 1.0f,  200.0f, 21333 },
        { 48000.0, 140.0f, 10.0f, 1.0f,  200.0f, 10285 },
        { 44100.0, 120.0f, 13.9f, 1.0f,  200.0f, 22050 },   // row 13
        { 44100.0, 120.0f, 13.0f, 0.51f, 200.0f, 22050 },
        { 44100.0, 120.0f, 13.0f, 0.5f,  200.0f, 8820 },    // exactly 0.5 is free
        { 44100.0, 120.0f, 13.0f, 0.0f,  200.0f, 8820 },
        { 44100.0, 120.0f, 13.0f, 0.0f,   20.0f, 882 },
        { 44100.0, 120.0f, 13.0f, 0.0f,  333.0f, 14685 },
        { 48000.0, 120.0f, 13.0f, 0.0f, 2000.0f, 96000 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.rate << " Hz, " << c.bpm << " BPM, row " << c.index << ", sync " << c.sync << ", " << c.freeMs << " ms");

        QBReverseEngine engine;
        // Set before setUp because updateChunkLength reads the current tempo.
        engine.currentBpm = c.bpm;
        setUp (engine, { c.rate, 512, 2, c.freeMs, c.index, c.sync });

        for (auto* buffer : { &engine.recordBuffer, &engine.playBuffer })
        {
            EXPECT_EQ (buffer->getNumChannels(), 2);
            EXPECT_EQ (buffer->getNumSamples(), c.expected);
        }

        // Both chunk copies must be silent after a length change.
        EXPECT_TRUE (allZero (engine.copyRecordedChunk()));
        EXPECT_TRUE (allZero (engine.copyPlayedChunk()));

        EXPECT_EQ (engine.writePosition, 0);
    }
}

TEST (EngineLengths, FadeLengthFollowsTheRate)
{
    // 10 ms truncated: 220.5 becomes 220 at 22050 Hz, and 110.25 becomes 110 at 11025 Hz.
    const std::pair<double, int> cases[] = { { 44100.0, 441 }, { 48000.0, 480 }, { 22050.0, 220 }, { 11025.0, 110 }, { 96000.0, 960 } };

    for (const auto& [rate, expected] : cases)
    {
        QBReverseEngine engine;
        setUp (engine, { rate });
        EXPECT_EQ (engine.fadeSamples, expected) << rate << " Hz";
    }
}

TEST (EnginePrepare, PrepareSetsUpBuffersFiltersAndDefaults)
{
    QBReverseEngine engine;
    engine.timeFreeMs = 50.0f;
    engine.timeBpmIndex = 3.0f;
    engine.syncValue = 0.0f;
    engine.cutoffHz = 1000.0f;
    engine.mixPercent = 40.0f;
    // Leaves state in both filters, so the checks below show prepare clears it.
    engine.filters[0].processSample (1.0f);
    engine.filters[1].processSample (-1.0f);

    engine.prepare ({ 48000.0, 512, 2 });

    EXPECT_EQ (engine.sampleRate, 48000.0f);
    EXPECT_EQ (engine.maximumBlockSize, 512u);
    EXPECT_EQ (engine.numChannels, 2);
    // prepare puts every parameter copy back to its default.
    EXPECT_EQ (engine.timeFreeMs.load(), 200.0f);
    EXPECT_EQ (engine.timeBpmIndex.load(), 13.0f);
    EXPECT_EQ (engine.syncValue.load(), 1.0f);
    EXPECT_EQ (engine.cutoffHz.load(), 20000.0f);
    EXPECT_EQ (engine.mixPercent.load(), 100.0f);

    for (auto* buffer : { &engine.recordBuffer, &engine.playBuffer })
    {
        EXPECT_EQ (buffer->getNumChannels(), 2);
        EXPECT_EQ (buffer->getNumSamples(), 512);
    }

    EXPECT_TRUE (allZero (engine.copyRecordedChunk()));
    EXPECT_TRUE (allZero (engine.copyPlayedChunk()));

    // The coefficients were built before the copies went back to their defaults.
    EXPECT_EQ (coefficientsOf (engine.filters[0]), lowPass (48000.0, 1000.0f));
    // Coefficients for 1000 Hz show prepare built them before resetting cutoffHz; each filter must
    // hold its own coefficient object.
    EXPECT_EQ (coefficientsOf (engine.filters[1]), lowPass (48000.0, 1000.0f));
    EXPECT_NE (engine.filters[0].coefficients.get(), engine.filters[1].coefficients.get());
    EXPECT_TRUE (filterIsAtRest (engine.filters[0]));
    EXPECT_TRUE (filterIsAtRest (engine.filters[1]));

    engine.prepare ({ 44100.3, 64, 1 });
    // A fractional rate is kept as a float.
    EXPECT_EQ (engine.sampleRate, (float) 44100.3);
}

TEST (EnginePrepare, RepeatedRestartKeepsItsStorage)
{
    QBReverseEngine engine;
    setUp (engine, {});

    // The storage of channel 1, compared after a restart at the same length.
    const auto* record = engine.recordBuffer.getReadPointer (1);
    const auto* play = engine.playBuffer.getReadPointer (1);

    // A restart at the same length keeps the storage, silences it and returns to position 0.
    engine.writePosition = 17;
    engine.updateChunkLength();

    EXPECT_EQ (engine.recordBuffer.getReadPointer (1), record);
    EXPECT_EQ (engine.playBuffer.getReadPointer (1), play);
    EXPECT_EQ (engine.writePosition, 0);
    EXPECT_TRUE (allZero (engine.copyRecordedChunk()));
    EXPECT_TRUE (allZero (engine.copyPlayedChunk()));

    // A tempo change in free mode restarts the chunk at the same length, in place.
    engine.syncValue = 0.0f;
    // Free mode at 200 ms and 48000 Hz is 9600 samples; a tempo change afterwards must keep both
    // that length and the storage.
    engine.updateChunkLength();
    record = engine.recordBuffer.getReadPointer (1);
    engine.currentBpm = 133.0f;
    engine.updateChunkLength();
    EXPECT_EQ (engine.recordBuffer.getNumSamples(), 9600);
    EXPECT_EQ (engine.recordBuffer.getReadPointer (1), record);
}

TEST (EnginePrepare, ShorterLengthsAndTheWayBackReuseTheStorage)
{
    QBReverseEngine engine;
    // 400 ms free is 19200 samples, the largest length in this test.
    setUp (engine, { 48000.0, 512, 2, 400.0f, 13.0f, 0.0f });
    ASSERT_EQ (engine.recordBuffer.getNumSamples(), 19200);

    // The buffers trade places at every wrap, so the pair is what stays.
    const auto storage = [&engine] { return std::set<const float*> { engine.recordBuffer.getReadPointer (0), engine.playBuffer.getReadPointer (0) }; };
    // The pair of channel-0 pointers is what must stay the same.
    const auto original = storage();
    const auto input = makeSignal (Shape::noise, 2, 2 * 19200);

    // 100, 400, 0.5, 250 and 399 ms give 4800, 19200, 24, 12000 and 19152 samples, all within the
    // first allocation.
    for (float ms : { 100.0f, 400.0f, 0.5f, 250.0f, 399.0f })
    {
        SCOPED_TRACE (ms);
        engine.timeFreeMs = ms;
        engine.updateChunkLength();

        const auto length = (int) (ms / 1000.0f * 48000.0f);
        EXPECT_EQ (engine.recordBuffer.getNumSamples(), length);
        EXPECT_EQ (engine.playBuffer.getNumSamples(), length);
        EXPECT_EQ (storage(), original);

        // Runs 700 samples past a wrap, so the buffers trade places at least once.
        runEngine (engine, input, steadyBlocks (length + 700, 512));
        EXPECT_EQ (storage(), original);
    }
}

//==============================================================================
TEST (EngineCycle, StoppedTransportLeavesTheBlockAndRestarts)
{
    QBReverseEngine engine;
    // Free mode, so the tempo of 97 changes no length; it is still taken over at the first sample.
    setUp (engine, { 48000.0, 512, 2, 200.0f, 13.0f, 0.0f });

    const auto noise = makeSignal (Shape::noise, 2, 30000);
    runEngine (engine, noise, steadyBlocks (30000, 512, 97.0f));
    ASSERT_FALSE (allZero (engine.copyPlayedChunk()));

    const auto stopped = runEngine (engine, noise, { { 512, 140.0f, false } });

    // The stopped block must come back exactly as it went in, and its tempo of 140 must not be
    // taken over.
    EXPECT_EQ (firstDifference (stopped, noise), -1);
    EXPECT_EQ (engine.writePosition, 0);
    EXPECT_EQ (engine.currentBpm, 97.0f);
    EXPECT_TRUE (allZero (engine.copyRecordedChunk()));
    EXPECT_TRUE (allZero (engine.copyPlayedChunk()));
}

TEST (EngineCycle, FirstChunkIsSilentThenThePreviousChunkPlaysBackwards)
{
    // The tempo taken over at the first sample (81 -> 120) sets the length.
    QBReverseEngine engine;
    // Row 13 at the initial 81 BPM: 60 / 81 * 44100 = 32666.7, truncated to 32666.
    setUp (engine, { 44100.0, 512, 1 });
    ASSERT_EQ (engine.recordBuffer.getNumSamples(), 32666);

    const int L = 22050;
    const auto input = makeSignal (Shape::noise, 1, 2 * L);
    const auto output = runEngine (engine, input, steadyBlocks (2 * L, 512))[0];

    // The first sample at 120 BPM restarted the chunk at 22050.
    ASSERT_EQ (engine.recordBuffer.getNumSamples(), L);
    ASSERT_EQ (engine.fadeSamples, 441);

    // Samples 0 to L - 1 are the silent first chunk; sample L plays the last recorded sample at
    // fade gain 0.
    for (int i = 0; i <= L; ++i)
        ASSERT_EQ (output[(size_t) i], 0.0f) << i;

    juce::dsp::IIR::Filter<float> filter (Coefficients::makeLowPass (44100.0, 20000.0f, 1.2f));
    // Sample L + 1 has w = 1: it plays input sample L - 2 at gain 1 / 441 through a filter that
    // has seen only silence so far.
    EXPECT_EQ (output[(size_t) L + 1], filter.processSample (input[0][(size_t) L - 2] * (1.0f / 441.0f)));
}

TEST (EngineCycle, ReversedChunkIsTheRecordedChunkBackwardsWithFades)
{
    const Settings settings { 48000.0, 512, 2, 200.0f, 13.0f, 0.0f };
    // 200 ms at 48000 Hz is 9600 samples, and 10 ms of fade is 480.
    const int L = 9600, F = 480;

    for (auto shape : { Shape::ramp, Shape::impulse, Shape::sine })
    {
        SCOPED_TRACE ((int) shape);

        QBReverseEngine engine;
        setUp (engine, settings);

        // Four full chunks and part of a fifth.
        const auto input = makeSignal (shape, 2, 4 * L + 321);
        const auto output = runEngine (engine, input, steadyBlocks (4 * L + 321, 512));

        ASSERT_EQ (engine.recordBuffer.getNumSamples(), L);
        EXPECT_EQ (firstDifference (output, reversedChunks (input, L, F, 48000.0, 20000.0f)), -1);
    }
}

TEST (EngineCycle, OutputDoesNotDependOnTheBlockSize)
{
    // At the initial 81 BPM this row gives 60 / 81 * 0.25 * 48000 = 8888.9, so the engine restarts
    // at the first sample.
    const Settings settings { 48000.0, 4096, 2, 200.0f, 7.0f, 1.0f };   // 1/16 at 120 BPM: 6000 samples
    const int total = 4 * 6000 + 1234;

    for (auto shape : { Shape::impulse, Shape::ramp, Shape::sine })
    {
        SCOPED_TRACE ((int) shape);
        const auto input = makeSignal (shape, 2, total);

        ReferenceEngine reference (settings);
        // The reference works sample by sample, so its own block size does not matter.
        const auto expected = reference.run (input, steadyBlocks (total, 512));

        // From single samples up to blocks as large as the prepared size.
        for (int blockSize : { 1, 17, 512, 4096 })
        {
            QBReverseEngine engine;
            setUp (engine, settings);
            EXPECT_EQ (firstDifference (runEngine (engine, input, steadyBlocks (total, blockSize)), expected), -1)
                << "block size " << blockSize;
        }
    }
}

TEST (EngineCycle, FollowsTheReferenceThroughTempoChangesAndStops)
{
    // 22050 at 120 BPM; 120.004 keeps the chunk, 120.01 restarts it; a stop,
    // a block of no samples and a tempo change made while stopped.
    const std::vector<Block> schedule {
        { 500, 120.0f, true }, { 12000, 120.0f, true }, { 9550, 120.0f, true }, { 3000, 120.0f, true },
        { 700, 120.004f, true }, { 30000, 120.004f, true }, { 333, 120.01f, true }, { 22000, 120.01f, true },
        { 0, 150.0f, true }, { 800, 150.0f, false }, { 256, 150.0f, false }, { 20000, 150.0f, true },
        { 4410, 150.0f, true }, { 1000, 90.0f, false }, { 30000, 133.3f, true }, { 5, 133.3f, true },
    };

    // 500 + 12000 + 9550 = 22050 ends the first chunk exactly at a block boundary; the block of 0
    // samples at 150 BPM takes no tempo over, as no sample runs.
    int total = 0;

    for (const auto& block : schedule)
        total += block.numSamples;

    for (int channels : { 1, 2, 4 })   // four channels share the two filters
    {
        for (float sync : { 1.0f, 0.0f })
        {
            SCOPED_TRACE (testing::Message() << channels << " channels, sync " << sync);
            // 300 ms free is 13230 samples at 44100 Hz; synced, row 13 follows each tempo taken
            // over.
            const Settings settings { 44100.0, 512, channels, 300.0f, 13.0f, sync };
            const auto input = makeSignal (Shape::noise, channels, total);

            QBReverseEngine engine;
            setUp (engine, settings);
            ReferenceEngine reference (settings);

            EXPECT_EQ (firstDifference (runEngine (engine, input, schedule), reference.run (input, schedule)), -1);
            // The cycle state must match as well as the output.
            EXPECT_EQ (engine.writePosition, reference.writePosition);
            EXPECT_EQ (engine.currentBpm, reference.currentBpm);
            EXPECT_EQ (engine.recordBuffer.getNumSamples(), reference.length);
        }
    }
}

TEST (EngineCycle, TempoChangeRestartsOnlyWhenTheHundredthsDiffer)
{
    struct Case { float sync; float newBpm; bool restarts; int lengthAfter; };
    // Synced at 48000 Hz: 60 / 120 * 48000 = 24000, and 60 / 120.01 * 48000 is about 23998.0, kept
    // as 23998.
    const Case cases[] = {
        { 1.0f, 120.004f, false, 24000 },
        { 1.0f, 120.01f,  true,  23998 },
        { 0.0f, 120.004f, false, 9600 },
        { 0.0f, 130.0f,   true,  9600 },   // free mode restarts although the length stays
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "sync " << c.sync << ", " << c.newBpm << " BPM");

        QBReverseEngine engine;
        setUp (engine, { 48000.0, 512, 2, 200.0f, 13.0f, c.sync });
        const auto input = makeSignal (Shape::sine, 2, 1100);
        // The tempo was taken over at the first sample, so the position counts the 1000 samples
        // from that restart.
        runEngine (engine, input, { { 1000, 120.0f, true } });
        ASSERT_EQ (engine.writePosition, 1000);

        runEngine (engine, input, { { 100, c.newBpm, true } });

        // A restart happens at the first sample of the new block, leaving 100 samples written
        // after it.
        EXPECT_EQ (engine.writePosition, c.restarts ? 100 : 1100);
        EXPECT_EQ (engine.currentBpm, c.restarts ? c.newBpm : 120.0f);
        EXPECT_EQ (engine.recordBuffer.getNumSamples(), c.lengthAfter);
        // Where the new block landed: from 0 after a restart, after the 1000 already recorded
        // otherwise.
        EXPECT_EQ (engine.copyRecordedChunk().getSample (0, c.restarts ? 0 : 1000), input[0][0]);
        EXPECT_EQ (engine.copyRecordedChunk().getSample (1, c.restarts ? 99 : 1099), input[1][99]);
    }
}

TEST (EngineCycle, TempoChangeInTheWrapSampleDropsTheFinishedChunk)
{
    const Settings settings { 48000.0, 512, 2, 200.0f, 13.0f, 0.0f };
    const int L = 9600;
    // The third block starts at the wrap sample with a new tempo, so the finished second chunk is
    // copied to playback and then cleared by the restart.
    const std::vector<Block> schedule { { L, 120.0f, true }, { L, 120.0f, true }, { 2000, 130.0f, true } };
    const auto input = makeSignal (Shape::noise, 2, 2 * L + 2000);

    QBReverseEngine engine;
    setUp (engine, settings);
    ReferenceEngine reference (settings);
    const auto output = runEngine (engine, input, schedule);

    EXPECT_EQ (firstDifference (output, reference.run (input, schedule)), -1);
    EXPECT_EQ (engine.writePosition, 2000);
    // Nothing of the second chunk is left to play.
    EXPECT_TRUE (allZero (engine.copyPlayedChunk()));

    // Only the filters' decay of the chunk before is left.
    for (size_t ch = 0; ch < 2; ++ch)
        for (size_t i = (size_t) (2 * L + 200); i < output[ch].size(); ++i)
            ASSERT_LT (std::abs (output[ch][i]), 1.0e-6f) << i;
}

TEST (EngineCycle, EachChannelHasItsOwnFilterState)
{
    const int total = 3 * 9600;
    const auto left = makeSignal (Shape::noise, 1, total);

    QBReverseEngine mono;
    setUp (mono, { 48000.0, 512, 1, 200.0f, 13.0f, 0.0f });
    const auto monoOut = runEngine (mono, left, steadyBlocks (total, 512));
    // A mono engine never feeds filter 1.
    EXPECT_TRUE (filterIsAtRest (mono.filters[1]));

    auto input = makeSignal (Shape::ones, 2, total);
    input[0] = left[0];
    // Channel 0 carries the mono noise, channel 1 silence.
    std::fill (input[1].begin(), input[1].end(), 0.0f);

    QBReverseEngine stereo;
    setUp (stereo, { 48000.0, 512, 2, 200.0f, 13.0f, 0.0f });
    const auto stereoOut = runEngine (stereo, input, steadyBlocks (total, 512));

    // Channel 0 of stereo equals the mono output bit for bit, so filter 1 did not touch it;
    // channel 1, fed silence, must stay silent.
    EXPECT_EQ (firstDifference ({ stereoOut[0] }, monoOut), -1);

    for (auto x : stereoOut[1])
        ASSERT_EQ (x, 0.0f);
}

TEST (EngineCycle, ChunkShorterThanTwoFades)
{
    QBReverseEngine engine;
    // 13.6055 ms at 44100 Hz is 600.003, so 600 samples, and a fade of 441 covers more than half
    // of it.
    setUp (engine, { 44100.0, 512, 1, 13.6055f, 13.0f, 0.0f });
    ASSERT_EQ (engine.recordBuffer.getNumSamples(), 600);
    ASSERT_EQ (engine.fadeSamples, 441);

    // Blocks of 256 do not divide 600, so wraps fall inside blocks.
    const auto output = runEngine (engine, makeSignal (Shape::ones, 1, 3 * 600), steadyBlocks (3 * 600, 256))[0];

    // Gains of one reversed chunk of ones, as the fade table gives them.
    std::vector<float> gains;

    // Fade-in below 441, fade-out above 159: the fade-in takes the overlap, as in the reference
    // model.
    for (int w = 0; w < 600; ++w)
        gains.push_back (w < 441 ? (float) w / 441.0f : 1.0f - (float) (w - 159) / 441.0f);

    EXPECT_EQ (gains[0], 0.0f);
    EXPECT_EQ (gains[440], 440.0f / 441.0f);
    EXPECT_NEAR (gains[441], 159.0f / 441.0f, 1.0e-6f);
    EXPECT_NEAR (gains[599], 1.0f / 441.0f, 1.0e-6f);

    juce::dsp::IIR::Filter<float> filter (Coefficients::makeLowPass (44100.0, 20000.0f, 1.2f));

    for (size_t i = 0; i < output.size(); ++i)
        ASSERT_EQ (output[i], filter.processSample (i < 600 ? 0.0f : gains[i % 600])) << i;
}

TEST (EngineCycle, FewerWetChannelsThanTheEngineHas)
{
    const Settings settings { 48000.0, 512, 2, 200.0f, 13.0f, 0.0f };
    const int L = 9600;
    const auto mono = makeSignal (Shape::sine, 1, 3 * L);
    const auto blocks = steadyBlocks (3 * L, 512);

    // True when channel 1 of both chunk copies holds only zeros.
    const auto secondChannelIsSilent = [] (const QBReverseEngine& e)
    {
        for (const auto& chunk : { e.copyRecordedChunk(), e.copyPlayedChunk() })
            for (int i = 0; i < chunk.getNumSamples(); ++i)
                if (! juce::exactlyEqual (chunk.getSample (1, i), 0.0f))
                    return false;

        return true;
    };

    auto monoSettings = settings;
    monoSettings.channels = 1;
    // A one-channel reference is what the two-channel engine must match when fed mono.
    ReferenceEngine reference (monoSettings);

    QBReverseEngine engine;
    setUp (engine, settings);
    EXPECT_EQ (firstDifference (runEngine (engine, mono, blocks), reference.run (mono, blocks)), -1);
    EXPECT_FALSE (allZero (engine.copyPlayedChunk()));
    // The engine's second channel is never written and stays silent.
    EXPECT_TRUE (secondChannelIsSilent (engine));

    // Stereo first, so that the second channel of the chunks holds sound, then
    // mono: two wraps later nothing of it is left.
    QBReverseEngine switched;
    setUp (switched, settings);
    // 2.5 chunks of stereo leave channel 1 of both chunks holding sine.
    runEngine (switched, makeSignal (Shape::sine, 2, L * 5 / 2), steadyBlocks (L * 5 / 2, 512));
    EXPECT_FALSE (secondChannelIsSilent (switched));
    // Three chunks of mono: channel 1 must be cleared at each wrap although no sample reaches it.
    runEngine (switched, mono, blocks);
    EXPECT_TRUE (secondChannelIsSilent (switched));
}

TEST (EngineCycle, UnwrittenPartOfTheRecordedChunkIsSilent)
{
    QBReverseEngine engine;
    setUp (engine, { 48000.0, 512, 2, 200.0f, 13.0f, 0.0f });
    // Three wraps at 9600 and 1000 samples into the fourth chunk.
    runEngine (engine, makeSignal (Shape::sine, 2, 3 * 9600 + 1000), steadyBlocks (3 * 9600 + 1000, 512));
    ASSERT_EQ (engine.writePosition, 1000);

    const auto recorded = engine.copyRecordedChunk();

    for (int ch = 0; ch < 2; ++ch)
    {
        // The last recorded sample holds sine; everything after it is still silence from the wrap.
        EXPECT_NE (recorded.getSample (ch, 999), 0.0f);

        for (int i = 1000; i < recorded.getNumSamples(); ++i)
            ASSERT_EQ (recorded.getSample (ch, i), 0.0f) << i;
    }
}

TEST (EngineCycle, RequestedRestartRunsBeforeTheFirstSample)
{
    QBReverseEngine engine;
    setUp (engine, { 48000.0, 512, 2, 200.0f, 13.0f, 0.0f });
    const auto input = makeSignal (Shape::ramp, 2, 12000);
    runEngine (engine, input, steadyBlocks (11000, 500));
    // Blocks of 500: one wrap at 9600 leaves position 1400.
    ASSERT_EQ (engine.writePosition, 11000 - 9600);

    engine.timeFreeMs = 100.0f;
    // The request only marks a restart; the chunk, its length and the position stay until the next
    // process call.
    engine.requestChunkRestart();
    EXPECT_TRUE (engine.isChunkRestartPending());
    EXPECT_EQ (engine.writePosition, 11000 - 9600);

    juce::AudioBuffer<float> wet (2, 256);
    wet.copyFrom (0, 0, input[0].data() + 11000, 256);
    wet.copyFrom (1, 0, input[1].data() + 11000, 256);
    // The pending restart runs before the first sample: 100 ms gives 4800, the block is recorded
    // from 0 and the play chunk is silent.
    engine.process (wet, 120.0f, true);

    EXPECT_FALSE (engine.isChunkRestartPending());
    EXPECT_EQ (engine.writePosition, 256);
    EXPECT_EQ (engine.recordBuffer.getNumSamples(), 4800);
    // The block's first sample sits at position 0 of the new chunk.
    EXPECT_EQ (engine.copyRecordedChunk().getSample (0, 0), input[0][11000]);
    EXPECT_TRUE (allZero (engine.copyPlayedChunk()));
}

// Long random runs of everything that moves the chunk: parameter restarts
// (direct or requested), tempo changes, stops, wraps, preparations, blocks of
// any size and wet buffers with fewer channels than the engine, down to none.
// The cutoff stays put: what a cutoff change does is not this test's subject.
TEST (EngineCycle, RandomRestartsWrapsAndStopsFollowTheReference)
{
    const float tempos[] = { 120.0f, 120.004f, 97.5f, 140.0f, 60.0f, 200.0f, 61.3f };

    for (int channels : { 1, 2, 3 })
    {
        for (int seed = 0; seed < 4; ++seed)
        {
            SCOPED_TRACE (testing::Message() << channels << " channels, seed " << seed);
            juce::Random random (1000 * channels + seed);

            // At 16000 Hz, synced row 7: 81 BPM gives 2962 samples and 120 BPM gives 2000, keeping
            // the runs short.
            const Settings settings { 16000.0, 512, channels, 60.0f, 7.0f, 1.0f, 5000.0f };
            QBReverseEngine engine;
            setUp (engine, settings);
            ReferenceEngine reference (settings);

            // Meaningful only when no restart is pending, since the engine carries requests out at
            // its next process call and the reference at once.
            const auto chunksAgree = [&]
            {
                const auto recorded = engine.copyRecordedChunk();
                const auto played = engine.copyPlayedChunk();

                if (recorded.getNumSamples() != reference.length || played.getNumSamples() != reference.length
                    || engine.writePosition != reference.writePosition)
                    return false;

                for (int ch = 0; ch < channels; ++ch)
                    if (std::memcmp (recorded.getReadPointer (ch), reference.recordBuffer[(size_t) ch].data(), sizeof (float) * (size_t) reference.length) != 0
                        || std::memcmp (played.getReadPointer (ch), reference.playBuffer[(size_t) ch].data(), sizeof (float) * (size_t) reference.length) != 0)
                        return false;

                return true;
            };

            auto bpm = 120.0f;

            for (int step = 0; step < 1500; ++step)
            {
                SCOPED_TRACE (step);
                const auto choice = random.nextInt (100);

                // 12 steps in 100 change parameters, 1 in 100 prepares again, the rest run a
                // block, and 7 of those first pick a new tempo.
                if (choice < 12)
                {
                    // A parameter change: the processor writes all three length
                    // copies, each followed by a restart.
                    engine.timeFreeMs = reference.timeFreeMs = 20.0f + (float) random.nextInt (500);
                    // Drawn below numDivisions, so the reference's unclamped table lookup stays in
                    // range.
                    engine.timeBpmIndex = reference.timeBpmIndex = (float) random.nextInt (QBReverseEngine::numDivisions);
                    engine.syncValue = reference.syncValue = random.nextBool() ? 1.0f : 0.0f;

                    // Either path must give the same next sample, because a request is carried out
                    // before the engine processes again.
                    for (int restart = 0; restart < 3; ++restart)
                    {
                        reference.updateChunkLength();

                        if (random.nextBool())
                            engine.updateChunkLength();
                        else
                            engine.requestChunkRestart();
                    }
                }
                else if (choice < 13)
                {
                    // Carries out any request first, so none stays pending across the preparation.
                    engine.applyPendingChunkRestart();
                    const auto blockSize = 1 + random.nextInt (1024);
                    engine.prepare ({ settings.sampleRate, (juce::uint32) blockSize, (juce::uint32) channels });
                    // prepare resets the parameter copies, so the current values are written back,
                    // as setUp does.
                    engine.timeFreeMs = reference.timeFreeMs;
                    engine.timeBpmIndex = reference.timeBpmIndex;
                    engine.syncValue = reference.syncValue;
                    engine.cutoffHz = reference.cutoffHz;
                    engine.updateChunkLength();
                    // The reference clears its filters and resizes to the block size, matching the
                    // engine's preparation.
                    reference.prepare (blockSize);
                }
                else
                {
                    if (choice < 20)
                        bpm = tempos[random.nextInt ((int) std::size (tempos))];

                    // 0 and 1 samples test the edges; the largest sizes can exceed the prepared
                    // block size.
                    const int sizes[] = { 0, 1, 1 + random.nextInt (64), 1 + random.nextInt (700), 1 + random.nextInt (3000) };
                    const auto numSamples = sizes[random.nextInt ((int) std::size (sizes))];
                    // One block in four has between none and all of the engine's channels.
                    const auto wetChannels = random.nextInt (4) == 0 ? random.nextInt (channels + 1) : channels;
                    // One block in twelve is stopped.
                    const auto playing = random.nextInt (12) != 0;

                    juce::AudioBuffer<float> wet (wetChannels, numSamples);
                    Signal expected ((size_t) wetChannels, std::vector<float> ((size_t) numSamples));

                    for (int ch = 0; ch < wetChannels; ++ch)
                        for (int i = 0; i < numSamples; ++i)
                            wet.setSample (ch, i, expected[(size_t) ch][(size_t) i] = random.nextFloat() * 2.0f - 1.0f);

                    reference.process (expected, 0, numSamples, bpm, playing);
                    engine.process (wet, bpm, playing);

                    Signal output ((size_t) wetChannels);

                    for (int ch = 0; ch < wetChannels; ++ch)
                        output[(size_t) ch].assign (wet.getReadPointer (ch), wet.getReadPointer (ch) + numSamples);

                    // Fatal, so the test ends at the first step that differs.
                    ASSERT_EQ (firstDifference (output, expected), -1)
                        << numSamples << " samples, " << wetChannels << " wet channels, " << bpm << " BPM, playing " << playing;
                    ASSERT_EQ (engine.writePosition, reference.writePosition);
                }

                // A requested restart changes nothing but the chunk, so carrying
                // it out now leaves what the next block does as it was.
                if (step % 100 == 99)
                {
                    // Every 100 steps the chunks are compared directly.
                    engine.applyPendingChunkRestart();
                    ASSERT_TRUE (chunksAgree());
                }
            }

            // A last pending request is carried out before the final comparison.
            engine.applyPendingChunkRestart();
            EXPECT_TRUE (chunksAgree());
            EXPECT_EQ (engine.currentBpm, reference.currentBpm);
        }
    }
}

//==============================================================================
TEST (EngineFaults, CutoffIsKeptBelowHalfTheSampleRate)
{
    struct Case { double rate; float cutoff; float expectedCutoff; };
    // The limit is 0.46 times the rate: 18400 at 40000 Hz, 14720 at 32000 Hz, 10143 at 22050 Hz;
    // at 44100 Hz it is 20286, above 20000, so nothing changes.
    const Case cases[] = {
        { 44100.0, 20000.0f, 20000.0f },             // left as it is
        { 48000.0, 20000.0f, 20000.0f },
        { 96000.0, 20.0f,    20.0f },
        { 40000.0, 20000.0f, 0.46f * 40000.0f },
        { 32000.0, 20000.0f, 0.46f * 32000.0f },
        { 22050.0, 20000.0f, 0.46f * 22050.0f },
        { 48000.0, 0.0f,     -1.0f },                // outside the parameter's range: finite is enough
        { 48000.0, notANumber,      -1.0f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.rate << " Hz, cutoff " << c.cutoff);

        QBReverseEngine engine;
        setUp (engine, { c.rate, 512, 2 });
        engine.cutoffHz = c.cutoff;
        // Called on its own, without any audio being processed.
        engine.updateFilter();

        const auto coefficients = coefficientsOf (engine.filters[1]);
        ASSERT_EQ (coefficients.size(), 5u);

        for (auto x : coefficients)
            EXPECT_TRUE (std::isfinite (x));

        // -1 marks the cases where finite coefficients are all that is required.
        if (c.expectedCutoff > 0.0f)
        {
            EXPECT_EQ (coefficients, lowPass (c.rate, c.expectedCutoff));

            // Both poles inside the unit circle.
            const auto a1 = coefficients[3], a2 = coefficients[4];
            // The stability triangle of a denominator 1 + a1 z^-1 + a2 z^-2: |a2| < 1 and |a1| < 1
            // + a2.
            EXPECT_LT (std::abs (a2), 1.0f);
            EXPECT_LT (std::abs (a1), 1.0f + a2);
        }
    }

    for (double rate : { 32000.0, 22050.0 })
    {
        SCOPED_TRACE (rate);
        const int total = (int) rate * 20;
        auto input = makeSignal (Shape::noise, 2, total);

        // Full-scale impulses on channel 1 every 4001 samples over the noise, at the limited
        // cutoff.
        for (int i = 0; i < total; i += 4001)
            input[1][(size_t) i] = 1.0f;

        QBReverseEngine engine;
        setUp (engine, { rate, 512, 2, 200.0f, 13.0f, 1.0f });
        const auto output = runEngine (engine, input, steadyBlocks (total, 512));

        for (const auto& channel : output)
            for (auto x : channel)
                ASSERT_LT (std::abs (x), 4.0f);
    }
}

TEST (EngineFaults, SampleRateOfZeroOrBelowKeepsEverythingFinite)
{
    for (double rate : { 0.0, -48000.0 })
    {
        for (bool preparedBefore : { false, true })
        {
            SCOPED_TRACE (testing::Message() << rate << " Hz, prepared before: " << preparedBefore);

            QBReverseEngine engine;

            if (preparedBefore)
                setUp (engine, { 48000.0, 512, 2 });

            // Values other than the defaults, so the checks can tell whether a bad preparation
            // reset them.
            engine.timeFreeMs = 50.0f;
            engine.timeBpmIndex = 3.0f;
            engine.syncValue = 0.0f;
            engine.cutoffHz = 1000.0f;
            engine.mixPercent = 40.0f;
            const auto coefficientsBefore = coefficientsOf (engine.filters[0]);

            // setUp writes the same four values again; mixPercent, which it does not write, shows
            // whether the copies were reset.
            ASSERT_NO_THROW (setUp (engine, { rate, 512, 2, 50.0f, 3.0f, 0.0f, 1000.0f }));

            EXPECT_EQ (engine.timeFreeMs.load(), 50.0f);
            EXPECT_EQ (engine.timeBpmIndex.load(), 3.0f);
            EXPECT_EQ (engine.syncValue.load(), 0.0f);
            EXPECT_EQ (engine.cutoffHz.load(), 1000.0f);
            EXPECT_EQ (engine.mixPercent.load(), 40.0f);
            // The coefficients must stay as they were: those of the 48000 Hz preparation, or a new
            // filter's when never prepared.
            EXPECT_EQ (coefficientsOf (engine.filters[0]), coefficientsBefore);
            EXPECT_EQ (coefficientsOf (engine.filters[1]), coefficientsBefore);
            // A non-positive rate gives no fade, even after a valid preparation.
            EXPECT_EQ (engine.fadeSamples, 0);

            // 5000 samples of noise must stay finite with no valid rate.
            const auto output = runEngine (engine, makeSignal (Shape::noise, 2, 5000), steadyBlocks (5000, 512));

            for (const auto& channel : output)
                for (auto x : channel)
                    ASSERT_TRUE (std::isfinite (x));
        }
    }
}

TEST (EngineFaults, ChannelsWithoutAChunkGiveSilence)
{
    const auto noise = makeSignal (Shape::noise, 4, 3000);
    const auto silent = [] (const std::vector<float>& channel)
    {
        return std::all_of (channel.begin(), channel.end(), [] (float x) { return juce::exactlyEqual (x, 0.0f); });
    };

    {
        SCOPED_TRACE ("never prepared");
        QBReverseEngine engine;
        // Never prepared, the engine has no channels, so all four output channels must be silent.
        const auto output = runEngine (engine, noise, steadyBlocks (3000, 512));

        for (const auto& channel : output)
            EXPECT_TRUE (silent (channel));
    }

    {
        SCOPED_TRACE ("chunk of no samples");
        QBReverseEngine engine;
        // Block size 0 and 0 ms free give a chunk of no samples.
        setUp (engine, { 48000.0, 0, 2, 0.0f, 13.0f, 0.0f });
        ASSERT_EQ (engine.recordBuffer.getNumSamples(), 0);
        const auto output = runEngine (engine, { noise[0], noise[1] }, steadyBlocks (3000, 512));

        for (const auto& channel : output)
            EXPECT_TRUE (silent (channel));
    }

    {
        SCOPED_TRACE ("more wet channels than the engine has");
        const Settings settings { 48000.0, 512, 2, 20.0f, 13.0f, 0.0f };
        QBReverseEngine wide, stereo;
        setUp (wide, settings);
        setUp (stereo, settings);

        // Four wet channels on a two-channel engine: the first two must match a stereo run and the
        // other two be silent.
        const auto output = runEngine (wide, noise, steadyBlocks (3000, 512));
        EXPECT_EQ (firstDifference ({ output[0], output[1] }, runEngine (stereo, { noise[0], noise[1] }, steadyBlocks (3000, 512))), -1);
        EXPECT_FALSE (silent (output[0]));
        EXPECT_TRUE (silent (output[2]));
        EXPECT_TRUE (silent (output[3]));
    }
}

TEST (EngineFaults, DivisionRowStaysInsideTheTable)
{
    auto lengthFor = [] (float index)
    {
        QBReverseEngine engine;
        engine.currentBpm = 120.0f;
        // A new engine at 120 BPM, synced, so the length shows which row was used.
        setUp (engine, { 44100.0, 512, 1, 200.0f, index, 1.0f });
        return engine.recordBuffer.getNumSamples();
    };

    std::vector<int> rowLengths;

    for (int row = 0; row < QBReverseEngine::numDivisions; ++row)
        rowLengths.push_back (lengthFor ((float) row));

    // Rows beyond the table clamp to its ends; 19.99 truncates to 19.
    EXPECT_EQ (lengthFor (25.0f), rowLengths[19]);
    EXPECT_EQ (lengthFor (-3.0f), rowLengths[0]);
    EXPECT_EQ (lengthFor (19.99f), rowLengths[19]);

    // Non-finite and huge indexes must land on some row; which one is not pinned.
    for (float index : { notANumber, infinity, -infinity, 1.0e20f })
        EXPECT_NE (std::find (rowLengths.begin(), rowLengths.end(), lengthFor (index)), rowLengths.end()) << index;
}

TEST (EngineFaults, NonFiniteInputDoesNotPoisonTheOutput)
{
    const Settings settings { 48000.0, 512, 2, 200.0f, 13.0f, 0.0f };
    const int L = 9600;
    auto input = makeSignal (Shape::sine, 2, 5 * L);
    // Bad samples recorded in chunks 0 and 1, to be played back in chunks 1 and 2.
    input[0][1000] = notANumber;
    input[0][1003] = infinity;                  // two in one block
    input[1][1500] = infinity;
    input[0][(size_t) L + 20] = -infinity;
    // NaN times a gain of 0 is still NaN, so the filter still gets a non-finite sample.
    input[1][(size_t) L - 1] = notANumber;      // played at the first position of a chunk, with gain 0

    ReferenceEngine reference (settings);
    const auto expected = reference.run (input, steadyBlocks (5 * L, 512));

    for (int blockSize : { 1, 17, 512 })
    {
        QBReverseEngine engine;
        setUp (engine, settings);
        EXPECT_EQ (firstDifference (runEngine (engine, input, steadyBlocks (5 * L, blockSize)), expected), -1) << "block size " << blockSize;
    }

    // Once the bad samples have been played, the reversed sine is back.
    for (const auto& channel : expected)
    {
        float loudest = 0.0f;

        // From 3L on, chunks 3 and 4 replay the clean chunks 2 and 3 of the 0.8-level sine.
        for (size_t i = (size_t) (3 * L); i < channel.size(); ++i)
        {
            ASSERT_TRUE (std::isfinite (channel[i])) << i;
            loudest = std::max (loudest, std::abs (channel[i]));
        }

        // Above 0.5 shows the reversed sine is back at most of its level rather than silent.
        EXPECT_GT (loudest, 0.5f);
    }
}

TEST (EngineFaults, ChunkTooLargeForMemoryPlaysSilence)
{
    // 32768 channels of 1.92e9 samples: more than any address space holds.
    QBReverseEngine engine;
    // 1 ms at 48000 Hz is 48 samples.
    setUp (engine, { 48000.0, 1, 32768, 1.0f, 13.0f, 0.0f });
    ASSERT_EQ (engine.recordBuffer.getNumSamples(), 48);

    // 40,000,000 ms at 48000 Hz is 1.92e9 samples for each of the 32768 channels.
    engine.timeFreeMs = 40000000.0f;
    ASSERT_NO_THROW (engine.updateChunkLength());

    // The failed allocation must leave both chunks with no channels and no samples.
    for (auto* buffer : { &engine.recordBuffer, &engine.playBuffer })
    {
        EXPECT_EQ (buffer->getNumChannels(), 0);
        EXPECT_EQ (buffer->getNumSamples(), 0);
    }

    const auto output = runEngine (engine, makeSignal (Shape::noise, 2, 2000), steadyBlocks (2000, 512));

    for (const auto& channel : output)
        for (auto x : channel)
            ASSERT_EQ (x, 0.0f);

    // A length that fits allocates all 32768 channels again.
    engine.timeFreeMs = 1.0f;
    engine.updateChunkLength();
    EXPECT_EQ (engine.recordBuffer.getNumChannels(), 32768);
    EXPECT_EQ (engine.recordBuffer.getNumSamples(), 48);
}

//==============================================================================
namespace
{
    enum class Programme { noise, sine, square };

    // Stereo material of peak 0.5: white noise, a 220 Hz sine, a 110 Hz square.
    Signal makeProgramme (Programme kind, int numSamples, double sampleRate)
    {
        // Seed 77 fixes the noise.
        Signal signal (2, std::vector<float> ((size_t) numSamples, 0.0f));
        juce::Random random (77);

        for (size_t ch = 0; ch < 2; ++ch)
        {
            for (int i = 0; i < numSamples; ++i)
            {
                // Channel 1 is shifted by 1.1 ms, so the channels differ.
                const auto phase = (double) i / sampleRate + 0.0011 * (double) ch;
                auto& x = signal[ch][(size_t) i];

                switch (kind)
                {
                    case Programme::noise:  x = random.nextFloat() - 0.5f; break;
                    case Programme::sine:   x = 0.5f * (float) std::sin (juce::MathConstants<double>::twoPi * 220.0 * phase); break;
                    case Programme::square: x = std::fmod (phase * 110.0, 1.0) < 0.5 ? 0.5f : -0.5f; break;
                }
            }
        }

        return signal;
    }

    struct CutoffMove
    {
        int atSample;
        float cutoff;
    };

    // Plays the input in blocks of 512 that also break at every move, where the
    // cutoff copy changes as the processor writes it; with restartOnMove the
    // chunk restart that the processor asks for with every change comes too.
    Signal runWithCutoffMoves (QBReverseEngine& engine, const Signal& input, const std::vector<CutoffMove>& moves, bool restartOnMove)
    {
        const auto total = (int) input[0].size();
        auto output = input;
        auto nextMove = moves.begin();

        for (int position = 0; position < total;)
        {
            // A move due at this position is written before the block, as the processor writes the
            // cutoff copy between blocks.
            if (nextMove != moves.end() && nextMove->atSample == position)
            {
                engine.cutoffHz = nextMove->cutoff;

                if (restartOnMove)
                    engine.requestChunkRestart();

                ++nextMove;
            }

            // The block ends after 512 samples, at the next move or at the end of the input,
            // whichever comes first.
            const auto end = juce::jmin (total, position + 512, nextMove != moves.end() ? nextMove->atSample : total);
            juce::AudioBuffer<float> wet (2, end - position);

            for (int ch = 0; ch < 2; ++ch)
                wet.copyFrom (ch, 0, input[(size_t) ch].data() + position, end - position);

            engine.process (wet, 120.0f, true);

            for (int ch = 0; ch < 2; ++ch)
                std::memcpy (output[(size_t) ch].data() + position, wet.getReadPointer (ch), sizeof (float) * (size_t) (end - position));

            position = end;
        }

        return output;
    }

    float peakOf (const Signal& signal, int from = 0)
    {
        float peak = 0.0f;

        for (const auto& channel : signal)
            for (size_t i = (size_t) from; i < channel.size(); ++i)
                peak = std::max (peak, std::abs (channel[i]));

        return peak;
    }
}

// A steady low-pass with Q 1.2 lifts no input of peak 0.5 far above it; a
// filter state left over from another cutoff used to ring at up to a hundred
// times full scale. Each case plays the third chunk of 200 ms (the second one
// reversed) when the cutoff moves; the moves count from that chunk's start.
TEST (EngineFilterChange, WetPeakStaysWithinWhatTheNewFilterMakes)
{
    constexpr float inputPeak = 0.5f;

    struct Case
    {
        const char* name;
        Programme programme;
        float startCutoff;
        std::vector<CutoffMove> moves;
        double rate = 48000.0;
    };

    const char* const programmeNames[] = { "noise", "sine", "square" };
    std::vector<Case> cases;

    // Straight down, at moments in the fade-in, at full level and in the fade-out.
    for (auto programme : { Programme::noise, Programme::sine, Programme::square })
        for (int moment : { 300, 3001, 4800, 9000 })
            cases.push_back ({ "jump down", programme, 20000.0f, { { moment, 20.0f } } });

    // Each rate gets a jump at rate / 10 + 1 samples, one past the middle of its 200 ms chunk:
    // 4411 at 44100 Hz.
    for (double rate : { 44100.0, 96000.0, 192000.0 })
        cases.push_back ({ "jump down", Programme::noise, 20000.0f, { { (int) (rate / 10.0) + 1, 20.0f } }, rate });

    // Upward moves are held only to the peak bound; the continuity check below needs a first
    // target under 2500 Hz.
    cases.push_back ({ "jump up", Programme::noise, 20.0f, { { 4800, 20000.0f } } });
    cases.push_back ({ "jump up", Programme::square, 20.0f, { { 4800, 20000.0f } } });

    // From 20 kHz to 20 Hz in one step per block: a decade per block, and a
    // knob turned over two seconds.
    for (int steps : { 3, 187 })
    {
        // Step k sets 20000 * 0.001^(k / steps), so the last step reaches 20 Hz: 3 steps give
        // 2000, 200 and 20 Hz, and 187 blocks of 512 last about 2 s at 48000 Hz.
        Case sweep { steps < 100 ? "quick sweep down" : "slow sweep down", Programme::noise, 20000.0f, {} };

        for (int k = 1; k <= steps; ++k)
            sweep.moves.push_back ({ 3001 + 512 * (k - 1), 20000.0f * std::pow (0.001f, (float) k / (float) steps) });

        cases.push_back (sweep);
    }

    // Back and forth between the ends, every block for half a second.
    Case toggle { "toggling", Programme::noise, 20000.0f, {} };

    // 47 blocks of 512 at 48000 Hz last about half a second; even blocks go to 20 Hz.
    for (int k = 0; k < 47; ++k)
        toggle.moves.push_back ({ 512 * k, k % 2 == 0 ? 20.0f : 20000.0f });

    cases.push_back (toggle);

    for (const auto& c : cases)
    {
        for (bool restart : { false, true })
        {
            SCOPED_TRACE (testing::Message() << c.name << ", " << programmeNames[(size_t) c.programme] << ", " << c.rate << " Hz, first move at "
                                             << c.moves.front().atSample << (restart ? ", with restart" : ", no restart"));

            // Two chunks of 200 ms, 19200 samples at 48000 Hz; adding it puts every move in the
            // third chunk.
            const auto thirdChunk = 2 * (int) (c.rate / 5.0);
            auto moves = c.moves;

            for (auto& move : moves)
                move.atSample += thirdChunk;

            // Half a second follows the last move, so any late ringing is in the output.
            const auto total = moves.back().atSample + (int) c.rate / 2;
            const auto input = makeProgramme (c.programme, total, c.rate);
            // The material must keep to the 0.5 peak the bound below assumes.
            ASSERT_LE (peakOf (input), inputPeak);

            QBReverseEngine engine;
            setUp (engine, { c.rate, 512, 2, 200.0f, 13.0f, 0.0f, c.startCutoff });
            const auto output = runWithCutoffMoves (engine, input, moves, restart);

            // At most twice the input peak, 1.0.
            EXPECT_LE (peakOf (output), 2.0f * inputPeak);

            // Into a slow filter the output carries on from the level it had:
            // no step, where a fresh filter would drop to silence at once.
            if (c.moves.front().cutoff < 2500.0f)
            {
                // The first sample after the move is compared with the one before it.
                const auto change = (size_t) moves.front().atSample;

                for (const auto& channel : output)
                    EXPECT_LT (std::abs (channel[change] - channel[change - 1]), 0.01f);
            }
        }
    }
}

// While stopped the listener hears the dry input, so a move of the filter then
// has no level worth carrying over: the filters start at rest, and the chunk
// that playback resumes on, restarted and silent, plays silence. Once they have
// run again, a move carries their level over as before, also when it comes
// with a stopped call without samples or without channels: the listener heard
// no dry input in it. Nor does a playing block without channels count as the
// filters having run. DC of 0.5 plays in chunks of 20 ms and stops where the
// reversed chunk is at 0.8 of full level.
TEST (EngineFilterChange, MoveWhileStoppedStartsTheFiltersAtRest)
{
    enum class Moment { stoppedBlockBeforeOthers, resumeAfterAnEmptyBlock, resumeAfterABlockWithoutChannels,
                        emptyStoppedCallBeforeTheResume, playingAfterTheResume, emptyStoppedCallWhilePlaying,
                        stoppedBlockWithoutChannelsWhilePlaying };

    struct Case
    {
        const char* name;
        Moment moment;
    };

    const Case cases[] = {
        { "in a stopped block, more stopped blocks after it", Moment::stoppedBlockBeforeOthers },
        { "at the resume, after an empty playing block",      Moment::resumeAfterAnEmptyBlock },
        { "at the resume, after a playing block without channels", Moment::resumeAfterABlockWithoutChannels },
        { "in an empty stopped call after a stopped block",   Moment::emptyStoppedCallBeforeTheResume },
        { "while playing after the resume",                   Moment::playingAfterTheResume },
        { "in an empty stopped call while playing",           Moment::emptyStoppedCallWhilePlaying },
        { "in a stopped block without channels while playing", Moment::stoppedBlockWithoutChannelsWhilePlaying },
    };

    // 20 ms at 48000 Hz.
    constexpr int chunkLength = 960;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);

        QBReverseEngine engine;
        setUp (engine, { 48000.0, 512, 2, 20.0f, 13.0f, 0.0f, 20000.0f });

        // Fills every channel of a new buffer with one value, processes it at 120 BPM and returns
        // the result.
        const auto play = [&engine] (int numSamples, float value, bool playing, int numChannels = 2)
        {
            juce::AudioBuffer<float> wet (numChannels, numSamples);

            for (int ch = 0; ch < numChannels; ++ch)
                juce::FloatVectorOperations::fill (wet.getWritePointer (ch), value, numSamples);

            engine.process (wet, 120.0f, playing);
            return wet;
        };

        // 18 blocks of 512 play DC; the last ends 576 samples into a chunk.
        for (int block = 0; block < 18; ++block)
            play (512, 0.5f, true);

        // The stop: a block of silence.
        play (512, 0.0f, false);

        if (c.moment == Moment::stoppedBlockBeforeOthers)
        {
            engine.cutoffHz = 20.0f;
            play (512, 0.0f, false);
            play (512, 0.0f, false);
        }
        else if (c.moment == Moment::resumeAfterAnEmptyBlock)
        {
            // A playing call with no samples must not count as the filters having run.
            play (0, 0.0f, true);
            engine.cutoffHz = 20.0f;
        }
        else if (c.moment == Moment::resumeAfterABlockWithoutChannels)
        {
            // Nor must a playing block without channels.
            play (512, 0.0f, true, 0);
            engine.cutoffHz = 20.0f;
        }
        else if (c.moment == Moment::emptyStoppedCallBeforeTheResume)
        {
            engine.cutoffHz = 20.0f;
            // The move comes before an empty stopped call, which must not change the outcome.
            play (0, 0.0f, false);
        }

        // The cases that move the cutoff after playback has resumed.
        const auto resumed = c.moment == Moment::playingAfterTheResume || c.moment == Moment::emptyStoppedCallWhilePlaying
                              || c.moment == Moment::stoppedBlockWithoutChannelsWhilePlaying;

        if (! resumed)
        {
            // After a move while stopped, the first chunk of playback must be exact silence: the
            // restarted chunk is empty and the filters start at rest.
            EXPECT_TRUE (allZero (play (chunkLength, 0.0f, true)));
            continue;
        }

        // Two chunks in, the reversed DC plays at full level when the cutoff
        // drops. The empty stopped call restarts the chunk, whose silence the
        // 20 Hz filter then takes over slowly.
        const auto before = play (2 * chunkLength + chunkLength / 2, 0.5f, true);
        // Dropped to 20 Hz after 2.5 chunks of DC, while the reversed chunk plays at full level.
        engine.cutoffHz = 20.0f;

        if (c.moment == Moment::emptyStoppedCallWhilePlaying)
            play (0, 0.5f, false);
        else if (c.moment == Moment::stoppedBlockWithoutChannelsWhilePlaying)
            play (512, 0.5f, false, 0);

        const auto after = play (512, 0.5f, true);

        for (int ch = 0; ch < 2; ++ch)
        {
            const auto last = before.getSample (ch, before.getNumSamples() - 1);
            // Before the move the output is above 0.4, near the full 0.5 of the DC.
            EXPECT_GT (last, 0.4f);
            // The first sample after the move must continue from the last one before it, within
            // 0.01, rather than fall to silence.
            EXPECT_LT (std::abs (after.getSample (ch, 0) - last), 0.01f);
        }
    }
}
