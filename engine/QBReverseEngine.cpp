#include "engine/QBReverseEngine.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <new>

// The filter's per-sample call is inlined into the loops that run it, where
// the compiler can keep the loop's own values in registers around it.
#if defined (__GNUC__) || defined (__clang__)
 #define VANTROPE_INLINE_CALLS __attribute__ ((flatten))
#else
 #define VANTROPE_INLINE_CALLS
#endif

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

    // Bit for bit, as memcmp would tell, but one float at a time. The design
    // compared against was written a moment before as single floats; a wider
    // load spanning two of those stores cannot take its value from them and
    // has to wait until both have reached the cache.
    bool sameBits (const float* a, const float* b, int count) noexcept
    {
        for (int i = 0; i < count; ++i)
        {
            std::uint32_t x, y;
            std::memcpy (&x, a + i, sizeof (x));
            std::memcpy (&y, b + i, sizeof (y));

            if (x != y)
                return false;
        }

        return true;
    }

    // The same values as the coefficients' assignment, but once the sizes agree
    // written into the array the filter already owns instead of a new copy of it.
    void copyCoefficientValues (juce::dsp::IIR::Coefficients<float>& target, const juce::dsp::IIR::Coefficients<float>& source)
    {
        if (target.coefficients.size() == source.coefficients.size())
            std::copy (source.coefficients.begin(), source.coefficients.end(), target.coefficients.begin());
        else
            target = source;
    }

    // A transposed direct-form state is only meaningful for the coefficients
    // that built it: the state of a 20 kHz design, read by a 20 Hz design with
    // its poles close to 1, is an initial condition a hundred times full scale.
    // So when the coefficients really change, the filter is given the state the
    // new design holds at rest under a constant input at its last output level
    // (a low-pass passes a constant unchanged). Its output carries on from that
    // level without a step and then settles as the new design's own step
    // response would, whatever the old state held. Tells whether the
    // coefficients changed.
    bool takeOverCoefficients (juce::dsp::IIR::Filter<float>& filter,
                               const juce::dsp::IIR::Coefficients<float>& source, float lastOutput)
    {
        constexpr int secondOrderSize = 5;   // b0, b1, b2, a1, a2
        auto& target = *filter.coefficients;

        if (source.coefficients.size() != secondOrderSize)
        {
            copyCoefficientValues (target, source);
            filter.reset();
            return true;
        }

        // Runs on every block; only a change of the values themselves counts.
        if (target.coefficients.size() == secondOrderSize
            && sameBits (target.coefficients.begin(), source.coefficients.begin(), secondOrderSize))
            return false;

        copyCoefficientValues (target, source);

        // Levels this small are silence; seating them would only make denormals.
        const auto level = std::abs (lastOutput) >= 1.0e-15f ? lastOutput : 0.0f;

        auto* c = target.getRawCoefficients();
        const auto b1 = c[1], b2 = c[2], a1 = c[3], a2 = c[4];
        const auto second = (b2 - a2) * level;
        const auto first = (b1 - a1) * level + second;

        // The filter has no way to set its state directly. From rest, one sample
        // of 1 through the coefficients { 0, first, second, 0, 0 } gives output 0
        // and leaves exactly { first, second } behind.
        std::fill (c, c + secondOrderSize, 0.0f);
        c[1] = first;
        c[2] = second;
        filter.reset();
        filter.processSample (1.0f);

        copyCoefficientValues (target, source);
        return true;
    }

    // The chunk with every position outside [recordedFrom, end) read as silence.
    juce::AudioBuffer<float> copyRecordedPart (const juce::AudioBuffer<float>& chunk, const std::vector<int>& recordedFrom, int end)
    {
        const auto length = chunk.getNumSamples();
        juce::AudioBuffer<float> copy (chunk.getNumChannels(), length);
        copy.clear();

        for (int ch = 0; ch < chunk.getNumChannels(); ++ch)
        {
            const auto from = juce::jlimit (0, length, recordedFrom[(size_t) ch]);
            const auto to = juce::jlimit (from, length, end);
            std::copy (chunk.getReadPointer (ch) + from, chunk.getReadPointer (ch) + to, copy.getWritePointer (ch) + from);
        }

        return copy;
    }

    // Output position w plays the sample recorded at chunkLength - 1 - w of the
    // chunk before, with the same gains as fadeGain, in three stretches that
    // each run without a branch: fade-in, full level, fade-out. Sources below
    // playableFrom were never recorded and play silence, at the end of the run.
    void playBackwards (float* out, const float* play, int playableFrom, int firstPosition, int count, int chunkLength, int fade) noexcept
    {
        const auto audibleEnd = playableFrom < chunkLength ? chunkLength - playableFrom : 0;
        const auto audible = juce::jlimit (0, count, audibleEnd - firstPosition);
        std::fill (out + audible, out + count, 0.0f);

        const auto end = firstPosition + audible;
        const auto* source = play + (chunkLength - 1);
        auto w = firstPosition;

        for (const auto fadeInEnd = juce::jmin (end, fade); w < fadeInEnd; ++w)
            out[w - firstPosition] = source[-w] * (static_cast<float> (w) / static_cast<float> (fade));

        for (const auto steadyEnd = static_cast<int> (std::min<juce::int64> (end, (juce::int64) chunkLength - fade + 1)); w < steadyEnd; ++w)
            out[w - firstPosition] = source[-w];

        for (; w < end; ++w)
            out[w - firstPosition] = source[-w] * (1.0f - static_cast<float> (w - (chunkLength - fade)) / static_cast<float> (fade));
    }

    // The filters run sample by sample, alternating between the channels. The
    // check for a non-finite output is left to keepFinite, after the run, so
    // that nothing but the filters sits in this loop.
    VANTROPE_INLINE_CALLS void filterRun (float* out, juce::dsp::IIR::Filter<float>& filter, int count) noexcept
    {
        for (int k = 0; k < count; ++k)
            out[k] = filter.processSample (out[k]);
    }

    VANTROPE_INLINE_CALLS void filterRun (float* left, juce::dsp::IIR::Filter<float>& leftFilter,
                                          float* right, juce::dsp::IIR::Filter<float>& rightFilter, int count) noexcept
    {
        for (int k = 0; k < count; ++k)
        {
            left[k] = leftFilter.processSample (left[k]);
            right[k] = rightFilter.processSample (right[k]);
        }
    }

    int findNonFinite (const float* data, int count) noexcept
    {
        // An exponent of all ones is an infinity or a NaN; testing the bits as
        // integers lets the loop run vectorised.
        std::uint32_t found = 0;

        for (int k = 0; k < count; ++k)
        {
            std::uint32_t bits;
            std::memcpy (&bits, data + k, sizeof (bits));
            found |= (bits & 0x7f800000u) == 0x7f800000u ? 1u : 0u;
        }

        if (found == 0)
            return count;

        for (int k = 0; k < count; ++k)
            if (! std::isfinite (data[k]))
                return k;

        return count;
    }

    // Where the filter's output went non-finite within a run, the filter carried
    // the bad value on; this does what filterSample would have done there (a
    // fresh filter and a silent sample) and plays the rest of the run again.
    void keepFinite (float* out, juce::dsp::IIR::Filter<float>& filter, const float* play, int playableFrom,
                     int firstPosition, int count, int chunkLength, int fade) noexcept
    {
        const auto bad = findNonFinite (out, count);

        if (bad == count)
            return;

        filter.reset();
        out[bad] = 0.0f;

        const auto next = bad + 1;
        playBackwards (out + next, play, playableFrom, firstPosition + next, count - next, chunkLength, fade);

        for (int k = next; k < count; ++k)
            out[k] = filterSample (filter, out[k]);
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

    // A fresh allocation: whatever longer chunk the storage grew to since the
    // last preparation is given back here, off the audio thread.
    allocateChunkBuffers (juce::jmax (0, numChannels),
                          static_cast<int> (juce::jmin (maximumBlockSize, static_cast<juce::uint32> (std::numeric_limits<int>::max()))));
    silenceChunks();

    filters[0].reset();
    filters[1].reset();
    lastFilterOutputs = {};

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

    silenceChunks();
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

    // The level worth carrying over is the one last heard from the filters.
    // After a stop the listener hears the dry input instead, and playback
    // resumes on a restarted, silent chunk, so a design that changes while the
    // transport is stopped starts at rest: the level from before the stop would
    // come back as a thump, held for a tenth of a second by a low cutoff. A
    // design that does not change keeps its state across the stop, as before.
    const std::array<const juce::dsp::IIR::Coefficients<float>*, 2> designs { forFirst.get(), forSecond.get() };

    for (size_t i = 0; i < filters.size(); ++i)
        if (takeOverCoefficients (filters[i], *designs[i], stoppedSinceFiltersRan ? 0.0f : lastFilterOutputs[i])
            && stoppedSinceFiltersRan)
            lastFilterOutputs[i] = 0.0f;
}

