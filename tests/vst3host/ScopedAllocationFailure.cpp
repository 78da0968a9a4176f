/*
 * Replaces the program's allocation and deallocation functions so that a test can make one chosen
 * allocation on its own thread fail. Each thread keeps its own Injection record. The guard's
 * constructor arms it and resets the count, and each allocation on that thread while armed
 * advances the count. The allocation whose number equals failAt gets null, which the throwing
 * forms turn into std::bad_alloc. The destructor only disarms, so failed keeps its value for
 * hasFailed until the next guard. Every allocation comes from malloc or posix_memalign and every
 * deallocation goes to free.
 */
#include "ScopedAllocationFailure.h"

#include <algorithm>
#include <cstdlib>
#include <new>

namespace
{
    // Plain data, so that reading it from inside operator new needs no
    // initialisation that could itself allocate.
    struct Injection
    {
        bool armed;
        bool failed;
        std::int64_t count;
        std::int64_t failAt;
    };

    // thread_local, so a guard on one thread arms only that thread's record, and allocations on
    // other threads never touch the count.
    thread_local Injection injection {};
}

namespace vst3host
{
    ScopedAllocationFailure::ScopedAllocationFailure (std::int64_t failAt)
    {
        // Resets count and failed for a fresh run. With the build switch off, armed starts false,
        // so nothing is counted or failed.
        injection = { VANTROPE_ALLOCATION_FAILURES != 0, false, 0, failAt };
    }

    ScopedAllocationFailure::~ScopedAllocationFailure()
    {
        // failed is left as it is, so a result read after the guard ends still reflects the run.
        injection.armed = false;
    }

    bool ScopedAllocationFailure::isActive()          { return VANTROPE_ALLOCATION_FAILURES != 0; }
    bool ScopedAllocationFailure::hasFailed() const   { return injection.failed; }
}

#if VANTROPE_ALLOCATION_FAILURES
namespace
{
    // True where the allocation in hand is the one to fail.
    bool failsNow() noexcept
    {
        if (! injection.armed)
            return false;

        // The count advances only while armed, and failAt counts from 0. With failAt 2,
        // allocations 0 and 1 succeed, 2 fails, and 3 onward succeed again because the count has
        // moved past it. A negative failAt never matches.
        if (injection.count++ != injection.failAt)
            return false;

        injection.failed = true;
        return true;
    }

    void* allocate (std::size_t size) noexcept
    {
        // A request for zero bytes still gets a real block of one byte, so each operator new
        // returns a distinct non-null pointer.
        return failsNow() ? nullptr : std::malloc (size == 0 ? 1 : size);
    }

    void* allocateAligned (std::size_t size, std::align_val_t alignment) noexcept
    {
        if (failsNow())
            return nullptr;

        // posix_memalign needs an alignment that is a multiple of sizeof (void*). Smaller
        // requests, such as 4 on a 64-bit build, are raised to 8.
        const auto align = std::max (static_cast<std::size_t> (alignment), sizeof (void*));
        void* result = nullptr;
        // Memory from posix_memalign is released with free, which is why the aligned delete forms
        // below can share std::free with the rest.
        return posix_memalign (&result, align, size == 0 ? 1 : size) == 0 ? result : nullptr;
    }

    void* orThrow (void* result)
    {
        // The throwing forms of new report exhaustion with std::bad_alloc, while the nothrow forms
        // return allocate's null unchanged.
        if (result == nullptr)
            throw std::bad_alloc();

        return result;
    }
}

// All eight allocation forms end in the two helpers, so the count sees plain, array, nothrow and
// aligned requests alike.
void* operator new (std::size_t size)                                                    { return orThrow (allocate (size)); }
void* operator new[] (std::size_t size)                                                  { return orThrow (allocate (size)); }
void* operator new (std::size_t size, const std::nothrow_t&) noexcept                    { return allocate (size); }
void* operator new[] (std::size_t size, const std::nothrow_t&) noexcept                  { return allocate (size); }
void* operator new (std::size_t size, std::align_val_t alignment)                        { return orThrow (allocateAligned (size, alignment)); }
void* operator new[] (std::size_t size, std::align_val_t alignment)                      { return orThrow (allocateAligned (size, alignment)); }
void* operator new (std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept    { return allocateAligned (size, alignment); }
void* operator new[] (std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept  { return allocateAligned (size, alignment); }

// Every deallocation form calls free, matching malloc and posix_memalign above. The size and
// alignment arguments are not needed for that and are ignored.
void operator delete (void* pointer) noexcept                                            { std::free (pointer); }
void operator delete[] (void* pointer) noexcept                                          { std::free (pointer); }
void operator delete (void* pointer, const std::nothrow_t&) noexcept                     { std::free (pointer); }
void operator delete[] (void* pointer, const std::nothrow_t&) noexcept                   { std::free (pointer); }
void operator delete (void* pointer, std::align_val_t) noexcept                          { std::free (pointer); }
void operator delete[] (void* pointer, std::align_val_t) noexcept                        { std::free (pointer); }
void operator delete (void* pointer, std::align_val_t, const std::nothrow_t&) noexcept   { std::free (pointer); }
void operator delete[] (void* pointer, std::align_val_t, const std::nothrow_t&) noexcept { std::free (pointer); }

// <new> declares the sized forms only where the compiler itself makes sized
// deallocations, but the C++ library calls them all the same.
 #if ! defined (__cpp_sized_deallocation)
void operator delete (void*, std::size_t) noexcept;
void operator delete[] (void*, std::size_t) noexcept;
void operator delete (void*, std::size_t, std::align_val_t) noexcept;
void operator delete[] (void*, std::size_t, std::align_val_t) noexcept;
 #endif

// The sized forms are defined whatever the compiler's setting, so any of the library's calls to
// them also reach free here.
void operator delete (void* pointer, std::size_t) noexcept                               { std::free (pointer); }
void operator delete[] (void* pointer, std::size_t) noexcept                             { std::free (pointer); }
void operator delete (void* pointer, std::size_t, std::align_val_t) noexcept             { std::free (pointer); }
void operator delete[] (void* pointer, std::size_t, std::align_val_t) noexcept           { std::free (pointer); }
#endif
