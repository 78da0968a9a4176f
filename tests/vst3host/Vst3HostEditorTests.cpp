/*
 * Checks the editor view as an X11 host would use it: the view offers only X11 embedding at a
 * fixed 800 by 400. Once attached to a window, it registers with the host's run loop and paints
 * the skin, and it unregisters when removed. Painting is judged by sampling two points for the
 * teal knob face, pumping the run loop until both show or ten seconds pass.
 */
#include "EditorWindow.h"
#include "TestHost.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

namespace
{
    using namespace vst3host;
    using namespace Steinberg;
    using namespace std::chrono_literals;

    // The skin's knob faces: the free/tempo knob and the filter knob.
    struct SkinPoint
    {
        int x, y;
    };

    constexpr SkinPoint knobFacePoints[] { { 545, 250 }, { 413, 285 } };

    // Each channel must lie within 8 of 19, 179 and 174, so small rendering differences still
    // count as the knob colour.
    bool isKnobFaceTeal (RgbImage::Pixel pixel)
    {
        return std::abs (pixel.r - 19) <= 8 && std::abs (pixel.g - 179) <= 8 && std::abs (pixel.b - 174) <= 8;
    }

    bool showsKnobFaces (const RgbImage& image)
    {
        // Checked first because the screenshot starts empty, so pixelAt is only asked for points
        // inside a full-size image.
        if (image.width < 800 || image.height < 400)
            return false;

        for (const auto& point : knobFacePoints)
            if (! isKnobFaceTeal (image.pixelAt (point.x, point.y)))
                return false;

        return true;
    }

    //==============================================================================
    TEST (Vst3HostEditor, EditorViewOffersX11EmbeddingAtAFixedSize)
    {
        TestHost host;
        // A view type other than the editor yields no view.
        EXPECT_EQ (host.createView ("parameters"), nullptr);

        const auto view = host.createView (Vst::ViewType::kEditor);
        ASSERT_NE (view, nullptr);

        EXPECT_EQ (view->isPlatformTypeSupported (kPlatformTypeX11EmbedWindowID), kResultTrue);

        for (const auto* other : { kPlatformTypeHWND, kPlatformTypeNSView, kPlatformTypeHIView, kPlatformTypeUIView })
            EXPECT_EQ (view->isPlatformTypeSupported (other), kResultFalse) << other;

        EXPECT_EQ (view->canResize(), kResultFalse);

        ViewRect size {};
        ASSERT_EQ (view->getSize (&size), kResultOk);
        EXPECT_EQ (size.getWidth(), 800);
        EXPECT_EQ (size.getHeight(), 400);
    }

    TEST (Vst3HostEditor, AttachedViewPaintsTheSkinThroughTheHostRunLoop)
    {
        EditorWindow window (800, 400);
        ASSERT_TRUE (window.isOpen()) << "needs an X display: run under xvfb-run -a";

        TestHost host;
        auto view = host.createView (Vst::ViewType::kEditor);
        ASSERT_NE (view, nullptr);

        ASSERT_EQ (view->setFrame (window.frame()), kResultOk);
        ASSERT_EQ (view->attached (window.parentHandle(), kPlatformTypeX11EmbedWindowID), kResultTrue);

        // JUCE hands its X connection and message queue to the host's run loop.
        EXPECT_GT (window.numEventHandlers(), 0);

        RgbImage screenshot;

        // Polls every 100 ms until both faces show, giving up at ten seconds. The first check sees
        // the empty starting image, so the window is always pumped at least once.
        for (auto waited = 0ms; waited < 10s && ! showsKnobFaces (screenshot); waited += 100ms)
        {
            window.pump (100ms);
            screenshot = window.capture();
        }

        const auto artifactsDir = std::filesystem::path (VANTROPE_TEST_ARTIFACTS_DIR);
        std::filesystem::create_directories (artifactsDir);
        // Written before the size and pixel assertions, so even a blank or undersized capture is
        // kept for inspection.
        EXPECT_TRUE (writePng (screenshot, (artifactsDir / "vst3-editor.png").c_str()));

        ASSERT_EQ (screenshot.width, 800);
        ASSERT_EQ (screenshot.height, 400);

        for (const auto& point : knobFacePoints)
        {
            const auto pixel = screenshot.pixelAt (point.x, point.y);
            EXPECT_TRUE (isKnobFaceTeal (pixel)) << "at " << point.x << "," << point.y << ": "
                                                 << pixel.r << " " << pixel.g << " " << pixel.b;
        }

        ViewRect size {};
        ASSERT_EQ (view->getSize (&size), kResultOk);
        EXPECT_EQ (size.getWidth(), 800);
        EXPECT_EQ (size.getHeight(), 400);

        EXPECT_EQ (view->removed(), kResultOk);
        EXPECT_EQ (window.numEventHandlers(), 0) << "the closed view leaves nothing in the host's run loop";
        // After removal, the frame is cleared and the view released before a new editor view is
        // requested.
        view->setFrame (nullptr);
        view = nullptr;

        // JUCE makes a new editor when the view is opened again.
        EXPECT_NE (host.createView (Vst::ViewType::kEditor), nullptr);
    }
}
