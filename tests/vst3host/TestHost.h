#pragma once

#include <pluginterfaces/base/funknownimpl.h>
#include <pluginterfaces/base/ibstream.h>
#include <pluginterfaces/gui/iplugview.h>
#include <pluginterfaces/vst/ivstaudioprocessor.h>
#include <pluginterfaces/vst/ivstcomponent.h>
#include <pluginterfaces/vst/ivsteditcontroller.h>
#include <pluginterfaces/vst/ivstmessage.h>
#include <pluginterfaces/vst/ivstparameterchanges.h>
#include <pluginterfaces/vst/ivstprocesscontext.h>
#include <public.sdk/source/common/memorystream.h>
#include <public.sdk/source/vst/hosting/module.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

// A small VST3 host: it loads the built bundle through the SDK's module loader
// and drives the plug-in only through its VST3 interfaces, the way a DAW does.
namespace vst3host
{
    using Steinberg::IPtr;
    namespace Vst = Steinberg::Vst;

    /** The bundle folder this build produced. */
    std::string bundlePath();

    /** The bundle, loaded on first use (ModuleEntry, then GetPluginFactory) and
        kept for the whole run; unloadModule() calls ModuleExit and closes it. */
    VST3::Hosting::Module& loadedModule();
    void unloadModule();

    /** The host's IHostApplication, handed to the factory and every instance. */
    Steinberg::FUnknown* hostContext();

    /** A class ID as the host receives it, byte for byte. */
    using ClassId = std::array<std::uint8_t, 16>;

    /** The IDs are the words 0xABCDEF01, a class word, 'Qnby' and 'Vtrp'. The SDK
        lays the first two words out little-endian only where it is COM compatible
        (Windows); elsewhere every word is big-endian and the bytes read like the
        text form, ABCDEF01... The fourth names JUCE's internal processor
        interface, which the component answers and no class carries. */
    namespace classIds
    {
       #if COM_COMPATIBLE
        inline constexpr ClassId component          { 0x01, 0xEF, 0xCD, 0xAB, 0x82, 0x91, 0xEB, 0xFA, 'Q', 'n', 'b', 'y', 'V', 't', 'r', 'p' };
        inline constexpr ClassId controller         { 0x01, 0xEF, 0xCD, 0xAB, 0x34, 0x12, 0xCD, 0xAB, 'Q', 'n', 'b', 'y', 'V', 't', 'r', 'p' };
        inline constexpr ClassId compatibility      { 0x01, 0xEF, 0xCD, 0xAB, 0xDE, 0xC0, 0x0D, 0xF0, 'Q', 'n', 'b', 'y', 'V', 't', 'r', 'p' };
        inline constexpr ClassId processorInterface { 0xAB, 0xAB, 0x01, 0x01, 0xCD, 0xAB, 0x01, 0xEF, 'Q', 'n', 'b', 'y', 'V', 't', 'r', 'p' };
       #else
        inline constexpr ClassId component          { 0xAB, 0xCD, 0xEF, 0x01, 0x91, 0x82, 0xFA, 0xEB, 'Q', 'n', 'b', 'y', 'V', 't', 'r', 'p' };
        inline constexpr ClassId controller         { 0xAB, 0xCD, 0xEF, 0x01, 0x12, 0x34, 0xAB, 0xCD, 'Q', 'n', 'b', 'y', 'V', 't', 'r', 'p' };
        inline constexpr ClassId compatibility      { 0xAB, 0xCD, 0xEF, 0x01, 0xC0, 0xDE, 0xF0, 0x0D, 'Q', 'n', 'b', 'y', 'V', 't', 'r', 'p' };
        inline constexpr ClassId processorInterface { 0x01, 0x01, 0xAB, 0xAB, 0xAB, 0xCD, 0xEF, 0x01, 'Q', 'n', 'b', 'y', 'V', 't', 'r', 'p' };
       #endif
    }

