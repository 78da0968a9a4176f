// What the window looks like: the skin, the thumbs on the knob faces, the toggle.

#include "EditorTestSupport.h"

#include <BinaryData.h>

#include <cmath>

using namespace editor_test;

namespace
{
juce::File artifactsDir()
{
    const juce::File dir (VANTROPE_TEST_ARTIFACTS_DIR);
    dir.createDirectory();
    return dir;
}

void savePng (const juce::Image& image, const juce::String& fileName)
{
    auto file = artifactsDir().getChildFile (fileName);
    file.deleteFile();
    juce::FileOutputStream out (file);
    ASSERT_TRUE (out.openedOk());
    ASSERT_TRUE (juce::PNGImageFormat().writeImageToStream (image, out));
}

// Where JUCE's rotary knob draws inside each slider's bounds below the text box:
// the circle the thumb travels on, and the thumb's radius.
struct Knob
{
    const char* name;
    int child;
    juce::Point<float> centre;
    float thumbCircleRadius;
};

const Knob timeKnob   { "time",   timeFreeChild, { 545.0f, 221.0f }, 61.0f };
const Knob filterKnob { "filter", filterChild,   { 413.0f, 271.0f }, 16.0f };
const Knob mixKnob    { "mix",    mixChild,      { 677.0f, 271.0f }, 16.0f };
constexpr float thumbRadius = 8.0f;

juce::Point<float> thumbCentre (const Knob& knob, juce::Slider& slider)
{
    const auto rotary = slider.getRotaryParameters();
    const auto proportion = (float) slider.valueToProportionOfLength (slider.getValue());
    const auto angle = rotary.startAngleRadians + proportion * (rotary.endAngleRadians - rotary.startAngleRadians);
    return knob.centre.getPointOnCircumference (knob.thumbCircleRadius, angle);
}

juce::Colour pixelAt (const juce::Image& image, juce::Point<float> p)
{
    return image.getPixelAt (juce::roundToInt (p.x), juce::roundToInt (p.y));
}

/** The knob shows its face, a white thumb where its value says, and no arc. */
void expectKnobShowsOnlyItsThumb (const juce::Image& picture, const Knob& knob, juce::Slider& slider)
{
    SCOPED_TRACE (knob.name);

    EXPECT_TRUE (isNear (pixelAt (picture, knob.centre), discColour, 6)) << describe (pixelAt (picture, knob.centre));

    const auto thumb = thumbCentre (knob, slider);
    const auto thumbColour = pixelAt (picture, thumb);
    EXPECT_TRUE (isNear (thumbColour, juce::Colours::white, 20)) << "thumb at " << thumb.toString() << ": " << describe (thumbColour);

    // Along the whole circle, away from the thumb, the face shows through: no
    // outline arc, no value arc and no second thumb.
    int arcPixels = 0;

    for (int degrees = 0; degrees < 360; degrees += 2)
    {
        for (const float offset : { -3.0f, 0.0f, 3.0f })
        {
            const auto p = knob.centre.getPointOnCircumference (knob.thumbCircleRadius + offset,
                                                                juce::degreesToRadians ((float) degrees));

            if (p.getDistanceFrom (thumb) > thumbRadius + 3.0f && ! isNear (pixelAt (picture, p), discColour, 12))
            {
                if (++arcPixels <= 3)
                    ADD_FAILURE() << "not the face at " << p.toString() << ": " << describe (pixelAt (picture, p));
            }
        }
    }

    EXPECT_EQ (arcPixels, 0);
}

struct SnapshotCase
{
    const char* fileName;
    bool sync;
    float timeFree, timeBpm, filter, mix;
};

// The hidden time knob sits at a value whose thumb would be far from the shown one's.
const SnapshotCase snapshotCases[] = {
    { "editor-sync-on.png",  true,  20.0f,   13.0f, 20000.0f, 50.0f },
    { "editor-sync-off.png", false, 1010.0f, 0.0f,  440.0f,   100.0f },
};

class EditorRendering : public EditorFixture
{
};
} // namespace

