/*
 * Gives a VST3 plug-in editor a bare X11 window to attach to, with a host frame that also serves
 * as the plug-in's Linux run loop. The constructor installs a non-fatal X error handler, opens the
 * display, creates and maps the window, and only then builds the Frame, which refers to the
 * Display struct that this class owns. The plug-in registers file-descriptor handlers and timers
 * with the Frame. pump then calls runOnce until a deadline, and each pass fires due timers, polls
 * the registered descriptors and drains the host's own X queue. capture reads the screen area
 * under the window into 8-bit RGB, and the destructor closes the window and restores the earlier
 * error handler.
 */
#include "EditorWindow.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <poll.h>

namespace vst3host
{
    using namespace Steinberg;
    using Clock = std::chrono::steady_clock;

    namespace
    {
        // JUCE leaves X error handling to the host when it runs as a plug-in, and
        // Xlib's default handler ends the process. Like a DAW, the host logs nothing
        // and carries on: JUCE asks for window-manager properties, which a bare X
        // server without a window manager does not have.
        int ignoreXError (::Display*, XErrorEvent*)
        {
            // Returning 0 lets Xlib carry on after the error instead of ending the process.
            return 0;
        }
    }

    RgbImage::Pixel RgbImage::pixelAt (int x, int y) const
    {
        // Three bytes per pixel in row-major order; with width 4, pixel (1, 2) starts at 3 * (2 *
        // 4 + 1) = 27.
        const auto index = 3 * (static_cast<size_t> (y) * static_cast<size_t> (width) + static_cast<size_t> (x));
        return { rgb[index], rgb[index + 1], rgb[index + 2] };
    }

    //==============================================================================
    struct EditorWindow::Display
    {
        // Kept so that the destructor can put back whatever handler was installed before this
        // window.
        XErrorHandler previousErrorHandler = nullptr;
        ::Display* connection = nullptr;
        ::Window window = 0;
        // The size given at construction; capture keeps using it even after resizeView changes the
        // X window.
        int width = 0;
        int height = 0;
    };

    //==============================================================================
    class EditorWindow::Frame final : public U::Implements<U::Directly<IPlugFrame, Linux::IRunLoop>>
    {
    public:
        // Holds a reference to the Display owned by EditorWindow, so the Frame must not outlive
        // it.
        explicit Frame (Display& displayToUse) : display (displayToUse) {}

        tresult PLUGIN_API resizeView (IPlugView* view, ViewRect* newSize) override
        {
            if (view == nullptr || newSize == nullptr)
                return kInvalidArgument;

            // Each side is clamped to at least 1, so a zero or negative rect becomes a 1x1 window;
            // the view is then told the new size and its answer is returned.
            XResizeWindow (display.connection, display.window,
                           static_cast<unsigned int> (std::max (1, newSize->getWidth())),
                           static_cast<unsigned int> (std::max (1, newSize->getHeight())));
            return view->onSize (newSize);
        }

        tresult PLUGIN_API registerEventHandler (Linux::IEventHandler* handler, Linux::FileDescriptor fd) override
        {
            if (handler == nullptr)
                return kInvalidArgument;

            // No duplicate check: the same handler may be registered for several descriptors, and
            // each entry is dispatched separately.
            eventHandlers.push_back ({ handler, fd });
            return kResultTrue;
        }

        tresult PLUGIN_API unregisterEventHandler (Linux::IEventHandler* handler) override
        {
            // Removes every entry of that handler, whatever its descriptor; an unknown handler
            // still reports success.
            eventHandlers.erase (std::remove_if (eventHandlers.begin(), eventHandlers.end(),
                                                 [handler] (const auto& entry) { return entry.handler == handler; }),
                                 eventHandlers.end());
            return kResultTrue;
        }

        tresult PLUGIN_API registerTimer (Linux::ITimerHandler* handler, Linux::TimerInterval milliseconds) override
        {
            if (handler == nullptr || milliseconds == 0)
                return kInvalidArgument;

            const auto interval = std::chrono::milliseconds (milliseconds);
            // The first firing comes one interval after registration, not immediately.
            timers.push_back ({ handler, interval, Clock::now() + interval });
            return kResultTrue;
        }