    /** The host parameter IDs: JUCE's hash of each parameter's ID string, and its own bypass. */
    namespace parameterIds
    {
        inline constexpr Vst::ParamID timeFree = 69709529;
        inline constexpr Vst::ParamID timeBpm  = 833528786;
        inline constexpr Vst::ParamID sync     = 3545755;
        inline constexpr Vst::ParamID filter   = 872991608;
        inline constexpr Vst::ParamID mix      = 108124;
        inline constexpr Vst::ParamID bypass   = 1652125811;
    }

    ClassId toClassId (const Steinberg::TUID id);
    inline Steinberg::FIDString asFid (const ClassId& id)  { return reinterpret_cast<Steinberg::FIDString> (id.data()); }

    /** UTF-16 text of the SDK's fixed-size string fields, as UTF-8. */
    std::string toUtf8 (const Vst::TChar* text);

    /** The bytes that the plug-in has written into a stream. */
    std::vector<std::uint8_t> streamBytes (Steinberg::MemoryStream& stream);

    class TestHost;

    /** The normalised value the controller reports for each of the five
        parameters, in their order, and for the bypass last. */
    std::vector<Vst::ParamValue> controllerValues (TestHost& host);

    //==============================================================================
    /** What the controller tells the host: edits and restart requests. */
    class ComponentHandler final : public Steinberg::U::Implements<Steinberg::U::Directly<Vst::IComponentHandler>>
    {
    public:
        Steinberg::tresult PLUGIN_API beginEdit (Vst::ParamID) override;
        Steinberg::tresult PLUGIN_API performEdit (Vst::ParamID id, Vst::ParamValue value) override;
        Steinberg::tresult PLUGIN_API endEdit (Vst::ParamID) override;
        Steinberg::tresult PLUGIN_API restartComponent (Steinberg::int32 flags) override;

        std::atomic<int> numEdits { 0 };
        std::atomic<Steinberg::int32> restartFlags { 0 };
    };

    //==============================================================================
    /** One automation point for the next block: the normalised value of a parameter. */
    struct ParameterChange
    {
        Vst::ParamID id;
        Vst::ParamValue value;
        Steinberg::int32 sampleOffset = 0;
    };

    /** The host's transport for one block. */
    struct Transport
    {
        bool playing = false;
        double tempo = 120.0;
    };

    /** Audio of one block or of a whole render: one vector per channel. */
    using Channels = std::vector<std::vector<float>>;
    using DoubleChannels = std::vector<std::vector<double>>;

    /** Noise within +-0.5 on every channel, the same for the same seed. */
    Channels noise (size_t numChannels, size_t numSamples, unsigned seed);

    /** True when both hold the same channels with the same bits. */
    bool bitIdentical (const Channels& a, const Channels& b);

    //==============================================================================
    /** How a host's stream hands a state over to setState, or takes one from
        getState. The defaults make an honest stream without a size that
        delivers as much as is asked and takes all it is offered; each field is
        one way a host's stream can misbehave, or lie about what it did. */
    struct StreamBehaviour
    {
        /** What ISizeableStream::getStreamSize answers. none: the stream has no
            such interface; offset: the data's size plus sizeValue; fixed: sizeValue;
            failing: an error status, with a size of 1. */
        enum class Size { none, truthful, offset, fixed, failing };

        /** The count a read or write reports from call number countFromCall on
            (the first is 0): what it moved, one more than was asked or offered,
            INT32_MAX, -1, nothing written at all, or 0. */
        enum class Count { truthful, aboveAsked, int32Max, negative, unwritten, zero };

        /** What follows the data: the end, zero bytes for ever, or the data
            again and again for ever. */
        enum class Tail { end, zeros, repeated };

        /** What seek answers: it works, it fails (kResultFalse), or the stream
            cannot seek at all (kNotImplemented), as a pipe's cannot. */
        enum class Seek { works, fails, notImplemented };

        Size size = Size::none;
        std::int64_t sizeValue = 0;

        /** At most this many bytes per read or write; 0: as many as asked or offered. */
        std::int32_t maxPiece = 0;

        Count count = Count::truthful;
        int countFromCall = 0;

