/*
 * Wraps a pthread mutex, asking for the priority-inheritance protocol first and falling back to an
 * ordinary mutex when the system refuses it; lock reports failure by throwing, while try_lock and
 * unlock return no error.
 */
#include "PriorityInheritanceMutex.h"

#include <cerrno>
#include <system_error>

TPriorityInheritanceMutex::TPriorityInheritanceMutex()
{
    pthread_mutexattr_t attributes;
    pthread_mutexattr_init(&attributes);
    // Records only whether the attribute was accepted; initialisation can still refuse it, which
    // is handled below.
    FInherits = pthread_mutexattr_setprotocol(&attributes, PTHREAD_PRIO_INHERIT) == 0;
    int rc = pthread_mutex_init(&FMutex, &attributes);
    if (rc != 0 && FInherits) {
        // A system without priority inheritance still gets a working lock.
        FInherits = false;
        pthread_mutexattr_setprotocol(&attributes, PTHREAD_PRIO_NONE);
        rc = pthread_mutex_init(&FMutex, &attributes);
    }
    pthread_mutexattr_destroy(&attributes);
    if (rc != 0)
        throw std::system_error(rc, std::generic_category(), "pthread_mutex_init");
}

TPriorityInheritanceMutex::~TPriorityInheritanceMutex()
{
    pthread_mutex_destroy(&FMutex);
}

void TPriorityInheritanceMutex::lock()
{
    if (const int rc = pthread_mutex_lock(&FMutex); rc != 0)
        throw std::system_error(rc, std::generic_category(), "pthread_mutex_lock");
}

bool TPriorityInheritanceMutex::try_lock()
{
    // Any nonzero result, busy or an error, reads as not acquired.
    return pthread_mutex_trylock(&FMutex) == 0;
}

void TPriorityInheritanceMutex::unlock()
{
    pthread_mutex_unlock(&FMutex);
}
