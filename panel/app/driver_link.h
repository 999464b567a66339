#pragma once
// The panel's one connection to the audio driver. A caller sets a request's input field, sends the code
// and reads the answer field; each code is one synchronous DeviceIoControl. A failed call keeps its Win32
// error code, a zero-byte answer its row's text; the answer field then keeps its previous value.
// SendRequest may run on several threads at once (the UI thread, the status poll, the workers): one lock
// covers the reading of a request's input, the writing of its answer or error and the reading of the error
// fields for the log; the call itself runs outside it, so a request the driver holds delays no other.
#include <cstdint>
#include <mutex>
#include <span>
#include <string>

#include "base/guid.h"
#include "protocol_records.h"
#include "user/core/win_types.h"

namespace orv {

class DriverLink;

enum class RequestInput : uint8_t { None, ZeroWord, Word, EventHandle, Srs };
enum class RequestOutput : uint8_t { None, Scratch, Word, Srs };

struct RequestRow {
    ULONG code;
    RequestInput input;
    ULONG DriverLink::* inputWord;      // RequestInput::Word
    RequestOutput output;
    ULONG DriverLink::* outputWord;     // RequestOutput::Word
    const char16_t* zeroByteText;       // null: the row succeeds whenever the call does
};

class DriverLink {
public:
    static constexpr char16_t kInterfacePath[] = u"PELORIN";

    DriverLink();
    ~DriverLink();
    DriverLink(const DriverLink&) = delete;
    DriverLink& operator=(const DriverLink&) = delete;

    bool OpenDevice();
    bool ReopenDevice();
    bool CloseDevice();
    bool IsInterfaceDevice() const { return PanelDevicePath == kInterfacePath; }
    bool SendRequest(ULONG code);

    bool HasLastError() const { return HasErrorCode; }
    DWORD GetLastErrorCode() const { return LastErrorCode; }
    // The system's text for LastErrorCode, at most capacity - 1 characters and a zero; empty when the
    // system has none.
    WCHAR* FormatLastError(WCHAR* buffer, size_t capacity) const;
    // What the main window writes to the debugger after a failed request: the system text of the stored
    // code when there is one, else ErrorText. Read under the link's lock.
    std::u16string LogText() const;

    // The requests the panel sends, one row per code; nothing else reaches the driver.
    static std::span<const RequestRow> Requests();

    ULONG EqVersion = 0;
    ULONG EqVersionArgument = 1;
    std::u16string ErrorText;
    ULONG MicNoiseReduction = 0;
    ULONG EchoCancellation = 0;
    ULONG SpeakerNoiseReduction = 0;
    ULONG BeamForming = 0;
    ULONG DsrInfo = 0;
    ULONG AudioEventCode = 0;
    ULONG JackConfig = 0;
    ULONG NumberOfJacks = 0x3F3F3E00;
    ULONG CodecModelId = 0;
    HANDLE EventHandle = INVALID_HANDLE_VALUE;
    HANDLE DeviceHandle = INVALID_HANDLE_VALUE;
    qhda::SrsParameters SrsParameters {};
    std::u16string InterfaceDeviceIds;
    ULONG EqProfileWord = 0;
    ULONG ApoSettings = 0;
    ULONG DolbySetting = 0;
    ULONG DeviceStatus = 0;
    ULONG NightModeSetting = 0;
    ULONG GsMarkLimiter = 0;
    ULONG MicEnhancementMode = 0;
    ULONG ResetDefaultsWord = 0;
    ULONG JackConfigAnswer = 0;
    ULONG JackColors = 0;
    ULONG HideJackConfig = 0;
    ULONG JackConfigBusy = 0;
    std::u16string PanelDevicePath;
    GUID OpenedInterfaceClass {};       // the class the interface route opened; zero on a legacy path
    bool HasErrorCode = false;
    DWORD LastErrorCode = 0;

private:
    bool OpenInterfaceRoute();
    bool OpenClass(const GUID& classGuid);

    mutable std::mutex m_lock;
};

}  // namespace orv
