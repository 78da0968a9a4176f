/*
 * Tests the state block that `getStateInformation` writes and the restore reads back, using
 * helpers from HostTestSupport.h to build blocks (`stateBlock`), save, restore, read text and
 * tree, and log parameter notifications. A block is an 8-byte header, the magic bytes and a length
 * field, followed by the XML text of the parameter tree. The tests check the default block byte
 * for byte, round trips that change and notify nothing, and blocks that must be refused whole
 * while values, tree and listeners stay as they were. They also check how each element maps onto a
 * value, how non-finite numbers are handled, how saves near `QBStateTextCheck::maxStateTextBytes`
 * behave, and they replay the fuzzer's files.
 */
#include "HostTestSupport.h"

#include "processor/QBStateTextCheck.h"

#include <cstring>
#include <vector>

using namespace vantrope::host;

namespace
{
    // The exact text a new instance saves: the declaration, one space, then one PARAM element per
    // parameter sorted by id rather than layout order, with each value written with a decimal
    // point.
    const char* const defaultText = "<?xml version=\"1.0\" encoding=\"UTF-8\"?> <PARAMETERS>"
                                    "<PARAM id=\"filter\" value=\"20000.0\"/><PARAM id=\"mix\" value=\"100.0\"/>"
                                    "<PARAM id=\"sync\" value=\"1.0\"/><PARAM id=\"timeBpm\" value=\"13.0\"/>"
                                    "<PARAM id=\"timeFree\" value=\"200.0\"/></PARAMETERS>";

    // Builds a document with the same declaration as the saves but a root tag of the caller's
    // choosing, so tests can vary the tag.
    juce::String paramsText (const juce::String& root, const juce::String& children)
    {
        return "<?xml version=\"1.0\" encoding=\"UTF-8\"?> <" + root + ">" + children + "</" + root + ">";
    }

    juce::String paramsText (const juce::String& children)
    {
        return paramsText ("PARAMETERS", children);
    }

    // One PARAM element with id and value attributes in the order the saves write them.
    juce::String element (const juce::String& id, const juce::String& value)
    {
        return "<PARAM id=\"" + id + "\" value=\"" + value + "\"/>";
    }
}

//==============================================================================
TEST (StateSave, NewInstanceWritesTheDefaultBlock)
{
    QBVantropeAudioProcessor processor;

    // Whatever the block held before is replaced, not appended to.
    juce::MemoryBlock block (1000, true);
    // A 1000-byte block filled with a marker byte would show any leftover or appended bytes if the
    // save did not replace the contents.
    block.fillWith (0xaa);
    processor.getStateInformation (block);

    const auto expected = stateBlock (defaultText);
    // Checking the helper's block size first keeps a wrong expectation apart from a wrong save.
    ASSERT_EQ (expected.getSize(), 240u);
    EXPECT_EQ (block.getSize(), 240u);
    EXPECT_TRUE (block == expected) << textOf (block);
    // The first eight bytes, the magic and the length field, are checked as raw bytes,
    // independently of how stateBlock builds them.
    EXPECT_EQ (std::memcmp (block.getData(), "VC2!\xe7\x00\x00\x00", 8), 0);
}

TEST (StateSave, RoundTripChangesNothingAndNotifiesNobody)
{
    QBVantropeAudioProcessor processor;
    setNonDefaultValues (processor);

    // One block clears the restart that the edits above asked for.
    processor.prepareToPlay (44100.0, 256);
    juce::AudioBuffer<float> buffer (2, 256);
    buffer.clear();
    juce::MidiBuffer midi;
    processor.processBlock (buffer, midi);
    // Without this, a restart left over from the edits would hide whether the restore itself
    // requested one.
    ASSERT_FALSE (processor.engine.isChunkRestartPending());

    const auto values = plainValues (processor);
    const auto saved = save (processor);
    const auto tree = treeText (processor);

    // The log is created after the setup, so log.ids holds only the notifications sent by the
    // restore below.
    ParameterChangeLog log (processor);
    restore (processor, saved);

    // Restoring the values already held must notify no listener.
    EXPECT_TRUE (log.ids.isEmpty()) << log.ids.joinIntoString (",");
    EXPECT_FALSE (processor.engine.isChunkRestartPending());
    EXPECT_EQ (plainValues (processor), values);
    EXPECT_EQ (treeText (processor), tree);
    EXPECT_TRUE (save (processor) == saved);

    QBVantropeAudioProcessor other;
    restore (other, saved);
    EXPECT_EQ (plainValues (other), values);
}

