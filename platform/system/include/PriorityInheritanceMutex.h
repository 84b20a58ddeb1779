#pragma once

#include <pthread.h>

// A mutex with priority inheritance: while a real-time thread waits for it, the thread that
// holds it runs at the waiter's priority, so an ordinary thread holding it (the user interface)
// is not held off by work of middle priority. Meets the standard Lockable requirements, so
// std::lock_guard and std::unique_lock take it.
class TPriorityInheritanceMutex {
public:
    TPriorityInheritanceMutex();
    ~TPriorityInheritanceMutex();
    TPriorityInheritanceMutex(const TPriorityInheritanceMutex&) = delete;
    TPriorityInheritanceMutex& operator=(const TPriorityInheritanceMutex&) = delete;

    void lock();
    bool try_lock();
    void unlock();

    // The protocol the mutex was made with took (false: the system refused priority
    // inheritance and the mutex is an ordinary one).
    bool inheritsPriority() const { return FInherits; }

private:
    pthread_mutex_t FMutex;
    bool FInherits = false;
};
