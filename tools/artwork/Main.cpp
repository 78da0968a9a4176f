/*
    Draws the bitmaps the Vantrope editor is built from:

        Vantrope Skin.png         1600 x 800 background, shown at half size in the 800 x 400 editor
        Toggle Button On.png      1080 x 512 switch, on
        Toggle Button Off.png     1080 x 512 switch, off

    Usage:  VantropeArtwork <output-folder>
            VantropeArtwork --check <folder>    reloads the files and probes the pixels the editor relies on

    All geometry below is in editor coordinates; the skin is rendered through a 2x transform so it
    stays sharp on high-density screens. The knob faces must stay flat, because the editor draws
    only a thumb dot on top of them and reads the face colour from the skin itself.

    Text uses DejaVu Sans and DejaVu Serif, loaded from the files installed by Debian's
    fonts-dejavu-core package rather than by family name, so that fontconfig can't quietly swap in
    a different font and change the picture from one machine to the next.
*/

#include <juce_core/juce_core.h>
#include <juce_graphics/juce_graphics.h>

namespace
{
    const juce::Colour knobFace { (juce::uint8) 19, (juce::uint8) 179, (juce::uint8) 174 };
    const juce::Colour switchOn { (juce::uint8) 0, (juce::uint8) 213, (juce::uint8) 79 };
    const juce::Colour switchOff { (juce::uint8) 128, (juce::uint8) 128, (juce::uint8) 128 };

    constexpr int editorWidth = 800, editorHeight = 400, skinScale = 2;
    constexpr int switchWidth = 1080, switchHeight = 512, switchInset = 7;

    // JUCE's default rotary range, which the editor's sliders keep.
    constexpr float sweepStart = juce::MathConstants<float>::pi * 1.2f;
    constexpr float sweepEnd   = juce::MathConstants<float>::pi * 2.8f;

    struct Knob final
    {
        const char* caption;
        juce::Point<float> centre;
        float diameter;
        juce::Rectangle<float> valueBox;  // where the slider's text box sits; kept plain
        int numTicks;
    };

    const Knob knobs[] =
    {
        { "FILTER", { 413.0f, 271.0f },  58.0f, { 373.0f, 221.0f, 80.0f, 20.0f }, 11 },
        { "TIME",   { 545.0f, 222.0f }, 152.0f, { 505.0f, 126.0f, 80.0f, 20.0f }, 25 },
        { "MIX",    { 677.0f, 271.0f },  58.0f, { 637.0f, 221.0f, 80.0f, 20.0f }, 11 },
    };

    constexpr float captionY = 313.0f;
    const juce::Rectangle<float> syncSwitch { 495.0f, 342.0f, 35.0f, 35.0f };
    const juce::Point<float> syncCaption { 557.0f, 358.0f };
    const juce::Rectangle<float> controlPanel { 330.0f, 20.0f, 430.0f, 364.0f };

    //==============================================================================
    struct Fonts final
    {
        juce::Typeface::Ptr sans, sansBold, serif;

        static juce::Typeface::Ptr load (const juce::String& fileName)
        {
            juce::MemoryBlock data;

            if (! juce::File ("/usr/share/fonts/truetype/dejavu/" + fileName).loadFileAsData (data))
                return nullptr;

            return juce::Typeface::createSystemTypefaceFor (data.getData(), data.getSize());
        }

        bool loadAll()
        {
            sans     = load ("DejaVuSans.ttf");
            sansBold = load ("DejaVuSans-Bold.ttf");
            serif    = load ("DejaVuSerif.ttf");
            return sans != nullptr && sansBold != nullptr && serif != nullptr;
        }

        static juce::Font make (juce::Typeface::Ptr face, float height, float tracking = 0.0f)
        {
            return juce::Font (juce::FontOptions (face).withHeight (height).withKerningFactor (tracking));
        }
    };

    // Centres the ink of the text on a point. Letter spacing also adds space after the last
    // glyph, and font metrics include room for descenders, so centring the text's layout box
    // would leave capitals visibly off-centre.
    void drawCentredText (juce::Graphics& g, const juce::String& text, const juce::Font& font, juce::Point<float> centre)
    {
        juce::GlyphArrangement glyphs;
        glyphs.addLineOfText (font, text, 0.0f, 0.0f);

        juce::Path outline;
        glyphs.createPath (outline);
        g.fillPath (outline, juce::AffineTransform::translation (centre - outline.getBounds().getCentre()));
    }