//==============================================================================
namespace
{
    // A block that the restore must refuse, with a name for the failure trace.
    struct RejectedCase
    {
        const char* name;
        juce::MemoryBlock block;
    };

    // The default text under a header whose length field is set to any value the caller passes,
    // instead of the text's own length.
    juce::MemoryBlock withLengthField (juce::uint32 length)
    {
        const juce::String text (defaultText);
        return stateBlock (juce::MemoryBlock (text.toRawUTF8(), text.getNumBytesAsUTF8()), length);
    }

    std::vector<RejectedCase> rejectedCases()
    {
        const auto full = stateBlock (defaultText);
        std::vector<RejectedCase> cases;

        cases.push_back ({ "Empty", {} });

        // Every prefix from 1 to 8 bytes, i.e. no more than a partial or bare header.
        for (size_t size = 1; size <= 8; ++size)
            cases.push_back ({ "FirstBytesOnly", juce::MemoryBlock (full.getData(), size) });

        auto swapped = full;
        // The magic bytes in reversed order.
        swapped.copyFrom ("\x21\x32\x43\x56", 0, 4);
        cases.push_back ({ "SwappedMagic", swapped });

        // Length fields of zero or with the top bit set are refused even though the text after
        // them is valid.
        cases.push_back ({ "LengthZero", withLengthField (0) });
        cases.push_back ({ "LengthTopBitSet", withLengthField (0x80000000u) });
        cases.push_back ({ "LengthAllOnes", withLengthField (0xffffffffu) });
        cases.push_back ({ "NotXml", stateBlock ("PARAMETERS") });
        // Dropping 13 characters removes exactly the closing "</PARAMETERS>" tag.
        cases.push_back ({ "UnclosedElement", stateBlock (paramsText (element ("mix", "50")).dropLastCharacters (13)) });
        cases.push_back ({ "OtherRootTag", stateBlock (paramsText ("PARAMETER", element ("mix", "50"))) });
        // A length of 100 cuts the default text partway through its elements.
        cases.push_back ({ "TruncatedText", withLengthField (100) });
        return cases;
    }
}

TEST (StateRestore, RejectedBlocksLeaveEverythingAsItWas)
{
    for (const auto& c : rejectedCases())
    {
        // The size is traced because eight cases share the name FirstBytesOnly.
        SCOPED_TRACE (juce::String (c.name) + " (" + juce::String ((int) c.block.getSize()) + " bytes)");

        // A new instance per case keeps one refusal from affecting the next.
        QBVantropeAudioProcessor processor;
        setNonDefaultValues (processor);
        const auto values = plainValues (processor);
        const auto tree = treeText (processor);

        ParameterChangeLog log (processor);
        restore (processor, c.block);

        EXPECT_EQ (plainValues (processor), values);
        EXPECT_EQ (treeText (processor), tree);
        EXPECT_TRUE (log.ids.isEmpty());
    }
}

TEST (StateRestore, LengthFieldBeyondTheDataReadsWhatIsThere)
{
    // Lengths from the stored size upward, up to the largest value without the top bit, are read
    // and the text that is present is used.
    for (auto length : { 232u, 233u, 1000u, 0x7fffffffu })
    {
        QBVantropeAudioProcessor processor;
        setNonDefaultValues (processor);

        restore (processor, withLengthField (length));
        // The block holds the default text, so a read that succeeds brings every parameter back to
        // its default, listed in layout order.
        EXPECT_EQ (plainValues (processor), (std::array<float, 5> { 200.0f, 13.0f, 1.0f, 20000.0f, 100.0f })) << length;
    }
}

//==============================================================================
namespace
{
    // timeFree, timeBpm, sync, filter, mix; before each case they hold 500, 4, 0, 440, 25.
    using Values = std::array<float, 5>;
    const Values before { 500.0f, 4.0f, 0.0f, 440.0f, 25.0f };

    // children goes inside the PARAMETERS root; after lists the expected plain values in layout
    // order.
    struct RestoreCase
    {
        const char* name;
        juce::String children;
        Values after;
        juce::String savedChildren;   // what the next save writes inside the root
    };

