/*
 * Checks the edit controller that the test host builds: its parameter list, its single unit and
 * program list, the conversions between normalised values and display texts, and that non-finite
 * or out-of-range values sent through the controller, the process queue or a saved state never
 * reach the mix parameter. The fixture gives each test a new TestHost and two helpers that call
 * the text conversions and report a failed call without stopping the test. withValueText rewrites
 * a saved component state so that it can carry any value text, and the last test reloads each
 * result in a second host to show that the value survives a round trip.
 */
#include "TestHost.h"

#include <pluginterfaces/vst/ivstunits.h>
#include <public.sdk/source/vst/utility/stringconvert.h>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <optional>

namespace
{
    using namespace vst3host;
    using namespace Steinberg;

    class Vst3HostController : public ::testing::Test
    {
    protected:
        Vst::IEditController& controller()  { return host.controller(); }

        // Starts from a zeroed buffer, so a call that writes nothing yields an empty string and
        // also fails the caller's text comparison.
        std::string textFor (Vst::ParamID id, Vst::ParamValue normalised)
        {
            Vst::String128 text {};
            EXPECT_EQ (controller().getParamStringByValue (id, normalised, text), kResultOk);
            return toUtf8 (text);
        }

        Vst::ParamValue valueFor (Vst::ParamID id, const std::string& text)
        {
            // getParamValueByString takes a mutable TChar pointer, hence the const_cast. The
            // result starts at -1.0, outside 0..1, so a call that leaves it unwritten can't pass
            // for a valid position.
            auto utf16 = Vst::StringConvert::convert (text);
            Vst::ParamValue result = -1.0;
            EXPECT_EQ (controller().getParamValueByString (id, const_cast<Vst::TChar*> (Vst::toTChar (utf16)), result), kResultOk);
            return result;
        }

        TestHost host;
    };

    // The filter's normalised position of a frequency: the range's skew of 0.3.
    double filterNormalised (float hz)
    {
        // Inverts the skew, so 20 Hz gives 0 and 20000 Hz gives 1. For 1500 Hz it gives (1480 /
        // 19980)^0.3, about 0.458.
        return static_cast<double> (std::pow ((hz - 20.0f) / 19980.0f, 0.3f));
    }

    //==============================================================================
    TEST_F (Vst3HostController, ParameterList)
    {
        struct Row
        {
            Vst::ParamID id;
            const char* title;
            const char* shortTitle;
            int32 stepCount;
            double defaultValue;
            int32 flags;
        };

        const Row rows[]
        {
            { parameterIds::timeFree, "Time Free", "Time Fre", 0, 0.09090909361839294, Vst::ParameterInfo::kCanAutomate },
            { parameterIds::timeBpm,  "Time BPM",  "Time BPM", 0, 0.6842105388641357,  Vst::ParameterInfo::kCanAutomate },
            { parameterIds::sync,     "Sync",      "Sync",     1, 1.0,                 Vst::ParameterInfo::kCanAutomate },
            { parameterIds::filter,   "Filter",    "Filter",   0, 1.0,                 Vst::ParameterInfo::kCanAutomate },
            { parameterIds::mix,      "Mix",       "Mix",      0, 1.0,                 Vst::ParameterInfo::kCanAutomate },
            { parameterIds::bypass,   "Bypass",    "Bypass",   1, 0.0,                 0x10001 }, // kCanAutomate | kIsBypass
        };

        // Asserted first, so indexing rows by the controller's own count below can't run past the
        // table.
        ASSERT_EQ (controller().getParameterCount(), static_cast<int32> (std::size (rows)));

        for (int32 index = 0; index < controller().getParameterCount(); ++index)
        {
            const auto& row = rows[index];
            SCOPED_TRACE (row.title);

            Vst::ParameterInfo info {};
            ASSERT_EQ (controller().getParameterInfo (index, info), kResultOk);
            EXPECT_EQ (info.id, row.id);
            EXPECT_EQ (toUtf8 (info.title), row.title);
            EXPECT_EQ (toUtf8 (info.shortTitle), row.shortTitle);
            EXPECT_EQ (toUtf8 (info.units), "");
            EXPECT_EQ (info.stepCount, row.stepCount);
            // Compared exactly, so each default literal must carry every digit of the value the
            // controller reports.
            EXPECT_EQ (info.defaultNormalizedValue, row.defaultValue);
            EXPECT_EQ (info.flags, row.flags);
            EXPECT_EQ (info.unitId, Vst::kRootUnitId);

            // A new instance holds its defaults.
            EXPECT_EQ (controller().getParamNormalized (row.id), row.defaultValue);
        }
    }

