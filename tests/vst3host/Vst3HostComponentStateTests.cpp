#include "TestHost.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <string>

#if defined (__GLIBC__)
 #include <malloc.h>
#endif

namespace
{
    using namespace vst3host;
    using namespace Steinberg;
    namespace fs = std::filesystem;

    using Bytes = std::vector<std::uint8_t>;

    // Settings that all differ from a new instance's, applied the way a host
    // automates them, with or without JUCE's bypass switch.
    void changeSettings (TestHost& host, bool bypass)
    {
        ASSERT_TRUE (host.startProcessing (48000.0, 512));

        Channels silence (2, std::vector<float> (64)), output;
        ASSERT_TRUE (host.process (silence, output, {},
                                   { { parameterIds::mix, 0.25 }, { parameterIds::sync, 0.0 },
                                     { parameterIds::timeFree, 0.5 }, { parameterIds::bypass, bypass ? 1.0 : 0.0 } }));
        host.stopProcessing();

        // The controller learns the processor's values when it is handed the
        // component's state, as after a project load.
        ASSERT_TRUE (host.loadState (host.saveState()));
    }

    // JUCE's trailer ends in the 64-bit length of its private data and the
    // 15-byte identifier; the block before it is the processor's own.
    constexpr size_t identifierSize = 15;
    constexpr size_t trailerSize = 60;

    // The largest private data the module accepts; JUCE writes 29 bytes.
    constexpr size_t maxPrivateDataSize = 64 * 1024;

    Bytes withPrivateLength (Bytes state, std::uint64_t length)
    {
        if (state.size() < identifierSize + sizeof (std::uint64_t))
            return state;

        const auto at = state.size() - identifierSize - sizeof (std::uint64_t);

        for (size_t i = 0; i < sizeof (std::uint64_t); ++i)
            state[at + i] = static_cast<std::uint8_t> (length >> (8 * i));

        return state;
    }

    //==============================================================================
    // A damaged trailer is the client's to refuse, and it says so; a block that
    // the processor turns away is not (JUCE gives it no way to say).
    TEST (Vst3HostComponentState, DamagedStatesKeepTheCurrentSettings)
    {
        const auto save = TestHost().saveState();
        ASSERT_EQ (save.size(), 300u);

        // JUCE still applies the private data of a whole trailer: its bypass
        // switch is on here, as the host's instance has it.
        auto notTheProcessors = save;
        notTheProcessors[0] = 'X';
        notTheProcessors[save.size() - trailerSize + 35] = 0x02;

        struct Case
        {
            const char* what;
            Bytes state;
            tresult answer;
        };

        const Case cases[]
        {
            { "length bytes overwritten",         withPrivateLength (save, 0x41414141),                 kResultFalse },
            { "length 64",                        withPrivateLength (save, 64),                         kResultFalse },
            { "length -1",                        withPrivateLength (save, ~std::uint64_t {}),          kResultFalse },
            { "length -29",                       withPrivateLength (save, ~std::uint64_t { 28 }),      kResultFalse },
            { "length 2^44",                      withPrivateLength (save, std::uint64_t { 1 } << 44),  kResultFalse },
            { "length of the whole state",        withPrivateLength (save, save.size()),                kResultFalse },
            { "one byte longer than there is",    withPrivateLength (save, save.size() - 31 + 1),       kResultFalse },
            { "state shorter than its trailer",   Bytes (save.end() - 40, save.end()),                  kResultFalse },
            { "trailer alone, without its zeros", Bytes (save.end() - trailerSize + 8, save.end()),     kResultFalse },
            { "block not the processor's",        notTheProcessors,                                     kResultTrue },
        };

        for (const auto& c : cases)
        {
            SCOPED_TRACE (c.what);

            TestHost host;
            changeSettings (host, true);
            const auto before = host.saveState();
            const auto valuesBefore = controllerValues (host);
            ASSERT_NE (before, save);

            EXPECT_EQ (host.loadState (c.state, StreamBehaviour {}), c.answer);

            EXPECT_EQ (host.saveState(), before);
            EXPECT_EQ (controllerValues (host), valuesBefore);
            EXPECT_NEAR (host.controller().getParamNormalized (parameterIds::mix), 0.25, 1.0e-7);
            EXPECT_EQ (host.controller().getParamNormalized (parameterIds::bypass), 1.0);
        }
    }

