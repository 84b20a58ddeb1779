// The per-thread code of the last failure, read by BASS_ErrorGetCode.
#pragma once

namespace vt::audio {

// Sets the calling thread's error code and returns `result`, so a failing call reads
// `return fail(BASS_ERROR_HANDLE, FALSE);`.
template <typename T>
T fail(int code, T result);
void setError(int code);
int lastError();

namespace detail {
extern thread_local int threadError;
}

template <typename T>
T fail(int code, T result)
{
    detail::threadError = code;
    return result;
}

}  // namespace vt::audio
