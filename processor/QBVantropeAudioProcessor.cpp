#include "processor/QBVantropeAudioProcessor.h"

#include "editor/QBVantropeAudioProcessorEditor.h"
#include "processor/QBStateTextCheck.h"

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <new>

namespace
{
    int truncateOrZero (float value) noexcept
    {
        return (value > -2147483648.0f && value < 2147483648.0f) ? static_cast<int> (value) : 0;
    }

    // JUCE's number reader accepts "nan"; a parameter must never hold one, so
    // such a text reads like any other text without a number.
    float numberOrZero (float value) noexcept
    {
        return std::isnan (value) ? 0.0f : value;
    }

    // JUCE's number reader keeps the exponent in an int, which overflows from
    // ten significant digits on. An exponent that long means infinity or zero
    // whatever its digits, as nine nines do, so longer ones are cut to those.
    juce::String withReadableExponent (const juce::String& text)
    {
        auto p = text.getCharPointer().findEndOfWhitespace();

        if (*p == '-' || *p == '+')
            ++p;

        for (auto pointSeen = false; p.isDigit() || (*p == '.' && ! pointSeen); ++p)
            pointSeen = pointSeen || *p == '.';

        if (*p != 'e' && *p != 'E')
            return text;

        if (*++p == '-' || *p == '+')
            ++p;

        while (*p == '0')
            ++p;

        const auto digitsStart = p;
        auto numDigits = 0;

        for (; p.isDigit(); ++p)
            ++numDigits;

        if (numDigits < 10)
            return text;

        return juce::String (text.getCharPointer(), digitsStart) + "999999999" + juce::String (p);
    }

    float readNumber (const juce::String& text)
    {
        return withReadableExponent (text).getFloatValue();
    }

    std::uint32_t floatBits (float value) noexcept
    {
        std::uint32_t bits;
        std::memcpy (&bits, &value, sizeof (bits));
        return bits;
    }

    float narrowToFloat (double value) noexcept
    {
        if (std::isfinite (value))
            return static_cast<float> (juce::jlimit (-static_cast<double> (FLT_MAX), static_cast<double> (FLT_MAX), value));

        return static_cast<float> (value);
    }

    juce::AudioParameterFloatAttributes floatAttributes (std::function<juce::String (float, int)> toText,
                                                         std::function<float (const juce::String&)> fromText)
    {
        return juce::AudioParameterFloatAttributes().withLabel ({})
                                                    .withCategory (juce::AudioProcessorParameter::genericParameter)
                                                    .withStringFromValueFunction (std::move (toText))
                                                    .withValueFromStringFunction (std::move (fromText));
    }

    // XML that gives an attribute twice reaches the tree with both; JUCE reads
    // the first and would save the last, so only the first is kept.
    void keepFirstOfEachProperty (juce::ValueTree& tree)
    {
        juce::NamedValueSet firstOfEach;

        for (int i = 0; i < tree.getNumProperties(); ++i)
            if (const auto name = tree.getPropertyName (i); ! firstOfEach.contains (name))
                firstOfEach.set (name, tree.getProperty (name));

        if (firstOfEach.size() == tree.getNumProperties())
            return;

        tree.removeAllProperties (nullptr);

        for (int i = 0; i < firstOfEach.size(); ++i)
            tree.setProperty (firstOfEach.getName (i), *firstOfEach.getVarPointerAt (i), nullptr);
    }

    // JUCE turns an attribute named "base64:..." into a binary property and
    // first allocates the size that its value announces before a '.'; a value
    // that announces more bytes than it holds is refused like bad XML.
    bool announcesOnlyWhatItHolds (const juce::XmlElement& element)
    {
        for (int i = 0; i < element.getNumAttributes(); ++i)
        {
            if (! element.getAttributeName (i).startsWith ("base64:"))
                continue;

            const auto& value = element.getAttributeValue (i);
            const auto dot = value.indexOfChar ('.');

            if (dot < 0)
                continue;

            const auto announced = value.substring (0, dot).getIntValue();

            if (announced < 0 || announced > value.length())
                return false;
        }

        for (auto* child : element.getChildIterator())
            if (! announcesOnlyWhatItHolds (*child))
                return false;

        return true;
    }