    // The block of a save with a trailer around other private data, its length
    // written as it should be.
    Bytes withPrivateData (const Bytes& save, const std::string& privateData)
    {
        Bytes state (save.begin(), save.end() - trailerSize);
        state.resize (state.size() + sizeof (std::uint64_t), 0);
        state.insert (state.end(), privateData.begin(), privateData.end());
        state.resize (state.size() + sizeof (std::uint64_t), 0);
        state.insert (state.end(), save.end() - identifierSize, save.end());
        return withPrivateLength (state, privateData.size());
    }

    TEST (Vst3HostComponentState, DamagedPrivateDataIsReadNoFurtherThanItGoes)
    {
        const auto save = TestHost().saveState();
        ASSERT_EQ (save.size(), 300u);

        // JUCE's binary value tree: its type, the property count, "Bypass" and
        // its value (size, marker), the child count. Counts and sizes are JUCE's
        // compressed integers; 04 FF FF FF 7F is 2^31 - 1.
        using namespace std::string_literals;
        const auto type = "JUCEPrivateData\0"s;
        const auto huge = "\x04\xff\xff\xff\x7f"s;

        // Children, and arrays as the value of "Bypass", nested as deep as the
        // private data the module accepts can hold (an array level takes eight
        // bytes), far deeper than the reader follows; each level whole.
        constexpr int depth = static_cast<int> (maxPrivateDataSize / 8) - 8;
        auto nestedChildren = type + "\x01\x01" "Bypass\0" "\x01\x01\x02" "\x01\x01"s;
        auto nestedArrays = type + "\x01\x01" "Bypass\0"s;

        for (int level = depth; level > 0; --level)
        {
            nestedChildren += "a\0" "\0" "\x01\x01"s;

            // Size (a four-byte compressed integer), array marker, one element.
            const auto size = static_cast<std::uint32_t> (8 * level - 2);
            nestedArrays += "\x04"s;

            for (int i = 0; i < 4; ++i)
                nestedArrays += static_cast<char> ((size >> (8 * i)) & 0xff);

            nestedArrays += "\x07" "\x01\x01"s;
        }

        nestedChildren += "a\0" "\0" "\0"s;
        nestedArrays += "\x01\x01\x02" "\0"s;
        ASSERT_LE (nestedChildren.size(), maxPrivateDataSize);
        ASSERT_LE (nestedArrays.size(), maxPrivateDataSize);

        struct Case
        {
            const char* what;
            std::string privateData;
            bool bypass;
        };

        // What can be read of "Bypass" sets JUCE's switch as JUCE reads any
        // value: off when it is missing, on for an array (a var object).
        const Case cases[]
        {
            { "as saved",                       type + "\x01\x01" "Bypass\0" "\x01\x01\x03" "\0"s,       false },
            { "switched on",                    type + "\x01\x01" "Bypass\0" "\x01\x01\x02" "\0"s,       true },
            { "two billion properties",         type + huge + "Bypass\0" "\x01\x01\x02" "\0"s,             false },
            { "two billion children",           type + "\x01\x01" "Bypass\0" "\x01\x01\x02"s + huge,      true },
            { "value of two gigabytes",         type + "\x01\x01" "Bypass\0"s + huge + "\x08" "\0"s,       false },
            { "value, an array of two billion", type + "\x01\x01" "Bypass\0" "\x01\x06" "\x07"s + huge, true },
            { "children nested too deep",       nestedChildren,                                              true },
            { "value, arrays nested too deep",  nestedArrays,                                                true },
        };

        ASSERT_EQ (withPrivateData (save, cases[0].privateData), save);

        for (const auto& c : cases)
        {
            SCOPED_TRACE (c.what);

            TestHost host;
            changeSettings (host, ! c.bypass);

            // The processor's block is whole and restores; the private data is
            // read no further than it goes.
            host.loadState (withPrivateData (save, c.privateData));

            auto expected = save;
            expected[save.size() - trailerSize + 35] = c.bypass ? 0x02 : 0x03;
            EXPECT_EQ (host.saveState(), expected);
        }
    }