    // The children a save writes for the `before` values, in id order.
    const juce::String keptElements = element ("filter", "440.0") + element ("mix", "25.0") + element ("sync", "0.0")
                                        + element ("timeBpm", "4.0") + element ("timeFree", "500.0");

    // Going by the expected saves: children the restore does not match stay in the tree, and an
    // element is appended after them, in id order, for each parameter that no element names.
    std::vector<RestoreCase> restoreCases()
    {
        // An element's text is kept when the number read is already valid, e.g. mix "60" or even
        // "x50" (read as 0), and rewritten when it was clamped or snapped, e.g. timeFree "5000" to
        // "2000.0" or timeBpm "13.4" to "13.0"; an id matches only with exact case, and any
        // element type carrying a matching id sets that parameter.
        return {
            { "NoChildrenKeepsEveryValue", "",
              before, keptElements },

            { "OnlyUnknownChildren", "<EDITOR width=\"640\"><SKIN name=\"dark\"/></EDITOR><PARAM id=\"depth\" value=\"3\"/><PARAM value=\"7\"/>",
              before, "<EDITOR width=\"640\"><SKIN name=\"dark\"/></EDITOR><PARAM id=\"depth\" value=\"3\"/><PARAM value=\"7\"/>" + keptElements },

            { "WrongCaseIdNamesNothing", element ("timefree", "900") + element ("mix", "60"),
              { 500.0f, 4.0f, 0.0f, 440.0f, 60.0f },
              element ("timefree", "900") + element ("mix", "60") + element ("filter", "440.0") + element ("sync", "0.0")
                + element ("timeBpm", "4.0") + element ("timeFree", "500.0") },

            { "IdWithoutValueMeansDefault", "<PARAM id=\"timeFree\"/><PARAM id=\"sync\"/>",
              { 200.0f, 4.0f, 1.0f, 440.0f, 25.0f },
              element ("timeFree", "200.0") + element ("sync", "1.0") + element ("filter", "440.0") + element ("mix", "25.0")
                + element ("timeBpm", "4.0") },

            { "OutOfRangeIsBroughtIntoRange", element ("timeFree", "5000") + element ("mix", "-3") + element ("timeBpm", "13.4")
                                                + element ("sync", "0.7"),
              { 2000.0f, 13.0f, 1.0f, 440.0f, 0.0f },
              element ("timeFree", "2000.0") + element ("mix", "0.0") + element ("timeBpm", "13.0") + element ("sync", "1.0")
                + element ("filter", "440.0") },

            { "NonNumericReadsAsZero", element ("timeFree", "abc") + element ("filter", "") + element ("mix", "x50"),
              { 20.0f, 4.0f, 0.0f, 20.0f, 0.0f },
              element ("timeFree", "20.0") + element ("filter", "20.0") + element ("mix", "x50") + element ("sync", "0.0")
                + element ("timeBpm", "4.0") },

            { "DuplicatesLaterWins", element ("mix", "10") + element ("mix", "75.5"),
              { 500.0f, 4.0f, 0.0f, 440.0f, 75.5f },
              element ("mix", "10") + element ("mix", "75.5") + element ("filter", "440.0") + element ("sync", "0.0")
                + element ("timeBpm", "4.0") + element ("timeFree", "500.0") },

            { "OtherElementTypeNamesAParameter", "<KNOB id=\"mix\" value=\"12\"/>",
              { 500.0f, 4.0f, 0.0f, 440.0f, 12.0f },
              "<KNOB id=\"mix\" value=\"12\"/>" + element ("filter", "440.0") + element ("sync", "0.0")
                + element ("timeBpm", "4.0") + element ("timeFree", "500.0") },

            // JUCE reads the first of two equal attributes, so that one is kept.
            { "AttributeGivenTwice", "<PARAM id=\"mix\" value=\"30\" value=\"90\"/><PARAM id=\"sync\" id=\"filter\" value=\"1\"/>",
              { 500.0f, 4.0f, 1.0f, 440.0f, 30.0f },
              element ("mix", "30") + element ("sync", "1") + element ("filter", "440.0") + element ("timeBpm", "4.0")
                + element ("timeFree", "500.0") },
        };
    }
}

