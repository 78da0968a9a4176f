/*
 * Hosts the plug-in's component and controller inside the test program. The bundle is loaded once
 * into a module shared by the whole process, both classes are made through its factory, and they
 * are connected and kept in step. Audio is driven through ProcessData built from plain channel
 * vectors. HostStream stands in for a host's IBStream: a StreamBehaviour sets its size, seeking,
 * piece sizes, reported counts, tail and failures, and a StreamReport tallies what it saw.
 * decodeFuzzInput maps a fuzzer's header bytes onto two such behaviours, one for loading state and
 * one for saving it. The TestHost constructor sets the plug-in up in order and the destructor
 * takes it down in reverse.
 */
#include "TestHost.h"

#include <public.sdk/source/vst/hosting/hostclasses.h>
#include <public.sdk/source/vst/utility/stringconvert.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <limits>
#include <new>
#include <random>
#include <stdexcept>
#include <type_traits>

namespace vst3host
{
    using namespace Steinberg;

    namespace
    {
        // A function-local static gives loadedModule and unloadModule one shared pointer. It is
        // null before the first load and after each unload.
        VST3::Hosting::Module::Ptr& modulePointer()
        {
            static VST3::Hosting::Module::Ptr module;
            return module;
        }

        // Asks the loaded module's factory for the class under Interface's iid. A refusal or a
        // null object throws. owned adopts the reference the factory handed out instead of adding
        // another.
        template <typename Interface>
        IPtr<Interface> createInstance (const ClassId& id)
        {
            void* object = nullptr;

            if (loadedModule().getFactory().get()->createInstance (asFid (id), Interface::iid, &object) != kResultOk
                 || object == nullptr)
                throw std::runtime_error ("the factory refused to create a class");

            return owned (static_cast<Interface*> (object));
        }

        template <typename Interface>
        IPtr<Interface> queryInterface (FUnknown* object)
        {
            // The pointer U::cast returns holds its own reference, independent of the caller's. A
            // missing interface becomes an exception rather than a null.
            auto result = U::cast<Interface> (object);

            if (result == nullptr)
                throw std::runtime_error ("an object lacks an interface that the plug-in must offer");

            return result;
        }

        // The automation of one parameter within one block.
        class ParamValueQueue final : public U::ImplementsNonDestroyable<U::Directly<Vst::IParamValueQueue>>
        {
        public:
            explicit ParamValueQueue (Vst::ParamID idToUse) : id (idToUse) {}

            Vst::ParamID PLUGIN_API getParameterId() override   { return id; }
            int32 PLUGIN_API getPointCount() override           { return static_cast<int32> (points.size()); }

            tresult PLUGIN_API getPoint (int32 index, int32& sampleOffset, Vst::ParamValue& value) override
            {
                // Out-of-range indices answer kResultFalse and leave both outputs untouched.
                if (index < 0 || index >= getPointCount())
                    return kResultFalse;

                sampleOffset = points[static_cast<size_t> (index)].sampleOffset;
                value = points[static_cast<size_t> (index)].value;
                return kResultTrue;
            }

            // Points are appended in the order they arrive, with no sorting or merging by offset.
            // index receives the new point's position.
            tresult PLUGIN_API addPoint (int32 sampleOffset, Vst::ParamValue value, int32& index) override
            {
                index = getPointCount();
                points.push_back ({ id, value, sampleOffset });
                return kResultTrue;
            }

        private:
            Vst::ParamID id;
            // Each point is stored as a whole ParameterChange, with this queue's id repeated in
            // it.
            std::vector<ParameterChange> points;
        };

        // Built from the host's flat list of changes: each change becomes one point on the queue
        // for its id. Changes (id 3 at 0), (id 5 at 10) and (id 3 at 64) give two queues, id 3
        // with points at 0 and 64 and id 5 with one point. The list is non-destroyable because it
        // lives on processBuses' stack for a single call.
        class ParameterChangeList final : public U::ImplementsNonDestroyable<U::Directly<Vst::IParameterChanges>>
        {
        public:
            explicit ParameterChangeList (const std::vector<ParameterChange>& changes)
            {
                for (const auto& change : changes)
                {
                    int32 index = 0;
                    int32 pointIndex = 0;

                    if (auto* queue = addParameterData (change.id, index))
                        queue->addPoint (change.sampleOffset, change.value, pointIndex);
                }
            }

            int32 PLUGIN_API getParameterCount() override  { return static_cast<int32> (queues.size()); }

            Vst::IParamValueQueue* PLUGIN_API getParameterData (int32 index) override
            {
                if (index < 0 || index >= getParameterCount())
                    return nullptr;

                return &queues[static_cast<size_t> (index)];
            }

            Vst::IParamValueQueue* PLUGIN_API addParameterData (const Vst::ParamID& id, int32& index) override
            {
                // Searches the existing queues for the id. When found, it returns that queue and
                // its index instead of making a duplicate.
                for (size_t i = 0; i < queues.size(); ++i)
                {
                    if (queues[i].getParameterId() == id)
                    {
                        index = static_cast<int32> (i);
                        return &queues[i];
                    }
                }

                // The new queue's index is the count before it is added.
                index = getParameterCount();
                return &queues.emplace_back (id);
            }

