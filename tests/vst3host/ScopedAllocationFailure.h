#pragma once

#include <cstdint>

namespace vst3host
{
    /** While one lives, operator new on the thread that made it counts its
        allocations and fails the one numbered failAt (from 0) as memory running
        out would: std::bad_alloc, or a null pointer from the nothrow forms.
        Other threads, and everything before and after, allocate as usual. Not
        nested.

        The program's operator new and delete are replaced for this, so they also
        serve the plug-in's module once it is loaded into the program. Builds
        whose sanitizer runtime brings its own (ThreadSanitizer's) have no
        replacement: there isActive() is false and nothing fails. */
    class ScopedAllocationFailure final
    {
    public:
        explicit ScopedAllocationFailure (std::int64_t failAt);
        ~ScopedAllocationFailure();

        ScopedAllocationFailure (const ScopedAllocationFailure&) = delete;
        ScopedAllocationFailure& operator= (const ScopedAllocationFailure&) = delete;

        static bool isActive();

        /** Whether the allocation numbered failAt came and was failed. */
        bool hasFailed() const;
    };
}
