#include "engine/QBReverseEngine.h"

#include <cfloat>
#include <cmath>
#include <new>

namespace
{
    // Truncates toward zero. Values without an int form (not finite, or out of
    // range) would be undefined behaviour to convert; they give 0 instead.
    int truncateOrZero (float value) noexcept
    {
        return (value > -2147483648.0f && value < 2147483648.0f) ? static_cast<int> (value) : 0;
    }

    // A chunk length must be a positive int; anything else leaves the buffers as they are.
    bool isUsableLength (float samples) noexcept
    {
        return samples >= 1.0f && samples < 2147483648.0f;
    }

    float narrowToFloat (double value) noexcept
    {
        if (std::isfinite (value))
            return static_cast<float> (juce::jlimit (-static_cast<double> (FLT_MAX), static_cast<double> (FLT_MAX), value));

        return static_cast<float> (value);
    }

    float fadeGain (float sample, int w, int chunkLength, int fade) noexcept
    {
        if (w < fade)
            return sample * (static_cast<float> (w) / static_cast<float> (fade));

        if (w > chunkLength - fade)
            return sample * (1.0f - static_cast<float> (w - (chunkLength - fade)) / static_cast<float> (fade));

        return sample;
    }

    // A recursive filter keeps a NaN or infinity in its state for ever; starting
    // it afresh lets the output recover as soon as the bad sample has passed.
    float filterSample (juce::dsp::IIR::Filter<float>& filter, float sample) noexcept
    {
        const auto output = filter.processSample (sample);

        if (std::isfinite (output))
            return output;

        filter.reset();
        return 0.0f;
    }

    struct ChannelRun
    {
        float* record;
        const float* play;
        float* out;
        juce::dsp::IIR::Filter<float>* filter;
    };

    template <int NumChannels>
    void renderInterleaved (const std::array<ChannelRun, 2>& channels, int firstPosition, int count, int chunkLength, int fade) noexcept
    {
        for (int k = 0; k < count; ++k)
        {
            const auto w = firstPosition + k;
            const auto readIndex = chunkLength - w - 1;

            for (int c = 0; c < NumChannels; ++c)
            {
                const auto& run = channels[(size_t) c];
                run.record[w] = run.out[k];
                run.out[k] = filterSample (*run.filter, fadeGain (run.play[readIndex], w, chunkLength, fade));
            }
        }
    }
}

//==============================================================================
QBReverseEngine::QBReverseEngine()
    : divisionNames { { "1/64 T", "1/64", "1/64 D",
                        "1/32 T", "1/32", "1/32 D",
                        "1/16 T", "1/16", "1/16 D",
                        "1/8 T",  "1/8",  "1/8 D",
                        "1/4 T",  "1/4",  "1/4 D",
                        "1/2 T",  "1/2",  "1/2 D",
                        "1 BAR",  "2 BARS" } },
      divisionBeats { { 1.0f / 24.0f, 1.0f / 16.0f, 3.0f / 32.0f,
                        1.0f / 12.0f, 1.0f / 8.0f,  3.0f / 16.0f,
                        1.0f / 6.0f,  1.0f / 4.0f,  3.0f / 8.0f,
                        1.0f / 3.0f,  1.0f / 2.0f,  3.0f / 4.0f,
                        2.0f / 3.0f,  1.0f,         3.0f / 2.0f,
                        4.0f / 3.0f,  2.0f,         3.0f,
                        4.0f,         8.0f } }
{
}

void QBReverseEngine::prepare (const juce::dsp::ProcessSpec& spec)
{
    maximumBlockSize = spec.maximumBlockSize;
    numChannels = static_cast<int> (spec.numChannels);
    sampleRate = narrowToFloat (spec.sampleRate);

    resizeChunkBuffers (juce::jmax (0, numChannels),
                        static_cast<int> (juce::jmin (maximumBlockSize, static_cast<juce::uint32> (std::numeric_limits<int>::max()))));
    recordBuffer.clear();
    playBuffer.clear();

    filters[0].reset();
    filters[1].reset();

    updateFilter();

    if (sampleRate > 0.0f)
    {
        timeFreeMs = 200.0f;
        timeBpmIndex = 13.0f;
        syncValue = 1.0f;
        cutoffHz = 20000.0f;
        mixPercent = 100.0f;
    }
}

void QBReverseEngine::updateChunkLength()
{
    const auto index = juce::jlimit (0, numDivisions - 1, truncateOrZero (timeBpmIndex.load (std::memory_order_relaxed)));
    const auto syncedLength = (60.0f / currentBpm) * divisionBeats[(size_t) index] * sampleRate;
    const auto freeLength = (timeFreeMs.load (std::memory_order_relaxed) / 1000.0f) * sampleRate;

    if (numChannels > 0)
    {
        const auto length = syncValue.load (std::memory_order_relaxed) > 0.5f ? syncedLength : freeLength;

        if (isUsableLength (length))
            resizeChunkBuffers (numChannels, static_cast<int> (length));
    }

    recordBuffer.clear();
    playBuffer.clear();
    writePosition = 0;
    fadeSamples = juce::jmax (0, truncateOrZero ((fadeMs / 1000.0f) * sampleRate));
}