        private:
            // A deque keeps existing elements where they are when emplace_back adds one. Queue
            // pointers already given to the plug-in therefore stay valid as more ids arrive.
            std::deque<ParamValueQueue> queues;
        };

        // A host's stream as StreamBehaviour describes it. Past the data it reads
        // the tail; a stream without a size refuses ISizeableStream when asked.
        // What it is written it keeps in the report, at its position.
        using HostStreamBase = U::Implements<U::Directly<IBStream, ISizeableStream>>;

        // The data and the report are held by reference, so the caller's vector and report must
        // outlive the stream. The behaviour is copied when the stream is made. position is shared
        // by read, write, seek and tell.
        class HostStream final : public HostStreamBase
        {
        public:
            HostStream (const std::vector<std::uint8_t>& dataToUse, const StreamBehaviour& behaviourToUse,
                        StreamReport& reportToUse)
                : data (dataToUse), behaviour (behaviourToUse), report (reportToUse)
            {
            }

            tresult PLUGIN_API queryInterface (const TUID iid, void** object) override
            {
                // With Size::none the stream denies having ISizeableStream at all, as a host
                // stream without a size would. Every other interface goes through the usual
                // lookup.
                if (behaviour.size == StreamBehaviour::Size::none && FUnknownPrivate::iidEqual (iid, ISizeableStream::iid))
                {
                    *object = nullptr;
                    return kNoInterface;
                }

                return HostStreamBase::queryInterface (iid, object);
            }

            tresult PLUGIN_API read (void* buffer, int32 numBytes, int32* numBytesRead) override
            {
                // The call is numbered before the failure check, so failed calls also count in
                // numReads and in countFromCall.
                const auto readIndex = report.numReads++;
                const auto asked = std::max<int64> (0, numBytes);

                if (failed())
                    return fail (numBytesRead);

                // With Tail::end, only what is left of the data can be read. With the other tails
                // the stream is endless, and copyOut supplies the bytes past the end. Example: 10
                // bytes of data at position 8 with 5 asked gives available 2 and piece 2, so
                // position ends at 10. A position past the end gives a negative available, which
                // pieceOf turns into 0.
                const auto available = behaviour.tail == StreamBehaviour::Tail::end ? dataSize() - position
                                                                                    : std::numeric_limits<int64>::max();
                const auto piece = pieceOf (std::min (available, asked));
                copyOut (static_cast<std::uint8_t*> (buffer), piece);
                position += piece;
                // mostDelivered records the furthest position any read has reached.
                report.mostDelivered = std::max (report.mostDelivered, position);

                reportCount (numBytesRead, readIndex, piece, asked);
                return kResultTrue;
            }

            tresult PLUGIN_API write (void* buffer, int32 numBytes, int32* numBytesWritten) override
            {
                const auto writeIndex = report.numWrites++;
                const auto offered = std::max<int64> (0, numBytes);

                if (failed())
                {
                    report.brokenWrite = true;
                    return fail (numBytesWritten);
                }

                const auto piece = pieceOf (offered);
                auto& written = report.written;
                // written grows to cover the piece at the current position, and any gap left by a
                // seek past its end is filled with zeros. A write at an earlier position
                // overwrites what is there.
                written.resize (static_cast<size_t> (std::max (static_cast<int64> (written.size()), position + piece)));
                std::copy_n (static_cast<const std::uint8_t*> (buffer), static_cast<size_t> (piece),
                             written.begin() + static_cast<std::ptrdiff_t> (position));
                position += piece;

                const auto count = reportCount (numBytesWritten, writeIndex, piece, offered);

                // A count that differs from the bytes moved marks the write as broken. That
                // includes -1 when the count is left unwritten.
                if (count != piece || (piece == 0 && offered > 0))
                    report.brokenWrite = true;

                return kResultTrue;
            }

            tresult PLUGIN_API seek (int64 pos, int32 mode, int64* result) override
            {
                switch (behaviour.seek)
                {
                    case StreamBehaviour::Seek::works:           break;
                    case StreamBehaviour::Seek::fails:           return kResultFalse;
                    case StreamBehaviour::Seek::notImplemented:  return kNotImplemented;
                }

                // kIBSeekSet counts from 0 and kIBSeekCur from the position. Any other mode counts
                // from the end of the data.
                const auto base = mode == kIBSeekSet ? 0 : (mode == kIBSeekCur ? position : dataSize());

                // Refuses a target below zero or one that would overflow int64. With 100 bytes of
                // data, seeking -30 from the end lands at 70 and -101 is refused. Targets past the
                // end are allowed.
                if (pos < -base || (pos > 0 && base > std::numeric_limits<int64>::max() - pos))
                    return kInvalidArgument;

                position = base + pos;

                if (result != nullptr)
                    *result = position;

                return kResultTrue;
            }

            tresult PLUGIN_API tell (int64* pos) override
            {
                if (pos != nullptr)
                    *pos = position;

                return kResultTrue;
            }