TEST (StateRestore, ElementsReplaceTheParameterValues)
{
    for (const auto& c : restoreCases())
    {
        SCOPED_TRACE (c.name);

        QBVantropeAudioProcessor processor;
        setNonDefaultValues (processor);
        // Each case's expected values assume this starting point, so the test stops if the setup
        // gives something else.
        ASSERT_EQ (plainValues (processor), before);

        ParameterChangeLog log (processor);
        restore (processor, stateBlock (paramsText (c.children)));

        const auto values = plainValues (processor);

        for (size_t i = 0; i < values.size(); ++i)
            EXPECT_FLOAT_EQ (values[i], c.after[i]) << parameterIDs[i];

        // No listener may receive a non-finite value during the restore.
        EXPECT_FALSE (log.sawNonFinite);

        const auto saved = save (processor);
        // The full saved text is compared, so both kept unknown children and appended elements are
        // checked in place.
        EXPECT_EQ (textOf (saved), paramsText (c.savedChildren));

        // Whatever the restore left, its save brings the same values back elsewhere.
        QBVantropeAudioProcessor other;
        restore (other, saved);
        // A new instance reading that save must reach the same values, whatever the first
        // instance's tree held.
        EXPECT_EQ (plainValues (other), values);
    }
}

TEST (StateRestore, OnlyChangedParametersNotify)
{
    QBVantropeAudioProcessor processor;
    setNonDefaultValues (processor);

    ParameterChangeLog log (processor);
    // With mix at 25 and timeFree at 500 beforehand, mix 25 changes nothing, timeFree 700
    // notifies, then mix 10 and mix 20 each notify, in element order.
    restore (processor, stateBlock (paramsText (element ("mix", "25") + element ("timeFree", "700") + element ("mix", "10") + element ("mix", "20"))));

    EXPECT_EQ (log.ids.joinIntoString (","), "timeFree,mix,mix");
}

TEST (StateRestore, LowerCaseRootIsTakenOverAndWrittenBack)
{
    QBVantropeAudioProcessor processor;
    // A root tag that differs only in case is accepted, and the tree takes that exact tag as its
    // type.
    restore (processor, stateBlock (paramsText ("parameters", element ("mix", "50"))));

    EXPECT_EQ (plainValue (processor, "mix"), 50.0f);
    EXPECT_EQ (processor.parameterState.state.getType().toString(), "parameters");
    EXPECT_TRUE (textOf (save (processor)).startsWith ("<?xml version=\"1.0\" encoding=\"UTF-8\"?> <parameters><PARAM id=\"mix\" value=\"50\"/>"));

    // The tag is still compared without case, against the type now held.
    restore (processor, stateBlock (paramsText ("PaRaMeTeRs", element ("mix", "60"))));
    EXPECT_EQ (plainValue (processor, "mix"), 60.0f);
    EXPECT_EQ (processor.parameterState.state.getType().toString(), "PaRaMeTeRs");

    // A tag that differs by more than case is refused, so mix keeps 60.
    restore (processor, stateBlock (paramsText ("PARAMETER", element ("mix", "70"))));
    EXPECT_EQ (plainValue (processor, "mix"), 60.0f);
}

// Elements that name a parameter without a value, as a restore may leave
// them, are saved with the parameter's value.
TEST (StateRestore, SaveGivesEveryParameterElementItsValue)
{
    QBVantropeAudioProcessor processor;
    restore (processor, stateBlock (paramsText ("<PARAM id=\"filter\"/><PARAM id=\"mix\"/><PARAM id=\"sync\"/><PARAM id=\"timeBpm\"/><PARAM id=\"timeFree\"/>")));
    // The restore leaves value-less elements without a value property in the tree.
    EXPECT_FALSE (processor.parameterState.state.getChild (0).hasProperty ("value"));

    // Elements without a value mean defaults, so the save equals the default block byte for byte.
    EXPECT_TRUE (save (processor) == stateBlock (defaultText)) << textOf (save (processor));
}