    //==============================================================================
    void paintPanelBase (juce::Image& skin)
    {
        {
            juce::Graphics g (skin);
            g.addTransform (juce::AffineTransform::scale ((float) skinScale));
            const auto area = juce::Rectangle<float> (0.0f, 0.0f, (float) editorWidth, (float) editorHeight);

            g.setGradientFill ({ juce::Colour (0xff24282e), 0.0f, 0.0f, juce::Colour (0xff101215), 0.0f, (float) editorHeight, false });
            g.fillRect (area);

            // A faint teal bloom behind the brand and behind the time knob ties the panel to the knob colour.
            g.setGradientFill ({ knobFace.withAlpha (0.07f), 150.0f, 290.0f, knobFace.withAlpha (0.0f), 150.0f + 260.0f, 290.0f, true });
            g.fillRect (area);
            g.setGradientFill ({ knobFace.withAlpha (0.05f), 545.0f, 222.0f, knobFace.withAlpha (0.0f), 545.0f + 240.0f, 222.0f, true });
            g.fillRect (area);

            // Vignette, so the edges of the plug-in window don't look cut out of a larger sheet.
            g.setGradientFill ({ juce::Colours::transparentBlack, 400.0f, 200.0f, juce::Colours::black.withAlpha (0.35f), 0.0f, -140.0f, true });
            g.fillRect (area);
        }

        // Fine grain with a slight horizontal brush, like anodised aluminium. A fixed seed keeps
        // the output identical from run to run.
        juce::Random random (0x7a3e11);
        juce::Image::BitmapData pixels (skin, juce::Image::BitmapData::readWrite);

        for (int y = 0; y < skin.getHeight(); ++y)
        {
            const auto rowShade = random.nextInt (5) - 2;

            for (int x = 0; x < skin.getWidth(); ++x)
            {
                const auto shade = rowShade + random.nextInt (5) - 2;
                const auto c = pixels.getPixelColour (x, y);
                const auto adjust = [shade] (juce::uint8 v) { return (juce::uint8) juce::jlimit (0, 255, (int) v + shade); };
                pixels.setPixelColour (x, y, juce::Colour (adjust (c.getRed()), adjust (c.getGreen()), adjust (c.getBlue())));
            }
        }
    }

    void drawBrand (juce::Graphics& g, const Fonts& fonts)
    {
        constexpr float left = 38.0f;

        g.setColour (juce::Colours::white.withAlpha (0.55f));
        g.setFont (Fonts::make (fonts.sansBold, 11.0f, 0.45f));
        g.drawText ("QUENBY", juce::Rectangle<float> (left, 36.0f, 200.0f, 14.0f), juce::Justification::centredLeft, false);

        g.setGradientFill ({ juce::Colours::white, 0.0f, 66.0f, juce::Colour (0xffc8d2d6), 0.0f, 118.0f, false });
        g.setFont (Fonts::make (fonts.serif, 54.0f, 0.02f));
        g.drawText ("Vantrope", juce::Rectangle<float> (left - 3.0f, 60.0f, 270.0f, 62.0f), juce::Justification::centredLeft, false);

        g.setColour (knobFace);
        g.fillRoundedRectangle ({ left, 131.0f, 34.0f, 2.0f }, 1.0f);

        g.setColour (juce::Colour (0xffa9b3b8));
        g.setFont (Fonts::make (fonts.sans, 13.0f, 0.12f));
        g.drawText ("reverse chunk effect", juce::Rectangle<float> (left, 142.0f, 260.0f, 18.0f), juce::Justification::centredLeft, false);
    }

    // A strip of audio cut into chunks, each played backwards: the envelope swells towards the
    // end of every chunk and then stops dead, which is what the effect does to a signal.
    void drawChunkMotif (juce::Graphics& g)
    {
        const float widths[] = { 34.0f, 24.0f, 40.0f, 20.0f, 34.0f, 28.0f, 36.0f };
        constexpr float left = 38.0f, midY = 272.0f, maxHalfHeight = 30.0f, gap = 4.0f, barPitch = 3.0f;
        juce::Random random (0x5eed);

        g.setColour (juce::Colours::white.withAlpha (0.06f));
        g.fillRect (left, midY - 0.5f, 240.0f, 1.0f);

        auto x = left;

        for (auto [index, width] : juce::enumerate (widths))
        {
            const auto loudness = 0.55f + 0.45f * random.nextFloat();

            for (float bx = 0.0f; bx < width; bx += barPitch)
            {
                const auto t = (bx + barPitch) / width;
                const auto envelope = std::pow (t, 1.8f) * loudness;
                const auto wobble = 0.35f + 0.65f * std::abs (std::sin ((float) index * 7.3f + bx * 0.9f) * random.nextFloat());
                const auto halfHeight = juce::jmax (0.75f, maxHalfHeight * envelope * wobble);

                g.setColour (knobFace.withAlpha (0.18f + 0.62f * envelope));
                g.fillRoundedRectangle ({ x + bx, midY - halfHeight, 1.6f, halfHeight * 2.0f }, 0.8f);
            }

            // The hard stop at the end of each reversed chunk.
            g.setColour (knobFace.withAlpha (0.25f));
            g.fillRect (x + width + 0.6f, midY - maxHalfHeight * 0.8f, 0.6f, maxHalfHeight * 1.6f);

            x += width + gap;
        }
    }

