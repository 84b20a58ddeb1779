/*
 * Replaces the global allocation operators with plain malloc and free, and while a thread's
 * watchAllocations flag is set, each operator new call on that thread adds one to its
 * allocationsSeen.
 */
#include "AllocationWatch.h"

#include <cstdlib>
#include <new>

namespace vt::test {
// Thread-local, so a watched producer counts only its own allocations.
thread_local bool watchAllocations = false;
thread_local long allocationsSeen = 0;
}  // namespace vt::test

void* operator new(std::size_t size)
{
    if (vt::test::watchAllocations)
        ++vt::test::allocationsSeen;
    // A zero-byte request asks malloc for one byte, so every call still returns a distinct pointer
    // or throws.
    if (void* p = std::malloc(size ? size : 1))
        return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size)
{
    return operator new(size);
}
void operator delete(void* p) noexcept
{
    std::free(p);
}
void operator delete[](void* p) noexcept
{
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept
{
    std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept
{
    std::free(p);
}