TEST (StateRestore, NoChildrenAppendsOneElementPerParameter)
{
    QBVantropeAudioProcessor processor;
    setNonDefaultValues (processor);
    restore (processor, stateBlock (paramsText ("")));

    const auto& tree = processor.parameterState.state;
    // An empty root gets exactly one element per parameter.
    ASSERT_EQ (tree.getNumChildren(), 5);

    // Appended elements are ordered by id, not by layout.
    const char* inIdOrder[] { "filter", "mix", "sync", "timeBpm", "timeFree" };

    for (int i = 0; i < 5; ++i)
    {
        EXPECT_EQ (tree.getChild (i).getType().toString(), "PARAM");
        EXPECT_EQ (tree.getChild (i).getProperty ("id").toString(), inIdOrder[i]);
        EXPECT_FLOAT_EQ (static_cast<float> (tree.getChild (i).getProperty ("value")), plainValue (processor, inIdOrder[i]));
    }

    // The appended elements carry the current values, so none of them changes.
    EXPECT_EQ (plainValues (processor), before);
}

//==============================================================================
// A value that reads as not-a-number keeps the parameter's current value; an
// infinite one ends at the range's end. Neither the listeners nor the engine
// ever see anything but a finite number.
TEST (StateRestore, NonFiniteValuesNeverReachTheParameters)
{
    // keeps marks texts that read as not-a-number; otherwise high picks the range's end over its
    // start.
    struct Case { const char* text; bool keeps; bool high; };
    const Case cases[] { { "nan", true, false }, { "NaN", true, false }, { "-nan", true, false }, { " nan", true, false },
                         { "nan5", true, false }, { "inf", false, true }, { "-inf", false, false },
                         { "1e300", false, true }, { "-1e300", false, false },
                         { "1e99999999999", false, true }, { "-1e00000000099999999999", false, false } };

    for (const auto& c : cases)
    {
        // Every text is tried on every parameter, each on a new instance.
        for (size_t i = 0; i < parameterIDs.size(); ++i)
        {
            const juce::String id (parameterIDs[i]);
            SCOPED_TRACE (id + " \"" + c.text + "\"");

            QBVantropeAudioProcessor processor;
            setNonDefaultValues (processor);
            ParameterChangeLog log (processor);

            restore (processor, stateBlock (paramsText (element (id, c.text))));

            auto& p = parameter (processor, id);
            // The expected value is the `before` value, or the end or start of this parameter's
            // range.
            const auto expected = c.keeps ? before[i] : (c.high ? p.getNormalisableRange().end : p.getNormalisableRange().start);
            EXPECT_EQ (plainValue (processor, id), expected);
            EXPECT_FALSE (log.sawNonFinite);

            auto& engine = processor.engine;

            // Every engine copy must be finite after the restore.
            for (auto* copy : { &engine.timeFreeMs, &engine.timeBpmIndex, &engine.syncValue, &engine.cutoffHz, &engine.mixPercent })
                EXPECT_TRUE (std::isfinite (copy->load()));

            // Three of the engine copies must also match the parameters' plain values.
            EXPECT_EQ (engine.timeFreeMs.load(), plainValue (processor, "timeFree"));
            EXPECT_EQ (engine.cutoffHz.load(), plainValue (processor, "filter"));
            EXPECT_EQ (engine.mixPercent.load(), plainValue (processor, "mix"));

            // What the save writes brings the same values back.
            QBVantropeAudioProcessor other;
            // The save must carry only values that read back the same.
            restore (other, save (processor));
            EXPECT_EQ (plainValues (other), plainValues (processor));
        }
    }
}

//==============================================================================
namespace
{
    // depth nested N elements, all closed.
    juce::String nested (int depth)
    {
        return juce::String::repeatedString ("<N>", depth) + juce::String::repeatedString ("</N>", depth);
    }

    // count empty elements, each with its own tag name t0, t1 and so on.
    juce::String distinctElements (int count)
    {
        juce::MemoryOutputStream out;

        for (int i = 0; i < count; ++i)
            out << "<t" << i << "/>";

        return out.toString();
    }

    // The parts are joined as raw bytes, so malformed UTF-8 reaches the block exactly as written,
    // with the length field set to the byte count.
    juce::MemoryBlock textBlock (std::initializer_list<const char*> parts)
    {
        juce::MemoryBlock text;

        for (auto* part : parts)
            text.append (part, std::strlen (part));

        return stateBlock (text, static_cast<juce::uint32> (text.getSize()));
    }

