#include "app/driver_link.h"

#include <cstring>

#include "interface_class_open.h"
#include "private_interfaces.h"
#include "user/core/win32.h"
#include "user/com/objbase.h"

namespace orv {
namespace {

using L = DriverLink;
using In = RequestInput;
using Out = RequestOutput;
using namespace qhda;

constexpr RequestRow Set(ULONG code, ULONG L::* input, const char16_t* text)
{
    return { code, In::Word, input, Out::Scratch, nullptr, text };
}
constexpr RequestRow Get(ULONG code, ULONG L::* output, const char16_t* text)
{
    return { code, In::ZeroWord, nullptr, Out::Word, output, text };
}

constexpr RequestRow kRequests[] = {
    { IOCTL_ECHOMERE_GET_EQ_VERSION, In::Word, &L::EqVersionArgument, Out::Word, &L::EqVersion,
      u"Error get EQ version from driver!" },
    { IOCTL_ECHOMERE_REGISTER_SOUND_EVENT, In::EventHandle, nullptr, Out::Scratch, nullptr, u"Error Register Sound Event!" },
    { IOCTL_ECHOMERE_SIGNAL_EVENT, In::None, nullptr, Out::None, nullptr, u"Error Signal Echomere Event!" },
    Get(IOCTL_ECHOMERE_QUERY_AUDIO_EVENT, &L::AudioEventCode, u"Error Echomere Query Audio Event!"),
    Set(IOCTL_ECHOMERE_SET_JACK_CONFIG, &L::JackConfig, u"Error Echomere Set Jack Config!"),
    Get(IOCTL_ECHOMERE_QUERY_NUMBER_OF_JACKS, &L::NumberOfJacks, u"Error Echomere Query Number of Jacks!"),
    Get(IOCTL_ECHOMERE_QUERY_CODEC_MODEL, &L::CodecModelId, u"Error Echomere Query Codec Model!"),
    Set(IOCTL_ECHOMERE_SET_MIC_NOISE_REDUCTION, &L::MicNoiseReduction, u"Error Echomere Set Mic Noise Reduction!"),
    Set(IOCTL_ECHOMERE_SET_ECHO_CANCELLATION, &L::EchoCancellation, u"Error Echomere Set Echo Cancellation!"),
    Set(IOCTL_ECHOMERE_SET_SPEAKER_NR, &L::SpeakerNoiseReduction, u"Error Echomere Set Speaker NR!"),
    Set(IOCTL_ECHOMERE_SET_BEAM_FORMING, &L::BeamForming, u"Error Echomere Set Beam Forming!"),
    Set(IOCTL_ECHOMERE_SET_DSR_INFO, &L::DsrInfo, u"Error set DSR info to driver!"),
    { IOCTL_ECHOMERE_GET_SRS_PARAMETERS, In::ZeroWord, nullptr, Out::Srs, nullptr,
      u"Error talk driver IOCTL_ECHOMERE_GET_SRS_PARAMETERS Get data!" },
    { IOCTL_ECHOMERE_SET_SRS_PARAMETERS, In::Srs, nullptr, Out::Scratch, nullptr,
      u"Error IOCTL_ECHOMERE_SET_SRS_PARAMETERS info to driver!" },
    Get(IOCTL_ECHOMERE_GET_MIC_NOISE_REDUCTION, &L::MicNoiseReduction, u"Error Echomere Get Mic Noise Reduction!"),
    Get(IOCTL_ECHOMERE_GET_ECHO_CANCELLATION, &L::EchoCancellation, u"Error Echomere Get Echo Cancellation!"),
    Get(IOCTL_ECHOMERE_GET_SPEAKER_NR, &L::SpeakerNoiseReduction, u"Error Echomere Get Speaker NR!"),
    Get(IOCTL_ECHOMERE_GET_BEAM_FORMING, &L::BeamForming, u"Error Echomere Get Beam Forming!"),
    Get(IOCTL_ECHOMERE_GET_APO_SETTINGS, &L::ApoSettings, u"Error Getting APO settings!"),
    Set(IOCTL_ECHOMERE_SET_EQ_PROFILE, &L::EqProfileWord, u"Error Echomere Set Orvenza EQ Profile!"),
    Get(IOCTL_ECHOMERE_GET_EQ_PROFILE, &L::EqProfileWord, u"Error Echomere Get Orvenza EQ Profile!"),
    Get(IOCTL_ECHOMERE_GET_DSR_INFO, &L::DsrInfo, u"Error get DSR info to driver!"),
    Get(IOCTL_ECHOMERE_QUERY_DEVICE_STATUS, &L::DeviceStatus, u"Error Echomere Query Device Status!"),
    Set(IOCTL_ECHOMERE_SET_DOLBY_SETTING, &L::DolbySetting, u"Error Echomere Set Dolby Setting!"),
    Get(IOCTL_ECHOMERE_GET_DOLBY_SETTING, &L::DolbySetting, u"Error Echomere Get Dolby Setting!"),
    Set(IOCTL_ECHOMERE_SET_NIGHTMODE_SETTING, &L::NightModeSetting, u"Error Echomere Set NightMode Setting!"),
    Get(IOCTL_ECHOMERE_GET_NIGHTMODE_SETTING, &L::NightModeSetting, u"Error Echomere Get NightMode Setting!"),
    Get(IOCTL_ECHOMERE_GET_RESET_DEFAULTS_SETTING, &L::ResetDefaultsWord, u"Error Echomere GetResetDefaults Setting!"),
    Get(IOCTL_ECHOMERE_GET_JACK_CONFIG, &L::JackConfigAnswer, u"Error Echomere GetJackConfig "),
    { IOCTL_ECHOMERE_RESET_JACK_CONFIG, In::ZeroWord, nullptr, Out::Scratch, nullptr, u"Error Echomere ResetJackConfig " },
    Set(IOCTL_ECHOMERE_HIDE_JACK_CONFIG, &L::HideJackConfig, u"Error Echomere HideJackConfig "),
    Get(IOCTL_ECHOMERE_GET_JACK_COLORS, &L::JackColors, u"Error Echomere GetJackColors "),
    Set(IOCTL_ECHOMERE_SET_GSMARK_LIMITER, &L::GsMarkLimiter, nullptr),
    Set(IOCTL_ECHOMERE_SET_JACK_CONFIG_BUSY, &L::JackConfigBusy, u"Error Echomere Set Jack Config!"),
    Set(IOCTL_ECHOMERE_SET_MIC_ENHANCEMENT_MODE, &L::MicEnhancementMode, nullptr),
};
static_assert(std::size(kRequests) == 35);

constexpr const char16_t* kLegacyPaths[] = { u"\\\\.\\TARVELLO", u"\\\\.\\MERIDIANA", u"\\\\.\\MERIDIANB", u"\\\\.\\VESPRANO" };
constexpr DWORD kLangUserDefault = 0x0400;

const RequestRow* FindRow(ULONG code)
{
    for (const RequestRow& row : kRequests) {
        if (row.code == code) {
            return &row;
        }
    }
    return nullptr;
}

HANDLE OpenLegacy(const char16_t* path)
{
    return CreateFileW(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
}

}  // namespace

std::span<const RequestRow> DriverLink::Requests() { return kRequests; }

DriverLink::DriverLink()
{
    (void)CoInitialize(nullptr);
}

DriverLink::~DriverLink()
{
    CloseDevice();
}

bool DriverLink::OpenClass(const GUID& classGuid)
{
    qhda::InterfaceOpenResult opened = qhda::OpenInterfaceClass(classGuid, FILE_SHARE_READ | FILE_SHARE_WRITE);
    if (opened.handle == INVALID_HANDLE_VALUE) {
        return false;
    }
    DeviceHandle = opened.handle;
    InterfaceDeviceIds += opened.instanceIds;
    OpenedInterfaceClass = classGuid;
    return true;
}

// The Orvenza class first: it serves the 4-byte event registration and the requests the Pelorin
// class does not.
bool DriverLink::OpenInterfaceRoute()
{
    return OpenClass(QtraOrvenzaInterfaceGuid) || OpenClass(QtraPelorinInterfaceGuid);
}

bool DriverLink::OpenDevice()
{
    for (const char16_t* path : kLegacyPaths) {
        HANDLE file = OpenLegacy(path);
        if (file != INVALID_HANDLE_VALUE) {
            DeviceHandle = file;
            PanelDevicePath = path;
            OpenedInterfaceClass = {};
            return true;
        }
    }
    if (OpenInterfaceRoute()) {
        PanelDevicePath = kInterfacePath;
        return true;
    }
    return false;
}

bool DriverLink::ReopenDevice()
{
    if (DeviceHandle != INVALID_HANDLE_VALUE) {
        CloseHandle(DeviceHandle);
        DeviceHandle = INVALID_HANDLE_VALUE;
    }
    if (IsInterfaceDevice()) {
        (void)OpenInterfaceRoute();
    } else if (!PanelDevicePath.empty()) {
        DeviceHandle = OpenLegacy(PanelDevicePath.c_str());
    }
    EventHandle = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    return DeviceHandle != INVALID_HANDLE_VALUE;
}

bool DriverLink::CloseDevice()
{
    if (EventHandle != INVALID_HANDLE_VALUE) {
        CloseHandle(EventHandle);
        EventHandle = INVALID_HANDLE_VALUE;
    }
    if (DeviceHandle != INVALID_HANDLE_VALUE) {
        CloseHandle(DeviceHandle);
        DeviceHandle = INVALID_HANDLE_VALUE;
    }
    return true;
}

// The lock covers the link's words and error fields, not the call: a request the driver holds (the jack
// requests wait out a settle delay) must not stop another thread's requests meanwhile.
bool DriverLink::SendRequest(ULONG code)
{
    const RequestRow* row = FindRow(code);
    HANDLE device = INVALID_HANDLE_VALUE;
    ULONG word = 0;                              // the input word, or the zero word
    ULONG scratch = 0;
    ULONG answer = 0;
    qhda::SrsParameters srs {};
    {
        std::lock_guard lock(m_lock);
        if (DeviceHandle == INVALID_HANDLE_VALUE || row == nullptr) {
            return false;
        }
        device = DeviceHandle;
        if (row->input == In::Word) {
            word = this->*row->inputWord;
        } else if (row->input == In::EventHandle) {
            word = ULONG(reinterpret_cast<uintptr_t>(EventHandle));   // a 32-bit program's handle
        }
        srs = SrsParameters;
    }

    void* in = nullptr;
    DWORD inSize = 0;
    switch (row->input) {
    case In::None: break;
    case In::ZeroWord:
    case In::Word:
    case In::EventHandle: in = &word; inSize = 4; break;
    case In::Srs: in = &srs; inSize = sizeof srs; break;
    }
    void* out = nullptr;
    DWORD outSize = 0;
    switch (row->output) {
    case Out::None: break;
    case Out::Scratch: out = &scratch; outSize = 4; break;
    case Out::Word: out = &answer; outSize = 4; break;
    case Out::Srs: out = &srs; outSize = sizeof srs; break;
    }

    DWORD returned = 0;
    const BOOL sent = DeviceIoControl(device, code, in, inSize, out, outSize, &returned, nullptr);
    const DWORD error = sent ? ERROR_SUCCESS : GetLastError();
    std::lock_guard lock(m_lock);
    if (!sent) {
        LastErrorCode = error;
        HasErrorCode = true;
        return false;
    }
    if (returned == 0 && row->zeroByteText != nullptr) {
        // This failure has no code of its own: the log must show its text, not an older code's.
        ErrorText = row->zeroByteText;
        HasErrorCode = false;
        return false;
    }
    if (row->output == Out::Word) {
        this->*row->outputWord = answer;
    } else if (row->output == Out::Srs) {
        SrsParameters = srs;
    }
    return true;
}

WCHAR* DriverLink::FormatLastError(WCHAR* buffer, size_t capacity) const
{
    if (buffer == nullptr || capacity == 0) {
        return buffer;
    }
    buffer[0] = 0;
    LPWSTR text = nullptr;
    const DWORD length = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_ALLOCATE_BUFFER,
                                        nullptr, LastErrorCode, kLangUserDefault, reinterpret_cast<LPWSTR>(&text), 0, nullptr);
    if (length != 0 && text != nullptr) {
        const size_t copied = std::min<size_t>(length, capacity - 1);
        std::memcpy(buffer, text, copied * sizeof(WCHAR));
        buffer[copied] = 0;
    }
    if (text != nullptr) {
        LocalFree(text);
    }
    return buffer;
}

std::u16string DriverLink::LogText() const
{
    std::lock_guard lock(m_lock);
    if (HasErrorCode) {
        WCHAR buffer[1024];
        return FormatLastError(buffer, std::size(buffer));
    }
    return ErrorText;
}

}  // namespace orv