    TEST (Vst3HostComponentState, ValidStatesRestoreWithOrWithoutTrailer)
    {
        Bytes bypassed, active;

        for (const auto& [state, bypass] : { std::pair { &bypassed, true }, std::pair { &active, false } })
        {
            TestHost source;
            changeSettings (source, bypass);
            *state = source.saveState();
        }

        // A block without JUCE's private data, as another host or an older
        // version writes it: the zero bytes, a length of 0 and the identifier.
        const Bytes block (active.begin(), active.end() - trailerSize);
        auto emptyTrailer = block;
        emptyTrailer.resize (block.size() + 16, 0);
        emptyTrailer.insert (emptyTrailer.end(), active.end() - identifierSize, active.end());

        struct Case
        {
            const char* what;
            Bytes state, expectedSave;
        };

        const Case cases[]
        {
            { "trailer, bypass on",  bypassed,     bypassed },
            { "trailer, bypass off", active,       active },
            { "no trailer",          block,        active },
            { "empty trailer",       emptyTrailer, active },
        };

        // The stream without a size, and one with its size that hands the state
        // over whole or in pieces, as a host's file or chunk reader may.
        for (const auto pieces : { 0, 1 << 20, 1, 7 })
        {
            for (const auto& c : cases)
            {
                SCOPED_TRACE (testing::Message() << c.what << ", pieces of " << pieces);

                TestHost host;
                ASSERT_TRUE (host.loadState (c.state, pieces));
                EXPECT_NEAR (host.controller().getParamNormalized (parameterIds::mix), 0.25, 1.0e-7);
                EXPECT_EQ (host.controller().getParamNormalized (parameterIds::sync), 0.0);
                EXPECT_EQ (host.saveState(), c.expectedSave);
            }
        }
    }

    //==============================================================================
    // JUCE's compressed integer: the number of bytes, then the bytes, least
    // significant first.
    std::string compressedInt (std::uint32_t value)
    {
        std::string bytes (1, '\0');

        for (; value != 0; value >>= 8)
            bytes += static_cast<char> (value & 0xff);

        bytes[0] = static_cast<char> (bytes.size() - 1);
        return bytes;
    }

    // A "VC2!" block of the given text followed by the given trailer.
    Bytes blockWithText (const std::string& text, const Bytes& trailer)
    {
        Bytes state { 'V', 'C', '2', '!' };

        for (size_t i = 0; i < 4; ++i)
            state.push_back (static_cast<std::uint8_t> (text.size() >> (8 * i)));

        state.insert (state.end(), text.begin(), text.end());
        state.push_back (0);
        state.insert (state.end(), trailer.begin(), trailer.end());
        return state;
    }

    // A field of /proc/self/status in bytes: VmRSS is the resident memory of
    // this process, VmHWM its peak since the last resetPeakMemory().
    size_t processMemory (const std::string& field)
    {
        std::ifstream status ("/proc/self/status");
        std::string line;

        while (std::getline (status, line))
            if (line.rfind (field + ":", 0) == 0)
                return static_cast<size_t> (std::stoull (line.substr (field.size() + 1))) * 1024;

        return 0;
    }

    void resetPeakMemory()
    {
        std::ofstream ("/proc/self/clear_refs") << "5";
    }

    // The saved private data (bypass off) with a string property that brings it
    // to the given size.
    std::string privateDataOfSize (size_t size)
    {
        using namespace std::string_literals;
        const auto fixed = "JUCEPrivateData\0" "\x01\x02" "Bypass\0" "\x01\x01\x03" "pad\0"s;
        const auto textSize = size - fixed.size() - 3 - 3;
        auto data = fixed + compressedInt (static_cast<std::uint32_t> (textSize + 2)) + "\x05"
                     + std::string (textSize, 'x') + "\0" "\0"s;
        return data;
    }