        tresult PLUGIN_API unregisterTimer (Linux::ITimerHandler* handler) override
        {
            // Removes all timers of the handler at once.
            timers.erase (std::remove_if (timers.begin(), timers.end(),
                                          [handler] (const auto& timer) { return timer.handler == handler; }),
                          timers.end());
            return kResultTrue;
        }

        void runOnce (Clock::time_point deadline)
        {
            fireDueTimers();

            std::vector<pollfd> watched;

            for (const auto& entry : eventHandlers)
                watched.push_back ({ entry.fd, POLLIN, 0 });

            const auto untilDeadline = std::chrono::duration_cast<std::chrono::milliseconds> (deadline - Clock::now());
            // Waits at most 5 ms, so timers are checked again soon and pump barely overshoots its
            // deadline; 12 ms left gives 5, and a deadline already past gives 0.
            const auto timeout = static_cast<int> (std::clamp<std::chrono::milliseconds::rep> (untilDeadline.count(), 0, 5));

            // With no handlers registered, poll only waits out the timeout.
            if (poll (watched.data(), static_cast<nfds_t> (watched.size()), timeout) > 0)
            {
                for (const auto& polled : watched)
                {
                    // Hang-up and error also dispatch, so a handler can notice that its descriptor
                    // was closed.
                    if ((polled.revents & (POLLIN | POLLHUP | POLLERR)) == 0)
                        continue;

                    // A handler may unregister itself or others while it runs.
                    for (const auto& entry : std::vector<EventHandlerEntry> (eventHandlers))
                        if (entry.fd == polled.fd && isRegistered (entry))
                            entry.handler->onFDIsSet (entry.fd);
                }
            }

            // The host's own connection: nothing to handle, but the queue must not grow.
            while (XPending (display.connection) > 0)
            {
                XEvent event;
                XNextEvent (display.connection, &event);
            }
        }

        // Counts entries, so one handler registered on two descriptors counts twice.
        int numEventHandlers() const  { return static_cast<int> (eventHandlers.size()); }

    private:
        struct EventHandlerEntry
        {
            Linux::IEventHandler* handler;
            Linux::FileDescriptor fd;
        };

        struct Timer
        {
            Linux::ITimerHandler* handler;
            std::chrono::milliseconds interval;
            Clock::time_point due;
        };

        // Checks the live list rather than the copy, so a handler removed by an earlier callback
        // in the same pass is not called.
        bool isRegistered (const EventHandlerEntry& entry) const
        {
            return std::any_of (eventHandlers.begin(), eventHandlers.end(), [&entry] (const auto& other)
            {
                return other.handler == entry.handler && other.fd == entry.fd;
            });
        }

        void fireDueTimers()
        {
            const auto now = Clock::now();

            // Iterates over a copy because onTimer may register or unregister timers while it
            // runs.
            for (const auto& timer : std::vector<Timer> (timers))
            {
                if (timer.due > now)
                    continue;

                // Rescheduling counts from now, not from the old due time, so a late pass fires
                // once instead of catching up; with a 10 ms interval due at t = 100 and now t =
                // 130, the next firing is at t = 140.
                for (auto& registered : timers)
                    if (registered.handler == timer.handler)
                        registered.due = now + registered.interval;

                timer.handler->onTimer();
            }
        }

        Display& display;
        std::vector<EventHandlerEntry> eventHandlers;
        std::vector<Timer> timers;
    };

