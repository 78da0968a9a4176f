#include "TestHost.h"

#include <pluginterfaces/vst/vstspeaker.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <optional>

#if defined (__SSE__) || defined (_M_X64)
 #include <xmmintrin.h>
#endif

namespace
{
    using namespace vst3host;
    using namespace Steinberg;
    namespace Speakers = Vst::SpeakerArr;

    constexpr double sampleRate = 48000.0;
    constexpr int32 maxBlockSize = 512;

    float maxDifference (const std::vector<float>& a, const std::vector<float>& b)
    {
        EXPECT_EQ (a.size(), b.size());
        auto result = 0.0f;

        for (size_t i = 0; i < std::min (a.size(), b.size()); ++i)
            result = std::max (result, std::abs (a[i] - b[i]));

        return result;
    }

    //==============================================================================
    TEST (Vst3HostBuses, OneStereoMainBusEachWayAndNoEvents)
    {
        TestHost host;
        auto& component = host.component();

        EXPECT_EQ (component.getBusCount (Vst::kEvent, Vst::kInput), 0);
        EXPECT_EQ (component.getBusCount (Vst::kEvent, Vst::kOutput), 0);

        for (const auto& [direction, name] : { std::pair { Vst::kInput, "Input" }, std::pair { Vst::kOutput, "Output" } })
        {
            SCOPED_TRACE (name);
            ASSERT_EQ (component.getBusCount (Vst::kAudio, direction), 1);

            Vst::BusInfo info {};
            ASSERT_EQ (component.getBusInfo (Vst::kAudio, direction, 0, info), kResultOk);
            EXPECT_EQ (toUtf8 (info.name), name);
            EXPECT_EQ (info.busType, Vst::kMain);
            EXPECT_EQ (info.channelCount, 2);
            EXPECT_NE (info.flags & Vst::BusInfo::kDefaultActive, 0u);

            Vst::SpeakerArrangement arrangement = 0;
            ASSERT_EQ (host.processor().getBusArrangement (direction, 0, arrangement), kResultTrue);
            EXPECT_EQ (arrangement, Speakers::kStereo);
        }
    }

    TEST (Vst3HostBuses, OnlyMatchingMonoOrStereoArrangementsAreAccepted)
    {
        struct Case
        {
            const char* what;
            Vst::SpeakerArrangement input, output;
            bool accepted;
        };

        const Case cases[]
        {
            { "mono to mono",                     Speakers::kMono,           Speakers::kMono,           true },
            { "stereo to stereo",                 Speakers::kStereo,         Speakers::kStereo,         true },
            { "mono to stereo",                   Speakers::kMono,           Speakers::kStereo,         false },
            { "stereo to mono",                   Speakers::kStereo,         Speakers::kMono,           false },
            { "no input to stereo",               Speakers::kEmpty,          Speakers::kStereo,         false },
            { "stereo to no output",              Speakers::kStereo,         Speakers::kEmpty,          false },
            { "5.1 to 5.1",                       Speakers::k51,             Speakers::k51,             false },
            { "two surround channels, both ways", Speakers::kStereoSurround, Speakers::kStereoSurround, false },
            { "left alone, both ways",            Vst::kSpeakerL,            Vst::kSpeakerL,       false },
        };

        for (const auto& c : cases)
        {
            SCOPED_TRACE (c.what);
            TestHost host;
            EXPECT_EQ (host.setArrangement (c.input, c.output), c.accepted);

            if (c.accepted)
            {
                Vst::SpeakerArrangement input = 0, output = 0;
                EXPECT_EQ (host.processor().getBusArrangement (Vst::kInput, 0, input), kResultTrue);
                EXPECT_EQ (host.processor().getBusArrangement (Vst::kOutput, 0, output), kResultTrue);
                EXPECT_EQ (input, c.input);
                EXPECT_EQ (output, c.output);
            }
        }
    }

    TEST (Vst3HostBuses, ProcessingProperties)
    {
        TestHost host;
        auto& processor = host.processor();

        EXPECT_EQ (processor.canProcessSampleSize (Vst::kSample32), kResultTrue);
        EXPECT_EQ (processor.canProcessSampleSize (Vst::kSample64), kResultFalse);

        ASSERT_TRUE (host.startProcessing (sampleRate, maxBlockSize));
        EXPECT_EQ (processor.getLatencySamples(), 0u);
        EXPECT_EQ (processor.getTailSamples(), Vst::kNoTail);

        const auto requirements = U::cast<Vst::IProcessContextRequirements> (&processor);
        ASSERT_NE (requirements, nullptr);
        EXPECT_EQ (requirements->getProcessContextRequirements(), 2047u);
    }