    // JUCE's order for the elements of parameters that a tree lacks: by ID.
    juce::StringArray parameterIDsInTreeOrder (const juce::AudioProcessor& processor)
    {
        juce::StringArray ids;

        for (auto* parameter : processor.getParameters())
            if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter))
                ids.add (ranged->paramID);

        ids.sort (false);
        return ids;
    }

    juce::ValueTree elementWithCurrentValue (juce::AudioProcessorValueTreeState& state, const juce::String& id)
    {
        return juce::ValueTree ("PARAM", { { "id", id }, { "value", static_cast<double> (state.getRawParameterValue (id)->load()) } });
    }

    // "VC2!", the length field and the zero byte after the text.
    constexpr size_t stateBlockOverhead = 9;
}

//==============================================================================
QBVantropeAudioProcessor::QBVantropeAudioProcessor()
    : juce::AudioProcessor (BusesProperties().withInput ("Input", juce::AudioChannelSet::stereo(), true)
                                             .withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      parameterState (*this, nullptr, juce::Identifier ("PARAMETERS"), createParameterLayout())
{
    parameterState.addParameterListener (timeFreeID, this);
    parameterState.addParameterListener (timeBpmID, this);
    parameterState.addParameterListener (syncID, this);
    parameterState.addParameterListener (filterID, this);
    parameterState.addParameterListener (mixID, this);
}

QBVantropeAudioProcessor::~QBVantropeAudioProcessor()
{
    parameterState.removeParameterListener (timeFreeID, this);
    parameterState.removeParameterListener (timeBpmID, this);
    parameterState.removeParameterListener (syncID, this);
    parameterState.removeParameterListener (filterID, this);
    parameterState.removeParameterListener (mixID, this);
}

juce::AudioProcessorValueTreeState::ParameterLayout QBVantropeAudioProcessor::createParameterLayout()
{
    const auto timeFreeStringFromValue = [] (float value, int) -> juce::String
    {
        return juce::String (static_cast<double> (value), 2);
    };

    const auto timeFreeValueFromString = [] (const juce::String& text) -> float
    {
        return numberOrZero (readNumber (text));
    };

    const auto filterStringFromValue = [] (float value, int) -> juce::String
    {
        if (value > 19999.99f)
            return "OFF";

        if (value >= 1000.0f)
            return juce::String (static_cast<double> (value / 1000.0f), 2) + " kHz";

        return juce::String (static_cast<double> (value), 2) + " Hz";
    };

    const auto filterValueFromString = [] (const juce::String& text) -> float
    {
        if (text == "OFF")
            return 20000.0f;

        if (text.contains ("kHz"))
            return numberOrZero (readNumber (text.dropLastCharacters (4)) * 1000.0f);

        if (text.contains ("Hz"))
            return numberOrZero (readNumber (text.dropLastCharacters (3)));

        return numberOrZero (readNumber (text));
    };

    const auto mixStringFromValue = [] (float value, int) -> juce::String
    {
        if (truncateOrZero (value * 100.0f) == 0)
            return "0";

        return juce::String (static_cast<double> (value), 2);
    };

    const auto mixValueFromString = [] (const juce::String& text) -> float
    {
        if (text == "0")
            return 0.0f;

        return numberOrZero (readNumber (text));
    };

    // These two only read the engine when called, which is after the
    // constructor has finished; the engine does not exist yet at this point.
    auto timeBpmStringFromValue = [this] (float value, int) -> juce::String
    {
        const auto index = juce::jlimit (0, QBReverseEngine::numDivisions - 1, truncateOrZero (value));
        return juce::String (engine.divisionNames[(size_t) index]);
    };

    auto timeBpmValueFromString = [this] (const juce::String& text) -> float
    {
        for (int index = 0; index < QBReverseEngine::numDivisions; ++index)
            if (juce::String (engine.divisionNames[(size_t) index]) == text)
                return static_cast<float> (index);

        return 0.0f;
    };

    auto timeFree = std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { timeFreeID, 1 }, timeFreeName,
                                                                 juce::NormalisableRange<float> (20.0f, 2000.0f, 1.0f, 1.0f),
                                                                 200.0f,
                                                                 floatAttributes (timeFreeStringFromValue, timeFreeValueFromString));

    auto timeBpm = std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { timeBpmID, 1 }, timeBpmName,
                                                                juce::NormalisableRange<float> (0.0f, 19.0f, 1.0f, 1.0f),
                                                                13.0f,
                                                                floatAttributes (std::move (timeBpmStringFromValue),
                                                                                 std::move (timeBpmValueFromString)));

    auto sync = std::make_unique<juce::AudioParameterBool> (juce::ParameterID { syncID, 1 }, syncName, true,
                                                            juce::AudioParameterBoolAttributes());

    auto filter = std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { filterID, 1 }, filterName,
                                                               juce::NormalisableRange<float> (20.0f, 20000.0f, 0.01f, 0.3f),
                                                               20000.0f,
                                                               floatAttributes (filterStringFromValue, filterValueFromString));

    auto mix = std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { mixID, 1 }, mixName,
                                                            juce::NormalisableRange<float> (0.0f, 100.0f, 0.01f, 1.0f),
                                                            100.0f,
                                                            floatAttributes (mixStringFromValue, mixValueFromString));

    std::vector<std::unique_ptr<juce::RangedAudioParameter>> parameters;
    parameters.push_back (std::move (timeFree));
    parameters.push_back (std::move (timeBpm));
    parameters.push_back (std::move (sync));
    parameters.push_back (std::move (filter));
    parameters.push_back (std::move (mix));

    return { parameters.begin(), parameters.end() };
}