            tresult PLUGIN_API getStreamSize (int64& size) override
            {
                switch (behaviour.size)
                {
                    case StreamBehaviour::Size::none:      return kNotImplemented;
                    case StreamBehaviour::Size::truthful:  size = dataSize(); break;
                    // sizeValue may be negative here, reporting a size short of the data.
                    case StreamBehaviour::Size::offset:    size = dataSize() + behaviour.sizeValue; break;
                    case StreamBehaviour::Size::fixed:     size = behaviour.sizeValue; break;
                    // Writes 1 into size while answering kResultFalse, so a plug-in that ignores
                    // the result still sees a value.
                    case StreamBehaviour::Size::failing:   size = 1; return kResultFalse;
                }

                return kResultTrue;
            }

            // Always refuses, so the stream's size can never be changed by the plug-in.
            tresult PLUGIN_API setStreamSize (int64) override   { return kResultFalse; }

        private:
            int64 dataSize() const   { return static_cast<int64> (data.size()); }

            bool failed() const
            {
                // A negative failAfter turns failures off. Otherwise every read and write fails
                // once the position has reached failAfter.
                return behaviour.failAfter >= 0 && position >= behaviour.failAfter;
            }

            // What one call moves of the bytes it may: no more than a piece, and
            // no further than the failure.
            int64 pieceOf (int64 numBytes) const
            {
                // A maxPiece of 0 means no limit. Example: maxPiece 100, failAfter 250, position
                // 200 and 1000 bytes asked give 100 and then min (100, 50) = 50. The result never
                // drops below 0.
                auto piece = behaviour.maxPiece > 0 ? std::min<int64> (numBytes, behaviour.maxPiece) : numBytes;

                if (behaviour.failAfter >= 0)
                    piece = std::min (piece, behaviour.failAfter - position);

                return std::max<int64> (0, piece);
            }

            tresult fail (int32* count)
            {
                // The exception goes out through the plug-in's own call into the stream, and
                // report.threw records that it did.
                if (behaviour.failureThrows)
                {
                    report.threw = true;
                    throw std::bad_alloc();
                }

                if (count != nullptr)
                    *count = 0;

                // failureStops answers success with zero bytes moved, the way the end of a stream
                // looks. Otherwise the call answers kResultFalse.
                return behaviour.failureStops ? kResultOk : kResultFalse;
            }

            // Writes the count the behaviour has the call report for the bytes it
            // moved, and answers it; an unwritten count answers -1.
            int64 reportCount (int32* count, int64 callIndex, int64 moved, int64 asked)
            {
                if (count == nullptr)
                    return moved;

                auto reported = moved;

                // Calls numbered below countFromCall report truthfully. With countFromCall 2 and
                // int32Max, calls 0 and 1 report the bytes moved and call 2 onward reports
                // 2147483647. aboveAsked reports asked + 1, capped at the int32 maximum.
                if (callIndex >= behaviour.countFromCall)
                {
                    switch (behaviour.count)
                    {
                        case StreamBehaviour::Count::truthful:    break;
                        case StreamBehaviour::Count::aboveAsked:  reported = std::min<int64> (asked + 1, std::numeric_limits<int32>::max()); break;
                        case StreamBehaviour::Count::int32Max:    reported = std::numeric_limits<int32>::max(); break;
                        case StreamBehaviour::Count::negative:    reported = -1; break;
                        // Leaves *count as the plug-in set it and skips the brokenCount check
                        // below.
                        case StreamBehaviour::Count::unwritten:   return -1;
                        case StreamBehaviour::Count::zero:        reported = 0; break;
                    }
                }

                // A count below zero or above what was asked is flagged. Truthful counts never
                // are, because moved never exceeds asked.
                if (reported < 0 || reported > asked)
                    report.brokenCount = true;

                *count = static_cast<int32> (reported);
                return reported;
            }

            // The bytes from the current position on, the tail included.
            void copyOut (std::uint8_t* destination, int64 numBytes) const
            {
                // Copies the run in stretches, each ending at the end of the data. Past the end it
                // writes zeros, unless the tail repeats non-empty data from its start. Example:
                // data ABCD, position 6, 5 bytes, repeated: at 6 it copies CD from offset 2, and
                // at 8 it copies ABC from offset 0.
                for (int64 done = 0; done < numBytes;)
                {
                    const auto at = position + done;
                    int64 from = at, length = numBytes - done;

                    if (at >= dataSize())
                    {
                        if (behaviour.tail != StreamBehaviour::Tail::repeated || data.empty())
                        {
                            std::memset (destination + done, 0, static_cast<size_t> (length));
                            return;
                        }

                        from = at % dataSize();
                    }

                    length = std::min (length, dataSize() - from);
                    std::memcpy (destination + done, data.data() + from, static_cast<size_t> (length));
                    done += length;
                }
            }

            // A reference to the caller's bytes; the stream never copies them.
            const std::vector<std::uint8_t>& data;
            const StreamBehaviour behaviour;
            StreamReport& report;
            int64 position = 0;
        };

