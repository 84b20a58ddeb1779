/*
 * Keeps each thread's last error code in a thread-local integer that stays 0 until set.
 */
#include "ErrorCode.h"

namespace vt::audio {

namespace detail {
thread_local int threadError = 0;
}

void setError(int code) { detail::threadError = code; }
int lastError() { return detail::threadError; }

}  // namespace vt::audio