void QBReverseEngine::applyPendingChunkRestart()
{
    // A plain load first: the exchange is a locked instruction, and on almost
    // every block there is nothing to do.
    if (restartRequested.load (std::memory_order_acquire) && restartRequested.exchange (false, std::memory_order_acq_rel))
        updateChunkLength();
}

juce::AudioBuffer<float> QBReverseEngine::copyRecordedChunk() const
{
    return copyRecordedPart (recordBuffer, recordedFrom, writePosition);
}

juce::AudioBuffer<float> QBReverseEngine::copyPlayedChunk() const
{
    return copyRecordedPart (playBuffer, playableFrom, playBuffer.getNumSamples());
}

void QBReverseEngine::process (juce::AudioBuffer<float>& wet, float bpm, bool isPlaying)
{
    applyPendingChunkRestart();

    const auto numSamples = wet.getNumSamples();

    // Only a block with channels and samples is audio that was heard.
    const auto carriesAudio = numSamples > 0 && wet.getNumChannels() > 0;

    // Marked before the filter update, so that a move arriving with the very
    // block that stops already finds the transport stopped. A call without
    // audio is no stop: hosts send one between playing blocks to hand over
    // parameter changes, often without the playing flag, and the listener
    // still hears the filters.
    if (! isPlaying && carriesAudio)
        stoppedSinceFiltersRan = true;

    updateFilter();

    if (! isPlaying)
    {
        updateChunkLength();
        return;
    }

    const auto tempoKey = truncateOrZero (bpm * 100.0f);

    // A block without audio runs no filter, so the mark outlives it.
    if (carriesAudio)
        stoppedSinceFiltersRan = false;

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
    // to playback and recording over the old one equals copying and clearing:
    // recording writes every position of the new chunk before it wraps again.
    std::swap (recordBuffer, playBuffer);
    std::swap (recordedFrom, playableFrom);
    std::fill (recordedFrom.begin(), recordedFrom.end(), nothingRecorded);
    writePosition = 0;
}