    TEST_F (Vst3HostController, OneRootUnitWithOneFactoryProgram)
    {
        // Queried from the same controller object; a null result means the controller offers no
        // IUnitInfo at all.
        const auto units = U::cast<Vst::IUnitInfo> (&controller());
        ASSERT_NE (units, nullptr);

        ASSERT_EQ (units->getUnitCount(), 1);
        Vst::UnitInfo unit {};
        ASSERT_EQ (units->getUnitInfo (0, unit), kResultOk);
        EXPECT_EQ (unit.id, Vst::kRootUnitId);
        EXPECT_EQ (toUtf8 (unit.name), "Root Unit");
        EXPECT_EQ (unit.parentUnitId, Vst::kNoParentUnitId);
        EXPECT_EQ (unit.programListId, 0x70727374);

        ASSERT_EQ (units->getProgramListCount(), 1);
        Vst::ProgramListInfo list {};
        ASSERT_EQ (units->getProgramListInfo (0, list), kResultOk);
        EXPECT_EQ (list.id, 0x70727374);
        EXPECT_EQ (toUtf8 (list.name), "Factory Presets");
        EXPECT_EQ (list.programCount, 1);

        // Pre-filled with 'x', so an empty result proves the call wrote the buffer rather than
        // leaving it alone.
        Vst::String128 name { 'x', 0 };
        ASSERT_EQ (units->getProgramName (list.id, 0, name), kResultOk);
        EXPECT_EQ (toUtf8 (name), "");
    }

    TEST_F (Vst3HostController, ValueTextsComeFromTheParameters)
    {
        struct Case
        {
            Vst::ParamID id;
            double normalised;
            const char* text;
        };

        // The free-time pairs fit 20 + 1980 × normalised: 180/1980 gives 200.00 and 0 gives 20.00.
        // Tempo positions step in nineteenths, and 13/19 names 1/4.
        const Case toText[]
        {
            { parameterIds::timeFree, 180.0 / 1980.0,           "200.00" },
            { parameterIds::timeFree, 0.0,                      "20.00" },
            { parameterIds::timeBpm,  13.0 / 19.0,              "1/4" },
            { parameterIds::timeBpm,  1.0,                      "2 BARS" },
            { parameterIds::filter,   1.0,                      "OFF" },
            { parameterIds::filter,   filterNormalised (1500.0f),  "1.50 kHz" },
            { parameterIds::filter,   0.0,                      "20.00 Hz" },
            { parameterIds::mix,      0.5,                      "50.00" },
            { parameterIds::mix,      0.0,                      "0" },
            { parameterIds::sync,     1.0,                      "On" },
            { parameterIds::sync,     0.0,                      "Off" },
        };

        for (const auto& c : toText)
            EXPECT_EQ (textFor (c.id, c.normalised), c.text) << "parameter " << c.id << " at " << c.normalised;

        // Parsing accepts unit suffixes and lower case: 250 ms gives 230/1980, 1/4 D gives 14/19,
        // and 50 % gives 0.5.
        const Case fromText[]
        {
            { parameterIds::timeFree, 230.0 / 1980.0,           "250 ms" },
            { parameterIds::timeBpm,  14.0 / 19.0,              "1/4 D" },
            { parameterIds::timeBpm,  0.0,                      "2 bars" },
            { parameterIds::filter,   filterNormalised (1500.0f),  "1.50 kHz" },
            { parameterIds::filter,   1.0,                      "OFF" },
            { parameterIds::mix,      0.5,                      "50 %" },
        };

        for (const auto& c : fromText)
            EXPECT_NEAR (valueFor (c.id, c.text), c.normalised, 1.0e-6) << c.text;
    }

    TEST_F (Vst3HostController, PlainValuesAreTheNormalisedOnes)
    {
        // For these parameters the plain value is the normalised one unchanged, so 0.25 maps to
        // 0.25 in both directions and no range is applied.
        for (const auto id : { parameterIds::timeFree, parameterIds::filter, parameterIds::mix, parameterIds::bypass })
        {
            for (const auto value : { 0.0, 0.25, 1.0 })
            {
                EXPECT_EQ (controller().normalizedParamToPlain (id, value), value);
                EXPECT_EQ (controller().plainParamToNormalized (id, value), value);
            }
        }
    }

