// Fuzz target: the read mode of TWaveStream over arbitrary bytes, then the bounded read, seek
// and in-place write on whatever it found. Errors the classes raise are expected; crashes,
// hangs and huge allocations are not.
#include <cstddef>
#include <cstdint>

#include "Wave.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    TMemoryStream memory(data, size);
    TWaveStream wave(&memory);
    try {
        wave.Open(false);
    } catch (const EPlatformError&) {
        return 0;
    }

    const int64_t dataSize = wave.GetDataSize();
    if (dataSize < 0 || dataSize > int64_t(size))
        __builtin_trap();  // the data chunk never claims more than the stream holds

    uint8_t buffer[4096];
    int64_t total = 0;
    wave.SetPosition(0);
    for (int32_t n; (n = wave.Read(buffer, sizeof buffer)) > 0;)
        total += n;
    if (total != dataSize)
        __builtin_trap();

    // Writing in place never grows the stream.
    const int64_t before = memory.Size();
    wave.Seek(-3, soFromEnd);
    wave.Write(buffer, 16);
    if (memory.Size() != before)
        __builtin_trap();
    return 0;
}