    // Each case sits just past a readable neighbour in the next test: depth 256 versus 255, a 64
    // KiB attribute versus 60 KiB, 200000 distinct tag names versus 3000 repeated elements, a
    // base64 size of 2000000000 or -1 versus 3, an unknown entity versus known ones, and a
    // processing instruction followed by text or a reference versus one followed by an element.
    std::vector<RejectedCase> hostileCases()
    {
        // The declaration and opening root, after which each malformed element follows.
        const auto head = "<?xml version=\"1.0\" encoding=\"UTF-8\"?> <PARAMETERS>";

        return {
            { "Utf8CutShortAtTheEnd",      textBlock ({ head, "<PARAM id=\"mix\" value=\"5\xf1" }) },
            { "Utf8CutShortInside",        textBlock ({ head, "<PARAM id=\"mix\" value=\"\xe2\x82\"/></PARAMETERS>" }) },
            { "Utf8BadLeadByte",           textBlock ({ head, "<PARAM id=\"mix\" value=\"\xff\xff\"/></PARAMETERS>" }) },
            { "Utf8LoneContinuation",      textBlock ({ head, "<PARAM id=\"mix\" value=\"5\x80\"/></PARAMETERS>" }) },
            { "RecursiveEntity",           stateBlock ("<!DOCTYPE r [x x x x <!ENTITY e \"<a>&e;</a>\">]><PARAMETERS>&e;</PARAMETERS>") },
            { "AnyDocumentType",           stateBlock ("<!DOCTYPE PARAMETERS><PARAMETERS>" + element ("mix", "50") + "</PARAMETERS>") },
            { "InstructionThenText",       stateBlock (paramsText (element ("mix", "50") + "<?pi?>text")) },
            { "InstructionThenReference",  stateBlock (paramsText ("<?pi?> <!-- c --> &amp;" + element ("mix", "50"))) },
            { "UnknownReference",          stateBlock (paramsText ("&unknown;" + element ("mix", "50"))) },
            { "NestedTooDeep",             stateBlock (paramsText (element ("mix", "50") + nested (256))) },
            { "NestedFarTooDeep",          stateBlock (paramsText (element ("mix", "50") + nested (5000))) },
            { "UnclosedFarTooDeep",        stateBlock (paramsText (element ("mix", "50") + juce::String::repeatedString ("<N>", 20000))) },
            { "TextTooLong",               stateBlock (paramsText (element ("mix", "50") + "<X v=\"" + juce::String::repeatedString ("x", 64 * 1024) + "\"/>")) },
            { "BinaryAttributeTooLarge",   stateBlock (paramsText ("<X><Y base64:blob=\"2000000000.AAAA\"/></X>" + element ("mix", "50"))) },
            { "BinaryAttributeNegative",   stateBlock (paramsText (element ("mix", "50") + "<Y base64:blob=\"-1.AAAA\"/>")) },
            { "ManyDistinctNames",         stateBlock (paramsText (element ("mix", "50") + distinctElements (200000))) },
        };
    }
}

// Damaged or hostile data must neither crash nor stall the host: what JUCE's
// reader would misread, recurse on without end or loop on is refused whole.
TEST (StateRestore, HostileBlocksAreRefused)
{
    for (const auto& c : hostileCases())
    {
        SCOPED_TRACE (c.name);

        QBVantropeAudioProcessor processor;
        setNonDefaultValues (processor);
        // The tree text is taken before the restore so any partial change to the tree would show.
        const auto tree = treeText (processor);

        restore (processor, c.block);

        // Each case holds a mix element set to 50, so reading any part of it would move mix away
        // from its `before` value.
        EXPECT_EQ (plainValues (processor), before);
        EXPECT_EQ (treeText (processor), tree);
    }
}

