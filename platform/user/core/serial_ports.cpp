#include "user/core/serial_ports.h"

#include "base/wide_string.h"
#include "sim/context.h"
#include "sim/object.h"
#include "user/core/process.h"
#include "user/core/process_table.h"
#include "user/core/win_process.h"

namespace sim {

struct SerialPorts::Port {
    std::u16string name;
    SerialPortState state;
    ULONG refuse = 0;
};

namespace {

class SerialPortObject : public Object {
public:
    explicit SerialPortObject(std::shared_ptr<SerialPorts::Port> port) : Object(ObjectType::Other), m_port(std::move(port)) {}
    void* Body() override { return m_port.get(); }
    SerialPorts::Port* Port() const { return m_port.get(); }

private:
    std::shared_ptr<SerialPorts::Port> m_port;
};

}  // namespace

void SerialPorts::Add(const std::u16string& name)
{
    auto port = std::make_shared<Port>();
    port->name = name;
    port->state.dcb.DCBlength = sizeof(DCB);
    port->state.dcb.BaudRate = 9600;
    port->state.dcb.fBinary = 1;
    port->state.dcb.ByteSize = 8;
    std::lock_guard lock(m_lock);
    m_ports.push_back(std::move(port));
}

void SerialPorts::RefuseOpens(const std::u16string& name, ULONG count)
{
    std::lock_guard lock(m_lock);
    for (auto& port : m_ports) {
        if (WideEqualNoCase(port->name, name)) {
            port->refuse = count;
        }
    }
}

std::optional<SerialPortState> SerialPorts::State(const std::u16string& name) const
{
    std::lock_guard lock(m_lock);
    for (const auto& port : m_ports) {
        if (WideEqualNoCase(port->name, name)) {
            return port->state;
        }
    }
    return std::nullopt;
}

std::vector<std::string> SerialPorts::Calls() const
{
    std::lock_guard lock(m_lock);
    return m_calls;
}

std::optional<HANDLE> SerialPorts::Open(Process& process, std::u16string_view name)
{
    std::shared_ptr<Port> found;
    {
        std::lock_guard lock(m_lock);
        for (auto& port : m_ports) {
            if (WideEqualNoCase(port->name, name)) {
                found = port;
            }
        }
        if (!found) {
            return std::nullopt;
        }
        const bool refused = found->refuse > 0;
        m_calls.push_back(ToUtf8(found->name) + (refused ? " refused" : " open"));
        if (refused) {
            --found->refuse;
            FailWithError(ERROR_ACCESS_DENIED);
            return INVALID_HANDLE_VALUE;
        }
        ++found->state.opens;
    }
    auto* object = new SerialPortObject(found);
    process.Machine().Handles().Register(object);
    HANDLE handle = process.Handles().Insert(object);
    process.Machine().Handles().Release(object);
    SetLastError(ERROR_SUCCESS);
    return handle;
}

bool SerialPorts::With(HANDLE handle, const char* call, const std::function<bool(SerialPortState&)>& work)
{
    Process& process = RequireProcess(call);
    NTSTATUS status = 0;
    Object* object = process.Handles().Reference(handle, ObjectType::Other, &status);
    auto* port = dynamic_cast<SerialPortObject*>(object);
    bool ok = false;
    if (port) {
        std::lock_guard lock(m_lock);
        m_calls.push_back(ToUtf8(port->Port()->name) + " " + call);
        ok = work(port->Port()->state);
    }
    if (object) {
        process.Machine().Handles().Release(object);
    }
    if (!port) {
        return FailWithError(ERROR_INVALID_HANDLE);
    }
    if (!ok) {
        return FailWithError(ERROR_INVALID_PARAMETER);
    }
    SetLastError(ERROR_SUCCESS);
    return true;
}

}  // namespace sim

namespace {

sim::SerialPorts& Ports(const char* call) { return sim::RequireProcess(call).Machine().Service<sim::SerialPorts>(); }

}  // namespace

BOOL GetCommState(HANDLE hFile, DCB* lpDCB)
{
    return Ports("GetCommState").With(hFile, "GetCommState", [&](sim::SerialPortState& s) {
        if (!lpDCB) {
            return false;
        }
        *lpDCB = s.dcb;
        return true;
    });
}

BOOL SetCommState(HANDLE hFile, const DCB* lpDCB)
{
    return Ports("SetCommState").With(hFile, "SetCommState", [&](sim::SerialPortState& s) {
        if (!lpDCB || lpDCB->ByteSize < 5 || lpDCB->ByteSize > 8) {
            return false;
        }
        s.dcb = *lpDCB;
        s.dtr = lpDCB->fDtrControl == DTR_CONTROL_ENABLE;
        return true;
    });
}

BOOL SetCommTimeouts(HANDLE hFile, const COMMTIMEOUTS* lpCommTimeouts)
{
    return Ports("SetCommTimeouts").With(hFile, "SetCommTimeouts", [&](sim::SerialPortState& s) {
        if (!lpCommTimeouts) {
            return false;
        }
        s.timeouts = *lpCommTimeouts;
        return true;
    });
}

BOOL SetupComm(HANDLE hFile, DWORD dwInQueue, DWORD dwOutQueue)
{
    return Ports("SetupComm").With(hFile, "SetupComm", [&](sim::SerialPortState& s) {
        s.inQueue = dwInQueue;
        s.outQueue = dwOutQueue;
        return true;
    });
}

BOOL EscapeCommFunction(HANDLE hFile, DWORD dwFunc)
{
    return Ports("EscapeCommFunction").With(hFile, "EscapeCommFunction", [&](sim::SerialPortState& s) {
        if (dwFunc != SETDTR && dwFunc != CLRDTR) {
            return false;
        }
        s.dtr = dwFunc == SETDTR;
        return true;
    });
}