    // A state as a damaged or hostile project can hand it over: the module
    // restores or refuses each within a second in an optimised build, and
    // takes no more memory for it than a state of the same size that holds
    // nothing to read (the host's copies included, a few times its size).
    TEST (Vst3HostComponentState, HugeStatesRestoreOrAreRefusedInTime)
    {
        const auto save = TestHost().saveState();
        ASSERT_EQ (save.size(), 300u);

        using namespace std::string_literals;
        const auto type = "JUCEPrivateData\0"s;
        constexpr size_t hugeSize = 110 * 1024 * 1024;
        constexpr auto readBound = static_cast<size_t> (maxStateReadSize);

        // The processor's text, split where its parameters begin, and the
        // saved trailer with the bypass switch on, as the host's instance has it.
        const Bytes trailer (save.end() - trailerSize, save.end());
        auto trailerBypassed = trailer;
        trailerBypassed[35] = 0x02;
        const std::string savedText (save.begin() + 8, save.end() - trailerSize - 1);
        const auto parametersAt = savedText.find ("<PARAMETERS>");
        ASSERT_NE (parametersAt, std::string::npos);
        const auto head = savedText.substr (0, parametersAt + 12), body = savedText.substr (parametersAt + 12);

        const auto withText = [&trailerBypassed] (const std::string& text)   { return blockWithText (text, trailerBypassed); };

        // The save with zeros between its block and its trailer, as many as make
        // it the given size.
        const auto saveOfSize = [&save, &trailer] (size_t size)
        {
            Bytes state (save.begin(), save.end() - trailerSize);
            state.resize (size - trailerSize, 0);
            state.insert (state.end(), trailer.begin(), trailer.end());
            return state;
        };

        const auto repeatedUpTo = [] (size_t size, const std::string& piece)
        {
            std::string text;
            text.reserve (size + piece.size());

            while (text.size() + piece.size() <= size)
                text += piece;

            return text;
        };

        struct Case
        {
            const char* what;
            std::function<Bytes()> makeState;
            bool restores;
        };

        const Case cases[]
        {
            { "private data of 160,000 distinct property names", [&]
              {
                  auto data = type + compressedInt (160000);

                  for (int i = 0; i < 160000; ++i)
                      data += "p" + std::to_string (i) + "\0" "\x01\x01\x03"s;

                  return withPrivateData (save, data + "\0"s);
              }, false },
            { "private data of 110 MiB of empty children", [&]
              {
                  const auto count = static_cast<std::uint32_t> ((hugeSize - 64) / 4);
                  return withPrivateData (save, type + "\0"s + compressedInt (count) + repeatedUpTo (size_t { count } * 4, "a\0\0\0"s));
              }, false },
            { "private data of one 110 MiB string", [&]
              {
                  return withPrivateData (save, type + "\x01\x01" "Bypass\0"s + compressedInt (static_cast<std::uint32_t> (hugeSize + 2)) + "\x05"
                                                  + std::string (hugeSize, 'x') + "\0" "\0"s);
              }, false },
            { "private data at its bound",           [&] { return withPrivateData (save, privateDataOfSize (maxPrivateDataSize)); },     true },
            { "private data one byte above it",      [&] { return withPrivateData (save, privateDataOfSize (maxPrivateDataSize + 1)); }, false },
            { "100 MB of zeros",                     [] { return Bytes (100000000, 0); },                                                 false },
            { "110 MiB of zeros",                    [] { return Bytes (hugeSize, 0); },                                                  false },
            { "text of one 110 MiB comment",         [&] { return withText (head + "<!--" + std::string (hugeSize, 'x') + "-->" + body); }, false },
            { "text of 110 MiB of elements",         [&] { return withText (head + repeatedUpTo (hugeSize, "<PARAM id=\"mix\" value=\"50.0\"/>") + "</PARAMETERS>"); }, false },
            { "text of 110 MiB of zero bytes",       [&] { return withText (std::string (hugeSize, '\0')); },                           false },
            // The client reads no more than its bound, whatever the block holds.
            { "a save whose block 110 MiB of zeros follow", [&] { return saveOfSize (hugeSize); },                  false },
            { "a save of exactly the read bound",           [&] { return saveOfSize (readBound); },                 true },
            { "a save one byte above the read bound",       [&] { return saveOfSize (readBound + 1); },             false },
        };

        ASSERT_EQ (privateDataOfSize (maxPrivateDataSize).size(), maxPrivateDataSize);

        for (const auto& c : cases)
        {
            const auto state = c.makeState();
            ASSERT_GT (state.size(), save.size());

            // A stream without its size, and one with it read in 64 KiB pieces
            // (JUCE reads only those under 100 MB that way, the rest as the first).
            for (const auto pieces : { 0, 1 << 16 })
            {
                SCOPED_TRACE (testing::Message() << c.what << (pieces == 0 ? ", unsized stream" : ", sized stream"));

                TestHost host;
                changeSettings (host, true);
                const auto before = host.saveState();

                // Memory the earlier cases freed goes back to the system first, so
                // that the load cannot hide in it.
               #if defined (__GLIBC__) && ! VANTROPE_INSTRUMENTED
                malloc_trim (0);
               #endif

                const auto memoryBefore = processMemory ("VmRSS");
                resetPeakMemory();
                const auto start = std::chrono::steady_clock::now();
                const auto answer = host.loadState (state, StreamBehaviour::honest (pieces));
                const std::chrono::duration<double> seconds = std::chrono::steady_clock::now() - start;

                // The host's own copy of the state counts as its project does.
                const auto peakMemory = processMemory ("VmHWM") - memoryBefore + state.size();

                std::printf ("%s, %s stream: %zu bytes, %.3f s, peak %.1f MiB with the host's copy\n", c.what,
                             pieces == 0 ? "unsized" : "sized", state.size(), seconds.count(),
                             static_cast<double> (peakMemory) / (1024.0 * 1024.0));

                const auto after = host.saveState();
                EXPECT_TRUE (after == (c.restores ? save : before))
                    << (after == save ? "restored" : (after == before ? "kept the current settings" : "changed the settings"));

                // Each refusal here is the client's own: too much to read, or
                // private data above its bound.
                EXPECT_EQ (answer, c.restores ? kResultTrue : kResultFalse);

                // Sanitizers and unoptimised code distort both figures.
               #if ! VANTROPE_INSTRUMENTED && defined (NDEBUG)
                EXPECT_LT (seconds.count(), 1.0);
                EXPECT_LE (peakMemory, 4 * state.size() + 16 * 1024 * 1024);
               #endif
            }
        }
    }

