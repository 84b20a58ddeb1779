// Handle table: owns the objects behind a platform library's 32-bit handles, with lock-free
// lookups for the audio threads and removal that waits until no lookup still uses the object.
// The audio library and the codec manager each keep a table of their own; the class is in the
// project's outer namespace so that each library's namespace sees it.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

namespace vt {

// What a handle names: the audio library's streams, recording channels, effects and DSPs, and
// the codec manager's conversion streams.
enum class THandleKind : uint8_t { Stream = 1, Record = 2, Fx = 3, Dsp = 4, AcmStream = 5 };

// Base of everything a handle can name.
class THandleObject {
public:
    explicit THandleObject(THandleKind kind) : FKind(kind) {}
    virtual ~THandleObject() = default;
    THandleKind kind() const { return FKind; }
    uint32_t handle() const { return FHandle; }

private:
    friend class THandleTable;
    THandleKind FKind;
    uint32_t FHandle = 0;
};

// The objects that have handles, owned from add() until remove() hands them back.
class THandleTable {
public:
    static constexpr uint32_t kSlots = 4096;  // live handles at once

    THandleTable() = default;
    // Deletes every object still published; no Reader may be open.
    ~THandleTable();
    THandleTable(const THandleTable&) = delete;
    THandleTable& operator=(const THandleTable&) = delete;

    // A lookup window: objects found through it stay alive until it ends. Never blocks.
    class Reader {
    public:
        explicit Reader(THandleTable& table) : FTable(table) { FTable.FReaders.fetch_add(1); }
        ~Reader() { FTable.FReaders.fetch_sub(1); }
        Reader(const Reader&) = delete;
        Reader& operator=(const Reader&) = delete;
        // The object named by `handle` when it is of `kind`, else null.
        THandleObject* find(uint32_t handle, THandleKind kind) const;
        template <typename T>
        T* get(uint32_t handle, THandleKind kind) const
        {
            return static_cast<T*>(find(handle, kind));
        }

    private:
        THandleTable& FTable;
    };

    // Gives the object a handle and takes it over (object is left empty); 0 when the table is
    // full, and the caller keeps it. Not for audio threads.
    template <typename T>
    uint32_t add(std::unique_ptr<T>& object)
    {
        const uint32_t handle = publish(object.get());
        if (handle)
            object.release();  // the slot owns it now
        return handle;
    }
    // Unpublishes the handle and returns once no Reader can still see the object, which is then
    // the caller's; null for a handle that is not published. Never call while holding a Reader.
    std::unique_ptr<THandleObject> remove(uint32_t handle);

private:
    uint32_t publish(THandleObject* object);

    std::atomic<THandleObject*> FSlots[kSlots] = {};
    uint32_t FGenerations[kSlots] = {};
    std::atomic<int> FReaders{0};
    std::mutex FAddMutex;
    uint32_t FNext = 0;
};

}  // namespace vt
