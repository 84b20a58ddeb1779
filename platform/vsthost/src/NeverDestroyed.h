#pragma once

#include <new>
#include <utility>

namespace vt::vsthost {

// An object built in place in static storage and never destroyed: it outlives the library's
// static destructors (a plug-in may still be in use from another library's at exit). Unlike an
// object made with `new` and never freed, it leaves nothing on the heap when the library is
// unloaded while empty, so a process that loads and unloads the library leaks nothing.
template <typename T> class TNeverDestroyed {
public:
    template <typename... Args> explicit TNeverDestroyed(Args&&... args)
    {
        new (FStorage) T(std::forward<Args>(args)...);
    }
    TNeverDestroyed(const TNeverDestroyed&) = delete;
    TNeverDestroyed& operator=(const TNeverDestroyed&) = delete;

    T& get() { return *std::launder(reinterpret_cast<T*>(FStorage)); }
    T* operator->() { return &get(); }
    T& operator*() { return get(); }

private:
    alignas(T) unsigned char FStorage[sizeof(T)];
};

}  // namespace vt::vsthost
