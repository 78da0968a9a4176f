#include "TestHost.h"

#include <pluginterfaces/vst/vstspeaker.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <thread>

namespace
{
    using namespace vst3host;
    using namespace Steinberg;

    constexpr double sampleRate = 48000.0;
    constexpr int32 maxBlockSize = 512;

    // Straight to the plug-in: the test host's own setup also keeps the sample rate
    // for its process calls, which run on the other thread here.
    tresult setupProcessing (TestHost& host, double rate, int32 maximum)
    {
        Vst::ProcessSetup setup { Vst::kRealtime, Vst::kSample32, maximum, rate };
        return host.processor().setupProcessing (setup);
    }

    // Hosts and plug-in chainers that set the plug-in up on their own thread while
    // their audio thread is inside process(): the VST3 rules forbid it, but it
    // must cost the musician a silent block at most, never the session.
    TEST (Vst3HostConcurrency, SetupOnTheHostsThreadWhileProcessingNeverCrashesOrGarbles)
    {
        struct Case
        {
            const char* what;
            std::function<void (TestHost&, int iteration)> setUp;
        };

        const Case cases[]
        {
            { "setupProcessing with the maximum unchanged", [] (TestHost& host, int)
              {
                  setupProcessing (host, sampleRate, maxBlockSize);
              } },
            { "setupProcessing with a maximum that shrinks and grows", [] (TestHost& host, int iteration)
              {
                  setupProcessing (host, sampleRate, iteration % 2 == 0 ? maxBlockSize / 4 : maxBlockSize * 4);
              } },
            { "deactivate, set up and activate again", [] (TestHost& host, int iteration)
              {
                  host.component().setActive (false);
                  setupProcessing (host, iteration % 2 == 0 ? sampleRate : 44100.0, maxBlockSize);
                  host.component().setActive (true);
              } },
            { "deactivate, arrange and activate the buses, activate again", [] (TestHost& host, int)
              {
                  host.component().setActive (false);
                  host.setArrangement (Vst::SpeakerArr::kStereo, Vst::SpeakerArr::kStereo);

                  for (auto direction : { Vst::kInput, Vst::kOutput })
                      host.component().activateBus (Vst::kAudio, direction, 0, true);

                  host.component().setActive (true);
              } },
        };

        const Transport playing { true, 120.0 };
        const auto input = noise (2, maxBlockSize, 21);

        for (const auto& c : cases)
        {
            SCOPED_TRACE (c.what);
            TestHost host;
            ASSERT_TRUE (host.startProcessing (sampleRate, maxBlockSize));

            std::atomic<bool> stop { false };
            std::atomic<int> setUps { 0 };

            std::thread hostThread ([&]
            {
                for (int i = 0; ! stop.load(); ++i)
                {
                    c.setUp (host, i);
                    ++setUps;
                }
            });

            // Enough overlap for the old code to crash within milliseconds, bounded in
            // time for the slow sanitizer builds.
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (20);
            int blocks = 0, refused = 0;
            auto peak = 0.0f;
            auto allFinite = true;

            for (; (blocks < 2000 || setUps.load() < 200) && std::chrono::steady_clock::now() < deadline; ++blocks)
            {
                auto in = input;
                Channels output (2, std::vector<float> (maxBlockSize, 1.0e9f));

                // Automation comes with every block, also with those that meet a setup.
                const std::vector<ParameterChange> mix { { parameterIds::mix, blocks % 2 == 0 ? 1.0 : 0.5 } };

                if (host.processClaiming (maxBlockSize, in, output, playing, mix) != kResultOk)
                    ++refused;

                for (const auto& channel : output)
                {
                    for (auto sample : channel)
                    {
                        allFinite = allFinite && std::isfinite (sample);
                        peak = std::max (peak, std::abs (sample));
                    }
                }
            }

            stop = true;
            hostThread.join();

            EXPECT_GE (setUps.load(), 1);
            EXPECT_EQ (refused, 0) << "a block that meets a setup in progress is silence, not an error";
            EXPECT_TRUE (allFinite);
            EXPECT_LE (peak, 1.0f) << "every block is the input's reverse or silence, never stale buffer contents";

            // After the host has settled down, the instance plays exactly as a new one.
            Channels ignored;
            ASSERT_TRUE (host.process (input, ignored, playing, { { parameterIds::mix, 1.0 } }));
            host.component().setActive (false);
            ASSERT_EQ (host.setupProcessing (sampleRate, maxBlockSize), kResultOk);
            ASSERT_EQ (host.component().setActive (true), kResultOk);

            TestHost fresh;
            ASSERT_TRUE (fresh.startProcessing (sampleRate, maxBlockSize));

            const auto render = noise (2, 12000, 22);
            EXPECT_TRUE (bitIdentical (host.render (render, maxBlockSize, playing), fresh.render (render, maxBlockSize, playing)));
        }
    }

    // A call refused when the setup lock is free gets the same answer, and the same
    // writes to its outputs, when it meets a setup call on the host's thread: such a
    // host must not take garbage for a processed block.
    TEST (Vst3HostConcurrency, InvalidCallsAreRefusedAlikeWhileASetupRuns)
    {
        struct Case
        {
            const char* what;
            std::function<tresult (TestHost&, bool& outputsAsExpected)> call;
        };

        constexpr int32 numSamples = 64;

        // 64-bit buffers, declared as the given size; the outputs start at 0.25.
        const auto declaring = [] (int32 declaredSize, double clearedTo)
        {
            return [declaredSize, clearedTo] (TestHost& host, bool& outputsAsExpected)
            {
                DoubleChannels input (2, std::vector<double> (numSamples, 0.5));
                DoubleChannels output (2, std::vector<double> (numSamples, 0.25));
                const auto result = host.processDoubles (declaredSize, input, output);
                outputsAsExpected = output == DoubleChannels (2, std::vector<double> (numSamples, clearedTo));
                return result;
            };
        };

        const Case cases[]
        {
            { "a negative sample count", [] (TestHost& host, bool& outputsAsExpected)
              {
                  Channels input (2, std::vector<float> (numSamples, 0.5f));
                  Channels output (2, std::vector<float> (numSamples, 0.25f));
                  const auto result = host.processClaiming (-5, input, output, { true, 120.0 });
                  outputsAsExpected = output == Channels (2, std::vector<float> (numSamples, 0.25f));
                  return result;
              } },
            { "64-bit buffers after a 32-bit setup: outputs cleared", declaring (Vst::kSample64, 0.0) },
            { "a size that names no type: nothing written",           declaring (7, 0.25) },
        };

        TestHost host;
        ASSERT_TRUE (host.startProcessing (sampleRate, maxBlockSize));

        // The host's thread holds the setup lock for most of the time.
        std::atomic<bool> stop { false };
        std::thread hostThread ([&]
        {
            while (! stop.load())
                setupProcessing (host, sampleRate, maxBlockSize);
        });

        for (const auto& c : cases)
        {
            SCOPED_TRACE (c.what);
            int wrongAnswers = 0, wrongOutputs = 0;

            for (int i = 0; i < 2000; ++i)
            {
                auto outputsAsExpected = false;

                if (c.call (host, outputsAsExpected) != kInvalidArgument)
                    ++wrongAnswers;

                if (! outputsAsExpected)
                    ++wrongOutputs;
            }

            EXPECT_EQ (wrongAnswers, 0);
            EXPECT_EQ (wrongOutputs, 0);
        }

        stop = true;
        hostThread.join();
    }
}
