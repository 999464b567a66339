#include "sim/handle_table.h"

#include <vector>

namespace sim {
namespace {
constexpr uint64_t kKernelHandleBits = 0xFFFF'FFFF'8000'0000ull;
}

HandleTable::HandleTable(Kind kind) : m_kind(kind) {}

HandleTable::~HandleTable()
{
    for (auto& [body, object] : m_bodies) {
        delete object;
    }
}

void HandleTable::Register(Object* object)
{
    std::lock_guard lock(m_mutex);
    m_bodies[object->Body()] = object;
}

HANDLE HandleTable::Insert(Object* object)
{
    std::lock_guard lock(m_mutex);
    object->AddRef();
    uint64_t value = m_nextIndex++ * 4;
    if (m_kind == Kind::Kernel) {
        value |= kKernelHandleBits;
    }
    m_handles[value] = object;
    return reinterpret_cast<HANDLE>(value);
}

Object* HandleTable::Reference(HANDLE handle, std::optional<ObjectType> type, NTSTATUS* status)
{
    std::lock_guard lock(m_mutex);
    auto it = m_handles.find(reinterpret_cast<uint64_t>(handle));
    if (it == m_handles.end()) {
        *status = STATUS_INVALID_HANDLE;
        return nullptr;
    }
    if (type && it->second->Type() != *type) {
        *status = STATUS_OBJECT_TYPE_MISMATCH;
        return nullptr;
    }
    it->second->AddRef();
    *status = STATUS_SUCCESS;
    return it->second;
}

NTSTATUS HandleTable::Close(HANDLE handle)
{
    Object* object = nullptr;
    {
        std::lock_guard lock(m_mutex);
        auto it = m_handles.find(reinterpret_cast<uint64_t>(handle));
        if (it == m_handles.end()) {
            return STATUS_INVALID_HANDLE;
        }
        object = it->second;
        m_handles.erase(it);
    }
    Release(object);
    return STATUS_SUCCESS;
}

Object* HandleTable::FromBody(const void* body) const
{
    std::lock_guard lock(m_mutex);
    auto it = m_bodies.find(body);
    return it == m_bodies.end() ? nullptr : it->second;
}

void HandleTable::Release(Object* object)
{
    if (!object->ReleaseRef()) {
        return;
    }
    {
        std::lock_guard lock(m_mutex);
        m_bodies.erase(object->Body());
    }
    delete object;
}

size_t HandleTable::HandleCount() const
{
    std::lock_guard lock(m_mutex);
    return m_handles.size();
}

bool HandleTable::IsKernelHandle(HANDLE handle)
{
    return (reinterpret_cast<uint64_t>(handle) & kKernelHandleBits) == kKernelHandleBits;
}

}  // namespace sim
