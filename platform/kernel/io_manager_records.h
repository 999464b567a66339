#pragma once
// The I/O manager's own records behind its tables (shared by its source files only).
#include <functional>
#include <memory>
#include <string>

#include "base/wide_string.h"
#include "kernel/io_manager.h"
#include "kernel/ke_event.h"
#include "sim/context.h"

namespace sim {

inline constexpr CSHORT kIoTypeDriver = 4;
inline constexpr CSHORT kIoTypeDevice = 3;
inline constexpr CSHORT kIoTypeFile = 5;
inline constexpr CSHORT kIoTypeIrp = 6;
inline constexpr std::u16string_view kGlobalLinks = u"\\GLOBAL??\\";

inline bool StartsWithNoCase(std::u16string_view text, std::u16string_view prefix)
{
    return text.size() >= prefix.size() && WideEqualNoCase(text.substr(0, prefix.size()), prefix);
}

inline ULONG CurrentProcessId()
{
    Thread* self = CurrentThread();
    return self ? self->ProcessId() : 0;
}

struct IoManager::DriverRecord {
    DRIVER_OBJECT object {};
    DRIVER_EXTENSION extension {};
    std::u16string name;
    std::u16string service;
    std::u16string registryPath;
};

// What a device object's address stands for in the kernel's object directory (ObReferenceObject on a
// device) and in the namespace. The device's memory belongs to the I/O manager, not to this entry.
class IoManager::DeviceEntry final : public Object {
public:
    explicit DeviceEntry(PDEVICE_OBJECT device) : Object(ObjectType::Device), m_device(device) {}
    void* Body() override { return m_device; }

private:
    PDEVICE_OBJECT m_device;
};

struct IoManager::DeviceRecord {
    struct AlignedDelete {
        void operator()(unsigned char* p) const { ::operator delete[](p, std::align_val_t(16)); }
    };
    std::unique_ptr<unsigned char[], AlignedDelete> storage;
    PDEVICE_OBJECT object = nullptr;
    std::u16string name;
    ULONG node = 0;                     // set on a physical device
    PDEVICE_OBJECT lower = nullptr;     // the device it is attached to
    DeviceEntry* entry = nullptr;
    bool deleted = false;
};

class IoManager::FileEntry final : public Object {
public:
    FileEntry(PDEVICE_OBJECT device, std::u16string name) : Object(ObjectType::File), m_name(std::move(name))
    {
        m_file.Type = kIoTypeFile;
        m_file.Size = sizeof(FILE_OBJECT);
        m_file.DeviceObject = device;
        m_file.FileName.Buffer = m_name.empty() ? nullptr : m_name.data();
        m_file.FileName.Length = USHORT(m_name.size() * sizeof(WCHAR));
        m_file.FileName.MaximumLength = m_file.FileName.Length;
    }
    ~FileEntry() override
    {
        if (m_onLastReference) {
            m_onLastReference(&m_file);
        }
    }
    void* Body() override { return &m_file; }
    PFILE_OBJECT File() { return &m_file; }
    void SetOnLastReference(std::function<void(PFILE_OBJECT)> action) { m_onLastReference = std::move(action); }

private:
    FILE_OBJECT m_file {};
    std::function<void(PFILE_OBJECT)> m_onLastReference;
    std::u16string m_name;
};

class IoManager::LinkEntry final : public Object {
public:
    explicit LinkEntry(std::u16string target) : Object(ObjectType::Other), m_target(std::move(target)) {}
    void* Body() override { return this; }
    const std::u16string& Target() const { return m_target; }

private:
    std::u16string m_target;
};

struct IoManager::IrpRecord {
    enum class State { Active, Completing, Finished };
    unsigned char* storage = nullptr;
    size_t bytes = 0;
    bool platformOwned = false;
    State state = State::Active;
    bool freedInCompletion = false;   // its sender's completion routine freed it; gone once that returns
    KEVENT done {};
    IoResult result;
    IoRequest request;
    std::function<void(PIRP, IoResult&)> finish;
    std::unique_ptr<BYTE[]> systemBuffer;
};

}  // namespace sim