        // The pointers point into the vectors' storage, so they stay valid only while the channel
        // vectors are neither resized nor destroyed.
        template <typename Sample>
        std::vector<Sample*> channelPointers (std::vector<std::vector<Sample>>& channels)
        {
            std::vector<Sample*> pointers;

            for (auto& channel : channels)
                pointers.push_back (channel.data());

            return pointers;
        }

        // One bus over the channels' pointers, of the pointers' sample type.
        template <typename Sample>
        Vst::AudioBusBuffers busOf (std::vector<Sample*>& pointers)
        {
            // Starts from zero so that silenceFlags and the other pointers are clear. The SDK's
            // bus keeps its 32- and 64-bit pointers in one union, so exactly one of them is set.
            // The pointers vector must outlive the bus.
            Vst::AudioBusBuffers bus {};
            bus.numChannels = static_cast<int32> (pointers.size());

            if constexpr (std::is_same_v<Sample, double>)
                bus.channelBuffers64 = pointers.data();
            else
                bus.channelBuffers32 = pointers.data();

            return bus;
        }
    }

    //==============================================================================
    std::string bundlePath()
    {
        // The bundle's path is fixed when the program is built.
        return VANTROPE_VST3_BUNDLE;
    }

    VST3::Hosting::Module& loadedModule()
    {
        auto& module = modulePointer();

        // Loads on the first call only. A failure throws with the SDK's error text and leaves the
        // pointer null, so the next call tries again. After unloadModule the next call loads
        // afresh.
        if (module == nullptr)
        {
            std::string error;
            module = VST3::Hosting::Module::create (bundlePath(), error);

            if (module == nullptr)
                throw std::runtime_error ("cannot load " + bundlePath() + ": " + error);

            // Gives the factory the shared host application before any class is created from it.
            module->getFactory().setHostContext (hostContext());
        }

        return *module;
    }

    void unloadModule()
    {
        // Dropping the pointer releases the program's hold on the module, and the next
        // loadedModule call loads it again.
        modulePointer().reset();
    }

    FUnknown* hostContext()
    {
        // The SDK's host application counts no references and never deletes
        // itself: it is an object of the program, as long as the program runs.
        static Vst::HostApplication host;
        return &host;
    }

    ClassId toClassId (const TUID id)
    {
        ClassId result {};
        // Copies as many bytes as ClassId holds from the raw TUID.
        std::memcpy (result.data(), id, result.size());
        return result;
    }

    std::string toUtf8 (const Vst::TChar* text)
    {
        return Vst::StringConvert::convert (text);
    }

    std::vector<std::uint8_t> streamBytes (MemoryStream& stream)
    {
        // Copies getSize bytes from the start of the buffer, whatever the stream's current
        // position.
        const auto* data = reinterpret_cast<const std::uint8_t*> (stream.getData());
        return { data, data + stream.getSize() };
    }

    std::vector<Vst::ParamValue> controllerValues (TestHost& host)
    {
        std::vector<Vst::ParamValue> values;

        // The six parameters are read in a fixed order, so two calls give vectors that compare
        // element by element.
        for (auto id : { parameterIds::timeFree, parameterIds::timeBpm, parameterIds::sync,
                         parameterIds::filter, parameterIds::mix, parameterIds::bypass })
            values.push_back (host.controller().getParamNormalized (id));

        return values;
    }

    Channels noise (size_t numChannels, size_t numSamples, unsigned seed)
    {
        // One generator fills the channels in turn, so the channels differ from each other. The
        // same seed and sizes give the same samples within one build.
        std::mt19937 random (seed);
        std::uniform_real_distribution<float> amplitude (-0.5f, 0.5f);
        Channels result (numChannels, std::vector<float> (numSamples));

        for (auto& channel : result)
            for (auto& sample : channel)
                sample = amplitude (random);

        return result;
    }

    bool bitIdentical (const Channels& a, const Channels& b)
    {
        if (a.size() != b.size())
            return false;

        for (size_t ch = 0; ch < a.size(); ++ch)
            if (a[ch].size() != b[ch].size() || std::memcmp (a[ch].data(), b[ch].data(), a[ch].size() * sizeof (float)) != 0)
                return false;

        return true;
    }

    //==============================================================================
    StreamBehaviour StreamBehaviour::honest (int32 sizedStreamPieces)
    {
        // With a positive piece count the stream reports its true size and reads in pieces of at
        // most that many bytes. Otherwise it keeps StreamBehaviour's declared defaults.
        StreamBehaviour behaviour;

        if (sizedStreamPieces > 0)
        {
            behaviour.size = Size::truthful;
            behaviour.maxPiece = sizedStreamPieces;
        }

        return behaviour;
    }

    namespace
    {
        // Up to 127 bytes, then steps of 512 up to 64 KiB.
        int32 pieceSize (std::uint8_t code)
        {
            // Code 0 gives 0, which means no limit. 127 gives 127, 128 gives 512, and 255 gives
            // 128 × 512 = 65536.
            return code < 128 ? int32 { code } : (int32 { code } - 127) * 512;
        }

