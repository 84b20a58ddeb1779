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
enum class HandleKind : uint8_t { Stream = 1, Record = 2, Fx = 3, Dsp = 4, AcmStream = 5 };

// Base of everything a handle can name.
class HandleObject {
public:
    explicit HandleObject(HandleKind kind) : kind_(kind) {}
    virtual ~HandleObject() = default;
    HandleKind kind() const { return kind_; }
    uint32_t handle() const { return handle_; }

private:
    friend class HandleTable;
    HandleKind kind_;
    uint32_t handle_ = 0;
};

// The objects that have handles, owned from add() until remove() hands them back.
class HandleTable {
public:
    static constexpr uint32_t kSlots = 4096;  // live handles at once

    HandleTable() = default;
    // Deletes every object still published; no Reader may be open.
    ~HandleTable();
    HandleTable(const HandleTable&) = delete;
    HandleTable& operator=(const HandleTable&) = delete;

    // A lookup window: objects found through it stay alive until it ends. Never blocks.
    class Reader {
    public:
        explicit Reader(HandleTable& table) : table_(table) { table_.readers_.fetch_add(1); }
        ~Reader() { table_.readers_.fetch_sub(1); }
        Reader(const Reader&) = delete;
        Reader& operator=(const Reader&) = delete;
        // The object named by `handle` when it is of `kind`, else null.
        HandleObject* find(uint32_t handle, HandleKind kind) const;
        template <typename T>
        T* get(uint32_t handle, HandleKind kind) const
        {
            return static_cast<T*>(find(handle, kind));
        }

    private:
        HandleTable& table_;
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
    std::unique_ptr<HandleObject> remove(uint32_t handle);

private:
    uint32_t publish(HandleObject* object);

    std::atomic<HandleObject*> slots_[kSlots] = {};
    uint32_t generations_[kSlots] = {};
    std::atomic<int> readers_{0};
    std::mutex addMutex_;
    uint32_t next_ = 0;
};

}  // namespace vt
