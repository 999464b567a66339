#pragma once
// Reference-counted objects of a machine: what kernel handles and named objects refer to. Areas that add
// object kinds (registry keys, files, devices) derive from Object and pick their ObjectType.
#include <atomic>
#include <cstdint>

namespace sim {

enum class ObjectType : uint8_t { Thread, Event, Callback, Key, File, Device, Other };

constexpr const char* ObjectTypeName(ObjectType type)
{
    switch (type) {
    case ObjectType::Thread: return "Thread";
    case ObjectType::Event: return "Event";
    case ObjectType::Callback: return "Callback";
    case ObjectType::Key: return "Key";
    case ObjectType::File: return "File";
    case ObjectType::Device: return "Device";
    case ObjectType::Other: return "Other";
    }
    return "?";
}

class Object {
public:
    explicit Object(ObjectType type) : m_type(type) {}
    virtual ~Object() = default;
    Object(const Object&) = delete;
    Object& operator=(const Object&) = delete;

    ObjectType Type() const { return m_type; }
    // The address product code holds for this object (PKTHREAD, PKEVENT, PCALLBACK_OBJECT, ...).
    virtual void* Body() = 0;

    void AddRef() { m_refs.fetch_add(1, std::memory_order_relaxed); }
    // Returns true when this was the last reference; the caller then deletes the object (the handle table
    // does, since it also forgets the body).
    bool ReleaseRef() { return m_refs.fetch_sub(1, std::memory_order_acq_rel) == 1; }
    long RefCount() const { return m_refs.load(std::memory_order_relaxed); }

private:
    ObjectType m_type;
    std::atomic<long> m_refs { 1 };
};

}  // namespace sim