    void drawScrew (juce::Graphics& g, juce::Point<float> centre, float angle)
    {
        constexpr float radius = 4.5f;
        const auto area = juce::Rectangle<float> (radius * 2.0f, radius * 2.0f).withCentre (centre);

        g.setColour (juce::Colours::black.withAlpha (0.5f));
        g.fillEllipse (area.expanded (0.8f).translated (0.0f, 0.6f));
        g.setGradientFill ({ juce::Colour (0xff5a6068), centre.x, area.getY(), juce::Colour (0xff22262b), centre.x, area.getBottom(), false });
        g.fillEllipse (area);

        const auto slot = juce::Line<float> (centre.getPointOnCircumference (radius * 0.75f, angle), centre.getPointOnCircumference (radius * 0.75f, angle + juce::MathConstants<float>::pi));
        g.setColour (juce::Colour (0xff111316));
        g.drawLine (slot, 1.2f);
    }

    void drawControlPanel (juce::Graphics& g)
    {
        // The brand side and the controls side are split by a hairline that fades out at both ends.
        juce::ColourGradient divider { juce::Colours::white.withAlpha (0.0f), 0.0f, 30.0f, juce::Colours::white.withAlpha (0.0f), 0.0f, 370.0f, false };
        divider.addColour (0.5, juce::Colours::white.withAlpha (0.10f));
        g.setGradientFill (divider);
        g.fillRect (309.0f, 30.0f, 1.0f, 340.0f);

        {
            juce::Path outline;
            outline.addRoundedRectangle (controlPanel, 10.0f);
            juce::DropShadow (juce::Colours::black.withAlpha (0.55f), 12, { 0, 4 }).drawForPath (g, outline);
        }

        g.setGradientFill ({ juce::Colour (0xff2a2e34), 0.0f, controlPanel.getY(), juce::Colour (0xff181b1f), 0.0f, controlPanel.getBottom(), false });
        g.fillRoundedRectangle (controlPanel, 10.0f);

        g.setColour (juce::Colours::white.withAlpha (0.07f));
        g.drawRoundedRectangle (controlPanel.reduced (0.5f), 9.5f, 1.0f);
        g.setColour (juce::Colours::black.withAlpha (0.6f));
        g.drawRoundedRectangle (controlPanel.expanded (0.5f), 10.5f, 1.0f);

        const auto screwArea = controlPanel.reduced (12.0f);
        drawScrew (g, screwArea.getTopLeft(), 0.6f);
        drawScrew (g, screwArea.getTopRight(), 2.1f);
        drawScrew (g, screwArea.getBottomLeft(), 1.3f);
        drawScrew (g, screwArea.getBottomRight(), 0.2f);

        // Two faint halo arcs over the time knob, fading out sideways before they reach the small knobs.
        const auto timeCentre = knobs[1].centre;

        for (auto radius : { 112.0f, 128.0f })
        {
            juce::Path arc;
            arc.addCentredArc (timeCentre.x, timeCentre.y, radius, radius, 0.0f, -1.4f, 1.4f, true);
            juce::ColourGradient fade { juce::Colours::white.withAlpha (0.0f), timeCentre.x - radius, 0.0f, juce::Colours::white.withAlpha (0.0f), timeCentre.x + radius, 0.0f, false };
            fade.addColour (0.5, juce::Colours::white.withAlpha (radius < 120.0f ? 0.09f : 0.05f));
            g.setGradientFill (fade);
            g.strokePath (arc, juce::PathStrokeType (1.0f));
        }

        // Engraved rules either side of the sync switch and its caption.
        g.setColour (juce::Colours::black.withAlpha (0.45f));
        g.fillRect (356.0f, 359.0f, 124.0f, 1.0f);
        g.fillRect (592.0f, 359.0f, 142.0f, 1.0f);
        g.setColour (juce::Colours::white.withAlpha (0.05f));
        g.fillRect (356.0f, 360.0f, 124.0f, 1.0f);
        g.fillRect (592.0f, 360.0f, 142.0f, 1.0f);
    }

