#pragma once

#include <pluginterfaces/base/funknownimpl.h>
#include <pluginterfaces/gui/iplugview.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

namespace vst3host
{
    /** An 8-bit RGB picture, rows top to bottom. */
    struct RgbImage
    {
        struct Pixel
        {
            int r, g, b;
        };

        int width = 0;
        int height = 0;
        std::vector<std::uint8_t> rgb;

        Pixel pixelAt (int x, int y) const;
    };

    /** Writes the picture as an 8-bit RGB PNG; false if the file cannot be written. */
    bool writePng (const RgbImage& image, const char* path);

    //==============================================================================
    /** The host's top-level X window for a plug-in view, with the IPlugFrame and
        the Linux IRunLoop that the view asks its frame for. The host's thread runs
        the loop in pump(): it watches the file descriptors that the plug-in
        registers and fires its timers. */
    class EditorWindow final
    {
    public:
        /** Opens the display named by DISPLAY; check isOpen() before use. */
        EditorWindow (int width, int height);
        ~EditorWindow();

        EditorWindow (const EditorWindow&) = delete;
        EditorWindow& operator= (const EditorWindow&) = delete;

        bool isOpen() const;

        /** The parent handle for IPlugView::attached with kPlatformTypeX11EmbedWindowID. */
        void* parentHandle() const;

        Steinberg::IPlugFrame* frame() const;

        /** Runs the event loop for the given time. */
        void pump (std::chrono::milliseconds duration);

        /** What the screen shows where the window is. */
        RgbImage capture() const;

        /** How many file descriptors the plug-in has registered with the run loop. */
        int numEventHandlers() const;

    private:
        class Frame;

        struct Display;
        std::unique_ptr<Display> display;
        Steinberg::IPtr<Frame> hostFrame;
    };
}