    //==============================================================================
    // A saved component state with the "value" text of one parameter's element
    // replaced, its length field matched to the new text and JUCE's trailer kept.
    std::vector<std::uint8_t> withValueText (const std::vector<std::uint8_t>& state, const std::string& id, const std::string& text)
    {
        // Bytes 4 to 7 hold the XML's length, low byte first, and the XML starts at byte 8. For
        // example, 0x10 0x02 0x00 0x00 reads as 528.
        const auto xmlLength = static_cast<size_t> (state[4]) | static_cast<size_t> (state[5]) << 8
                                | static_cast<size_t> (state[6]) << 16 | static_cast<size_t> (state[7]) << 24;
        std::string xml (state.begin() + 8, state.begin() + 8 + static_cast<std::ptrdiff_t> (xmlLength));

        const auto key = "id=\"" + id + "\" value=\"";
        // The id must occur in the XML. The replaced span runs from just after the key to the next
        // quote, so a four-character value replaced by nan shrinks the XML by one byte.
        const auto start = xml.find (key) + key.size();
        xml.replace (start, xml.find ('"', start) - start, text);

        // The first four bytes are kept. The new length is written back low byte first, so 527
        // after that edit becomes 0x0F 0x02 0x00 0x00. Everything after the old XML follows
        // unchanged.
        std::vector<std::uint8_t> result (state.begin(), state.begin() + 4);

        for (auto shift = 0; shift < 32; shift += 8)
            result.push_back (static_cast<std::uint8_t> (xml.size() >> shift));

        result.insert (result.end(), xml.begin(), xml.end());
        result.insert (result.end(), state.begin() + 8 + static_cast<std::ptrdiff_t> (xmlLength), state.end());
        return result;
    }

    TEST (Vst3HostNonFiniteValues, NeverReachAParameterFromAnyHostPath)
    {
        struct Path
        {
            const char* what;
            std::function<void (TestHost&, double value, const char* stateText)> send;
            bool controllerHearsOfIt; // else the host passes the processor's changes on
        };

        // Each path reaches the mix parameter a different way. The controller is asked directly
        // only where it hears of the change; a process-queue change is judged only through the
        // saved state and its reload.
        const Path paths[]
        {
            { "the controller", [] (TestHost& host, double value, const char*)
              {
                  host.controller().setParamNormalized (parameterIds::mix, value);
              }, true },
            { "the process queue", [] (TestHost& host, double value, const char*)
              {
                  Channels output;
                  // No transport and one 64-sample block carrying the change; the call must
                  // succeed whatever the value.
                  EXPECT_TRUE (host.process (Channels (2, std::vector<float> (64, 0.25f)), output, {}, { { parameterIds::mix, value } }));
              }, false },
            { "the component state", [] (TestHost& host, double, const char* stateText)
              {
                  EXPECT_TRUE (host.loadState (withValueText (host.saveState(), "mix", stateText)));
              }, true },
        };

        constexpr auto infinity = std::numeric_limits<double>::infinity();

        struct Case
        {
            double normalised;
            const char* stateText;
            std::optional<double> expected; // none: the parameter keeps its value
        };

        // Infinities and values outside 0..1 are clamped to the range.
        const Case cases[]
        {
            { std::numeric_limits<double>::quiet_NaN(),  "nan",  std::nullopt },
            { -std::numeric_limits<double>::quiet_NaN(), "-nan", std::nullopt },
            { infinity,                                  "inf",  1.0 },
            { -infinity,                                 "-inf", 0.0 },
            { 1.5,                                       "150",  1.0 },
            { -0.5,                                      "-50",  0.0 },
        };

        // Both values differ from the defaults of 1.0, so a reset to defaults fails a case just as
        // a stored NaN would.
        constexpr auto mixBefore = 0.25;
        const auto filterBefore = filterNormalised (2000.0f);

        for (const auto& path : paths)
        {
            for (const auto& c : cases)
            {
                SCOPED_TRACE (std::string (path.what) + ", " + c.stateText);
                // The NaN cases expect the mix to stay at 0.25; the other cases expect 0 or 1
                // after clamping.
                const auto expected = c.expected.value_or (mixBefore);

                TestHost host;
                ASSERT_TRUE (host.startProcessing (48000.0, 512));
                host.controller().setParamNormalized (parameterIds::mix, mixBefore);
                host.controller().setParamNormalized (parameterIds::filter, filterBefore);

                path.send (host, c.normalised, c.stateText);

                if (path.controllerHearsOfIt)
                {
                    EXPECT_NEAR (host.controller().getParamNormalized (parameterIds::mix), expected, 1.0e-6);
                }

                // The value is what the next save holds, and what a reload brings back.
                const auto saved = host.saveState();
                // Searched as raw bytes, so nan or inf anywhere in the state, in the XML or after
                // it, fails the case.
                const std::string savedText (saved.begin(), saved.end());
                EXPECT_EQ (savedText.find ("nan"), std::string::npos);
                EXPECT_EQ (savedText.find ("inf"), std::string::npos);

                TestHost reloaded;
                ASSERT_TRUE (reloaded.loadState (saved));
                EXPECT_NEAR (reloaded.controller().getParamNormalized (parameterIds::mix), expected, 1.0e-6);
                // The filter is never sent, so it checks that a bad mix value disturbs no other
                // parameter.
                EXPECT_NEAR (reloaded.controller().getParamNormalized (parameterIds::filter), filterBefore, 1.0e-6);
                // Saving the reloaded instance must give the same bytes, so the kept or clamped
                // value stays stable across a round trip.
                EXPECT_EQ (reloaded.saveState(), saved);
            }
        }
    }
}
