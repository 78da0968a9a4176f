// Speed of the reverse engine and of the processor's block, each beside a
// baseline measured in the same run, reported as ratios so that the figures
// mean the same on any machine.

#include "processor/QBVantropeAudioProcessor.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <unistd.h>

namespace
{
    constexpr double benchmarkSampleRate = 48000.0;
    constexpr int processorBlockSize = 64;

    juce::AudioBuffer<float> makeNoiseBlock (int numSamples)
    {
        juce::AudioBuffer<float> block (2, numSamples);
        juce::Random random (42);

        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < numSamples; ++i)
                block.setSample (ch, i, random.nextFloat() * 2.0f - 1.0f);

        return block;
    }

    // A 200 ms free chunk, as a user with sync off would set it.
    void prepareEngine (QBReverseEngine& engine, int blockSize)
    {
        engine.prepare ({ benchmarkSampleRate, (juce::uint32) blockSize, 2 });
        engine.syncValue = 0.0f;
        engine.timeFreeMs = 200.0f;
        engine.updateChunkLength();
    }

    // Every block starts from the same noise, as a host would deliver fresh
    // input: fed its own output, the loop of reversal and resonant low-pass
    // would grow without bound and measure the engine's overflow handling.
    void copyBlock (juce::AudioBuffer<float>& destination, const juce::AudioBuffer<float>& source)
    {
        for (int ch = 0; ch < 2; ++ch)
            std::memcpy (destination.getWritePointer (ch), source.getReadPointer (ch), sizeof (float) * (size_t) source.getNumSamples());
    }

    void engineProcess (benchmark::State& state)
    {
        const juce::ScopedNoDenormals noDenormals;
        const auto blockSize = (int) state.range (0);

        QBReverseEngine engine;
        prepareEngine (engine, blockSize);
        const auto input = makeNoiseBlock (blockSize);
        juce::AudioBuffer<float> block (2, blockSize);

        for (auto _ : state)
        {
            copyBlock (block, input);
            engine.process (block, 120.0f, true);
            benchmark::ClobberMemory();
        }

        state.SetItemsProcessed (state.iterations() * blockSize);
    }

    // What the engine cannot do with less: two low-pass filters, one sample of
    // each channel in turn, nothing else (the block is refilled as for the
    // engine, so that both sides carry the same copy).
    void filterBaseline (benchmark::State& state)
    {
        const juce::ScopedNoDenormals noDenormals;
        const auto blockSize = (int) state.range (0);

        using Coefficients = juce::dsp::IIR::Coefficients<float>;
        juce::dsp::IIR::Filter<float> left (Coefficients::makeLowPass (benchmarkSampleRate, 20000.0f, 1.2f));
        juce::dsp::IIR::Filter<float> right (Coefficients::makeLowPass (benchmarkSampleRate, 20000.0f, 1.2f));
        const auto input = makeNoiseBlock (blockSize);
        juce::AudioBuffer<float> block (2, blockSize);

        for (auto _ : state)
        {
            copyBlock (block, input);
            auto* l = block.getWritePointer (0);
            auto* r = block.getWritePointer (1);

            for (int i = 0; i < blockSize; ++i)
            {
                l[i] = left.processSample (l[i]);
                r[i] = right.processSample (r[i]);
            }

            benchmark::ClobberMemory();
        }

        state.SetItemsProcessed (state.iterations() * blockSize);
    }

    class PlayingHead final : public juce::AudioPlayHead
    {
    public:
        PlayingHead() = default;

        juce::Optional<PositionInfo> getPosition() const override
        {
            PositionInfo info;
            info.setBpm (bpm);
            info.setIsPlaying (true);
            return info;
        }

        double bpm = 120.0;

    private:
        JUCE_DECLARE_NON_COPYABLE (PlayingHead)
    };

    void processorBlock (benchmark::State& state)
    {
        QBVantropeAudioProcessor processor;
        PlayingHead playHead;
        processor.setPlayHead (&playHead);

        // The same chunk as the engine benchmark.
        if (auto* sync = processor.parameterState.getParameter (syncID))
            sync->setValueNotifyingHost (0.0f);

        processor.prepareToPlay (benchmarkSampleRate, processorBlockSize);

        const auto input = makeNoiseBlock (processorBlockSize);
        juce::AudioBuffer<float> block (2, processorBlockSize);
        juce::MidiBuffer midi;

        for (auto _ : state)
        {
            copyBlock (block, input);
            processor.processBlock (block, midi);
            benchmark::ClobberMemory();
        }

        state.SetItemsProcessed (state.iterations() * processorBlockSize);
        processor.setPlayHead (nullptr);
    }

    //==============================================================================
    // A chunk of 1.5 million samples per channel ("2 BARS" at 60 BPM and
    // 192 kHz) played in small blocks. Moving the mix restarts the chunk at
    // every block; so does a moving tempo, whose lengths all fit within the
    // storage taken for 60 BPM. Each must cost about what steady play does.
    constexpr double longChunkSampleRate = 192000.0;
    constexpr int longChunkBlockSize = 128;

    enum class LongChunkChange { none, mix, tempo };

    void longChunk (benchmark::State& state, LongChunkChange change)
    {
        QBVantropeAudioProcessor processor;
        PlayingHead playHead;
        playHead.bpm = 60.0;
        processor.setPlayHead (&playHead);

        auto* sync = processor.parameterState.getParameter (syncID);
        auto* division = processor.parameterState.getParameter (timeBpmID);
        auto* mix = processor.parameterState.getParameter (mixID);
        sync->setValueNotifyingHost (1.0f);
        division->setValueNotifyingHost (division->convertTo0to1 (19.0f));
        processor.prepareToPlay (longChunkSampleRate, longChunkBlockSize);

        const auto input = makeNoiseBlock (longChunkBlockSize);
        juce::AudioBuffer<float> block (2, longChunkBlockSize);
        juce::MidiBuffer midi;

        // The first block takes the tempo over and sizes the chunk for it.
        copyBlock (block, input);
        processor.processBlock (block, midi);

        int step = 0;

        for (auto _ : state)
        {
            ++step;

            if (change == LongChunkChange::mix)
                mix->setValueNotifyingHost ((step & 1) != 0 ? 0.4f : 0.6f);
            else if (change == LongChunkChange::tempo)
                playHead.bpm = 60.0 + 0.01 * (step % 2000);

            copyBlock (block, input);
            processor.processBlock (block, midi);
            benchmark::ClobberMemory();
        }

        state.SetItemsProcessed (state.iterations() * longChunkBlockSize);
        processor.setPlayHead (nullptr);
    }

    void longChunkSteady (benchmark::State& state)       { longChunk (state, LongChunkChange::none); }
    void longChunkMixMoving (benchmark::State& state)    { longChunk (state, LongChunkChange::mix); }
    void longChunkTempoMoving (benchmark::State& state)  { longChunk (state, LongChunkChange::tempo); }

    //==============================================================================
    // Keeps each benchmark's best rate over its repetitions for the ratios at
    // the end (the best is the run least disturbed by the rest of the machine)
    // and shows only the summaries of the repetitions.
    class RatioReporter final : public benchmark::ConsoleReporter
    {
    public:
        explicit RatioReporter (bool colour)
            : ConsoleReporter (colour ? OO_Defaults : OO_Tabular)
        {
        }

        void ReportRuns (const std::vector<Run>& runs) override
        {
            std::vector<Run> shown;

            for (const auto& run : runs)
            {
                if (run.run_type == Run::RT_Aggregate || run.repetitions <= 1)
                    shown.push_back (run);

                if (run.run_type == Run::RT_Aggregate)
                    continue;

                const auto counter = run.counters.find ("items_per_second");

                if (run.error_occurred || counter == run.counters.end())
                    continue;

                auto& best = rates[{ run.run_name.function_name, run.run_name.args }];
                best = std::max (best, counter->second.value);
            }

            if (! shown.empty())
                ConsoleReporter::ReportRuns (shown);
        }

        // Best samples per second of a benchmark at a block size, or 0.
        double rate (const std::string& name, int blockSize) const
        {
            const auto found = rates.find ({ name, std::to_string (blockSize) });
            return found != rates.end() ? found->second : 0.0;
        }

    private:
        std::map<std::pair<std::string, std::string>, double> rates;
    };

    void printRatio (const RatioReporter& reporter, const char* slow, const char* fast, int blockSize, double goal)
    {
        const auto slowRate = reporter.rate (slow, blockSize);
        const auto fastRate = reporter.rate (fast, blockSize);

        if (slowRate <= 0.0 || fastRate <= 0.0)
            return;

        const auto ratio = fastRate / slowRate;
        std::printf ("%-20s %-16s %6d %10.1f %10.1f %8.3f", slow, fast, blockSize, slowRate * 1.0e-6, fastRate * 1.0e-6, ratio);

        if (goal > 0.0)
            std::printf ("   goal %.2f: %s", goal, ratio <= goal ? "met" : "MISSED");

        std::printf ("\n");
    }
}