    //==============================================================================
    EditorWindow::EditorWindow (int width, int height)
        : display (std::make_unique<Display>())
    {
        // Installed before opening the display so that errors raised while connecting are ignored
        // too.
        display->previousErrorHandler = XSetErrorHandler (ignoreXError);
        display->connection = XOpenDisplay (nullptr);

        // Without a display there is no window and no frame, and isOpen reports false.
        if (display->connection == nullptr)
            return;

        display->width = width;
        display->height = height;

        const auto screen = DefaultScreen (display->connection);
        display->window = XCreateSimpleWindow (display->connection, RootWindow (display->connection, screen),
                                               0, 0, static_cast<unsigned int> (width), static_cast<unsigned int> (height), 0,
                                               BlackPixel (display->connection, screen),
                                               BlackPixel (display->connection, screen));
        XStoreName (display->connection, display->window, "Vantrope VST3 host");
        XMapWindow (display->connection, display->window);
        // Makes sure the window exists on the server before a plug-in is handed it as a parent.
        XSync (display->connection, False);

        // owned adopts the new object's initial reference instead of adding one.
        hostFrame = owned (new Frame (*display));
    }

    EditorWindow::~EditorWindow()
    {
        // Only an opened connection has a window to destroy; the error handler is restored in
        // either case.
        if (display->connection != nullptr)
        {
            XDestroyWindow (display->connection, display->window);
            XCloseDisplay (display->connection);
        }

        XSetErrorHandler (display->previousErrorHandler);
    }

    bool EditorWindow::isOpen() const
    {
        return display->connection != nullptr;
    }

    void* EditorWindow::parentHandle() const
    {
        // The X window ID is passed as the pointer-sized parent handle that the VST3 view's attach
        // call takes on Linux.
        return reinterpret_cast<void*> (display->window);
    }

    IPlugFrame* EditorWindow::frame() const
    {
        return hostFrame.get();
    }

    int EditorWindow::numEventHandlers() const
    {
        return hostFrame->numEventHandlers();
    }

    void EditorWindow::pump (std::chrono::milliseconds duration)
    {
        const auto deadline = Clock::now() + duration;

        // Each pass waits at most 5 ms, so the loop ends soon after the deadline.
        while (Clock::now() < deadline)
            hostFrame->runOnce (deadline);
    }

    RgbImage EditorWindow::capture() const
    {
        // The screen itself, at the window's place: the plug-in draws into a child
        // window of its own, whose depth need not match the parent's.
        auto* connection = display->connection;
        const auto root = DefaultRootWindow (connection);
        int x = 0, y = 0;
        ::Window child = 0;
        // Finds where the window's origin lies on the root window, since the image is read from
        // the root.
        XTranslateCoordinates (connection, display->window, root, 0, 0, &x, &y, &child);

        RgbImage result;
        auto* image = XGetImage (connection, root, x, y,
                                 static_cast<unsigned int> (display->width), static_cast<unsigned int> (display->height),
                                 AllPlanes, ZPixmap);

        // If the image cannot be read, the result is returned as it was constructed, with no
        // pixels added.
        if (image == nullptr)
            return result;

        // Shifts the mask down to its lowest set bit and scales the field to 0..255; a mask of
        // 0xF800 gives shift 11 and mask 0x1F, so a field of 31 maps to 255 and 16 maps to 131.
        // max keeps a zero mask from dividing by zero, giving 0.
        const auto channel = [] (unsigned long pixel, unsigned long mask)
        {
            auto shift = 0;

            while (mask != 0 && (mask & 1) == 0)
            {
                mask >>= 1;
                ++shift;
            }

            return static_cast<std::uint8_t> (((pixel >> shift) & mask) * 255 / std::max (1ul, mask));
        };

        result.width = display->width;
        result.height = display->height;
        result.rgb.reserve (static_cast<size_t> (result.width * result.height * 3));

        for (int row = 0; row < result.height; ++row)
        {
            for (int column = 0; column < result.width; ++column)
            {
                // XGetPixel handles the image's depth and byte order, so the masks above apply
                // directly.
                const auto pixel = XGetPixel (image, column, row);
                result.rgb.push_back (channel (pixel, image->red_mask));
                result.rgb.push_back (channel (pixel, image->green_mask));
                result.rgb.push_back (channel (pixel, image->blue_mask));
            }
        }

        // The XImage belongs to the caller of XGetImage and is freed once its pixels have been
        // copied.
        XDestroyImage (image);
        return result;
    }
}
