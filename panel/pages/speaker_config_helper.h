#pragma once
// Finds a DirectSound output device by a text of its description and sets the machine's speaker
// configuration through it.
#include <array>
#include <string>

#include "user/audio/dsound.h"

class SpeakerConfigHelper {
public:
    static constexpr size_t kMaxDevices = 20;

    explicit SpeakerConfigHelper(std::u16string descriptionText);
    ~SpeakerConfigHelper();
    SpeakerConfigHelper(const SpeakerConfigHelper&) = delete;
    SpeakerConfigHelper& operator=(const SpeakerConfigHelper&) = delete;

    // Enumerates the output devices; the first whose description holds the text becomes the target (the
    // default device when that is the primary one). True when a device was enumerated at all.
    bool Find();
    bool Enumerated() const { return m_enumerated; }
    // The target, or null for the default device.
    const GUID* Target() const { return m_hasTarget ? &m_target : nullptr; }
    // Creates the device object for the target and sets the normal cooperative level for the window.
    HRESULT Open(HWND window);
    void Close();
    bool IsOpen() const { return m_device != nullptr; }
    HRESULT Apply(DWORD speakerConfig);

    // The devices with a GUID seen by the last search, at most kMaxDevices; shared by all helpers.
    static const std::array<GUID, kMaxDevices>& Devices() { return s_devices; }

private:
    static BOOL OnDevice(LPGUID guid, LPCWSTR description, LPCWSTR module, LPVOID context);

    static std::array<GUID, kMaxDevices> s_devices;
    static size_t s_deviceCount;

    LPDIRECTSOUND m_device = nullptr;
    GUID m_target {};
    bool m_hasTarget = false;
    bool m_matched = false;
    std::u16string m_text;
    bool m_enumerated = false;
};
