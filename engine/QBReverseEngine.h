#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_dsp/juce_dsp.h>

#include <array>
#include <atomic>
#include <string>

/** Records the input in chunks of equal length and plays each finished chunk
    backwards, faded at both ends, through a second-order low-pass filter.

    The five parameter copies may be written from any thread while the audio
    thread processes; everything else belongs to the thread that calls
    prepare, updateChunkLength and process, which must never overlap.
*/
class QBReverseEngine final
{
public:
    QBReverseEngine();

    void prepare (const juce::dsp::ProcessSpec& spec);
    void updateChunkLength();
    void updateFilter();
    void process (juce::AudioBuffer<float>& wet, float bpm, bool isPlaying);

    /** Restarts the chunk at the start of the next process call, on the audio
        thread, so a restart asked for elsewhere never runs under process. */
    void requestChunkRestart() noexcept   { restartRequested.store (true, std::memory_order_release); }
    bool isChunkRestartPending() const noexcept   { return restartRequested.load (std::memory_order_acquire); }

    /** Carries out a requested restart now; only where no process call can run. */
    void applyPendingChunkRestart();

    static constexpr int numDivisions = 20;

    float sampleRate = 44100.0f;
    juce::uint32 maximumBlockSize = 0;
    int numChannels = 0;
    float currentBpm = 81.0f;

    std::atomic<float> timeFreeMs   { 200.0f };
    std::atomic<float> timeBpmIndex { 13.0f };
    std::atomic<float> syncValue    { 1.0f };
    std::atomic<float> cutoffHz     { 20000.0f };
    std::atomic<float> mixPercent   { 100.0f };

    float fadeMs = 10.0f;

    std::array<std::string, numDivisions> divisionNames;
    std::array<float, numDivisions> divisionBeats;

    juce::AudioBuffer<float> recordBuffer;
    juce::AudioBuffer<float> playBuffer;

    int writePosition = 0;
    int fadeSamples = 0;

    std::array<juce::dsp::IIR::Filter<float>, 2> filters;

private:
    void wrapChunk();
    void resizeChunkBuffers (int channels, int samples);
    void renderRun (juce::AudioBuffer<float>& wet, int startSample, int numSamples);

    std::atomic<bool> restartRequested { false };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (QBReverseEngine)
};
