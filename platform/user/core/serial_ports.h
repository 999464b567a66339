#pragma once
// The machine's serial ports, reached as "\\.\COMn": each keeps the state its Comm calls set (the DCB,
// time-outs, queue sizes, DTR) and records every call. A machine has none until a test adds one; a port
// can refuse its next opens (in use elsewhere).
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "user/core/win_types.h"

struct DCB {
    DWORD DCBlength;
    DWORD BaudRate;
    DWORD fBinary : 1;
    DWORD fParity : 1;
    DWORD fOutxCtsFlow : 1;
    DWORD fOutxDsrFlow : 1;
    DWORD fDtrControl : 2;
    DWORD fDsrSensitivity : 1;
    DWORD fTXContinueOnXoff : 1;
    DWORD fOutX : 1;
    DWORD fInX : 1;
    DWORD fErrorChar : 1;
    DWORD fNull : 1;
    DWORD fRtsControl : 2;
    DWORD fAbortOnError : 1;
    DWORD fDummy2 : 17;
    WORD wReserved;
    WORD XonLim;
    WORD XoffLim;
    BYTE ByteSize;
    BYTE Parity;
    BYTE StopBits;
    char XonChar;
    char XoffChar;
    char ErrorChar;
    char EofChar;
    char EvtChar;
    WORD wReserved1;
};
static_assert(sizeof(DCB) == 28);
static_assert(offsetof(DCB, XonLim) == 14 && offsetof(DCB, ByteSize) == 18 && offsetof(DCB, EvtChar) == 25);

struct COMMTIMEOUTS {
    DWORD ReadIntervalTimeout;
    DWORD ReadTotalTimeoutMultiplier;
    DWORD ReadTotalTimeoutConstant;
    DWORD WriteTotalTimeoutMultiplier;
    DWORD WriteTotalTimeoutConstant;
};
static_assert(sizeof(COMMTIMEOUTS) == 20);

constexpr DWORD DTR_CONTROL_DISABLE = 0;
constexpr DWORD DTR_CONTROL_ENABLE = 1;
constexpr DWORD RTS_CONTROL_HANDSHAKE = 2;
constexpr BYTE NOPARITY = 0;
constexpr BYTE ONESTOPBIT = 0;
constexpr DWORD SETDTR = 5;
constexpr DWORD CLRDTR = 6;

BOOL GetCommState(HANDLE hFile, DCB* lpDCB);
BOOL SetCommState(HANDLE hFile, const DCB* lpDCB);
BOOL SetCommTimeouts(HANDLE hFile, const COMMTIMEOUTS* lpCommTimeouts);
BOOL SetupComm(HANDLE hFile, DWORD dwInQueue, DWORD dwOutQueue);
BOOL EscapeCommFunction(HANDLE hFile, DWORD dwFunc);

namespace sim {

class Context;
class Process;

struct SerialPortState {
    DCB dcb {};
    COMMTIMEOUTS timeouts {};
    DWORD inQueue = 0;
    DWORD outQueue = 0;
    bool dtr = false;
    ULONG opens = 0;                    // successful opens
};

class SerialPorts {
public:
    explicit SerialPorts(Context&) {}

    // "COM3": a port with a 9600-baud DCB.
    void Add(const std::u16string& name);
    // The port's next `count` opens fail with ERROR_ACCESS_DENIED.
    void RefuseOpens(const std::u16string& name, ULONG count);
    std::optional<SerialPortState> State(const std::u16string& name) const;
    // "COM3 open", "COM3 refused", "COM3 GetCommState", ... in call order.
    std::vector<std::string> Calls() const;

    // For CreateFileW: nothing when the machine has no port of that name; else the handle, or
    // INVALID_HANDLE_VALUE with the last error set.
    std::optional<HANDLE> Open(Process& process, std::u16string_view name);

    struct Port;
    // Runs `work` on the port a handle of the calling process names; false (ERROR_INVALID_HANDLE) otherwise.
    bool With(HANDLE handle, const char* call, const std::function<bool(SerialPortState&)>& work);

private:
    mutable std::mutex m_lock;
    std::vector<std::shared_ptr<Port>> m_ports;
    std::vector<std::string> m_calls;
};

}  // namespace sim
