// The bridge's devices and pins: the search for the external device's filters, opening and closing.
#include "engine/ks_external_audio_bridge.h"

#include <cstring>

#include "adapter/pool_object.h"
#include "codec_ids.h"
#include "portcls/ks_guids.h"

namespace qhda {

namespace {

constexpr ACCESS_MASK kGenericRead = 0x80000000;
constexpr ACCESS_MASK kGenericWrite = 0x40000000;
constexpr ULONG kFileAttributeNormal = 0x00000080;
constexpr ULONG kRenderRingUnits = 2048;
constexpr ULONG kCaptureRingUnits = 1024;
constexpr ULONG kPeriodsPerUnit = 6;

constexpr char16_t kBluetoothPattern[] = u"BTAUDIO";
constexpr char16_t kMediaPattern[] = u"MEDIA#0001";
constexpr char16_t kMonoUsbPattern[] = u"USB#Vid_0d8c&Pid_000";

bool Contains(const WCHAR* text, const char16_t* pattern)
{
    const size_t n = std::char_traits<char16_t>::length(pattern);
    for (const WCHAR* p = text; *p != 0; ++p) {
        if (std::char_traits<char16_t>::compare(p, pattern, n) == 0) {
            return true;
        }
        if (std::char_traits<char16_t>::length(p) < n) {
            return false;
        }
    }
    return false;
}

}  // namespace

NTSTATUS CreateExternalAudioBridge(ExternalAudioBridge** bridge)
{
    KsExternalAudioBridge* made = NewPoolObject<KsExternalAudioBridge>(NonPagedPool, kTagBridge);
    if (made == nullptr) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    NTSTATUS status = made->Init();
    if (!NT_SUCCESS(status)) {
        made->Destroy(1);
        return status;
    }
    *bridge = made;
    return STATUS_SUCCESS;
}

KsExternalAudioBridge::KsExternalAudioBridge() { KeInitializeMutex(&m_deviceLock, 0); }

NTSTATUS KsExternalAudioBridge::Init()
{
    const ULONG size = SrcModule::GetStateSize();
    for (ULONG i = 0; i < kConverterCount; ++i) {
        m_converterBlocks[i] = ExAllocatePoolWithTag(NonPagedPool, size, kTagBridgeConverter);
        if (m_converterBlocks[i] == nullptr) {
            return STATUS_INSUFFICIENT_RESOURCES;
        }
        std::memset(m_converterBlocks[i], 0, size);
        m_converters[i] = AttachDspState<SrcModule>(m_converterBlocks[i], size);
        m_converters[i]->Init();
    }
    SetupConverter(kRender, m_renderRate, m_renderChannels, 16'000, 2);
    SetupConverter(kDownMix, 16'000, 2, 8'000, 1);
    SetupConverter(kUpMix, 8'000, 1, 16'000, 2);
    SetupConverter(kCapture96, 16'000, 2, 96'000, 2);
    SetupConverter(kCapture48, 16'000, 2, 48'000, 2);
    return STATUS_SUCCESS;
}

KsExternalAudioBridge::~KsExternalAudioBridge()
{
    if (m_opened != 0) {
        Close();
    }
    ReleaseDevices();
    if (m_pinMarker != nullptr) {
        ExFreePoolWithTag(m_pinMarker, kTagBridge);
    }
    for (void*& block : m_converterBlocks) {
        if (block != nullptr) {
            ExFreePoolWithTag(block, kTagBridgeConverter);
            block = nullptr;
        }
    }
}

void KsExternalAudioBridge::Destroy(ULONG flags)
{
    this->~KsExternalAudioBridge();
    if (flags & 1) {
        ExFreePoolWithTag(this, kTagBridge);
    }
}

void KsExternalAudioBridge::SetupConverter(Converter which, ULONG inRate, ULONG inChannels, ULONG outRate,
                                           ULONG outChannels)
{
    SrcModule* converter = m_converters[which];
    if (converter == nullptr) {
        return;
    }
    const SrcFormat format { .inputRate = inRate, .inputChannels = inChannels, .inputStride = inChannels,
                             .outputRate = outRate, .outputChannels = outChannels, .outputStride = outChannels };
    static constexpr SHORT kUnity[2] = { 0x7FFF, 0x7FFF };
    const ULONG write = 0;
    converter->SetParam(ULONG(SrcParam::Format), &format, ULONG(sizeof format));
    converter->SetParam(ULONG(SrcParam::GainsQ15), kUnity, ULONG(sizeof kUnity));
    converter->SetParam(ULONG(SrcParam::AddFlag), &write, ULONG(sizeof write));
}

void KsExternalAudioBridge::SetRenderRate(ULONG rate, ULONG channels)
{
    if (rate == 0 || channels == 0 || channels > SrcModule::kMaxChannels) {
        return;
    }
    m_renderRate = rate;
    m_renderChannels = channels;
    SetupConverter(kRender, rate, channels, DeviceChoice() == 1 ? 48'000 : 16'000, 2);
}

ULONG KsExternalAudioBridge::Reset()
{
    // Nothing opened is ever just forgotten: what the bridge still holds is closed.
    ReleaseDevices();
    return 1;
}

void KsExternalAudioBridge::ReleaseDevices()
{
    if (m_captureFile != nullptr && m_captureFile != m_renderFile) {
        ObDereferenceObject(m_captureFile);
    }
    if (m_renderFile != nullptr) {
        ObDereferenceObject(m_renderFile);
    }
    if (m_captureHandle != nullptr && m_captureHandle != m_renderHandle) {
        (void)ZwClose(m_captureHandle);
    }
    if (m_renderHandle != nullptr) {
        (void)ZwClose(m_renderHandle);
    }
    m_captureFile = nullptr;
    m_renderFile = nullptr;
    m_captureHandle = nullptr;
    m_renderHandle = nullptr;
}

NTSTATUS KsExternalAudioBridge::FindLink(const GUID& category, bool usb, HANDLE* handle, PFILE_OBJECT* file)
{
    PAGED_CODE();
    PWSTR list = nullptr;
    NTSTATUS status = IoGetDeviceInterfaces(&category, nullptr, 0, &list);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    const char16_t* primary = usb ? kMakerUsbLinkPattern : kBluetoothPattern;
    const char16_t* secondary = usb ? kMonoUsbPattern : kMediaPattern;
    const WCHAR* first = nullptr;
    const WCHAR* second = nullptr;
    for (const WCHAR* link = list; *link != 0; link += std::char_traits<char16_t>::length(link) + 1) {
        if (first == nullptr && Contains(link, primary)) {
            first = link;
        } else if (second == nullptr && Contains(link, secondary)) {
            second = link;
        }
    }
    const WCHAR* taken = first != nullptr ? first : second;
    if (taken == nullptr) {
        status = STATUS_NOT_FOUND;
    } else if (*file == nullptr) {
        UNICODE_STRING name;
        RtlInitUnicodeString(&name, taken);
        OBJECT_ATTRIBUTES attributes;
        InitializeObjectAttributes(&attributes, &name, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, nullptr, nullptr);
        IO_STATUS_BLOCK io {};
        HANDLE opened = nullptr;
        status = ZwCreateFile(&opened, kGenericRead | kGenericWrite, &attributes, &io, nullptr, kFileAttributeNormal, 0,
                              FILE_OPEN, 0, nullptr, 0);
        if (NT_SUCCESS(status)) {
            PVOID object = nullptr;
            status = ObReferenceObjectByHandle(opened, kGenericRead | kGenericWrite, nullptr, KernelMode, &object, nullptr);
            if (NT_SUCCESS(status)) {
                *handle = opened;
                *file = static_cast<PFILE_OBJECT>(object);
            } else {
                (void)ZwClose(opened);
            }
        }
    }
    if (NT_SUCCESS(status) && usb) {
        const bool stereo = taken == first;
        m_channelMode = stereo ? 0 : 1;
        m_ratio48 = stereo ? 1 : 2;
        m_ratio96 = stereo ? 2 : 4;
        for (ULONG* flags : { &m_renderFlags, &m_captureFlags }) {
            *flags = (*flags & ~(kBridgePinStereoCapture | kBridgePinMonoCapture)) |
                     (stereo ? kBridgePinStereoCapture : kBridgePinMonoCapture);
        }
    }
    ExFreePool(list);
    return status;
}

NTSTATUS KsExternalAudioBridge::FindDevice(bool usb)
{
    PAGED_CODE();
    const ULONG add = usb ? kBridgePinUsb : kBridgePinBluetooth;
    const ULONG drop = usb ? kBridgePinBluetooth : kBridgePinUsb;
    m_renderFlags = (m_renderFlags | add) & ~drop;
    m_captureFlags = (m_captureFlags | add) & ~drop;
    if (m_captureFile == nullptr) {
        (void)FindLink(KSCATEGORY_CAPTURE, usb, &m_captureHandle, &m_captureFile);
    }
    const NTSTATUS status = FindLink(KSCATEGORY_RENDER, usb, &m_renderHandle, &m_renderFile);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    // Without a capture filter of its own the device records through its render filter.
    if (m_captureFile == nullptr) {
        m_captureHandle = m_renderHandle;
        m_captureFile = m_renderFile;
    }
    return status;
}

ULONG KsExternalAudioBridge::Open(ULONG captureWanted, ULONG latencyPeriods)
{
    PAGED_CODE();
    if (m_opened != 0) {
        Close();
    }
    ReleaseDevices();
    m_renderWrite = 0;
    m_captureRead = 0;
    m_leftover = 0;
    m_captureWanted = captureWanted;
    const bool usb = DeviceChoice() == 1;
    const ULONG units = usb ? 12 : 6;
    m_periodUnits = usb ? 256 : 128;
    m_renderRingSamples = kRenderRingUnits * units;
    m_captureRingSamples = kCaptureRingUnits * units;
    m_ratio48 = usb ? 2 : 12;
    m_ratio96 = usb ? 4 : 24;
    SetupConverter(kRender, m_renderRate, m_renderChannels, usb ? 48'000 : 16'000, 2);
    if (OpenPins(latencyPeriods) == 0) {
        return 0;
    }
    SetRenderAttenuation(1);
    m_opened = 1;
    return 1;
}

ULONG KsExternalAudioBridge::OpenPins(ULONG latencyPeriods)
{
    PAGED_CODE();
    if (m_renderFile == nullptr) {
        const ULONG choice = DeviceChoice();
        if (choice > 1 || !NT_SUCCESS(FindDevice(choice == 1))) {
            ReleaseDevices();
            return 0;
        }
    }
    if (m_pinMarker == nullptr) {
        m_pinMarker = static_cast<BYTE*>(ExAllocatePoolWithTag(NonPagedPool, 1, kTagBridge));
        if (m_pinMarker == nullptr) {
            ReleaseDevices();
            return 0;
        }
    }
    (void)KeWaitForSingleObject(&m_deviceLock, Executive, KernelMode, FALSE, nullptr);
    BridgeRingRequest render { .ringBytes = 2 * m_renderRingSamples, .latencyPeriods = latencyPeriods, .ring = nullptr };
    BridgeRingRequest capture { .ringBytes = 2 * m_captureRingSamples, .latencyPeriods = latencyPeriods, .ring = nullptr };
    bool made = NT_SUCCESS(BridgePin::Create(m_renderFlags, m_renderHandle, m_renderFile, &render, m_captureRestart,
                                             &m_renderPin));
    if (made && m_captureWanted != 0) {
        made = NT_SUCCESS(BridgePin::Create(m_captureFlags, m_captureHandle, m_captureFile, &capture, m_captureRestart,
                                            &m_capturePin));
    }
    if (!made) {
        if (m_renderPin != nullptr) {
            (void)BridgePin::Destroy(m_renderPin);
            m_renderPin = nullptr;
        }
        (void)KeReleaseMutex(&m_deviceLock, FALSE);
        ReleaseDevices();
        return 0;
    }
    const ULONG period = kPeriodsPerUnit * m_periodUnits;
    m_renderPin->SetRing(render.ringBytes, period, render.ring);
    m_renderRing = reinterpret_cast<SHORT*>(render.ring);
    if (m_capturePin != nullptr) {
        m_capturePin->SetRing(capture.ringBytes, period, capture.ring);
        m_captureRing = reinterpret_cast<SHORT*>(capture.ring);
    }
    (void)KeReleaseMutex(&m_deviceLock, FALSE);
    return 1;
}

void KsExternalAudioBridge::ClosePins()
{
    PAGED_CODE();
    (void)KeWaitForSingleObject(&m_deviceLock, Executive, KernelMode, FALSE, nullptr);
    if (m_pinMarker != nullptr) {
        for (BridgePin** pin : { &m_capturePin, &m_renderPin }) {
            if (*pin != nullptr) {
                (void)BridgePin::Destroy(*pin);
                *pin = nullptr;
            }
        }
    }
    m_renderRing = nullptr;
    m_captureRing = nullptr;
    ReleaseDevices();
    (void)KeReleaseMutex(&m_deviceLock, FALSE);
}

void KsExternalAudioBridge::Close()
{
    PAGED_CODE();
    if (m_opened != 0) {
        ClosePins();
    }
    m_opened = 0;
}

ULONG KsExternalAudioBridge::NudgeCapture(ULONG mode)
{
    if (m_capturePin == nullptr) {
        return 0;
    }
    if (mode == 0) {
        return ULONG(m_capturePin->PendingCorrection());
    }
    if (mode == 1) {
        m_capturePin->NudgeCorrection();
    }
    return 0;
}

void KsExternalAudioBridge::SetRenderAttenuation(ULONG mode)
{
    m_attenuation = mode;
    if (m_renderPin != nullptr) {
        m_renderPin->SetSampleShift(mode);
    }
}

ULONG KsExternalAudioBridge::SetControl(ULONG code)
{
    switch (code) {
    case 0x1000: m_renderZero = 1; return 1;
    case 0x2000: m_renderZero = 0; return 1;
    case 0x4000: m_captureMute = 1; return 1;
    case 0x8000: m_captureMute = 0; return 1;
    default: return 0;
    }
}

}  // namespace qhda