        StreamBehaviour::Count countFrom (std::uint8_t code)
        {
            static constexpr StreamBehaviour::Count counts[] { StreamBehaviour::Count::truthful, StreamBehaviour::Count::aboveAsked,
                                                                StreamBehaviour::Count::int32Max, StreamBehaviour::Count::negative,
                                                                StreamBehaviour::Count::unwritten, StreamBehaviour::Count::zero };
            // The code wraps over the six kinds, so 7 picks aboveAsked.
            return counts[code % std::size (counts)];
        }
    }

    FuzzInput decodeFuzzInput (const std::uint8_t* data, size_t size)
    {
        std::array<std::uint8_t, fuzzHeaderSize> header {};
        // Input shorter than the header is padded with zeros in the header and leaves the state
        // empty. Everything after the header is the state to load.
        const auto headerSize = std::min (size, fuzzHeaderSize);
        std::copy (data, data + headerSize, header.begin());

        FuzzInput input;
        input.state.assign (data + headerSize, data + size);
        auto& stream = input.stream;

        // Byte 7 scales what byte 0 picks.
        const auto amount = int64 { header[7] };

        // Sizes that hosts have been seen to report, and sizes about the client's
        // own bounds: 100 MB is where it stops trusting the size.
        static constexpr int64 junkSizes[]
        {
            int64 { 1 } << 62, 0, -1, 100 * 1024 * 1024, (int64 { 1 } << 31) + 1,
            std::numeric_limits<int64>::max(), std::numeric_limits<int64>::min(), int64 { 1 } << 32
        };

        // Values 0 and 7 leave the size as the behaviour's default. Case 2 reports 1 to 256 bytes
        // short, and case 3 reports 1 KiB to 256 KiB too much.
        switch (header[0] % 8)
        {
            case 1:  stream.size = StreamBehaviour::Size::truthful; break;
            case 2:  stream.size = StreamBehaviour::Size::offset; stream.sizeValue = -(amount + 1); break;
            case 3:  stream.size = StreamBehaviour::Size::offset; stream.sizeValue = (amount + 1) * 1024; break;
            // The high bits of byte 0 pick the junk size. Byte 0 = 12 gives case 4 and index 1,
            // which reports a size of 0.
            case 4:  stream.size = StreamBehaviour::Size::fixed;  stream.sizeValue = junkSizes[(header[0] / 8) % 8]; break;
            // Around the read bound, for a long or endless stream to reach it.
            case 5:  stream.size = StreamBehaviour::Size::fixed;  stream.sizeValue = maxStateReadSize - 128 + amount; break;
            case 6:  stream.size = StreamBehaviour::Size::failing; break;
            default: break;
        }

        stream.maxPiece = pieceSize (header[1]);
        stream.count = countFrom (header[2]);
        // The first 0 to 255 calls report truthfully before the chosen count kind takes over.
        stream.countFromCall = header[3];
        // A 16-bit value, low byte first, less one. Bytes 0 and 0 give -1, which never fails. 1
        // and 0 give 0, which fails the first call. The largest limit is 65534.
        stream.failAfter = (int64 { header[4] } | (int64 { header[5] } << 8)) - 1;

        // Byte 6: the tail (bits 0-1), a seek that fails (bit 2) or a stream
        // that cannot seek (bit 4), failures that throw (bit 3) or stop (bit 5).
        static constexpr StreamBehaviour::Tail tails[] { StreamBehaviour::Tail::end, StreamBehaviour::Tail::zeros,
                                                          StreamBehaviour::Tail::repeated, StreamBehaviour::Tail::end };
        // Value 3 also maps to Tail::end, so end is chosen for two of the four codes.
        stream.tail = tails[header[6] % 4];
        stream.failureThrows = (header[6] & 8) != 0;
        stream.failureStops = (header[6] & 32) != 0;

        // Bit 4 takes precedence: with both bits set, the stream reports seek as not implemented
        // rather than failing.
        if ((header[6] & 16) != 0)
            stream.seek = StreamBehaviour::Seek::notImplemented;
        else if ((header[6] & 4) != 0)
            stream.seek = StreamBehaviour::Seek::fails;

        // An endless stream in tiny pieces would spend the fuzzer's time on calls
        // alone, millions of them before the client's bound.
        if (stream.tail != StreamBehaviour::Tail::end && stream.maxPiece > 0)
            stream.maxPiece = std::max (stream.maxPiece, int32 { 512 });

        // The save's stream: byte 8 its pieces; byte 9 its count (bits 0-2), from
        // which write (bits 5-7), and whether it fails, stops or throws (bits 3-4)
        // once it has taken the number of bytes in bytes 10 and 11, less one.
        auto& save = input.saveStream;
        // Only pieces, counts and failures are drawn for the save stream. Its size, seek and tail
        // keep their defaults.
        save.maxPiece = pieceSize (header[8]);
        save.count = countFrom (header[9] & 7);
        save.countFromCall = header[9] >> 5;
        save.failAfter = (int64 { header[10] } | (int64 { header[11] } << 8)) - 1;
        // Bits 3-4 decide how it fails. Bit 3 set means stop, 2 (bit 4 alone) means throw, and 0
        // means fail. Stopping and throwing are never both chosen. Example: byte 9 = 0x10 throws.
        save.failureStops = ((header[9] >> 3) & 1) != 0;
        save.failureThrows = ((header[9] >> 3) & 3) == 2;

        return input;
    }