// Next to each refusal, the nearest block that is read as usual.
TEST (StateRestore, ReadableNeighboursOfHostileBlocks)
{
    struct Case { const char* name; juce::MemoryBlock block; };
    const auto head = "<?xml version=\"1.0\" encoding=\"UTF-8\"?> <PARAMETERS>";

    const Case cases[] {
        { "Utf8Text",                textBlock ({ head, "<PARAM id=\"mix\" value=\"50\" note=\"\xc3\xa9\xe2\x82\xac\xf0\x9f\x8e\x9b\"/></PARAMETERS>" }) },
        { "InstructionThenElement",  stateBlock (paramsText ("<?pi?> <!-- c --><?pi?>\n" + element ("mix", "50"))) },
        { "CommentThenText",         stateBlock (paramsText ("<!-- c -->text" + element ("mix", "50") + "<![CDATA[<a><a>]]>")) },
        { "KnownReferences",         stateBlock (paramsText ("&lt;&AMP;&#65;&#x42;&#x;" + element ("mix", "50") + "<X a=\"&quot;&apos;&gt;\"/>")) },
        { "NestedToTheLimit",        stateBlock (paramsText (element ("mix", "50") + nested (255))) },
        { "TextJustShortEnough",     stateBlock (paramsText (element ("mix", "50") + "<X v=\"" + juce::String::repeatedString ("x", 60 * 1024) + "\"/>")) },
        { "ManyElements",            stateBlock (paramsText (element ("mix", "50") + juce::String::repeatedString ("<X a=\"1\" b=\"2\"/>", 3000))) },
        { "ContentAfterTheRoot",     stateBlock (paramsText (element ("mix", "50")) + "<?pi?>text" + nested (1000)) },
        { "BinaryAttribute",         stateBlock (paramsText (element ("mix", "50") + "<Y base64:blob=\"3.AAAA\" base64:other=\"no dot\"/>")) },
        { "ClosingTagWithoutEnd",    stateBlock (paramsText (element ("mix", "50")).dropLastCharacters (1)) },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);

        QBVantropeAudioProcessor processor;
        setNonDefaultValues (processor);
        restore (processor, c.block);
        // Reading the block shows in mix moving from its `before` value of 25 to 50.
        EXPECT_EQ (plainValue (processor, "mix"), 50.0f);

        QBVantropeAudioProcessor other;
        // Whatever the restore kept from these odd blocks must save into something that reads back
        // the same.
        restore (other, save (processor));
        EXPECT_EQ (plainValues (other), plainValues (processor));
    }
}

//==============================================================================
namespace
{
    // The byte limit on state text that the saves are checked against.
    constexpr auto maxTextBytes = QBStateTextCheck::maxStateTextBytes;

    // The text with its '%' replaced by as many of the character as bring it
    // to the given number of bytes.
    juce::String paddedTo (size_t numBytes, const juce::String& text, const char* character = "x")
    {
        // The '%' itself is one of the text's bytes, hence the + 1; e.g. a 60-byte text padded to
        // 100 needs 41 copies. The character must be one UTF-8 byte, and numBytes at least the
        // text's size.
        const auto numPadding = static_cast<int> (numBytes - static_cast<size_t> (text.getNumBytesAsUTF8())) + 1;
        return text.replace ("%", juce::String::repeatedString (character, numPadding));
    }

    // One state text at or under the bound, the values expected after the restore, and the text
    // the save must produce.
    struct NearTheBoundCase
    {
        const char* name;
        juce::String text;
        bool editMix;            // Mix to 70 % after the restore
        Values after;
        juce::String savedText;  // empty: the save is the restored block itself
    };

    // Where writing the whole tree would pass the bound, the expected save holds only one element
    // per parameter, in id order, under the root tag as held; otherwise the block is saved
    // unchanged.
    std::vector<NearTheBoundCase> nearTheBoundCases()
    {
        return {
            // An older or newer version's state: no declaration, three parameters
            // missing, one attribute it knows nothing of. The declaration, the
            // elements and the edit bring the save past the bound.
            { "ParametersMissingThenAnEdit",
              paddedTo (maxTextBytes - 100, "<PARAMETERS><PARAM id=\"timeFree\" value=\"900\" note=\"%\"/>" + element ("mix", "25")
                                              + "</PARAMETERS>"),
              true, { 900.0f, 4.0f, 0.0f, 440.0f, 70.0f },
              paramsText (element ("filter", "440.0") + element ("mix", "70.0") + element ("sync", "0.0")
                            + element ("timeBpm", "4.0") + element ("timeFree", "900.0")) },

            // Each quote is written back as "&quot;": six times the size.
            { "QuotesEscaped", paddedTo (12 * 1024, paramsText (keptElements + "<X q='%'/>"), "\""),
              false, before, paramsText (keptElements) },

            // Each tab is written back as "&#9;", and the root keeps its case.
            { "TabsEscapedUnderALowerCaseRoot",
              paddedTo (20 * 1024, paramsText ("parameters", element ("mix", "60") + "<X><Y t=\"%\"/></X>"), "\t"),
              false, { 500.0f, 4.0f, 0.0f, 440.0f, 60.0f },
              paramsText ("parameters", element ("filter", "440.0") + element ("mix", "60.0") + element ("sync", "0.0")
                                          + element ("timeBpm", "4.0") + element ("timeFree", "500.0")) },

            // A state of the plug-in's own making that fills the bound exactly
            // still saves whole, its unknown content with it.
            { "OwnStateAtTheBound",
              paddedTo (maxTextBytes, paramsText (element ("filter", "440.0") + "<PARAM id=\"mix\" value=\"25.0\" note=\"%\"/>"
                                                    + element ("sync", "0.0") + element ("timeBpm", "4.0") + element ("timeFree", "500.0")
                                                    + "<EDITOR><SKIN name=\"dark\"/></EDITOR>")),
              false, before, {} },
        };
    }
}