// Each benchmark runs several times, its repetitions shuffled among those of
// the others, so that a busy moment of the machine hits both sides of a ratio;
// on a virtual machine that is rarely quiet, a dozen give each side its best.
constexpr int repetitions = 12;

BENCHMARK (engineProcess)->Arg (32)->Arg (64)->Arg (128)->Arg (512)->Arg (2048)->Repetitions (repetitions);
BENCHMARK (filterBaseline)->Arg (32)->Arg (128)->Arg (512)->Arg (2048)->Repetitions (repetitions);
BENCHMARK (processorBlock)->Arg (processorBlockSize)->Repetitions (repetitions);
BENCHMARK (longChunkSteady)->Arg (longChunkBlockSize)->Repetitions (repetitions);
BENCHMARK (longChunkMixMoving)->Arg (longChunkBlockSize)->Repetitions (repetitions);
BENCHMARK (longChunkTempoMoving)->Arg (longChunkBlockSize)->Repetitions (repetitions);

int main (int argc, char** argv)
{
    const juce::ScopedJuceInitialiser_GUI juceInitialiser;

    // Interleaving is on unless the command line says otherwise.
    std::string interleave ("--benchmark_enable_random_interleaving=true");
    std::vector<char*> arguments { argv[0], interleave.data() };
    arguments.insert (arguments.end(), argv + 1, argv + argc);
    auto numArguments = (int) arguments.size();

    benchmark::Initialize (&numArguments, arguments.data());

    if (benchmark::ReportUnrecognizedArguments (numArguments, arguments.data()))
        return 1;

    RatioReporter reporter (isatty (fileno (stdout)) != 0);
    benchmark::RunSpecifiedBenchmarks (&reporter);
    benchmark::Shutdown();

    struct Row { const char* slow; const char* fast; int blockSize; double goal; };
    const Row rows[] = {
        { "engineProcess", "filterBaseline", 32, 1.6 },
        { "engineProcess", "filterBaseline", 128, 0.0 },
        { "engineProcess", "filterBaseline", 512, 1.3 },
        { "engineProcess", "filterBaseline", 2048, 0.0 },
        { "processorBlock", "engineProcess", processorBlockSize, 1.25 },
        { "longChunkMixMoving", "longChunkSteady", longChunkBlockSize, 1.5 },
        { "longChunkTempoMoving", "longChunkSteady", longChunkBlockSize, 1.5 },
    };

    std::printf ("\nRatio = time per sample of the first over the second (best of the repetitions)\n");
    std::printf ("%-20s %-16s %6s %10s %10s %8s\n", "first", "second", "block", "first M/s", "second M/s", "ratio");

    for (const auto& row : rows)
        printRatio (reporter, row.slow, row.fast, row.blockSize, row.goal);

    return 0;
}