    //==============================================================================
    tresult PLUGIN_API ComponentHandler::beginEdit (Vst::ParamID)  { return kResultOk; }
    tresult PLUGIN_API ComponentHandler::endEdit (Vst::ParamID)    { return kResultOk; }

    tresult PLUGIN_API ComponentHandler::performEdit (Vst::ParamID, Vst::ParamValue)
    {
        // Counts every edit the controller reports, whatever the parameter or value.
        ++numEdits;
        return kResultOk;
    }

    tresult PLUGIN_API ComponentHandler::restartComponent (int32 flags)
    {
        // Flags are ORed together, so those from several restart requests accumulate rather than
        // replace each other.
        restartFlags |= flags;
        return kResultOk;
    }

    //==============================================================================
    TestHost::TestHost()
    {
        // The order follows a host's setup: component, its processor, the controller it names, the
        // handler, buses, the connection, and finally the shared state. Any refusal throws.
        componentPtr = createInstance<Vst::IComponent> (classIds::component);

        if (componentPtr->initialize (hostContext()) != kResultOk)
            throw std::runtime_error ("the component refused to initialise");

        processorPtr = queryInterface<Vst::IAudioProcessor> (componentPtr.get());

        TUID controllerId {};

        if (componentPtr->getControllerClassId (controllerId) != kResultOk)
            throw std::runtime_error ("the component names no controller");

        controllerPtr = createInstance<Vst::IEditController> (toClassId (controllerId));

        if (controllerPtr->initialize (hostContext()) != kResultOk)
            throw std::runtime_error ("the controller refused to initialise");

        // The handler is given to the controller before the two are connected, so edits raised
        // during the state hand-over below are counted.
        componentHandler = owned (new ComponentHandler());
        controllerPtr->setComponentHandler (componentHandler.get());

        // Only the first audio bus in each direction is activated.
        for (auto direction : { Vst::kInput, Vst::kOutput })
            componentPtr->activateBus (Vst::kAudio, direction, 0, true);

        componentConnection = queryInterface<Vst::IConnectionPoint> (componentPtr.get());
        controllerConnection = queryInterface<Vst::IConnectionPoint> (controllerPtr.get());
        // Each side is connected to the other, so messages can flow both ways.
        componentConnection->connect (controllerConnection.get());
        controllerConnection->connect (componentConnection.get());

        // A host hands the component's state to the controller once they are connected.
        auto stream = owned (new MemoryStream());

        if (componentPtr->getState (stream.get()) == kResultOk)
        {
            // getState leaves the stream at its end, so it is rewound before the controller reads
            // the same bytes.
            stream->seek (0, IBStream::kIBSeekSet, nullptr);
            controllerPtr->setComponentState (stream.get());
        }
    }

    TestHost::~TestHost()
    {
        // Processing is stopped and the component deactivated first. The two are then
        // disconnected, and the controller is terminated before the component.
        stopProcessing();

        componentConnection->disconnect (controllerConnection.get());
        controllerConnection->disconnect (componentConnection.get());

        controllerPtr->setComponentHandler (nullptr);
        controllerPtr->terminate();
        componentPtr->terminate();
    }

    bool TestHost::setArrangement (Vst::SpeakerArrangement input, Vst::SpeakerArrangement output)
    {
        return processorPtr->setBusArrangements (&input, 1, &output, 1) == kResultTrue;
    }

    bool TestHost::startProcessing (double newSampleRate, int32 maxBlockSize)
    {
        // setupProcessing, setActive and setProcessing follow the order a host uses, and the first
        // refusal stops the sequence.
        if (setupProcessing (newSampleRate, maxBlockSize) != kResultOk
             || componentPtr->setActive (true) != kResultOk)
            return false;

        // Marked before setProcessing's result is known, so stopProcessing still deactivates the
        // component even when setProcessing refuses.
        processing = true;
        return processorPtr->setProcessing (true) == kResultOk;
    }

    tresult TestHost::setupProcessing (double newSampleRate, int32 maxBlockSize)
    {
        // Always realtime with 32-bit samples. sampleRate is updated only when the processor
        // accepts, and contextFor passes it on to later calls.
        Vst::ProcessSetup setup { Vst::kRealtime, Vst::kSample32, maxBlockSize, newSampleRate };
        const auto result = processorPtr->setupProcessing (setup);

        if (result == kResultOk)
            sampleRate = newSampleRate;

        return result;
    }

    void TestHost::stopProcessing()
    {
        // Does nothing unless startProcessing got as far as activating, so the destructor can call
        // it even when processing was never started.
        if (! processing)
            return;

        processorPtr->setProcessing (false);
        componentPtr->setActive (false);
        processing = false;
    }