    // The read-outs overlap the top of each knob's collar, so their wells are drawn over the
    // collar but never over the face, which has to stay flat.
    void drawValueWell (juce::Graphics& g, const Knob& knob)
    {
        const auto well = knob.valueBox.expanded (1.0f);

        juce::Path outsideFace;
        outsideFace.addRectangle (well);
        outsideFace.addEllipse (juce::Rectangle<float> (knob.diameter, knob.diameter).withCentre (knob.centre));
        outsideFace.setUsingNonZeroWinding (false);

        g.saveState();
        g.reduceClipRegion (outsideFace);
        g.setColour (juce::Colour (0xff111316).withAlpha (0.92f));
        g.fillRoundedRectangle (well, 4.0f);
        g.setColour (juce::Colours::black.withAlpha (0.35f));
        g.fillRect (well.reduced (3.0f, 0.0f).withHeight (1.0f));
        g.setColour (juce::Colours::white.withAlpha (0.06f));
        g.drawRoundedRectangle (well.reduced (0.5f), 3.5f, 1.0f);
        g.restoreState();
    }

    void drawKnob (juce::Graphics& g, const Knob& knob)
    {
        const auto radius = knob.diameter * 0.5f;
        const auto big = knob.diameter > 100.0f;
        const auto bezelWidth = big ? 7.0f : 4.0f;
        const auto disc = juce::Rectangle<float> (knob.diameter, knob.diameter).withCentre (knob.centre);
        const auto bezel = disc.expanded (bezelWidth);

        // Scale ticks, skipping any that would run into a value read-out.
        const auto tickInner = radius + bezelWidth + (big ? 5.0f : 4.0f);
        const auto tickOuter = tickInner + (big ? 7.0f : 4.0f);

        for (int i = 0; i < knob.numTicks; ++i)
        {
            const auto proportion = (float) i / (float) (knob.numTicks - 1);
            const auto angle = sweepStart + proportion * (sweepEnd - sweepStart);
            const auto major = i == 0 || i == knob.numTicks - 1 || (big && i % 4 == 0);
            const auto tick = juce::Line<float> (knob.centre.getPointOnCircumference (tickInner, angle),
                                                 knob.centre.getPointOnCircumference (major ? tickOuter + 2.0f : tickOuter, angle));

            const auto tickArea = juce::Rectangle<float> (tick.getStart(), tick.getEnd()).expanded (1.0f);

            if (std::any_of (std::begin (knobs), std::end (knobs), [&] (const Knob& k) { return k.valueBox.expanded (4.0f).intersects (tickArea); }))
                continue;

            g.setColour (juce::Colours::white.withAlpha (major ? 0.55f : 0.28f));
            g.drawLine (tick, major ? 1.4f : 1.0f);
        }

        juce::Path bezelPath;
        bezelPath.addEllipse (bezel);
        juce::DropShadow (juce::Colours::black.withAlpha (0.7f), big ? 14 : 8, { 0, big ? 6 : 3 }).drawForPath (g, bezelPath);

        // A brushed metal collar, lit from above.
        g.setGradientFill ({ juce::Colour (0xff5b636b), 0.0f, bezel.getY(), juce::Colour (0xff16191c), 0.0f, bezel.getBottom(), false });
        g.fillEllipse (bezel);
        g.setColour (juce::Colours::black.withAlpha (0.55f));
        g.drawEllipse (disc.expanded (1.0f), 1.5f);

        g.setColour (knobFace);
        g.fillEllipse (disc);
    }

    void drawCaptions (juce::Graphics& g, const Fonts& fonts)
    {
        const auto font = Fonts::make (fonts.sansBold, 12.5f, 0.18f);
        g.setColour (juce::Colours::white);

        for (const auto& knob : knobs)
            drawCentredText (g, knob.caption, font, { knob.centre.x, captionY });

        drawCentredText (g, "SYNC", font, syncCaption);
    }