        /** Once this many bytes have gone through the stream, every read or
            write fails (kResultFalse, a count of 0); below 0: never. The call
            that reaches the bound still moves the bytes up to it. */
        std::int64_t failAfter = -1;

        /** The failures throw std::bad_alloc instead of answering, as a host's
            stream written in C++ may when it runs out of memory. */
        bool failureThrows = false;

        /** The failures answer kResultOk with a count of 0 instead: the stream
            stops taking or delivering bytes without saying that it failed, as
            one writing to a full disk may. */
        bool failureStops = false;

        Tail tail = Tail::end;
        Seek seek = Seek::works;

        /** The stream of TestHost::loadState (data, pieces): honest, sized when
            pieces > 0 and then handing the data over in pieces of that size. */
        static StreamBehaviour honest (std::int32_t sizedStreamPieces = 0);
    };

    /** What a stream saw of one restore or save. */
    struct StreamReport
    {
        /** Every read, over all passes through the stream, and every write. */
        std::int64_t numReads = 0, numWrites = 0;

        /** A read or write reported a count below 0 or above what was asked or offered. */
        bool brokenCount = false;

        /** The most bytes delivered since a seek to the start. */
        std::int64_t mostDelivered = 0;

        /** A read or write threw. */
        bool threw = false;

        /** A write failed or threw, took nothing of what it was offered, or
            reported a count other than what it took, or none: the writer cannot
            know that the stream holds what it offered. */
        bool brokenWrite = false;

        /** The bytes the writes took, each at the position it was written to. */
        std::vector<std::uint8_t> written;
    };

    /** The component's read bound: a state longer than this is refused. */
    inline constexpr std::int64_t maxStateReadSize = 4 * 1024 * 1024;

    /** A component state fuzz input: a header of fuzzHeaderSize bytes picks how
        the stream of the restore hands the state over (its first 8 bytes) and
        how the stream of the save that follows takes it (the last 4); the rest
        is the state. A header of zeros is the honest stream without a size both
        ways, so a raw state becomes an input by putting that in front of it. */
    inline constexpr size_t fuzzHeaderSize = 12;

    struct FuzzInput
    {
        StreamBehaviour stream, saveStream;
        std::vector<std::uint8_t> state;
    };

    FuzzInput decodeFuzzInput (const std::uint8_t* data, size_t size);

    /** A host's stream over the data (which must outlive it) that behaves as
        described, for a test that calls setState or getState itself; what it
        sees goes into the report. */
    IPtr<Steinberg::IBStream> makeHostStream (const std::vector<std::uint8_t>& data, const StreamBehaviour& behaviour,
                                              StreamReport& report);

    //==============================================================================
    /** One plug-in instance as a DAW holds it: the component and the controller
        from the factory, initialised with the host context, connected to each
        other, with the component's state handed to the controller. */
    class TestHost final
    {
    public:
        TestHost();
        ~TestHost();

        TestHost (const TestHost&) = delete;
        TestHost& operator= (const TestHost&) = delete;

        Vst::IComponent& component()         { return *componentPtr; }
        Vst::IAudioProcessor& processor()    { return *processorPtr; }
        Vst::IEditController& controller()   { return *controllerPtr; }
        ComponentHandler& handler()          { return *componentHandler; }

        /** The main buses' arrangement, as the host proposes it. */
        bool setArrangement (Vst::SpeakerArrangement input, Vst::SpeakerArrangement output);

        /** setupProcessing (32-bit, realtime), setActive and setProcessing. */
        bool startProcessing (double sampleRate, Steinberg::int32 maxBlockSize);
        void stopProcessing();

        /** setupProcessing alone (32-bit, realtime), whatever the component's state. */
        Steinberg::tresult setupProcessing (double sampleRate, Steinberg::int32 maxBlockSize);

        /** One process call: the input's channels in, the output resized to the
            same shape. The changes reach the plug-in as IParameterChanges. */
        bool process (const Channels& input, Channels& output, const Transport& transport,
                      const std::vector<ParameterChange>& changes = {});