void QBReverseEngine::updateFilter()
{
    // Without a sample rate there is nothing to design for: the filters keep
    // the coefficients they have.
    if (! (sampleRate > 0.0f && sampleRate <= FLT_MAX))
        return;

    // A cutoff at or above half the sample rate puts the poles on or outside
    // the unit circle; 0.46 of the rate keeps the filter stable and leaves
    // 20 kHz at 44.1 kHz untouched.
    const auto highest = 0.46f * sampleRate;
    const auto lowest = 1.0e-6f * sampleRate;
    auto cutoff = cutoffHz.load (std::memory_order_relaxed);

    if (! (cutoff < highest))
        cutoff = highest;
    else if (! (cutoff > lowest))
        cutoff = lowest;

    const auto forFirst = juce::dsp::IIR::Coefficients<float>::makeLowPass (static_cast<double> (sampleRate), cutoff, 1.2f);
    const auto forSecond = juce::dsp::IIR::Coefficients<float>::makeLowPass (static_cast<double> (sampleRate), cutoff, 1.2f);

    *filters[0].coefficients = *forFirst;
    *filters[1].coefficients = *forSecond;
}

void QBReverseEngine::applyPendingChunkRestart()
{
    if (restartRequested.exchange (false, std::memory_order_acq_rel))
        updateChunkLength();
}

void QBReverseEngine::process (juce::AudioBuffer<float>& wet, float bpm, bool isPlaying)
{
    applyPendingChunkRestart();

    updateFilter();

    if (! isPlaying)
    {
        updateChunkLength();
        return;
    }

    const auto tempoKey = truncateOrZero (bpm * 100.0f);
    const auto numSamples = wet.getNumSamples();

    for (int i = 0; i < numSamples;)
    {
        if (writePosition >= recordBuffer.getNumSamples())
            wrapChunk();

        // Taking the tempo over makes the two keys equal for the rest of the
        // call, so this can only fire at the first sample.
        if (i == 0 && truncateOrZero (currentBpm * 100.0f) != tempoKey)
        {
            currentBpm = bpm;
            updateChunkLength();
        }

        const auto chunkLength = recordBuffer.getNumSamples();
        const auto count = chunkLength > 0 ? juce::jmin (numSamples - i, chunkLength - writePosition) : 1;

        renderRun (wet, i, count);
        writePosition += count;
        i += count;
    }
}

//==============================================================================
void QBReverseEngine::wrapChunk()
{
    // Both buffers always have the same shape, so handing the finished chunk
    // to playback and recording over the old one equals copying and clearing.
    std::swap (recordBuffer, playBuffer);
    recordBuffer.clear();
    writePosition = 0;
}

void QBReverseEngine::resizeChunkBuffers (int channels, int samples)
{
    try
    {
        recordBuffer.clear();
        recordBuffer.setSize (channels, samples);
        playBuffer.clear();
        playBuffer.setSize (channels, samples);
    }
    catch (const std::bad_alloc&)
    {
        // A chunk that does not fit in memory plays silence instead of taking
        // the host down.
        recordBuffer.setSize (0, 0);
        playBuffer.setSize (0, 0);
    }
}

void QBReverseEngine::renderRun (juce::AudioBuffer<float>& wet, int startSample, int count)
{
    const auto wetChannels = wet.getNumChannels();
    const auto chunkChannels = recordBuffer.getNumChannels();
    const auto chunkLength = playBuffer.getNumSamples();
    const auto firstPosition = writePosition;

    if (chunkLength > 0 && wetChannels <= juce::jmin (2, chunkChannels))
    {
        std::array<ChannelRun, 2> runs {};

        for (int ch = 0; ch < wetChannels; ++ch)
            runs[(size_t) ch] = { recordBuffer.getWritePointer (ch), playBuffer.getReadPointer (ch),
                                  wet.getWritePointer (ch, startSample), &filters[(size_t) (ch & 1)] };

        if (wetChannels == 2)
            renderInterleaved<2> (runs, firstPosition, count, chunkLength, fadeSamples);
        else if (wetChannels == 1)
            renderInterleaved<1> (runs, firstPosition, count, chunkLength, fadeSamples);

        return;
    }

    // More channels than the chunk holds, more than two channels sharing the
    // filters, or no chunk at all: sample by sample, channel by channel.
    for (int k = 0; k < count; ++k)
    {
        const auto w = firstPosition + k;

        for (int ch = 0; ch < wetChannels; ++ch)
        {
            auto* out = wet.getWritePointer (ch, startSample + k);

            if (ch >= chunkChannels || chunkLength <= 0)
            {
                *out = 0.0f;
                continue;
            }

            recordBuffer.getWritePointer (ch)[w] = *out;
            const auto played = playBuffer.getReadPointer (ch)[chunkLength - w - 1];
            *out = filterSample (filters[(size_t) (ch & 1)], fadeGain (played, w, chunkLength, fadeSamples));
        }
    }
}