TEST_F (EditorRendering, SnapshotsShowTheSkinTheThumbsAndTheToggle)
{
    openEditor();

    for (const auto& row : snapshotCases)
    {
        SCOPED_TRACE (row.fileName);
        setPlainValue (processor, timeFreeID, row.timeFree);
        setPlainValue (processor, timeBpmID, row.timeBpm);
        setPlainValue (processor, filterID, row.filter);
        setPlainValue (processor, mixID, row.mix);
        setPlainValue (processor, syncID, row.sync ? 1.0f : 0.0f);

        const auto picture = editor->createComponentSnapshot (editor->getLocalBounds());
        savePng (picture, row.fileName);
        ASSERT_EQ (picture.getBounds(), juce::Rectangle<int> (800, 400));

        expectKnobShowsOnlyItsThumb (picture, timeKnob, row.sync ? *controls.timeBpm : *controls.timeFree);
        expectKnobShowsOnlyItsThumb (picture, filterKnob, *controls.filter);
        expectKnobShowsOnlyItsThumb (picture, mixKnob, *controls.mix);

        const auto pill = picture.getPixelAt (512, 359);
        EXPECT_TRUE (isNear (pill, row.sync ? pillOnColour : pillOffColour, 8)) << describe (pill);
    }
}

//==============================================================================
namespace
{
struct Disc
{
    juce::Point<float> centre;
    float radius;
};

// The knob faces of the skin, in the coordinates of an 800 x 400 window.
const Disc skinDiscs[] = {
    { { 545.0f, 222.0f }, 76.0f },
    { { 413.0f, 271.0f }, 29.0f },
    { { 677.0f, 271.0f }, 29.0f },
};

const juce::Rectangle<int> sizes[] = {
    { 800, 400 }, { 1600, 800 }, { 400, 200 }, { 1000, 300 }, { 640, 640 },
};
} // namespace

TEST_F (EditorRendering, SkinIsStretchedOverTheWholeWindowWhileTheControlsStayPut)
{
    openEditor();
    std::vector<juce::Rectangle<int>> controlBounds;

    for (auto* child : editor->getChildren())
        controlBounds.push_back (child->getBounds());

    for (const auto& size : sizes)
    {
        SCOPED_TRACE (size.toString());
        editor->setSize (size.getWidth(), size.getHeight());

        for (size_t i = 0; i < controlBounds.size(); ++i)
            EXPECT_EQ (editor->getChildComponent ((int) i)->getBounds(), controlBounds[i]);

        juce::Image picture (juce::Image::ARGB, size.getWidth(), size.getHeight(), true);
        {
            juce::Graphics g (picture);
            editor->paint (g);
        }

        // The skin reaches every corner (the resampler softens the last row and column a little).
        for (const auto& corner : { juce::Point<int> (0, 0), juce::Point<int> (size.getWidth() - 1, 0),
                                    juce::Point<int> (0, size.getHeight() - 1), juce::Point<int> (size.getWidth() - 1, size.getHeight() - 1) })
            EXPECT_GE (picture.getPixelAt (corner.x, corner.y).getAlpha(), 250) << corner.toString();

        // The knob faces land where the stretched skin puts them, scaled separately in x and y.
        const float sx = (float) size.getWidth() / 800.0f;
        const float sy = (float) size.getHeight() / 400.0f;

        for (const auto& disc : skinDiscs)
        {
            const auto at = [&] (float dx, float dy)
            {
                return pixelAt (picture, { (disc.centre.x + dx) * sx, (disc.centre.y + dy) * sy });
            };

            const auto inside = 0.8f * disc.radius, outside = 1.25f * disc.radius;

            for (const auto& face : { at (0, 0), at (-inside, 0), at (inside, 0), at (0, -inside), at (0, inside) })
                EXPECT_TRUE (isNear (face, discColour, 8)) << disc.centre.toString() << ": " << describe (face);

            for (const auto& rim : { at (-outside, 0), at (outside, 0) })
                EXPECT_FALSE (isNear (rim, discColour, 40)) << disc.centre.toString() << ": " << describe (rim);
        }
    }

    // At the skin's own size the picture is the skin itself.
    editor->setSize (1600, 800);
    juce::Image picture (juce::Image::ARGB, 1600, 800, true);
    {
        juce::Graphics g (picture);
        editor->paint (g);
    }

    const auto skin = juce::ImageCache::getFromMemory (BinaryData::Vantrope_Skin_png, BinaryData::Vantrope_Skin_pngSize);
    ASSERT_EQ (skin.getBounds(), picture.getBounds());

    const juce::Image::BitmapData painted (picture, juce::Image::BitmapData::readOnly);
    const juce::Image::BitmapData original (skin, juce::Image::BitmapData::readOnly);
    int differing = 0;

    for (int y = 0; y < 800; ++y)
        for (int x = 0; x < 1600; ++x)
            if (! isNear (painted.getPixelColour (x, y), original.getPixelColour (x, y), 1))
                ++differing;

    EXPECT_EQ (differing, 0);
}
