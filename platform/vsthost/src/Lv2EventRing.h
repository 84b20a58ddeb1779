// Threads: one writer thread and one reader thread; neither waits, neither allocates after
// construction.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstring>
#include <vector>

namespace vt::vsthost {

// Atom events between an LV2 UI and its plug-in: a ring made once, one writer and one reader
// (the user interface thread on one side, the playback thread on the other). Each record is a
// port index, an atom type and the atom's body. An event that does not fit is dropped.
class TLv2EventRing {
public:
    struct Header {
        uint32_t port;
        uint32_t type;
        uint32_t size;  // of the body that follows
    };

    explicit TLv2EventRing(size_t capacity) : FBytes(capacity) {}

    bool push(uint32_t port, uint32_t type, uint32_t size, const void* body)
    {
        const size_t head = FHead.load(std::memory_order_relaxed);
        const size_t tail = FTail.load(std::memory_order_acquire);
        const size_t need = sizeof(Header) + size;
        if (FBytes.size() - (head - tail) < need)
            return false;
        const Header header{port, type, size};
        copyIn(head, &header, sizeof header);
        copyIn(head + sizeof header, body, size);
        FHead.store(head + need, std::memory_order_release);
        return true;
    }

    // The next event, its body copied into `body` (at most `capacity` bytes; a larger one is
    // skipped); false when the ring is empty.
    bool pop(Header& header, void* body, size_t capacity)
    {
        for (;;) {
            const size_t tail = FTail.load(std::memory_order_relaxed);
            const size_t head = FHead.load(std::memory_order_acquire);
            if (head == tail)
                return false;
            copyOut(tail, &header, sizeof header);
            const bool fits = header.size <= capacity;
            if (fits)
                copyOut(tail + sizeof header, body, header.size);
            FTail.store(tail + sizeof header + header.size, std::memory_order_release);
            if (fits)
                return true;
        }
    }

private:
    void copyIn(size_t at, const void* from, size_t n)
    {
        const auto* source = static_cast<const uint8_t*>(from);
        for (size_t i = 0; i < n; ++i)
            FBytes[(at + i) % FBytes.size()] = source[i];
    }
    void copyOut(size_t at, void* to, size_t n) const
    {
        auto* dest = static_cast<uint8_t*>(to);
        for (size_t i = 0; i < n; ++i)
            dest[i] = FBytes[(at + i) % FBytes.size()];
    }

    std::vector<uint8_t> FBytes;
    std::atomic<size_t> FHead{0};  // bytes ever written
    std::atomic<size_t> FTail{0};  // bytes ever read
};

}  // namespace vt::vsthost