void QBReverseEngine::silenceChunks() noexcept
{
    std::fill (recordedFrom.begin(), recordedFrom.end(), nothingRecorded);
    std::fill (playableFrom.begin(), playableFrom.end(), nothingRecorded);
}

void QBReverseEngine::resizeChunkBuffers (int channels, int samples)
{
    if (recordBuffer.getNumChannels() != channels || playBuffer.getNumChannels() != channels || samples > chunkCapacity)
    {
        allocateChunkBuffers (channels, samples);
        return;
    }

    // Within the storage the buffers already own, a new length only moves
    // where each channel starts. A buffer flagged as cleared would have JUCE
    // zero the reused storage, so neither may carry that flag here.
    for (auto* buffer : { &recordBuffer, &playBuffer })
    {
        buffer->setNotClear();
        buffer->setSize (channels, samples, false, false, true);
    }
}

void QBReverseEngine::allocateChunkBuffers (int channels, int samples)
{
    // A JUCE buffer whose new storage cannot be allocated keeps a pointer to the
    // storage it has already freed, so the new storage goes into fresh buffers,
    // which can be dropped safely when it fails. The old storage goes first, so
    // that the two chunks never take more than their longest length.
    recordBuffer = juce::AudioBuffer<float>();
    playBuffer = juce::AudioBuffer<float>();
    recordedFrom = {};
    playableFrom = {};
    chunkCapacity = 0;

    try
    {
        // Not flagged as cleared, a new buffer takes its storage as it comes
        // instead of having it zeroed: nothing is played before it is recorded.
        recordBuffer.setSize (channels, samples);
        playBuffer.setSize (channels, samples);
        recordedFrom.assign ((size_t) channels, nothingRecorded);
        playableFrom.assign ((size_t) channels, nothingRecorded);
        chunkCapacity = samples;
    }
    catch (const std::bad_alloc&)
    {
        // A chunk that does not fit in memory plays silence instead of taking
        // the host down.
        recordBuffer = juce::AudioBuffer<float>();
        playBuffer = juce::AudioBuffer<float>();
        recordedFrom = {};
        playableFrom = {};
    }
}