    //==============================================================================
    // A valid state of changed settings through a host's stream that misbehaves:
    // the client restores it exactly, or refuses it and says so, or hands what
    // it could read to the processor, which turns it away. It keeps the current
    // settings in both of the last two, and takes no more time or memory than
    // its read bound allows, whatever the stream offers or claims.
    enum class Outcome { restores, refused, turnedAway };

    struct StreamCase
    {
        const char* name;
        StreamBehaviour stream;
        Outcome outcome;
    };

    using Size = StreamBehaviour::Size;
    using Count = StreamBehaviour::Count;
    using Tail = StreamBehaviour::Tail;
    using Seek = StreamBehaviour::Seek;

    StreamBehaviour sized (Size size = Size::truthful, std::int64_t sizeValue = 0, Steinberg::int32 maxPiece = 0)
    {
        StreamBehaviour stream;
        stream.size = size;
        stream.sizeValue = sizeValue;
        stream.maxPiece = maxPiece;
        return stream;
    }

    StreamBehaviour unsized (Steinberg::int32 maxPiece = 0)
    {
        return sized (Size::none, 0, maxPiece);
    }

    StreamBehaviour counting (StreamBehaviour stream, Count count, int fromCall = 0)
    {
        stream.count = count;
        stream.countFromCall = fromCall;
        return stream;
    }

    StreamBehaviour followedBy (StreamBehaviour stream, Tail tail)
    {
        stream.tail = tail;
        return stream;
    }

    StreamBehaviour failingAfter (StreamBehaviour stream, std::int64_t numBytes)
    {
        stream.failAfter = numBytes;
        return stream;
    }

    StreamBehaviour throwingAfter (StreamBehaviour stream, std::int64_t numBytes)
    {
        stream.failAfter = numBytes;
        stream.failureThrows = true;
        return stream;
    }

    StreamBehaviour stoppingAfter (StreamBehaviour stream, std::int64_t numBytes)
    {
        stream.failAfter = numBytes;
        stream.failureStops = true;
        return stream;
    }

    StreamBehaviour seeking (StreamBehaviour stream, Seek seek)
    {
        stream.seek = seek;
        return stream;
    }

    constexpr std::int64_t mib = 1024 * 1024;
    constexpr std::int64_t twoGiBPlusOne = (std::int64_t { 1 } << 31) + 1;
    constexpr std::int64_t absurdSize = std::int64_t { 1 } << 62;