        /** One process call over buffers of the caller's shape, announcing numSamples
            whatever they hold, the way a careless host may. */
        Steinberg::tresult processClaiming (Steinberg::int32 numSamples, Channels& input, Channels& output,
                                            const Transport& transport,
                                            const std::vector<ParameterChange>& changes = {});

        /** One process call over 64-bit buffers, playing at 120 BPM, that declares
            the given sample size whatever the setup said, as a careless host may. */
        Steinberg::tresult processDoubles (Steinberg::int32 declaredSampleSize, DoubleChannels& input, DoubleChannels& output);

        /** The shapes of a call without samples, with which hosts hand parameter
            changes over between blocks: a context whose transport is not
            playing, no context at all, or buses whose channel pointers are null
            (with a context that is not playing). */
        enum class EmptyCall { notPlayingContext, noContext, nullChannelPointers };

        /** One call of 0 samples on one bus each way of numChannels channels,
            carrying the changes. */
        Steinberg::tresult processWithoutSamples (EmptyCall shape, Steinberg::int32 numChannels,
                                                  const std::vector<ParameterChange>& changes = {});

        /** The shapes of a call that names samples but hands over no audio: one
            bus each way whose channel pointers are null, no buses at all, one bus
            each way named without an array of buses (null inputs and outputs), or
            a count of buses below zero. */
        enum class AudiolessCall { nullChannelPointers, noBuses, busCountsWithoutArrays, negativeBusCounts };

        /** One call of numSamples samples without audio, with the transport given,
            carrying the changes. */
        Steinberg::tresult processWithoutAudio (AudiolessCall shape, Steinberg::int32 numSamples, Steinberg::int32 numChannels,
                                                const Transport& transport, const std::vector<ParameterChange>& changes = {});

        /** The whole input in blocks of at most blockSize samples; the changes go
            with the first block. */
        Channels render (const Channels& input, int blockSize, const Transport& transport,
                         const std::vector<ParameterChange>& changes = {});

        /** The component's state (getState) and its restore: setState on the
            component, then setComponentState on the controller. The restore's
            stream does not tell its size, like the SDK's memory stream, or, given
            a piece size, it does, as most DAWs' do, and hands the data over at
            most that many bytes per read. */
        std::vector<std::uint8_t> saveState();
        bool loadState (const std::vector<std::uint8_t>& data, Steinberg::int32 sizedStreamPieces = 0);

        /** The restore through a stream that behaves as described: setState on the
            component, then, where it took the state, setComponentState on the
            controller with the same stream. Answers the component's setState, or the
            controller's answer where it refused what the component took. */
        Steinberg::tresult loadState (const std::vector<std::uint8_t>& data, const StreamBehaviour& behaviour,
                                      StreamReport* report = nullptr);

        /** getState into a stream that takes the state as the behaviour
            describes: in pieces, with the counts it reports, stopping, failing
            or throwing after failAfter bytes. The report holds what it took. */
        Steinberg::tresult saveState (const StreamBehaviour& behaviour, StreamReport* report = nullptr);

        IPtr<Steinberg::IPlugView> createView (const char* name);

    private:
        Vst::ProcessContext contextFor (const Transport& transport) const;

        // One process call on the buses given, one each way unless the counts
        // say otherwise; a null context sends none.
        Steinberg::tresult processBuses (Steinberg::int32 sampleSize, Steinberg::int32 numSamples,
                                         Vst::AudioBusBuffers* input, Vst::AudioBusBuffers* output,
                                         const Vst::ProcessContext* context,
                                         const std::vector<ParameterChange>& changes,
                                         Steinberg::int32 numInputs = 1, Steinberg::int32 numOutputs = 1);

        IPtr<Vst::IComponent> componentPtr;
        IPtr<Vst::IAudioProcessor> processorPtr;
        IPtr<Vst::IEditController> controllerPtr;
        IPtr<Vst::IConnectionPoint> componentConnection, controllerConnection;
        IPtr<ComponentHandler> componentHandler;
        double sampleRate = 0.0;
        Steinberg::int64 projectTimeSamples = 0;
        bool processing = false;
    };
}