//==============================================================================
const juce::String QBVantropeAudioProcessor::getName() const   { return "Vantrope"; }

double QBVantropeAudioProcessor::getTailLengthSeconds() const   { return 0.0; }
bool QBVantropeAudioProcessor::acceptsMidi() const              { return false; }
bool QBVantropeAudioProcessor::producesMidi() const             { return false; }
bool QBVantropeAudioProcessor::isMidiEffect() const             { return false; }

int QBVantropeAudioProcessor::getNumPrograms()                               { return 1; }
int QBVantropeAudioProcessor::getCurrentProgram()                            { return 0; }
void QBVantropeAudioProcessor::setCurrentProgram (int)                       {}
const juce::String QBVantropeAudioProcessor::getProgramName (int)            { return {}; }
void QBVantropeAudioProcessor::changeProgramName (int, const juce::String&)  {}

bool QBVantropeAudioProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto output = layouts.getMainOutputChannelSet();

    if (output != juce::AudioChannelSet::mono() && output != juce::AudioChannelSet::stereo())
        return false;

    return layouts.getMainInputChannelSet() == output;
}

//==============================================================================
void QBVantropeAudioProcessor::prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock)
{
    juce::dsp::ProcessSpec spec;
    spec.sampleRate = sampleRate;
    spec.maximumBlockSize = static_cast<juce::uint32> (maximumExpectedSamplesPerBlock);
    spec.numChannels = static_cast<juce::uint32> (getTotalNumOutputChannels());

    engine.prepare (spec);
    updateParameters();

    // The host is not processing now, so the restart can happen here rather
    // than at the start of the next block.
    engine.applyPendingChunkRestart();
}

void QBVantropeAudioProcessor::releaseResources()
{
}

void QBVantropeAudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    juce::ScopedNoDenormals noDenormals;

    const auto totalNumInputChannels = getTotalNumInputChannels();
    const auto totalNumOutputChannels = getTotalNumOutputChannels();
    const auto numOutputChannels = juce::jmin (totalNumOutputChannels, buffer.getNumChannels());
    const auto numSamples = buffer.getNumSamples();

    for (auto channel = totalNumInputChannels; channel < numOutputChannels; ++channel)
        buffer.clear (channel, 0, numSamples);

    // Without a play head, or without a position, the block is treated as a
    // stopped transport at the default tempo.
    auto bpm = 120.0;
    auto isPlaying = false;

    if (auto* hostPlayHead = getPlayHead())
    {
        if (const auto position = hostPlayHead->getPosition())
            if (const auto hostBpm = position->getBpm(); hostBpm.hasValue() && ! juce::exactlyEqual (*hostBpm, 0.0))
                bpm = *hostBpm;
    }

    try
    {
        juce::AudioBuffer<float> wet;
        wet.setSize (buffer.getNumChannels(), numSamples);
        wet.clear();
        wet.makeCopyOf (buffer);

        if (auto* hostPlayHead = getPlayHead())
            if (const auto position = hostPlayHead->getPosition())
                isPlaying = position->getIsPlaying();

        engine.process (wet, narrowToFloat (bpm), isPlaying);

        // The mix is read anew for every sample; remembering the last factor
        // only spares the division when the value has not moved. A group of
        // samples is first read through bit for bit: when every reading equals
        // the last one (nearly always), the group is mixed in one vectorised
        // loop, otherwise sample by sample with readings of its own. A group
        // spans a typical block, and a move within a longer block is taken up
        // from the next group on.
        auto lastPercent = engine.mixPercent.load (std::memory_order_relaxed);
        auto lastBits = floatBits (lastPercent);
        auto m = lastPercent / 100.0f;
        auto dryGain = 1.0f - m;

        const auto movedSince = [this] (std::uint32_t bits) noexcept
        {
            return floatBits (engine.mixPercent.load (std::memory_order_relaxed)) ^ bits;
        };

        constexpr int groupSize = 64;

        for (int channel = 0; channel < numOutputChannels; ++channel)
        {
            auto* out = buffer.getWritePointer (channel);
            const auto* wetData = wet.getReadPointer (channel);

            for (int start = 0; start < numSamples; start += groupSize)
            {
                const auto end = juce::jmin (numSamples, start + groupSize);

                // Four readings a step: only whether any of them moved counts.
                std::uint32_t moved = 0;
                int i = start;

                for (; i + 4 <= end; i += 4)
                    moved |= movedSince (lastBits) | movedSince (lastBits) | movedSince (lastBits) | movedSince (lastBits);

                for (; i < end; ++i)
                    moved |= movedSince (lastBits);

                if (moved == 0)
                {
                    for (i = start; i < end; ++i)
                        out[i] = dryGain * out[i] + m * wetData[i];

                    continue;
                }

                for (i = start; i < end; ++i)
                {
                    const auto percent = engine.mixPercent.load (std::memory_order_relaxed);

                    if (! juce::exactlyEqual (percent, lastPercent))
                    {
                        lastPercent = percent;
                        lastBits = floatBits (percent);
                        m = percent / 100.0f;
                        dryGain = 1.0f - m;
                    }

                    out[i] = dryGain * out[i] + m * wetData[i];
                }
            }
        }
    }
    catch (const std::bad_alloc&)
    {
        // Out of memory for the wet copy: the block passes through as it came.
    }
}

void QBVantropeAudioProcessor::parameterChanged (const juce::String&, float)
{
    updateParameters();
}

void QBVantropeAudioProcessor::updateParameters()
{
    // Called on whatever thread changed a parameter, possibly while a block is
    // processed: the copies are atomics, and the chunk restarts are left to the
    // audio thread, which carries them out before its next sample.
    // Two threads changing two parameters at once can interleave here, and the
    // slower one could overwrite a newer value with the one it read earlier;
    // reading the live value again after each store lets the last writer
    // leave the newest value behind.
    const auto copy = [this] (std::atomic<float>& destination, const juce::String& parameterID)
    {
        const auto& live = *parameterState.getRawParameterValue (parameterID);

        for (auto value = live.load(); ! std::isnan (value); )
        {
            destination.store (value, std::memory_order_relaxed);

            const auto latest = live.load();

            if (juce::exactlyEqual (latest, value))
                break;

            value = latest;
        }
    };

    copy (engine.timeFreeMs, timeFreeID);
    engine.requestChunkRestart();
    copy (engine.timeBpmIndex, timeBpmID);
    engine.requestChunkRestart();
    copy (engine.syncValue, syncID);
    engine.requestChunkRestart();
    copy (engine.cutoffHz, filterID);
    copy (engine.mixPercent, mixID);
}