    //==============================================================================
    // What a new instance saves: its parameter block, then JUCE's trailer.
    std::vector<std::uint8_t> defaultState (std::uint8_t bypassByte)
    {
        const std::string xml = R"(<?xml version="1.0" encoding="UTF-8"?> <PARAMETERS>)"
                                R"(<PARAM id="filter" value="20000.0"/><PARAM id="mix" value="100.0"/>)"
                                R"(<PARAM id="sync" value="1.0"/><PARAM id="timeBpm" value="13.0"/>)"
                                R"(<PARAM id="timeFree" value="200.0"/></PARAMETERS>)";

        const std::string identifier = "JUCEPrivateData";
        std::vector<std::uint8_t> state;

        const auto append = [&state] (std::initializer_list<std::uint8_t> bytes)  { state.insert (state.end(), bytes); };
        const auto appendText = [&state] (const std::string& text)
        {
            for (const auto c : text)
                state.push_back (static_cast<std::uint8_t> (c));
        };

        append ({ 'V', 'C', '2', '!', 0xE7, 0x00, 0x00, 0x00 });
        appendText (xml);
        append ({ 0 });

        append ({ 0, 0, 0, 0, 0, 0, 0, 0 });
        appendText (identifier);
        append ({ 0, 0x01, 0x01, 'B', 'y', 'p', 'a', 's', 's', 0, 0x01, 0x01, bypassByte, 0, 29, 0, 0, 0, 0, 0, 0, 0 });
        appendText (identifier);
        return state;
    }

    TEST (Vst3HostState, NewInstanceSavesTheDefaultBlockAndJucesTrailer)
    {
        EXPECT_EQ (defaultState (0x03).size(), 300u);

        TestHost host;
        EXPECT_EQ (host.saveState(), defaultState (0x03));
    }

    TEST (Vst3HostState, BypassSetThroughProcessGoesIntoTheTrailer)
    {
        TestHost host;
        ASSERT_TRUE (host.startProcessing (sampleRate, maxBlockSize));

        Channels output;
        ASSERT_TRUE (host.process (noise (2, 64, 1), output, {}, { { parameterIds::bypass, 1.0 } }));
        EXPECT_EQ (host.saveState(), defaultState (0x02));

        ASSERT_TRUE (host.process (noise (2, 64, 2), output, {}, { { parameterIds::bypass, 0.0 } }));
        EXPECT_EQ (host.saveState(), defaultState (0x03));
    }

    TEST (Vst3HostState, RestoredStateReachesTheControllerAndSavesAgainUnchanged)
    {
        std::vector<std::uint8_t> saved;

        {
            TestHost source;
            ASSERT_TRUE (source.startProcessing (sampleRate, maxBlockSize));
            Channels output;
            ASSERT_TRUE (source.process (noise (2, 64, 3), output, {},
                                         { { parameterIds::mix, 0.25 }, { parameterIds::sync, 0.0 }, { parameterIds::bypass, 1.0 } }));
            saved = source.saveState();
        }

        // The trailer's bypass byte: on.
        ASSERT_GT (saved.size(), 60u);
        EXPECT_EQ (saved[saved.size() - 60 + 35], 0x02);

        TestHost restored;
        EXPECT_EQ (restored.controller().getParamNormalized (parameterIds::mix), 1.0);
        ASSERT_TRUE (restored.loadState (saved));

        EXPECT_NEAR (restored.controller().getParamNormalized (parameterIds::mix), 0.25, 1.0e-7);
        EXPECT_EQ (restored.controller().getParamNormalized (parameterIds::sync), 0.0);
        EXPECT_EQ (restored.controller().getParamNormalized (parameterIds::bypass), 1.0);
        EXPECT_NE (restored.handler().restartFlags & Vst::kParamValuesChanged, 0);
        EXPECT_EQ (restored.saveState(), saved);
    }

