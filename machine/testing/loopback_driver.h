#pragma once
// A small function driver for tests and qhda-sim: it attaches over the HD Audio function's bus device,
// registers two interfaces (reference strings "Wave" and "Topology") and the link "\DosDevices\LOOPBACK",
// enables them at start, and answers a few device-control codes that exercise the I/O manager's rules.
// What it saw is recorded in the machine's LoopbackLog; LoopbackKnobs make it misbehave on purpose.
#include <mutex>
#include <string>
#include <vector>

#include "base/guid.h"
#include "kernel/io_types.h"

namespace sim {

class Context;

constexpr GUID kLoopbackInterface = GuidFromString("{6c1b2f0e-4a8d-4e57-9a43-2d8e5b7c9f10}");
constexpr const char16_t* kLoopbackModule = u"Loopback.sys";
constexpr const char16_t* kLoopbackService = u"loopback";
constexpr ULONG kLoopbackDevice = 0x8A00;

// Echo: copies the input to the output; a short output gets what fits and STATUS_BUFFER_OVERFLOW.
constexpr ULONG IOCTL_LOOPBACK_ECHO = CTL_CODE(kLoopbackDevice, 0x801, METHOD_BUFFERED, FILE_ANY_ACCESS);
// Reports 4 bytes more than the output length.
constexpr ULONG IOCTL_LOOPBACK_OVERREPORT = CTL_CODE(kLoopbackDevice, 0x802, METHOD_BUFFERED, FILE_ANY_ACCESS);
// Completes the request twice.
constexpr ULONG IOCTL_LOOPBACK_COMPLETE_TWICE = CTL_CODE(kLoopbackDevice, 0x803, METHOD_BUFFERED, FILE_ANY_ACCESS);
// Input: a 4-byte user-mode event handle, which the driver signals after the input's second ULONG in ms.
constexpr ULONG IOCTL_LOOPBACK_SIGNAL = CTL_CODE(kLoopbackDevice, 0x804, METHOD_BUFFERED, FILE_ANY_ACCESS);
// Input: an NTSTATUS the request completes with.
constexpr ULONG IOCTL_LOOPBACK_FAIL = CTL_CODE(kLoopbackDevice, 0x805, METHOD_BUFFERED, FILE_ANY_ACCESS);
// Writes the first input ULONG plus one to the caller's own output buffer, untouched by the I/O manager.
constexpr ULONG IOCTL_LOOPBACK_NEITHER = CTL_CODE(kLoopbackDevice, 0x806, METHOD_NEITHER, FILE_ANY_ACCESS);
// Pends the request and completes it from a timer DPC 5 ms later with the echo.
constexpr ULONG IOCTL_LOOPBACK_PENDING = CTL_CODE(kLoopbackDevice, 0x807, METHOD_BUFFERED, FILE_ANY_ACCESS);

struct LoopbackKnobs {
    bool leakAtUnload = false;          // leaves a block of tag "LbLk" allocated
    bool refuseQueryRemove = false;
    bool skipDelete = false;            // leaves its device attached at remove
};

class LoopbackLog {
public:
    explicit LoopbackLog(Context&) {}
    void Add(std::string event)
    {
        std::lock_guard lock(m_mutex);
        m_events.push_back(std::move(event));
    }
    std::vector<std::string> Events() const
    {
        std::lock_guard lock(m_mutex);
        return m_events;
    }
    void Clear()
    {
        std::lock_guard lock(m_mutex);
        m_events.clear();
    }
    LoopbackKnobs knobs;

private:
    mutable std::mutex m_mutex;
    std::vector<std::string> m_events;
};

NTSTATUS LoopbackDriverEntry(PDRIVER_OBJECT driver, PUNICODE_STRING registryPath);

}  // namespace sim