    // The valid state is the save of changeSettings (host, true), 300 bytes.
    const StreamCase streamCases[]
    {
        // Counts the client cannot believe.
        { "countAboveAskedSized",             counting (sized(), Count::aboveAsked),                          Outcome::refused },
        { "countInt32MaxOnSecondPieceSized",  counting (sized (Size::truthful, 0, 64), Count::int32Max, 1),   Outcome::refused },
        { "countNegativeSized",               counting (sized(), Count::negative),                            Outcome::refused },
        { "countNegativeOnSecondPieceSized",  counting (sized (Size::truthful, 0, 64), Count::negative, 1),   Outcome::refused },
        { "countAboveAskedUnsized",           counting (unsized(), Count::aboveAsked),                        Outcome::refused },
        { "countAboveAskedAtTheEndUnsized",   counting (unsized(), Count::aboveAsked, 1),                     Outcome::refused },
        { "countInt32MaxUnsized",             counting (unsized(), Count::int32Max),                          Outcome::refused },
        { "countNegativeUnsized",             counting (unsized(), Count::negative),                          Outcome::refused },

        // A count left unwritten is nothing read: the end of the data.
        { "countUnwrittenSized",              counting (sized(), Count::unwritten),                           Outcome::refused },
        { "countUnwritten99MiBReported",      counting (sized (Size::fixed, 99 * mib), Count::unwritten),     Outcome::refused },
        { "countUnwrittenUnsized",            counting (unsized(), Count::unwritten),                         Outcome::refused },
        { "countUnwrittenAfterFirstPieceSized", counting (sized (Size::truthful, 0, 64), Count::unwritten, 1), Outcome::turnedAway },

        // Streams that never end, or go on far past their data.
        { "zerosForEverUnsized",              followedBy (unsized(), Tail::zeros),                            Outcome::refused },
        { "stateForEverUnsized",              followedBy (unsized (1000), Tail::repeated),                    Outcome::refused },
        { "zerosForEverAbsurdSize",           followedBy (sized (Size::fixed, absurdSize), Tail::zeros),      Outcome::refused },
        { "stateForEverAbsurdSize",           followedBy (sized (Size::fixed, absurdSize, 65536), Tail::repeated), Outcome::refused },
        { "zerosForEver2GiBPlus1Reported",    followedBy (sized (Size::fixed, twoGiBPlusOne), Tail::zeros),   Outcome::refused },
        { "zerosForEver99MiBReported",        followedBy (sized (Size::fixed, 99 * mib), Tail::zeros),        Outcome::refused },
        { "zerosPastItsTrueSize",             followedBy (sized(), Tail::zeros),                              Outcome::restores },

        // The reported size is a hint: far too large, junk or failing, the
        // state is still read to its end.
        { "honest2GiBPlus1Reported",          sized (Size::fixed, twoGiBPlusOne),                             Outcome::restores },
        { "honestAbsurdSize",                 sized (Size::fixed, absurdSize),                                Outcome::restores },
        { "honestLargestSize",                sized (Size::fixed, std::numeric_limits<std::int64_t>::max()),  Outcome::restores },
        { "honest100MiBReported",              sized (Size::fixed, 100 * mib),                                 Outcome::restores },
        { "honest99MiBReported",              sized (Size::fixed, 99 * mib),                                  Outcome::restores },
        { "honest1KiBLongInPiecesOf7",        sized (Size::offset, 1024, 7),                                  Outcome::restores },
        { "honestSizeZero",                   sized (Size::fixed, 0),                                         Outcome::restores },
        { "honestSizeNegative",               sized (Size::fixed, -1),                                        Outcome::restores },
        { "honestSizeFailing",                sized (Size::failing),                                          Outcome::restores },

        // A read failure ends the data.
        { "failureAfterTheStateSized",        failingAfter (sized (Size::truthful, 0, 64), 300),              Outcome::restores },
        { "failureAfterTheStateUnsized",      failingAfter (unsized(), 300),                                  Outcome::restores },
        { "failureAfter100BytesSized",        failingAfter (sized (Size::truthful, 0, 64), 100),              Outcome::turnedAway },
        { "stopAfter100BytesSized",           stoppingAfter (sized (Size::truthful, 0, 64), 100),             Outcome::turnedAway },
        { "failureAtOnce",                    failingAfter (sized(), 0),                                      Outcome::refused },

        // A stream that throws: the exception stays in the client.
        { "throwsAtOnce",                     throwingAfter (sized(), 0),                                     Outcome::refused },
        { "throwsAfter100BytesUnsized",       throwingAfter (unsized (64), 100),                              Outcome::refused },

        // The client reads from the start, each way it tries: a stream that
        // cannot go back there is refused before anything is read.
        { "seekFailsUnsized",                 seeking (unsized(), Seek::fails),                               Outcome::refused },
        { "seekFailsSizedInPiecesOf7",        seeking (sized (Size::truthful, 0, 7), Seek::fails),            Outcome::refused },
        { "cannotSeekUnsized",                seeking (unsized(), Seek::notImplemented),                      Outcome::refused },
        { "cannotSeekAbsurdSize",             seeking (sized (Size::fixed, absurdSize, 100), Seek::notImplemented), Outcome::refused },
    };

    void PrintTo (const StreamCase& c, std::ostream* out)
    {
        *out << c.name;
    }

    class Vst3HostComponentState : public testing::TestWithParam<StreamCase>
    {
    };