    bool TestHost::process (const Channels& input, Channels& output, const Transport& transport,
                            const std::vector<ParameterChange>& changes)
    {
        // Copied because processClaiming takes writable channels. Output gets the input's channel
        // count and the first channel's length, filled with zeros.
        auto inputCopy = input;
        const auto numSamples = inputCopy.empty() ? size_t {} : inputCopy.front().size();
        output.assign (inputCopy.size(), std::vector<float> (numSamples, 0.0f));

        return processClaiming (static_cast<int32> (numSamples), inputCopy, output, transport, changes) == kResultOk;
    }

    // numSamples is the count claimed to the plug-in and may differ from the vectors' length.
    tresult TestHost::processClaiming (int32 numSamples, Channels& input, Channels& output, const Transport& transport,
                                       const std::vector<ParameterChange>& changes)
    {
        auto inputPointers = channelPointers (input);
        auto outputPointers = channelPointers (output);
        auto inputBus = busOf (inputPointers), outputBus = busOf (outputPointers);
        const auto context = contextFor (transport);

        const auto result = processBuses (Vst::kSample32, numSamples, &inputBus, &outputBus, &context, changes);

        // Project time advances only while playing and only by a positive count, so a stopped
        // transport holds its position.
        if (transport.playing && numSamples > 0)
            projectTimeSamples += numSamples;

        return result;
    }

    // declaredSampleSize goes straight into symbolicSampleSize, so 64-bit buffers can be sent
    // under either declared size. The transport plays at 120 BPM, but project time is not
    // advanced.
    tresult TestHost::processDoubles (int32 declaredSampleSize, DoubleChannels& input, DoubleChannels& output)
    {
        auto inputPointers = channelPointers (input);
        auto outputPointers = channelPointers (output);
        auto inputBus = busOf (inputPointers), outputBus = busOf (outputPointers);
        const auto context = contextFor ({ true, 120.0 });

        return processBuses (declaredSampleSize, input.empty() ? 0 : static_cast<int32> (input.front().size()),
                             &inputBus, &outputBus, &context, {});
    }

    tresult TestHost::processWithoutSamples (EmptyCall shape, int32 numChannels, const std::vector<ParameterChange>& changes)
    {
        // A sample of storage each, so that the pointers other than the null ones are real.
        Channels input (static_cast<size_t> (std::max (0, numChannels)), std::vector<float> (1, 0.0f)), output = input;
        // A negative numChannels yields no channels, so both buses then report 0 channels.
        auto inputPointers = channelPointers (input);
        auto outputPointers = channelPointers (output);
        auto inputBus = busOf (inputPointers), outputBus = busOf (outputPointers);

        // Clearing channelBuffers32 also clears the 64-bit pointer, which shares its storage.
        if (shape == EmptyCall::nullChannelPointers)
            inputBus.channelBuffers32 = outputBus.channelBuffers32 = nullptr;

        const auto context = contextFor ({ false, 120.0 });
        return processBuses (Vst::kSample32, 0, &inputBus, &outputBus, shape == EmptyCall::noContext ? nullptr : &context, changes);
    }

    tresult TestHost::processWithoutAudio (AudiolessCall shape, int32 numSamples, int32 numChannels, const Transport& transport,
                                           const std::vector<ParameterChange>& changes)
    {
        // Buses claiming numChannels but with null channel arrays, as the nullChannelPointers case
        // sends them.
        Vst::AudioBusBuffers input {}, output {};
        input.numChannels = output.numChannels = numChannels;
        const auto context = contextFor (transport);

        switch (shape)
        {
            case AudiolessCall::nullChannelPointers:     return processBuses (Vst::kSample32, numSamples, &input, &output, &context, changes);
            // noBuses sends null bus arrays with counts of 0. busCountsWithoutArrays sends null
            // bus arrays with the declared default counts.
            case AudiolessCall::noBuses:                 return processBuses (Vst::kSample32, numSamples, nullptr, nullptr, &context, changes, 0, 0);
            case AudiolessCall::busCountsWithoutArrays:  return processBuses (Vst::kSample32, numSamples, nullptr, nullptr, &context, changes);
            case AudiolessCall::negativeBusCounts:       break;
        }

        // Buses that would carry audio, were the counts not below zero.
        Channels audio ((size_t) std::max (0, numChannels), std::vector<float> ((size_t) std::max (0, numSamples), 0.25f));
        auto pointers = channelPointers (audio);
        // Both buses share one set of pointers, so input and output name the same storage.
        input.channelBuffers32 = output.channelBuffers32 = pointers.data();
        return processBuses (Vst::kSample32, numSamples, &input, &output, &context, changes, -1, -1);
    }

