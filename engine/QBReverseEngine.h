#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_dsp/juce_dsp.h>

#include <array>
#include <atomic>
#include <limits>
#include <string>
#include <vector>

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

    /** Copies of the chunk being recorded and of the one being played as
        playback hears them: silence wherever nothing has been recorded since
        the chunk restarted, whatever the storage still holds there. They
        allocate, so they are for inspection away from the audio thread. */
    juce::AudioBuffer<float> copyRecordedChunk() const;
    juce::AudioBuffer<float> copyPlayedChunk() const;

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
    void silenceChunks() noexcept;
    void resizeChunkBuffers (int channels, int samples);
    void allocateChunkBuffers (int channels, int samples);
    void silenceChannelsMissingFromTheBlock (int wetChannels, int firstPosition, int count) noexcept;
    void renderRun (juce::AudioBuffer<float>& wet, int startSample, int numSamples);

    // Per channel of each chunk buffer, the first position recorded into since
    // the chunk began; everything before it is silence that was never written.
    // Recording runs from position 0 up to the wrap without a gap, so from
    // there on every sample of a played chunk has been written.
    static constexpr int nothingRecorded = std::numeric_limits<int>::max();
    std::vector<int> recordedFrom, playableFrom;
    int chunkCapacity = 0;

    std::atomic<bool> restartRequested { false };

    // What each filter gave last, to carry its level over a change of coefficients.
    std::array<float, 2> lastFilterOutputs {};

    // Set by a stopped block that has samples, cleared once the filters run
    // again. While it is set, the listener hears the dry input, not the level
    // the filters last gave.
    bool stoppedSinceFiltersRan = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (QBReverseEngine)
};
