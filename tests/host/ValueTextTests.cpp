/*
 * Checks how the float parameters "timeFree", "timeBpm", "filter" and "mix" turn values into texts
 * and texts into values. Each test creates a fresh processor and looks each parameter up by its
 * ID. It then runs a table of cases: value to text at several maximum lengths, text to value
 * clamped into the range, shown texts read back, and non-finite numbers.
 */
#include "HostTestSupport.h"

#include <cmath>

using namespace vantrope::host;

namespace
{
    // The normalised value whose plain value, after JUCE's mapping and
    // snapping, is exactly the given one; the skewed filter range does not
    // always map a value onto itself in one step.
    float normalisedFor (juce::RangedAudioParameter& p, float plain)
    {
        // Starts from JUCE's own mapping of the plain value and searches outward from there one
        // float step at a time.
        const auto initial = p.convertTo0to1 (plain);
        auto up = initial, down = initial;

        // The search allows 64 steps in each direction. Each step checks the next value above
        // before the next value below, so if both round-trip exactly, the higher one is returned.
        for (int step = 0; step < 64; ++step)
        {
            if (juce::exactlyEqual (p.convertFrom0to1 (up), plain))     return up;
            if (juce::exactlyEqual (p.convertFrom0to1 (down), plain))   return down;

            // The targets 2 and -1 only set the direction: nextafter moves one representable float
            // toward them, so up and down never jump across [0, 1] in a single step.
            up = std::nextafter (up, 2.0f);
            down = std::nextafter (down, -1.0f);
        }

        // ADD_FAILURE marks the test failed without stopping it. Returning the first guess lets
        // the text check for this case still run and report its own mismatch.
        ADD_FAILURE() << "no normalised value reaches " << plain;
        return initial;
    }

    // One expected display: the parameter ID, a plain value, and the exact text getText must give
    // for it.
    struct ValueTextCase
    {
        const char* id;
        float plain;
        const char* text;
    };

    // The filter rows put the kHz switch between 999.99 and 1000, and "OFF" only at exactly 20000.
    // A value of 19999.99 rounds to "20.00 kHz" instead.
    const ValueTextCase valueTextCases[] {
        { "timeFree", 20.0f,      "20.00" },
        { "timeFree", 200.0f,     "200.00" },
        { "timeFree", 2000.0f,    "2000.00" },
        { "timeBpm",  0.0f,       "1/64 T" },
        { "timeBpm",  10.0f,      "1/8" },
        { "timeBpm",  13.0f,      "1/4" },
        { "timeBpm",  19.0f,      "2 BARS" },
        { "filter",   20.0f,      "20.00 Hz" },
        { "filter",   440.0f,     "440.00 Hz" },
        { "filter",   999.99f,    "999.99 Hz" },
        { "filter",   1000.0f,    "1.00 kHz" },
        { "filter",   1500.0f,    "1.50 kHz" },
        { "filter",   19999.99f,  "20.00 kHz" },     // "OFF" only above 19999.99
        { "filter",   20000.0f,   "OFF" },
        { "mix",      0.0f,       "0" },
        { "mix",      0.01f,      "0.01" },
        { "mix",      50.0f,      "50.00" },
        { "mix",      100.0f,     "100.00" },
    };
}

TEST (ValueTexts, ValuesShowAsTextsWhateverTheLength)
{
    // A fresh processor gives every parameter its default range and text functions.
    QBVantropeAudioProcessor processor;

    for (const auto& c : valueTextCases)
    {
        auto& p = floatParameter (processor, c.id);
        // The search above is used so that the text is asked for exactly the table's plain value,
        // not a neighbour JUCE would snap or skew to.
        const auto normalised = normalisedFor (p, c.plain);

        // A maximum length of 0, 1 or 128 must give the same full text, so the text functions must
        // never shorten their result.
        for (auto maximumLength : { 0, 1, 128 })
            EXPECT_EQ (p.getText (normalised, maximumLength), c.text) << c.id << " " << c.plain << " length " << maximumLength;
    }
}

namespace
{
    // One expected parse: the ID, the typed text, and the plain value the resulting normalised
    // value stands for.
    struct TextValueCase
    {
        const char* id;
        const char* text;
        float plain;   // after JUCE has brought the conversion's number into the range
    };

