#include "TestHost.h"

#include <pluginterfaces/vst/ivstunits.h>
#include <public.sdk/source/vst/utility/stringconvert.h>

#include <gtest/gtest.h>

#include <cmath>

namespace
{
    using namespace vst3host;
    using namespace Steinberg;

    class Vst3HostController : public ::testing::Test
    {
    protected:
        Vst::IEditController& controller()  { return host.controller(); }

        std::string textFor (Vst::ParamID id, Vst::ParamValue normalised)
        {
            Vst::String128 text {};
            EXPECT_EQ (controller().getParamStringByValue (id, normalised, text), kResultOk);
            return toUtf8 (text);
        }

        Vst::ParamValue valueFor (Vst::ParamID id, const std::string& text)
        {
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
            EXPECT_EQ (info.defaultNormalizedValue, row.defaultValue);
            EXPECT_EQ (info.flags, row.flags);
            EXPECT_EQ (info.unitId, Vst::kRootUnitId);

            // A new instance holds its defaults.
            EXPECT_EQ (controller().getParamNormalized (row.id), row.defaultValue);
        }
    }

    TEST_F (Vst3HostController, OneRootUnitWithOneFactoryProgram)
    {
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
        for (const auto id : { parameterIds::timeFree, parameterIds::filter, parameterIds::mix, parameterIds::bypass })
        {
            for (const auto value : { 0.0, 0.25, 1.0 })
            {
                EXPECT_EQ (controller().normalizedParamToPlain (id, value), value);
                EXPECT_EQ (controller().plainParamToNormalized (id, value), value);
            }
        }
    }
}
