// Counts the allocations a thread makes while it is watched (operator new is replaced for the
// whole test program), for queues whose producers must never allocate.
#pragma once

namespace vt::test {

extern thread_local bool watchAllocations;
extern thread_local long allocationsSeen;

}  // namespace vt::test
