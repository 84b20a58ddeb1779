// The codec manager's C entry points run their bodies through acmGuarded: an exception (memory
// running out, a library failing inside) becomes a result code instead of leaving the C
// interface.
#pragma once

#include <new>

#include "Acm.h"

namespace vt::codecs {

template <typename Body> MMRESULT acmGuarded(Body&& body) noexcept
{
    try {
        return body();
    } catch (const std::bad_alloc&) {
        return MMSYSERR_NOMEM;
    } catch (...) {
        return MMSYSERR_ERROR;
    }
}

}  // namespace vt::codecs