    juce::Image drawSkin (const Fonts& fonts)
    {
        juce::Image skin (juce::Image::ARGB, editorWidth * skinScale, editorHeight * skinScale, true);
        paintPanelBase (skin);

        juce::Graphics g (skin);
        g.addTransform (juce::AffineTransform::scale ((float) skinScale));

        drawBrand (g, fonts);
        drawChunkMotif (g);
        drawControlPanel (g);

        for (const auto& knob : knobs)
            drawKnob (g, knob);

        for (const auto& knob : knobs)
            drawValueWell (g, knob);

        drawCaptions (g, fonts);
        return skin;
    }

    //==============================================================================
    juce::Image drawSwitch (bool isOn)
    {
        juce::Image image (juce::Image::ARGB, switchWidth, switchHeight, true);
        juce::Graphics g (image);

        const auto pill = juce::Rectangle<float> ((float) switchInset, 0.0f,
                                                  (float) (switchWidth - 2 * switchInset), (float) switchHeight);
        const auto halfHeight = pill.getHeight() * 0.5f;

        // Ends a touch flatter than a semicircle, so the first and last pill columns are fully
        // opaque around the middle rather than anti-aliased down to a single tangent point.
        const auto endRadius = halfHeight - 4.0f;

        g.setColour (isOn ? switchOn : switchOff);
        g.fillRoundedRectangle (pill, endRadius);

        const auto knobCentreX = isOn ? pill.getRight() - halfHeight : pill.getX() + halfHeight;
        const auto knob = juce::Rectangle<float> (pill.getHeight() - 64.0f, pill.getHeight() - 64.0f)
                              .withCentre ({ knobCentreX, pill.getCentreY() });

        // The shadow is kept inside the pill so the switch's outline stays exactly the pill.
        g.saveState();
        {
            juce::Path pillPath;
            pillPath.addRoundedRectangle (pill, endRadius);
            g.reduceClipRegion (pillPath);

            juce::Path knobPath;
            knobPath.addEllipse (knob);
            juce::DropShadow (juce::Colours::black.withAlpha (0.35f), 24, { 0, 8 }).drawForPath (g, knobPath);
        }
        g.restoreState();

        g.setColour (juce::Colours::white);
        g.fillEllipse (knob);
        return image;
    }

    //==============================================================================
    const char* const skinFile = "Vantrope Skin.png";
    const char* const switchOnFile = "Toggle Button On.png";
    const char* const switchOffFile = "Toggle Button Off.png";

    bool writePng (const juce::Image& image, const juce::File& file)
    {
        file.deleteFile();
        juce::FileOutputStream out (file);

        if (! out.openedOk())
            return false;

        juce::PNGImageFormat png;
        return png.writeImageToStream (image, out);
    }

    //==============================================================================
    // Reloads the written files and checks what the editor depends on: the sizes, the skin's
    // opacity, the knob face colour over the area where the thumb travels, and the switch outline.
    struct Checker final
    {
        int failures = 0;

        void expect (bool ok, const juce::String& what)
        {
            std::cout << (ok ? "  ok    " : "  FAIL  ") << what << std::endl;
            failures += ok ? 0 : 1;
        }

        static bool near (juce::Colour actual, juce::Colour wanted, int tolerance)
        {
            return std::abs (actual.getRed() - wanted.getRed()) <= tolerance
                && std::abs (actual.getGreen() - wanted.getGreen()) <= tolerance
                && std::abs (actual.getBlue() - wanted.getBlue()) <= tolerance
                && std::abs (actual.getAlpha() - wanted.getAlpha()) <= tolerance;
        }

        static juce::String describe (juce::Colour c)
        {
            return "rgba(" + juce::String (c.getRed()) + "," + juce::String (c.getGreen()) + ","
                 + juce::String (c.getBlue()) + "," + juce::String (c.getAlpha()) + ")";
        }

        void probe (const juce::Image& image, int x, int y, juce::Colour wanted, int tolerance, const juce::String& label)
        {
            const auto actual = image.getPixelAt (x, y);
            expect (near (actual, wanted, tolerance), label + " at (" + juce::String (x) + "," + juce::String (y) + ") = " + describe (actual));
        }

