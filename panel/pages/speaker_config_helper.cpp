/*
 * Wraps a DirectSound search and the device it leads to. Find runs the enumeration, in which
 * OnDevice receives the helper as its context and notes the first match; Open then creates that
 * device, or the default one without a match, and Apply needs it open. The destructor releases the
 * device.
 */
#include "pages/speaker_config_helper.h"

#include <utility>

std::array<GUID, SpeakerConfigHelper::kMaxDevices> SpeakerConfigHelper::s_devices {};
size_t SpeakerConfigHelper::s_deviceCount = 0;

SpeakerConfigHelper::SpeakerConfigHelper(std::u16string descriptionText) : m_text(std::move(descriptionText)) {}

SpeakerConfigHelper::~SpeakerConfigHelper() { Close(); }

BOOL SpeakerConfigHelper::OnDevice(LPGUID guid, LPCWSTR description, LPCWSTR, LPVOID context)
{
    auto& self = *static_cast<SpeakerConfigHelper*>(context);
    self.m_enumerated = true;
    // The primary device comes with a null GUID, so it is not listed; devices beyond the twentieth
    // are not listed either.
    if (guid != nullptr && s_deviceCount < kMaxDevices) {
        s_devices[s_deviceCount++] = *guid;
    }
    if (!self.m_matched && description != nullptr && std::u16string_view(description).find(self.m_text) != std::u16string_view::npos) {
        self.m_matched = true;
        self.m_hasTarget = guid != nullptr;
        self.m_target = guid != nullptr ? *guid : GUID {};
    }
    // Enumeration goes on after a match, so that the device list is filled.
    return TRUE;
}

bool SpeakerConfigHelper::Find()
{
    m_enumerated = false;
    m_matched = false;
    m_hasTarget = false;
    s_deviceCount = 0;
    s_devices = {};
    DirectSoundEnumerateW(OnDevice, this);
    // The GUIDs stay readable through Devices(); slots that were not filled hold zeros.
    s_deviceCount = 0;
    return m_enumerated;
}

HRESULT SpeakerConfigHelper::Open(HWND window)
{
    // Releases an earlier device, so opening again does not leak it.
    Close();
    LPDIRECTSOUND device = nullptr;
    HRESULT result = DirectSoundCreate(Target(), &device, nullptr);
    if (FAILED(result)) {
        return result;
    }
    result = device->SetCooperativeLevel(window, DSSCL_NORMAL);
    if (FAILED(result)) {
        // Released on failure, so the member holds either null or a device with its cooperative
        // level set.
        device->Release();
        return result;
    }
    m_device = device;
    return DS_OK;
}

void SpeakerConfigHelper::Close()
{
    if (m_device != nullptr) {
        m_device->Release();
        m_device = nullptr;
    }
}

HRESULT SpeakerConfigHelper::Apply(DWORD speakerConfig)
{
    return m_device != nullptr ? m_device->SetSpeakerConfig(speakerConfig) : DSERR_UNINITIALIZED;
}