    // Out-of-range numbers clamp to the ends: "5000" gives 2000 and "-5" gives 20 for timeFree.
    // Rows like "200.4" giving 200 and "33.333" giving 33.33 show the range's own rounding after
    // parsing.
    const TextValueCase textValueCases[] {
        { "timeFree", "250",            250.0f },
        { "timeFree", "250 ms",         250.0f },
        { "timeFree", " 250",           250.0f },
        { "timeFree", "200.4",          200.0f },
        { "timeFree", "abc",            20.0f },    // no number: 0, raised to the start
        { "timeFree", "",               20.0f },
        { "timeFree", "5000",           2000.0f },
        { "timeFree", "-5",             20.0f },

        { "timeBpm",  "1/4",            13.0f },
        { "timeBpm",  "1/4 D",          14.0f },
        { "timeBpm",  "2 BARS",         19.0f },
        { "timeBpm",  "2 bars",         0.0f },     // names are case-sensitive
        { "timeBpm",  " 1/4",           0.0f },     // and compared whole
        { "timeBpm",  "1/4 ",           0.0f },
        { "timeBpm",  "",               0.0f },
        { "timeBpm",  "13",             0.0f },

        { "filter",   "OFF",            20000.0f },
        { "filter",   "off",            20.0f },
        { "filter",   "1.50 kHz",       1500.0f },
        { "filter",   "20.00 kHz",      20000.0f },
        { "filter",   "1.5kHz",         1000.0f },  // a unit without its blank costs a digit
        { "filter",   "15kHz",          1000.0f },
        { "filter",   "2kHz",           20.0f },
        { "filter",   "kHz",            20.0f },
        { "filter",   "1.5 KHz",        20.0f },    // no "kHz": the " Hz" rule reads 1.5
        { "filter",   "440.00 Hz",      440.0f },
        { "filter",   " 440 Hz",        440.0f },
        { "filter",   "500Hz",          50.0f },
        { "filter",   "999.99 Hz",      999.99f },
        { "filter",   "440",            440.0f },
        { "filter",   "-3 kHz",         20.0f },
        { "filter",   "",               20.0f },
        { "filter",   "30000",          20000.0f },

        { "mix",      "0",              0.0f },
        { "mix",      "50.00",          50.0f },
        { "mix",      "50 %",           50.0f },
        { "mix",      "33.333",         33.33f },
        { "mix",      "-5",             0.0f },
        { "mix",      "150",            100.0f },
        { "mix",      "",               0.0f },
    };
}

TEST (ValueTexts, TextsReadAsValuesInsideTheRange)
{
    QBVantropeAudioProcessor processor;

    for (const auto& c : textValueCases)
    {
        auto& p = floatParameter (processor, c.id);
        // getValueForText returns a normalised value. It is compared with the normalised form of
        // the expected plain value, not converted back, so the skewed filter mapping is checked in
        // one direction only.
        const auto normalised = p.getValueForText (c.text);

        // EXPECT_FLOAT_EQ allows a few units in the last place, which absorbs rounding in the
        // filter's skewed mapping.
        EXPECT_FLOAT_EQ (normalised, p.convertTo0to1 (c.plain)) << c.id << " \"" << c.text << "\"";
    }
}

// Reading a shown text back gives the value that was shown.
TEST (ValueTexts, ShownTextsReadBack)
{
    QBVantropeAudioProcessor processor;

    for (const auto& c : valueTextCases)
    {
        auto& p = floatParameter (processor, c.id);
        // "20.00 kHz" (shown for 19999.99) and "OFF" both read back as 20000. So the filter rows
        // above 19999 expect 20000, and all other rows expect their own value.
        const auto expected = juce::String (c.id) == "filter" && c.plain > 19999.0f ? 20000.0f : c.plain;

        // Makes the full round trip: text to normalised with getValueForText, then back to plain
        // with convertFrom0to1.
        EXPECT_FLOAT_EQ (p.convertFrom0to1 (p.getValueForText (c.text)), expected) << c.id << " " << c.text;
    }
}

// The number reader also takes "nan" and "inf"; a parameter never gets the
// former, and the latter ends at the range's end, the skewed filter included.
TEST (ValueTexts, NonFiniteNumbersStayInsideTheRange)
{
    // high marks texts that must give the top of the normalised range, 1. All other texts must
    // give 0, the bottom.
    struct Case { const char* text; bool high; };
    const Case cases[] { { "nan", false }, { "NaN", false }, { "-nan", false }, { " nan kHz", false }, { "nan Hz", false },
                         { "inf", true }, { "Infinity", true }, { "inf kHz", true }, { "1e39", true }, { "1e99999999999", true },
                         { "-inf", false }, { "-inf kHz", false }, { "-1e99999999999", false }, { "1e-99999999999", false } };

    QBVantropeAudioProcessor processor;

    for (auto* id : { "timeFree", "filter", "mix" })
    {
        auto& p = floatParameter (processor, id);

        for (const auto& c : cases)
        {
            SCOPED_TRACE (juce::String (id) + " \"" + c.text + "\"");
            const auto normalised = p.getValueForText (c.text);

            // An ASSERT leaves the whole test body, so the first NaN stops all remaining IDs and
            // cases instead of piling up follow-on failures.
            ASSERT_FALSE (std::isnan (normalised));
            EXPECT_EQ (normalised, c.high ? 1.0f : 0.0f);

            // The result is also set on the parameter, and the plain value read back through the
            // test support must be finite for every case.
            p.setValueNotifyingHost (normalised);
            EXPECT_TRUE (std::isfinite (plainValue (processor, id)));
        }
    }

    auto& timeBpm = floatParameter (processor, "timeBpm");
    // timeBpm is checked with "nan" only, and must give 0, the first name in its list.
    EXPECT_EQ (timeBpm.getValueForText ("nan"), 0.0f);
}