    Vst::ProcessContext TestHost::contextFor (const Transport& transport) const
    {
        Vst::ProcessContext context {};
        // Tempo and time signature are always marked valid, with the signature fixed at 4/4.
        // Project and continuous time both come from projectTimeSamples.
        context.state = static_cast<uint32> (Vst::ProcessContext::kTempoValid | Vst::ProcessContext::kTimeSigValid);

        if (transport.playing)
            context.state |= static_cast<uint32> (Vst::ProcessContext::kPlaying);

        context.sampleRate = sampleRate;
        context.tempo = transport.tempo;
        context.timeSigNumerator = 4;
        context.timeSigDenominator = 4;
        context.projectTimeSamples = projectTimeSamples;
        context.continousTimeSamples = projectTimeSamples;
        return context;
    }

    tresult TestHost::processBuses (int32 sampleSize, int32 numSamples, Vst::AudioBusBuffers* input, Vst::AudioBusBuffers* output,
                                    const Vst::ProcessContext* context, const std::vector<ParameterChange>& changes,
                                    int32 numInputs, int32 numOutputs)
    {
        // Both change lists live on this frame for the one process call. Whatever the plug-in adds
        // to the output list is dropped afterwards.
        ParameterChangeList inputChanges { changes };
        ParameterChangeList outputChanges { {} };
        // The context is copied, so anything the plug-in writes into it never reaches the
        // caller's.
        auto contextCopy = context != nullptr ? *context : Vst::ProcessContext {};

        Vst::ProcessData data {};
        data.processMode = Vst::kRealtime;
        data.symbolicSampleSize = sampleSize;
        data.numSamples = numSamples;
        data.numInputs = numInputs;
        data.numOutputs = numOutputs;
        data.inputs = input;
        data.outputs = output;
        data.inputParameterChanges = &inputChanges;
        data.outputParameterChanges = &outputChanges;
        data.processContext = context != nullptr ? &contextCopy : nullptr;

        return processorPtr->process (data);
    }

    // Splits the input into blocks of blockSize, which must be above zero, and joins the outputs.
    // Example: 1000 samples in blocks of 256 give 256, 256, 256 and 232. Changes go only with the
    // first block, and project time advances between blocks while playing. A refused block throws.
    Channels TestHost::render (const Channels& input, int blockSize, const Transport& transport,
                               const std::vector<ParameterChange>& changes)
    {
        const auto total = input.empty() ? size_t {} : input.front().size();
        Channels result (input.size());

        for (size_t start = 0; start < total; start += static_cast<size_t> (blockSize))
        {
            const auto end = std::min (total, start + static_cast<size_t> (blockSize));
            Channels block, processed;

            for (const auto& channel : input)
                block.emplace_back (channel.begin() + static_cast<std::ptrdiff_t> (start),
                                    channel.begin() + static_cast<std::ptrdiff_t> (end));

            if (! process (block, processed, transport, start == 0 ? changes : std::vector<ParameterChange> {}))
                throw std::runtime_error ("process refused a block");

            // result was sized from input's channel count, which process also gives to each
            // processed block.
            for (size_t ch = 0; ch < processed.size(); ++ch)
                result[ch].insert (result[ch].end(), processed[ch].begin(), processed[ch].end());
        }

        return result;
    }

    std::vector<std::uint8_t> TestHost::saveState()
    {
        auto stream = owned (new MemoryStream());

        // A refusal returns an empty vector, the same as an empty state.
        if (componentPtr->getState (stream.get()) != kResultOk)
            return {};

        return streamBytes (*stream);
    }

    IPtr<IBStream> makeHostStream (const std::vector<std::uint8_t>& data, const StreamBehaviour& behaviour, StreamReport& report)
    {
        // The data and the report are held by reference, so both must outlive the returned stream.
        return owned (new HostStream (data, behaviour, report));
    }

    bool TestHost::loadState (const std::vector<std::uint8_t>& data, int32 sizedStreamPieces)
    {
        return loadState (data, StreamBehaviour::honest (sizedStreamPieces)) == kResultOk;
    }

    tresult TestHost::loadState (const std::vector<std::uint8_t>& data, const StreamBehaviour& behaviour, StreamReport* report)
    {
        // Without a report from the caller, the tallies go into a local that is discarded on
        // return.
        StreamReport unused;
        auto stream = makeHostStream (data, behaviour, report != nullptr ? *report : unused);

        // The controller is only given the state if the component accepted it.
        const auto result = componentPtr->setState (stream.get());

        if (result != kResultOk)
            return result;

        // The seek's result is ignored. With a seek that fails or is not implemented, the
        // controller reads from wherever the component left the stream.
        stream->seek (0, IBStream::kIBSeekSet, nullptr);
        return controllerPtr->setComponentState (stream.get());
    }

    tresult TestHost::saveState (const StreamBehaviour& behaviour, StreamReport* report)
    {
        StreamReport unused;
        const std::vector<std::uint8_t> noData;
        // Saves into a stream with no data behind it. The bytes written land in report.written, so
        // without a report only the result is kept.
        auto stream = makeHostStream (noData, behaviour, report != nullptr ? *report : unused);
        return componentPtr->getState (stream.get());
    }

    IPtr<IPlugView> TestHost::createView (const char* name)
    {
        // owned adopts the reference createView returns. A null view gives an empty pointer.
        return owned (controllerPtr->createView (name));
    }
}