    TEST_P (Vst3HostComponentState, MisbehavingStreams)
    {
        const auto& c = GetParam();

        TestHost source;
        changeSettings (source, true);
        const auto save = source.saveState();
        const auto savedValues = controllerValues (source);
        ASSERT_EQ (save.size(), 300u);

        TestHost host;
        const auto before = host.saveState();
        const auto valuesBefore = controllerValues (host);
        ASSERT_NE (before, save);

       #if defined (__GLIBC__) && ! VANTROPE_INSTRUMENTED
        malloc_trim (0);
       #endif

        const auto memoryBefore = processMemory ("VmRSS");
        resetPeakMemory();
        StreamReport report;
        const auto start = std::chrono::steady_clock::now();
        const auto answer = host.loadState (save, c.stream, &report);
        const std::chrono::duration<double> seconds = std::chrono::steady_clock::now() - start;
        const auto peakMemory = processMemory ("VmHWM") - memoryBefore;

        std::printf ("%s: %.4f s, peak %.1f MiB, %lld reads, %lld bytes at most, answer %d\n", c.name, seconds.count(),
                     static_cast<double> (peakMemory) / (1024.0 * 1024.0), static_cast<long long> (report.numReads),
                     static_cast<long long> (report.mostDelivered), static_cast<int> (answer));

        const auto restores = c.outcome == Outcome::restores;
        EXPECT_EQ (answer, c.outcome == Outcome::refused ? kResultFalse : kResultTrue);
        EXPECT_EQ (host.saveState(), restores ? save : before);
        EXPECT_EQ (controllerValues (host), restores ? savedValues : valuesBefore);

       #if ! VANTROPE_INSTRUMENTED && defined (NDEBUG)
        EXPECT_LT (seconds.count(), 0.25);
        EXPECT_LE (peakMemory, static_cast<size_t> (8 * maxStateReadSize));
       #endif
    }

    INSTANTIATE_TEST_SUITE_P (Streams, Vst3HostComponentState, testing::ValuesIn (streamCases),
                              [] (const testing::TestParamInfo<StreamCase>& testCase) { return std::string (testCase.param.name); });

    //==============================================================================
    // A host's stream may take a save in pieces, each write's count telling how
    // much it took. A save that reached the stream whole is answered kResultOk
    // and is the honest save byte for byte; one that did not is answered
    // kResultFalse, for the host not to store a project without it. Either way
    // the next save is whole.
    struct SaveStreamCase
    {
        const char* name;
        StreamBehaviour stream;
        bool whole;
    };

    // The save of changeSettings (host, true) is 300 bytes.
    const SaveStreamCase saveStreamCases[]
    {
        // It stops taking bytes, miscounts them, fails or throws before the end.
        { "takes150AndThenNothing",            stoppingAfter (unsized(), 150),                         false },
        { "takes1AndThenNothing",              stoppingAfter (unsized(), 1),                           false },
        { "takesNothing",                      stoppingAfter (unsized(), 0),                           false },
        { "takes299InPiecesOf100",             stoppingAfter (unsized (100), 299),                     false },
        { "countZero",                         counting (unsized(), Count::zero),                      false },
        { "countNegative",                     counting (unsized(), Count::negative),                  false },
        { "countAboveOffered",                 counting (unsized(), Count::aboveAsked),                false },
        { "countInt32Max",                     counting (unsized(), Count::int32Max),                  false },
        { "countUnwritten",                    counting (unsized(), Count::unwritten),                 false },
        { "countNegativeOnSecondPieceOf64",    counting (unsized (64), Count::negative, 1),            false },
        { "countAboveOfferedOnLastPieceOf64",  counting (unsized (64), Count::aboveAsked, 4),          false },
        { "countUnwrittenOnSecondPieceOf150",  counting (unsized (150), Count::unwritten, 1),          false },
        { "failsAfter100",                     failingAfter (unsized(), 100),                          false },
        { "failsAtOnce",                       failingAfter (unsized(), 0),                            false },
        { "throwsAfter100",                    throwingAfter (unsized(), 100),                         false },
        { "throwsAtOnce",                      throwingAfter (unsized(), 0),                           false },

        // It takes every byte, in pieces, each counted true.
        { "whole",                             unsized(),                                              true },
        { "piecesOf1",                         unsized (1),                                            true },
        { "piecesOf7",                         unsized (7),                                            true },
        { "piecesOf150",                       unsized (150),                                          true },
        { "failsOnlyPastTheState",             failingAfter (unsized (7), 300),                        true },
        { "stopsOnlyPastTheState",             stoppingAfter (unsized (150), 300),                     true },
    };

    void PrintTo (const SaveStreamCase& c, std::ostream* out)
    {
        *out << c.name;
    }

    class Vst3HostComponentStateSave : public testing::TestWithParam<SaveStreamCase>
    {
    };