        void checkSkin (const juce::Image& skin)
        {
            std::cout << skinFile << std::endl;
            expect (skin.getWidth() == editorWidth * skinScale && skin.getHeight() == editorHeight * skinScale,
                    "size " + juce::String (skin.getWidth()) + " x " + juce::String (skin.getHeight()));

            int translucent = 0;

            for (int y = 0; y < skin.getHeight(); ++y)
                for (int x = 0; x < skin.getWidth(); ++x)
                    translucent += skin.getPixelAt (x, y).getAlpha() != 255 ? 1 : 0;

            expect (translucent == 0, "pixels with alpha below 255: " + juce::String (translucent));

            for (const auto& knob : knobs)
            {
                const auto centre = knob.centre * (float) skinScale;
                probe (skin, juce::roundToInt (centre.x), juce::roundToInt (centre.y), knobFace, 2, juce::String (knob.caption) + " face centre");

                for (int i = 0; i < 8; ++i)
                {
                    const auto p = centre.getPointOnCircumference (knob.diameter * 0.5f * 0.8f * (float) skinScale, (float) i * juce::MathConstants<float>::pi / 4.0f);
                    probe (skin, juce::roundToInt (p.x), juce::roundToInt (p.y), knobFace, 2, juce::String (knob.caption) + " face at 80%");
                }
            }
        }

        void checkSwitch (const juce::Image& image, bool isOn)
        {
            std::cout << (isOn ? switchOnFile : switchOffFile) << std::endl;
            expect (image.getWidth() == switchWidth && image.getHeight() == switchHeight,
                    "size " + juce::String (image.getWidth()) + " x " + juce::String (image.getHeight()));

            const auto fill = isOn ? switchOn : switchOff;
            const auto middleY = switchHeight / 2;
            const auto knobX = isOn ? switchWidth - switchInset - switchHeight / 2 : switchInset + switchHeight / 2;
            const auto barX = isOn ? switchInset + 120 : switchWidth - switchInset - 120;

            probe (image, switchInset - 1, middleY, juce::Colours::transparentBlack, 0, "left margin");
            probe (image, switchInset, middleY, fill, 2, "first pill column");
            probe (image, switchWidth - switchInset - 1, middleY, fill, 2, "last pill column");
            probe (image, switchWidth - switchInset, middleY, juce::Colours::transparentBlack, 0, "right margin");
            probe (image, switchWidth / 2, 0, fill, 2, "top row");
            probe (image, switchWidth / 2, switchHeight - 1, fill, 2, "bottom row");
            probe (image, switchInset + 4, 4, juce::Colours::transparentBlack, 0, "rounded corner");
            probe (image, barX, middleY, fill, 2, "pill body");
            probe (image, knobX, middleY, juce::Colours::white, 2, "knob");
        }
    };

    int check (const juce::File& folder)
    {
        Checker checker;
        checker.checkSkin (juce::ImageFileFormat::loadFrom (folder.getChildFile (skinFile)));
        checker.checkSwitch (juce::ImageFileFormat::loadFrom (folder.getChildFile (switchOnFile)), true);
        checker.checkSwitch (juce::ImageFileFormat::loadFrom (folder.getChildFile (switchOffFile)), false);

        std::cout << (checker.failures == 0 ? "all checks passed" : juce::String (checker.failures) + " check(s) failed") << std::endl;
        return checker.failures == 0 ? 0 : 1;
    }
}

//==============================================================================
int main (int argc, char* argv[])
{
    const juce::StringArray args (argv + 1, argc - 1);

    if (args.size() == 2 && args[0] == "--check")
        return check (juce::File::getCurrentWorkingDirectory().getChildFile (args[1]));

    if (args.size() != 1 || args[0].startsWith ("-"))
    {
        std::cerr << "usage: VantropeArtwork <output-folder>\n"
                     "       VantropeArtwork --check <folder>" << std::endl;
        return 2;
    }

    Fonts fonts;

    if (! fonts.loadAll())
    {
        std::cerr << "DejaVu fonts not found in /usr/share/fonts/truetype/dejavu (apt-get install fonts-dejavu-core)" << std::endl;
        return 1;
    }

    const auto folder = juce::File::getCurrentWorkingDirectory().getChildFile (args[0]);

    if (! folder.createDirectory())
    {
        std::cerr << "cannot create " << folder.getFullPathName() << std::endl;
        return 1;
    }

    const bool written = writePng (drawSkin (fonts), folder.getChildFile (skinFile))
                      && writePng (drawSwitch (true), folder.getChildFile (switchOnFile))
                      && writePng (drawSwitch (false), folder.getChildFile (switchOffFile));

    if (! written)
    {
        std::cerr << "failed to write the images into " << folder.getFullPathName() << std::endl;
        return 1;
    }

    std::cout << "wrote " << skinFile << ", " << switchOnFile << " and " << switchOffFile
              << " into " << folder.getFullPathName() << std::endl;
    return 0;
}