// A state that the restore takes can save longer than it came. Whatever
// that save holds, a new instance restores it to the same settings.
TEST (StateSave, StatesNearTheBoundSaveWhatARestoreTakes)
{
    for (const auto& c : nearTheBoundCases())
    {
        SCOPED_TRACE (c.name);
        // Each input must itself fit the bound, so only the save can grow past it.
        ASSERT_LE (static_cast<size_t> (c.text.getNumBytesAsUTF8()), maxTextBytes);

        QBVantropeAudioProcessor processor;
        setNonDefaultValues (processor);
        const auto block = stateBlock (c.text);
        restore (processor, block);

        // The edit lands after the restore, so the save must carry it.
        if (c.editMix)
            setPlainValue (processor, "mix", 70.0f);

        const auto values = plainValues (processor);
        EXPECT_EQ (values, c.after);

        // The save leaves the tree as it is, unknown content included (the
        // copy brings the edit into the tree first, as the save does).
        processor.parameterState.copyState();
        const auto tree = treeText (processor);
        const auto saved = save (processor);
        EXPECT_EQ (treeText (processor), tree);
        // Even when the tree as held would write past the bound, the save stays within it.
        EXPECT_LE (static_cast<size_t> (textOf (saved).getNumBytesAsUTF8()), maxTextBytes);

        // An empty savedText means the save must equal the restored block byte for byte.
        if (c.savedText.isEmpty())
            EXPECT_TRUE (saved == block);
        else
            EXPECT_EQ (textOf (saved), c.savedText);

        QBVantropeAudioProcessor other;
        restore (other, saved);
        EXPECT_EQ (plainValues (other), values);
    }
}

//==============================================================================
// Every input the fuzzer has kept, the saved blocks it starts from and those
// that once crashed or stalled the restore.
TEST (StateRestore, FuzzerInputsReplaySafely)
{
    // VANTROPE_FUZZ_DIR is the directory whose corpus and regressions folders are replayed.
    const juce::File fuzzDir (VANTROPE_FUZZ_DIR);
    int numReplayed = 0;

    for (auto* folder : { "corpus", "regressions" })
    {
        // Only files directly inside each folder are read, not subfolders.
        for (const auto& file : fuzzDir.getChildFile (folder).findChildFiles (juce::File::findFiles, false))
        {
            SCOPED_TRACE (file.getFullPathName());

            juce::MemoryBlock block;
            ASSERT_TRUE (file.loadFileAsData (block));

            QBVantropeAudioProcessor processor;
            setNonDefaultValues (processor);
            restore (processor, block);

            for (auto* p : processor.getParameters())
                EXPECT_TRUE (p->getValue() >= 0.0f && p->getValue() <= 1.0f);

            const auto saved = save (processor);
            QBVantropeAudioProcessor other;
            restore (other, saved);
            EXPECT_EQ (plainValues (other), plainValues (processor));

            // The corpus holds real saves, each restoring to itself, and one
            // crafted state whose save would pass the bound whole.
            if (file.getFileName() == "near-the-text-bound")
            {
                // That state's save drops what would pass the bound, so it comes out far smaller
                // than the file.
                EXPECT_LT (saved.getSize(), 1000u);
            }
            else if (juce::String (folder) == "corpus")
            {
                // Regression files are checked only for range and round trip; corpus files must
                // also save back byte for byte.
                EXPECT_TRUE (saved == block) << textOf (saved);
            }

            ++numReplayed;
        }
    }

    // A lower bound on the count makes a missing or emptied directory fail instead of passing with
    // nothing replayed.
    EXPECT_GE (numReplayed, 8);
}