    TEST_P (Vst3HostComponentStateSave, PartialTakes)
    {
        const auto& c = GetParam();

        TestHost host;
        changeSettings (host, true);
        const auto save = host.saveState();
        const auto values = controllerValues (host);
        ASSERT_EQ (save.size(), 300u);

        StreamReport report;
        const auto answer = host.saveState (c.stream, &report);

        EXPECT_EQ (answer, c.whole ? kResultOk : kResultFalse)
            << report.numWrites << " writes, " << report.written.size() << " bytes taken";

        if (c.whole)
        {
            EXPECT_EQ (report.written, save);

            TestHost other;
            ASSERT_TRUE (other.loadState (report.written));
            EXPECT_EQ (controllerValues (other), values);
        }

        EXPECT_EQ (host.saveState(), save);
    }

    INSTANTIATE_TEST_SUITE_P (Streams, Vst3HostComponentStateSave, testing::ValuesIn (saveStreamCases),
                              [] (const testing::TestParamInfo<SaveStreamCase>& testCase) { return std::string (testCase.param.name); });

    //==============================================================================
    // Every component state the fuzzer starts from or that once broke the
    // restore, through the stream its header describes, delivered through the
    // module as a host delivers a project's.
    TEST (Vst3HostComponentState, FuzzerInputsReplaySafely)
    {
        const fs::path fuzzDir (VANTROPE_FUZZ_DIR);
        int numReplayed = 0;

        for (auto* folder : { "component-corpus", "component-regressions" })
        {
            for (const auto& entry : fs::directory_iterator (fuzzDir / folder))
            {
                SCOPED_TRACE (entry.path().string());

                std::ifstream file (entry.path(), std::ios::binary);
                const Bytes data { std::istreambuf_iterator<char> (file), std::istreambuf_iterator<char>() };
                const auto input = decodeFuzzInput (data.data(), data.size());

                TestHost host;
                changeSettings (host, true);
                const auto before = host.saveState();
                const auto valuesBefore = controllerValues (host);

                StreamReport report;
                const auto answer = host.loadState (input.state, input.stream, &report);
                const auto values = controllerValues (host);

                for (auto value : values)
                    EXPECT_TRUE (value >= 0.0 && value <= 1.0) << value;

                // What the client refuses changes nothing, and a broken count,
                // more data than its bound or a throw it must refuse.
                if (report.brokenCount || report.mostDelivered > maxStateReadSize || report.threw)
                {
                    EXPECT_EQ (answer, kResultFalse);
                }

                const auto saved = host.saveState();

                if (answer != kResultOk)
                {
                    EXPECT_EQ (saved, before);
                    EXPECT_EQ (values, valuesBefore);
                }

                // The save through the stream the header describes holds exactly
                // the state, or is answered as a failure where the stream broke.
                StreamReport saveReport;
                const auto saveAnswer = host.saveState (input.saveStream, &saveReport);
                EXPECT_EQ (saveAnswer, saveReport.brokenWrite ? kResultFalse : kResultOk);

                if (saveAnswer == kResultOk)
                {
                    EXPECT_EQ (saveReport.written, saved);
                }

                EXPECT_EQ (host.saveState(), saved);

                TestHost other;
                ASSERT_TRUE (other.loadState (saved));
                EXPECT_EQ (controllerValues (other), values);

                ++numReplayed;
            }
        }

        EXPECT_GT (numReplayed, 0);
    }

    //==============================================================================
    // A project from another version can hold settings this one does not know,
    // its text just under the bound the module reads, and without the elements
    // and the declaration a save adds. After an edit, the next save must still
    // bring the settings back.
    TEST (Vst3HostComponentState, EditedStateNearTheTextBoundRestores)
    {
        const auto save = TestHost().saveState();
        ASSERT_EQ (save.size(), 300u);

        std::string text = "<PARAMETERS><PARAM id=\"timeFree\" value=\"900\" note=\"\"/><PARAM id=\"mix\" value=\"25\"/></PARAMETERS>";
        text.insert (text.find ("\"/>"), 64 * 1024 - 100 - text.size(), 'x');

        const auto state = blockWithText (text, Bytes (save.end() - trailerSize, save.end()));

        TestHost host;
        ASSERT_TRUE (host.loadState (state));
        ASSERT_TRUE (host.startProcessing (48000.0, 512));
        Channels silence (2, std::vector<float> (64)), output;
        ASSERT_TRUE (host.process (silence, output, {}, { { parameterIds::mix, 0.7 } }));
        host.stopProcessing();

        TestHost other;
        ASSERT_TRUE (other.loadState (host.saveState()));
        EXPECT_NEAR (other.controller().getParamNormalized (parameterIds::mix), 0.7, 1.0e-7);
        EXPECT_NEAR (other.controller().getParamNormalized (parameterIds::timeFree), (900.0 - 20.0) / 1980.0, 1.0e-7);
    }
}