    //==============================================================================
    class Vst3HostAudio : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            ASSERT_TRUE (host.setArrangement (Speakers::kStereo, Speakers::kStereo));
            ASSERT_TRUE (host.startProcessing (sampleRate, maxBlockSize));
        }

        TestHost host;
        const Transport stopped { false, 120.0 };
        const Transport playing { true, 120.0 };
    };

    TEST_F (Vst3HostAudio, StoppedTransportPassesTheInputThrough)
    {
        const auto input = noise (2, 4 * static_cast<size_t> (maxBlockSize) + 100, 4);
        EXPECT_TRUE (bitIdentical (host.render (input, maxBlockSize, stopped), input));
    }

    TEST_F (Vst3HostAudio, BypassPassesTheInputThroughWhilePlaying)
    {
        const auto input = noise (2, 3 * static_cast<size_t> (maxBlockSize), 5);
        EXPECT_TRUE (bitIdentical (host.render (input, maxBlockSize, playing, { { parameterIds::bypass, 1.0 } }), input));
    }

    // The engine's arithmetic redone in the test: each chunk played back reversed,
    // faded in and out over fadeSamples, through the low-pass that JUCE's
    // IIR::Coefficients<float>::makeLowPass makes, in transposed direct form II.
    // Every operation is rounded as written, as in the plug-in built for a
    // processor without fused multiply-add: clang would otherwise fuse a product
    // and a sum when it folds the constant coefficients at compile time, and
    // land one unit in the last place away from what the plug-in computes.
    class ReferenceReverser
    {
    public:
        ReferenceReverser (float rate, float cutoff, float q, int chunkLengthToUse, int fadeSamplesToUse)
            : chunkLength (chunkLengthToUse), fadeSamples (fadeSamplesToUse)
        {
           #if defined (__clang__)
            #pragma clang fp contract (off)
           #endif

            const auto pi = static_cast<float> (3.141592653589793238L);
            const auto n = 1 / std::tan (pi * cutoff / rate);
            const auto nSquared = n * n;
            const auto invQ = 1 / q;
            const auto c1 = 1 / (1 + invQ * n + nSquared);
            b0 = c1;
            b1 = c1 * 2;
            b2 = c1;
            a1 = c1 * 2 * (1 - nSquared);
            a2 = c1 * (1 - invQ * n + nSquared);
        }

        // The filter's two state values, which outlive a stopped transport.
        struct FilterState
        {
            float state1 = 0.0f, state2 = 0.0f;
        };

        // The wet output for a signal that starts at a chunk start: silence for
        // the first chunk, then each chunk the previous one reversed.
        std::vector<float> process (const std::vector<float>& input) const
        {
            FilterState fresh;
            return process (input, fresh);
        }

        // The same, with the filter carrying on from the state it was left in.
        std::vector<float> process (const std::vector<float>& input, FilterState& filter) const
        {
           #if defined (__clang__)
            #pragma clang fp contract (off)
           #endif

            std::vector<float> output (input.size());
            auto& [state1, state2] = filter;

            for (size_t i = 0; i < input.size(); ++i)
            {
                const auto chunk = static_cast<int> (i) / chunkLength;
                const auto w = static_cast<int> (i) % chunkLength;
                auto s = 0.0f;

                if (chunk > 0)
                    s = input[static_cast<size_t> ((chunk - 1) * chunkLength + chunkLength - 1 - w)] * gain (w);

                const auto y = b0 * s + state1;
                state1 = b1 * s - a1 * y + state2;
                state2 = b2 * s - a2 * y;
                output[i] = y;
            }

            return output;
        }

    private:
        float gain (int w) const
        {
            const auto f = static_cast<float> (fadeSamples);

            if (w < fadeSamples)
                return static_cast<float> (w) / f;

            if (w > chunkLength - fadeSamples)
                return 1.0f - static_cast<float> (w - (chunkLength - fadeSamples)) / f;

            return 1.0f;
        }

        int chunkLength, fadeSamples;
        float b0 = 0, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
    };

    TEST_F (Vst3HostAudio, PlayingPlaysEachChunkReversedThroughTheLowPass)
    {
        // 100 ms at 48 kHz: chunks of 4800 samples with fades of 480 (10 ms).
        constexpr int chunkLength = 4800;
        const auto freeTime = (100.0 - 20.0) / 1980.0;

        Channels ignored;
        ASSERT_TRUE (host.process (noise (2, maxBlockSize, 6), ignored, stopped,
                                   { { parameterIds::sync, 0.0 }, { parameterIds::timeFree, freeTime } }));

        // The first playing block starts a new chunk: the engine takes the host
        // tempo over and restarts at its first sample.
        const auto input = noise (2, 3 * chunkLength + 1000, 7);
        const auto output = host.render (input, maxBlockSize, playing);
        ASSERT_EQ (output.size(), 2u);

        const ReferenceReverser reference (48000.0f, 20000.0f, 1.2f, chunkLength, 480);

        for (size_t ch = 0; ch < 2; ++ch)
        {
            SCOPED_TRACE (ch);
            const auto& wet = output[ch];

            EXPECT_TRUE (std::all_of (wet.begin(), wet.begin() + chunkLength, [] (float s) { return std::fpclassify (s) == FP_ZERO; }))
                << "the chunk after a restart is silent";

            const auto expected = reference.process (input[ch]);
            EXPECT_LT (maxDifference (wet, expected), 1.0e-6f);

            // Not silence by accident: the reversed chunk carries the input's energy.
            auto energy = 0.0;

            for (size_t i = chunkLength + 480; i < 2 * chunkLength - 480; ++i)
                energy += static_cast<double> (wet[i]) * static_cast<double> (wet[i]);

            EXPECT_GT (energy / (chunkLength - 960), 0.01);
        }
    }

    //==============================================================================
    // Hosts that break the processing rules. Each block must still be either
    // processed as a well-behaved host would have it processed, or refused with
    // silence; nothing may be written outside the plug-in's own buffers.
    bool isSilent (const Channels& channels)
    {
        return std::all_of (channels.begin(), channels.end(), [] (const auto& channel)
        {
            return std::all_of (channel.begin(), channel.end(), [] (float s) { return std::fpclassify (s) == FP_ZERO; });
        });
    }

    // Short free-running chunks (20 ms, 960 samples at 48 kHz), so that a few
    // thousand samples hold several reversed chunks.
    void useShortChunks (TestHost& host)
    {
        host.controller().setParamNormalized (parameterIds::sync, 0.0);
        host.controller().setParamNormalized (parameterIds::timeFree, 0.0);
    }

    // What a host that keeps the rules gets: stereo, 48 kHz, blocks of 512.
    Channels wellBehavedRender (const Channels& input)
    {
        TestHost host;
        useShortChunks (host);
        EXPECT_TRUE (host.startProcessing (sampleRate, maxBlockSize));
        return host.render (input, maxBlockSize, { true, 120.0 });
    }

    TEST (Vst3HostCarelessHost, BlocksBeyondTheAnnouncedMaximumAreProcessedInFull)
    {
        struct Case
        {
            const char* what;
            std::function<void (TestHost&)> misbehave;
            int blockSize;
        };

        const Case cases[]
        {
            { "one block four times the announced maximum",
              [] (TestHost& host) { ASSERT_TRUE (host.startProcessing (sampleRate, maxBlockSize)); },
              4 * maxBlockSize },
            { "a smaller maximum announced and activated, then blocks of the old size",
              [] (TestHost& host)
              {
                  ASSERT_TRUE (host.startProcessing (sampleRate, maxBlockSize));
                  host.stopProcessing();
                  ASSERT_TRUE (host.startProcessing (sampleRate, 64));
              },
              maxBlockSize },
            { "a smaller maximum announced while active, then blocks of the old size",
              [] (TestHost& host)
              {
                  ASSERT_TRUE (host.startProcessing (sampleRate, maxBlockSize));
                  ASSERT_EQ (host.setupProcessing (sampleRate, 64), kResultOk);
              },
              maxBlockSize },
            { "a maximum of 0 refused, the previous setup kept for the next activation",
              [] (TestHost& host)
              {
                  ASSERT_TRUE (host.startProcessing (sampleRate, maxBlockSize));
                  host.stopProcessing();
                  EXPECT_NE (host.setupProcessing (sampleRate, 0), kResultOk);
                  EXPECT_NE (host.setupProcessing (sampleRate, -512), kResultOk);
                  ASSERT_EQ (host.component().setActive (true), kResultOk);
                  ASSERT_EQ (host.processor().setProcessing (true), kResultOk);
              },
              4 * maxBlockSize },
        };

        const auto input = noise (2, 8 * static_cast<size_t> (maxBlockSize), 8);
        const auto expected = wellBehavedRender (input);

        for (const auto& c : cases)
        {
            SCOPED_TRACE (c.what);
            TestHost host;
            useShortChunks (host);
            c.misbehave (host);

            Channels output;
            ASSERT_NO_THROW (output = host.render (input, c.blockSize, { true, 120.0 }));
            EXPECT_TRUE (bitIdentical (output, expected));
            EXPECT_FALSE (isSilent (output));
        }
    }

    TEST (Vst3HostCarelessHost, NegativeSampleCountIsRefusedAndTouchesNothing)
    {
        TestHost host;
        ASSERT_TRUE (host.startProcessing (sampleRate, maxBlockSize));

        for (const auto numSamples : { -1, -maxBlockSize, std::numeric_limits<int32>::min() })
        {
            SCOPED_TRACE (numSamples);
            auto input = noise (2, 64, 9);
            Channels output (2, std::vector<float> (64, 0.5f));
            const auto untouched = output;

            EXPECT_NE (host.processClaiming (numSamples, input, output, { true, 120.0 }), kResultOk);
            EXPECT_TRUE (bitIdentical (output, untouched));
        }

        // The instance carries on as before.
        const auto input = noise (2, maxBlockSize, 10);
        Channels output;
        ASSERT_TRUE (host.process (input, output, {}));
        EXPECT_TRUE (bitIdentical (output, input));
    }

    // The plug-in processes 32-bit samples only; a host that sends buffers of
    // another declared size must not have them read or written as floats.
    TEST (Vst3HostCarelessHost, SampleSizeOtherThanTheOneSetUpIsRefusedAndOnlyTheOutputsCleared)
    {
        struct Case
        {
            const char* what;
            int32 declaredSize;
            bool askedFor64BitFirst;
            double clearedTo;
        };

        const Case cases[]
        {
            { "64-bit buffers after a 32-bit setup",           Vst::kSample64, false, 0.0 },
            { "64-bit buffers after a refused 64-bit setup",   Vst::kSample64, true,  0.0 },
            { "a size that names no type: nothing is written", 7,              false, 0.25 },
        };

        constexpr int32 numSamples = 64;

        for (const auto& c : cases)
        {
            SCOPED_TRACE (c.what);
            TestHost host;

            if (c.askedFor64BitFirst)
            {
                Vst::ProcessSetup setup { Vst::kRealtime, Vst::kSample64, maxBlockSize, sampleRate };
                EXPECT_NE (host.processor().setupProcessing (setup), kResultOk);
            }

            ASSERT_TRUE (host.startProcessing (sampleRate, maxBlockSize));

            DoubleChannels input (2, std::vector<double> (numSamples, 0.5));
            DoubleChannels output (2, std::vector<double> (numSamples, 0.25));
            const auto inputBefore = input;

            EXPECT_EQ (host.processDoubles (c.declaredSize, input, output), kInvalidArgument);
            EXPECT_EQ (input, inputBefore);

            for (const auto& channel : output)
                EXPECT_EQ (channel, std::vector<double> (numSamples, c.clearedTo));

            // The instance carries on as before with the buffers it was set up for.
            const auto dry = noise (2, maxBlockSize, 13);
            Channels processed;
            ASSERT_TRUE (host.process (dry, processed, {}));
            EXPECT_TRUE (bitIdentical (processed, dry));
        }
    }

    TEST (Vst3HostCarelessHost, BusesWidenedWithoutActivationAreRefusedWithSilence)
    {
        struct Case
        {
            const char* what;
            Vst::SpeakerArrangement prepared, changed;
            bool activateAgain, refused;
        };

        // Fewer channels than prepared, or an activation after the change, keep working.
        const Case cases[]
        {
            { "mono, then stereo without activation",  Speakers::kMono,   Speakers::kStereo, false, true },
            { "stereo, then mono without activation",  Speakers::kStereo, Speakers::kMono,   false, false },
            { "mono, then stereo and activated again", Speakers::kMono,   Speakers::kStereo, true,  false },
        };

        for (const auto& c : cases)
        {
            SCOPED_TRACE (c.what);
            TestHost host;
            ASSERT_TRUE (host.setArrangement (c.prepared, c.prepared));
            ASSERT_TRUE (host.startProcessing (sampleRate, maxBlockSize));

            Channels output;
            const auto preparedChannels = static_cast<size_t> (Speakers::getChannelCount (c.prepared));
            ASSERT_TRUE (host.process (noise (preparedChannels, maxBlockSize, 11), output, {}));

            host.stopProcessing();
            ASSERT_TRUE (host.setArrangement (c.changed, c.changed));

            if (c.activateAgain)
            {
                ASSERT_TRUE (host.startProcessing (sampleRate, maxBlockSize));
            }

            const auto changedChannels = static_cast<size_t> (Speakers::getChannelCount (c.changed));
            auto input = noise (changedChannels, maxBlockSize, 12);
            const auto original = input;
            output.assign (changedChannels, std::vector<float> (maxBlockSize, 0.5f));

            const auto result = host.processClaiming (maxBlockSize, input, output, {});

            if (c.refused)
            {
                EXPECT_NE (result, kResultOk);
                EXPECT_TRUE (isSilent (output));
            }
            else
            {
                // A stopped transport passes the input through.
                EXPECT_EQ (result, kResultOk);
                EXPECT_TRUE (bitIdentical (output, original));
            }
        }
    }

    // The filter knob thrown from 20 kHz to 20 Hz in one automation point while
    // the reversed noise plays: the filters used to ring at a hundred times full
    // scale; the wet output now stays within twice the input's peak of 0.5.
    TEST_F (Vst3HostAudio, CutoffJumpWhilePlayingStaysWithinTheInputLevel)
    {
        for (const auto blocksBeforeTheJump : { 91, 92, 93, 95 })
        {
            SCOPED_TRACE (blocksBeforeTheJump);

            TestHost jumping;
            ASSERT_TRUE (jumping.setArrangement (Speakers::kStereo, Speakers::kStereo));
            ASSERT_TRUE (jumping.startProcessing (sampleRate, maxBlockSize));

            // Sync off, free time 20 ms.
            Channels ignored;
            ASSERT_TRUE (jumping.process (noise (2, maxBlockSize, 8), ignored, stopped,
                                          { { parameterIds::sync, 0.0 }, { parameterIds::timeFree, 0.0 } }));

            const auto peakOf = [] (const Channels& channels)
            {
                auto peak = 0.0f;

                for (const auto& channel : channels)
                    for (const auto sample : channel)
                        peak = std::max (peak, std::abs (sample));

                return peak;
            };

            const auto before = jumping.render (noise (2, (size_t) (blocksBeforeTheJump * maxBlockSize), 9), maxBlockSize, playing);
            const auto after = jumping.render (noise (2, (size_t) sampleRate / 2, 10), maxBlockSize, playing, { { parameterIds::filter, 0.0 } });

            EXPECT_GT (peakOf (before), 0.25f) << "the wet signal plays before the jump";
            EXPECT_LE (peakOf (after), 1.0f);

            // The jump took effect: at 20 Hz the output barely moves from one sample to the next.
            auto largestStep = 0.0f;

            for (const auto& channel : after)
                for (size_t i = channel.size() / 2; i < channel.size(); ++i)
                    largestStep = std::max (largestStep, std::abs (channel[i] - channel[i - 1]));

            EXPECT_LT (largestStep, 1.0e-3f);
        }
    }

    //==============================================================================
    // Free mode with 20 ms chunks, the filter off and the mix at 100 %: the
    // programme plays, the transport stops while the input falls silent, and
    // playback resumes. Each stop restarts the chunk, so the first 20 ms after
    // the resume play nothing back: what the output holds then is the filters'
    // own tail. The programme lasts 18 blocks, which stops the reversed chunk
    // near the top of its fade-out, at 0.8 of full level.
    enum class FilterMove { none, inTheFirstStoppedBlock, inTheFirstPlayingBlock };

    struct StopAndResume
    {
        Channels played, stopped, resumed;
    };

    constexpr size_t programmeLength = 18 * (size_t) maxBlockSize;
    constexpr size_t stoppedLength = 8 * (size_t) maxBlockSize;

    Channels silence (size_t numSamples)
    {
        return Channels (2, std::vector<float> (numSamples, 0.0f));
    }

    StopAndResume playStopAndResume (const Channels& programme, FilterMove move, const Channels& afterTheResume)
    {
        TestHost host;
        EXPECT_TRUE (host.setArrangement (Speakers::kStereo, Speakers::kStereo));
        EXPECT_TRUE (host.startProcessing (sampleRate, maxBlockSize));

        const Transport stopped { false, 120.0 }, playing { true, 120.0 };
        const auto filterTo20HzIf = [move] (FilterMove here)
        {
            return move == here ? std::vector<ParameterChange> { { parameterIds::filter, 0.0 } } : std::vector<ParameterChange> {};
        };

        Channels ignored;
        EXPECT_TRUE (host.process (silence (maxBlockSize), ignored, stopped,
                                   { { parameterIds::sync, 0.0 }, { parameterIds::timeFree, 0.0 },
                                     { parameterIds::filter, 1.0 }, { parameterIds::mix, 1.0 } }));

        StopAndResume run;
        run.played = host.render (programme, maxBlockSize, playing);
        run.stopped = host.render (silence (stoppedLength), maxBlockSize, stopped, filterTo20HzIf (FilterMove::inTheFirstStoppedBlock));
        run.resumed = host.render (afterTheResume, maxBlockSize, playing, filterTo20HzIf (FilterMove::inTheFirstPlayingBlock));
        return run;
    }

    enum class Programme { dc, sine, noise };

    // DC at 0.5, a 100 Hz sine of peak 0.5, or noise within ±0.5.
    Channels makeProgramme (Programme kind)
    {
        if (kind == Programme::noise)
            return noise (2, programmeLength, 11);

        Channels result (2, std::vector<float> (programmeLength, 0.5f));

        if (kind == Programme::sine)
            for (auto& channel : result)
                for (size_t i = 0; i < programmeLength; ++i)
                    channel[i] = 0.5f * static_cast<float> (std::sin (2.0 * 3.141592653589793 * 100.0 * static_cast<double> (i) / sampleRate));

        return result;
    }

    const char* const programmeNames[] = { "DC", "100 Hz sine", "noise" };

    // The listener hears the dry input while stopped, silence here, so the
    // resume must not bring back the level the wet output had before the stop:
    // into a 20 Hz filter that level lingered as a thump of 0.40 of DC for
    // 116 ms. Without the move, what the 20 kHz filter had left dies within
    // half a millisecond.
    TEST (Vst3HostStopAndResume, FilterMovedWhileStoppedResumesWithoutAThump)
    {
        const auto tailLength = static_cast<size_t> (sampleRate) / 4;

        // Silence after the resume, then noise to show that the 20 Hz filter took over.
        auto afterTheResume = noise (2, 2 * tailLength, 12);

        for (auto& channel : afterTheResume)
            std::fill (channel.begin(), channel.begin() + static_cast<std::ptrdiff_t> (tailLength), 0.0f);

        for (const auto programme : { Programme::dc, Programme::sine, Programme::noise })
        {
            for (const auto move : { FilterMove::inTheFirstStoppedBlock, FilterMove::inTheFirstPlayingBlock })
            {
                SCOPED_TRACE (testing::Message() << programmeNames[(size_t) programme]
                                                 << (move == FilterMove::inTheFirstStoppedBlock ? ", move in the first stopped block"
                                                                                                : ", move in the first playing block"));

                const auto run = playStopAndResume (makeProgramme (programme), move, afterTheResume);
                ASSERT_EQ (run.resumed.size(), 2u);

                auto peak = 0.0f;
                size_t lastAboveFloor = 0;   // -60 dBFS

                for (const auto& channel : run.resumed)
                {
                    for (size_t i = 0; i < tailLength; ++i)
                    {
                        peak = std::max (peak, std::abs (channel[i]));

                        if (std::abs (channel[i]) > 0.001f)
                            lastAboveFloor = std::max (lastAboveFloor, i + 1);
                    }
                }

                EXPECT_LE (peak, 0.1f);
                EXPECT_LE (1000.0 * static_cast<double> (lastAboveFloor) / sampleRate, 5.0);

                // At 20 Hz the reversed noise barely moves from one sample to the next.
                auto largestStep = 0.0f;

                for (const auto& channel : run.resumed)
                    for (size_t i = tailLength + tailLength / 2; i < channel.size(); ++i)
                        largestStep = std::max (largestStep, std::abs (channel[i] - channel[i - 1]));

                EXPECT_LT (largestStep, 1.0e-3f);
            }
        }
    }

    // The plug-in processes with denormals flushed to zero, as JUCE's
    // ScopedNoDenormals sets the FPU; a reference that is to agree with it
    // bit for bit down to the end of a decaying tail computes the same way.
    class ScopedFlushToZero final
    {
    public:
       #if defined (__SSE__) || defined (_M_X64)
        ScopedFlushToZero() : saved (_mm_getcsr())   { _mm_setcsr (saved | 0x8040u); }   // FTZ and DAZ
        ~ScopedFlushToZero()                         { _mm_setcsr (saved); }

    private:
        unsigned int saved;
       #elif defined (__aarch64__)
        ScopedFlushToZero() : saved (__builtin_aarch64_get_fpcr64())   { __builtin_aarch64_set_fpcr64 (saved | (1u << 24)); }   // FZ
        ~ScopedFlushToZero()                                          { __builtin_aarch64_set_fpcr64 (saved); }

    private:
        std::uint64_t saved;
       #endif
    };

    // Without a move the filter state outlives the stop untouched: the whole
    // render is, bit for bit, the reversed programme, the dry silence while
    // stopped, and the tail of the filter from where it stood.
    TEST (Vst3HostStopAndResume, WithoutAMoveTheFilterCarriesOnAcrossTheStop)
    {
        const ReferenceReverser reference (48000.0f, 20000.0f, 1.2f, 960, 480);
        const auto afterTheResume = silence (static_cast<size_t> (sampleRate) / 4);

        for (const auto programme : { Programme::dc, Programme::sine, Programme::noise })
        {
            SCOPED_TRACE (programmeNames[(size_t) programme]);
            const auto input = makeProgramme (programme);
            const auto run = playStopAndResume (input, FilterMove::none, afterTheResume);

            Channels played, resumed;

            {
                const ScopedFlushToZero flushToZero;

                for (size_t ch = 0; ch < 2; ++ch)
                {
                    ReferenceReverser::FilterState filter;
                    played.push_back (reference.process (input[ch], filter));
                    resumed.push_back (reference.process (afterTheResume[ch], filter));
                }
            }

            EXPECT_TRUE (bitIdentical (run.played, played));
            EXPECT_TRUE (bitIdentical (run.stopped, silence (stoppedLength)));
            EXPECT_TRUE (bitIdentical (run.resumed, resumed));

            // Not equal by being silent: the tail is there.
            EXPECT_GT (std::abs (run.resumed[0][0]) + std::abs (run.resumed[1][0]), 0.01f);
        }
    }

    //==============================================================================
    // Hosts hand parameter changes over in calls without samples, between
    // playing blocks and often without the playing flag. Such a call restarts
    // the chunk like any call with the transport stopped, but the listener has
    // heard no dry input in it: a filter moved with it carries on from the
    // level it had, and any step after it is the one the restarted, silent
    // chunk makes through the filters anyway. DC of 0.5 plays in chunks of
    // 200 ms, at full level when the call comes.
    float filterNormalised (float hz)
    {
        return std::pow ((hz - 20.0f) / 19980.0f, 0.3f);   // the range's skew of 0.3
    }

    // One call between playing blocks, made by a host, with the changes it carries.
    using CallBetweenBlocks = std::function<tresult (TestHost&, int32 numChannels, const std::vector<ParameterChange>&)>;

    CallBetweenBlocks callWithoutSamples (TestHost::EmptyCall shape)
    {
        return [shape] (TestHost& host, int32 numChannels, const std::vector<ParameterChange>& changes)
        {
            return host.processWithoutSamples (shape, numChannels, changes);
        };
    }

    // A call of 64 samples that hands over no audio.
    CallBetweenBlocks callWithoutAudio (TestHost::AudiolessCall shape, bool playing)
    {
        return [shape, playing] (TestHost& host, int32 numChannels, const std::vector<ParameterChange>& changes)
        {
            return host.processWithoutAudio (shape, 64, numChannels, { playing, 120.0 }, changes);
        };
    }

    float largestStepAroundACall (int32 numChannels, const CallBetweenBlocks& call, float startHz,
                                  const std::vector<ParameterChange>& changesWithTheCall)
    {
        TestHost host;
        const auto arrangement = numChannels == 2 ? Speakers::kStereo : Speakers::kMono;
        EXPECT_TRUE (host.setArrangement (arrangement, arrangement));
        EXPECT_TRUE (host.startProcessing (sampleRate, maxBlockSize));

        const Transport stopped { false, 120.0 }, playing { true, 120.0 };
        const auto dc = [numChannels] (size_t numSamples)
        {
            return Channels ((size_t) numChannels, std::vector<float> (numSamples, 0.5f));
        };

        Channels ignored;
        EXPECT_TRUE (host.process (Channels ((size_t) numChannels, std::vector<float> (maxBlockSize, 0.0f)), ignored, stopped,
                                   { { parameterIds::sync, 0.0 }, { parameterIds::timeFree, 180.0 / 1980.0 },
                                     { parameterIds::filter, filterNormalised (startHz) }, { parameterIds::mix, 1.0 } }));

        const auto before = host.render (dc (40 * (size_t) maxBlockSize), maxBlockSize, playing);

        EXPECT_EQ (call (host, numChannels, changesWithTheCall), kResultTrue);

        const auto after = host.render (dc (2 * (size_t) maxBlockSize), maxBlockSize, playing);

        auto largestStep = 0.0f;

        for (size_t ch = 0; ch < (size_t) numChannels; ++ch)
        {
            std::vector<float> around (before[ch].end() - 64, before[ch].end());
            around.insert (around.end(), after[ch].begin(), after[ch].end());

            for (size_t i = 1; i < around.size(); ++i)
                largestStep = std::max (largestStep, std::abs (around[i] - around[i - 1]));
        }

        return largestStep;
    }

    TEST (Vst3HostStopAndResume, CallWithoutAudioIsNoStopForAFilterMove)
    {
        using EmptyCall = TestHost::EmptyCall;
        using AudiolessCall = TestHost::AudiolessCall;

        const std::pair<CallBetweenBlocks, const char*> shapes[] = {
            { callWithoutSamples (EmptyCall::notPlayingContext),   "no samples, a context that is not playing" },
            { callWithoutSamples (EmptyCall::noContext),           "no samples, no context" },
            { callWithoutSamples (EmptyCall::nullChannelPointers), "no samples, null channel pointers" },
            { callWithoutAudio (AudiolessCall::nullChannelPointers, false), "64 samples, null channel pointers, not playing" },
            { callWithoutAudio (AudiolessCall::noBuses, false),             "64 samples, no buses, not playing" },
            { callWithoutAudio (AudiolessCall::busCountsWithoutArrays, false), "64 samples, bus counts without arrays, not playing" },
            { callWithoutAudio (AudiolessCall::negativeBusCounts, false),   "64 samples, bus counts below zero, not playing" },
        };

        // Each move goes down. A move up rightly steps more than no move: the
        // faster filter follows the restarted chunk's silence faster.
        const std::pair<float, float> moves[] = { { 20000.0f, 9500.0f }, { 9500.0f, 1000.0f }, { 1000.0f, 21.0f } };

        for (const int32 numChannels : { 2, 1 })
        {
            for (const auto& [shape, shapeName] : shapes)
            {
                for (const auto& [startHz, movedHz] : moves)
                {
                    SCOPED_TRACE (testing::Message() << numChannels << " channels, " << shapeName << ", "
                                                     << startHz << " Hz to " << movedHz << " Hz");

                    const auto unmoved = largestStepAroundACall (numChannels, shape, startHz, {});
                    const auto moved = largestStepAroundACall (numChannels, shape, startHz,
                                                               { { parameterIds::filter, filterNormalised (movedHz) } });

                    // A slower filter seated at the level it carries over falls
                    // towards the silence no faster than the faster one would
                    // have; the margin covers where the two designs' first
                    // samples differ by rounding and by the overshoot of Q 1.2,
                    // and is far under the drop to 0 of a filter seated at rest.
                    EXPECT_LE (moved, unmoved + 0.01f);
                }
            }
        }
    }

    // Nor does a playing call without audio end a stop: no filter ran in it
    // that the listener heard. DC of 0.5 plays through the 20 kHz filter, the
    // transport stops on silent input, and playback resumes on silence with a
    // move to 1 kHz, which seats the filters at rest: the output stays silent.
    TEST (Vst3HostStopAndResume, PlayingCallWithoutAudioDoesNotEndAStop)
    {
        using AudiolessCall = TestHost::AudiolessCall;

        const std::pair<std::optional<AudiolessCall>, const char*> calls[] = {
            { std::nullopt,                       "no call" },
            { AudiolessCall::nullChannelPointers, "null channel pointers" },
            { AudiolessCall::noBuses,             "no buses" },
            { AudiolessCall::busCountsWithoutArrays, "bus counts without arrays" },
            { AudiolessCall::negativeBusCounts,   "bus counts below zero" },
        };

        for (const auto& [call, callName] : calls)
        {
            SCOPED_TRACE (callName);

            TestHost host;
            ASSERT_TRUE (host.setArrangement (Speakers::kStereo, Speakers::kStereo));
            ASSERT_TRUE (host.startProcessing (sampleRate, maxBlockSize));

            const Transport stopped { false, 120.0 }, playing { true, 120.0 };
            Channels ignored;
            ASSERT_TRUE (host.process (silence (maxBlockSize), ignored, stopped,
                                       { { parameterIds::sync, 0.0 }, { parameterIds::timeFree, 180.0 / 1980.0 },
                                         { parameterIds::filter, 1.0 }, { parameterIds::mix, 1.0 } }));

            const auto played = host.render (Channels (2, std::vector<float> (40 * (size_t) maxBlockSize, 0.5f)), maxBlockSize, playing);
            ASSERT_GT (std::abs (played[0].back()), 0.1f) << "the filters carry a level into the stop";

            host.render (silence (4 * (size_t) maxBlockSize), maxBlockSize, stopped);

            if (call.has_value())
            {
                ASSERT_EQ (host.processWithoutAudio (*call, 64, 2, playing), kResultTrue);
            }

            const auto resumed = host.render (silence (4 * (size_t) maxBlockSize), maxBlockSize, playing,
                                              { { parameterIds::filter, filterNormalised (1000.0f) } });

            EXPECT_TRUE (bitIdentical (resumed, silence (4 * (size_t) maxBlockSize)));
        }
    }
}