//==============================================================================
juce::AudioProcessorEditor* QBVantropeAudioProcessor::createEditor()
{
    return new QBVantropeAudioProcessorEditor (*this, parameterState);
}

bool QBVantropeAudioProcessor::hasEditor() const
{
    return true;
}

//==============================================================================
void QBVantropeAudioProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    auto state = parameterState.copyState();

    // After a restore that named a parameter without a value, JUCE keeps an
    // element with only its id until the value next changes; saving that would
    // bring the parameter back at its default. Every element gets its value.
    for (auto child : state)
    {
        if (child.hasProperty ("value"))
            continue;

        const auto id = child.getProperty ("id").toString();

        if (auto* raw = parameterState.getRawParameterValue (id); raw != nullptr && child.hasProperty ("id"))
            child.setProperty ("value", static_cast<double> (raw->load()), nullptr);
    }

    if (const auto xml = state.createXml())
        copyXmlToBinary (*xml, destData);

    if (destData.getSize() <= QBStateTextCheck::maxStateTextBytes + stateBlockOverhead)
        return;

    // Content this version does not know is written back as a restore took it
    // in, but JUCE's writer can make it longer than it came (escaped characters,
    // values written as doubles, the declaration and the elements a restore
    // adds), past what a restore reads. Such a save keeps the settings alone,
    // so that they come back; the root keeps the type the tree holds.
    juce::ValueTree settingsOnly (state.getType());

    for (const auto& id : parameterIDsInTreeOrder (*this))
        settingsOnly.appendChild (elementWithCurrentValue (parameterState, id), nullptr);

    if (const auto xml = settingsOnly.createXml())
        copyXmlToBinary (*xml, destData);
}

void QBVantropeAudioProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    if (! QBStateTextCheck::isReadableBlock (data, sizeInBytes))
        return;

    const auto xml = getXmlFromBinary (data, sizeInBytes);

    if (xml == nullptr || ! xml->hasTagName (parameterState.state.getType()) || ! announcesOnlyWhatItHolds (*xml))
        return;

    auto newState = juce::ValueTree::fromXml (*xml);
    juce::StringArray namedIDs;

    for (auto child : newState)
    {
        keepFirstOfEachProperty (child);

        const auto id = child.getProperty ("id").toString();
        auto* raw = parameterState.getRawParameterValue (id);

        if (raw == nullptr)
            continue;

        namedIDs.add (id);
        const auto value = child.getProperty ("value");

        if (! value.isString())
            continue;

        // JUCE reads "nan" as a number and would hand it to the parameter; such an
        // element keeps the parameter's current value instead.
        const auto text = withReadableExponent (value.toString());

        if (std::isnan (text.getDoubleValue()))
            child.setProperty ("value", static_cast<double> (raw->load()), nullptr);
        else if (text != value.toString())
            child.setProperty ("value", text, nullptr);
    }

    // For a parameter that no element names, JUCE appends an element with its
    // id alone and then reads that as the parameter's default. Appended here
    // with the current value instead, in JUCE's order (by ID), the parameter
    // keeps its value.
    for (const auto& id : parameterIDsInTreeOrder (*this))
        if (! namedIDs.contains (id))
            newState.appendChild (elementWithCurrentValue (parameterState, id), nullptr);

    parameterState.replaceState (newState);
}

//==============================================================================
// This creates new instances of the plugin.
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new QBVantropeAudioProcessor();
}
