#pragma once
// A table of handles to reference-counted objects, and the directory of object bodies that pointer-based
// calls (ObReferenceObject, ObDereferenceObject) resolve. Kernel handles carry the kernel bit as on
// Windows x64; user-mode tables hand out small 32-bit values instead.
#include <cstddef>
#include <mutex>
#include <optional>
#include <unordered_map>

#include "base/ntstatus.h"
#include "base/types.h"
#include "sim/object.h"

namespace sim {

class HandleTable {
public:
    enum class Kind { Kernel, User };
    explicit HandleTable(Kind kind = Kind::Kernel);
    ~HandleTable();  // deletes every object still known, whatever its count: the machine is gone
    HandleTable(const HandleTable&) = delete;
    HandleTable& operator=(const HandleTable&) = delete;

    // Makes `object` reachable through its body and owns the reference the object was created with.
    void Register(Object* object);
    // A new handle to `object`; the handle holds one more reference.
    HANDLE Insert(Object* object);
    // The object behind `handle` with one more reference, or null with STATUS_INVALID_HANDLE or
    // STATUS_OBJECT_TYPE_MISMATCH in `status`.
    Object* Reference(HANDLE handle, std::optional<ObjectType> type, NTSTATUS* status);
    NTSTATUS Close(HANDLE handle);

    Object* FromBody(const void* body) const;  // no reference taken; null if unknown
    void AddRef(Object* object) { object->AddRef(); }
    void Release(Object* object);              // deletes the object on its last reference

    size_t HandleCount() const;
    static bool IsKernelHandle(HANDLE handle);

private:
    Kind m_kind;
    mutable std::mutex m_mutex;
    uint64_t m_nextIndex = 1;
    std::unordered_map<uint64_t, Object*> m_handles;  // by handle value
    std::unordered_map<const void*, Object*> m_bodies;
};

}  // namespace sim