void QBReverseEngine::silenceChannelsMissingFromTheBlock (int wetChannels, int firstPosition, int count) noexcept
{
    // A channel recorded earlier in this chunk but absent from this block
    // records silence, so that the chunk stays written without a gap.
    for (auto ch = juce::jmax (0, wetChannels); ch < recordBuffer.getNumChannels(); ++ch)
        if (recordedFrom[(size_t) ch] != nothingRecorded)
            juce::FloatVectorOperations::clear (recordBuffer.getWritePointer (ch) + firstPosition, count);
}

void QBReverseEngine::renderRun (juce::AudioBuffer<float>& wet, int startSample, int count)
{
    const auto wetChannels = wet.getNumChannels();
    const auto chunkChannels = recordBuffer.getNumChannels();
    const auto chunkLength = playBuffer.getNumSamples();
    const auto firstPosition = writePosition;

    if (chunkLength > 0)
        silenceChannelsMissingFromTheBlock (wetChannels, firstPosition, count);

    if (chunkLength > 0 && wetChannels <= juce::jmin (2, chunkChannels))
    {
        // Recording and the faded read-back touch each channel on its own, so
        // they run as plain loops ahead of the filters; the result is the same
        // as handling every sample completely before the next.
        std::array<float*, 2> out {};

        for (int ch = 0; ch < wetChannels; ++ch)
        {
            out[(size_t) ch] = wet.getWritePointer (ch, startSample);
            recordedFrom[(size_t) ch] = juce::jmin (recordedFrom[(size_t) ch], firstPosition);
            juce::FloatVectorOperations::copy (recordBuffer.getWritePointer (ch) + firstPosition, out[(size_t) ch], count);
            playBackwards (out[(size_t) ch], playBuffer.getReadPointer (ch), playableFrom[(size_t) ch], firstPosition, count, chunkLength, fadeSamples);
        }

        if (wetChannels == 2)
            filterRun (out[0], filters[0], out[1], filters[1], count);
        else if (wetChannels == 1)
            filterRun (out[0], filters[0], count);

        for (int ch = 0; ch < wetChannels; ++ch)
        {
            keepFinite (out[(size_t) ch], filters[(size_t) ch], playBuffer.getReadPointer (ch), playableFrom[(size_t) ch],
                        firstPosition, count, chunkLength, fadeSamples);

            if (count > 0)
                lastFilterOutputs[(size_t) ch] = out[(size_t) ch][count - 1];
        }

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
            recordedFrom[(size_t) ch] = juce::jmin (recordedFrom[(size_t) ch], w);

            const auto source = chunkLength - w - 1;
            const auto played = source >= playableFrom[(size_t) ch] ? playBuffer.getReadPointer (ch)[source] : 0.0f;
            *out = filterSample (filters[(size_t) (ch & 1)], fadeGain (played, w, chunkLength, fadeSamples));
            lastFilterOutputs[(size_t) (ch & 1)] = *out;
        }
    }
}
