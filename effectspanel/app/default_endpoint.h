#pragma once
// The panel's view of the playback endpoints from Windows Vista on: the MMDevice enumerator with its
// collection of active render endpoints, and the most recent default endpoint's ID, which keys the
// effect requests. Before Vista the enumerator cannot be made and every query fails.
#include "user/audio/mmdeviceapi.h"

class DefaultEndpoint {
public:
    DefaultEndpoint() = default;
    virtual ~DefaultEndpoint();
    DefaultEndpoint(const DefaultEndpoint&) = delete;
    DefaultEndpoint& operator=(const DefaultEndpoint&) = delete;

    // COM for the thread, the enumerator and the active render endpoints; on a failure neither stays.
    void CreateEndpointEnumerator();
    // The default multimedia render endpoint's ID (CoTaskMem, the caller's); FALSE without one.
    virtual BOOL GetDefaultEndpointId(LPWSTR* id);
    void ReleaseEndpointObjects();

    // Replaces the kept ID by a new one (freed with the next replacement and at destruction).
    void Keep(LPWSTR id);
    LPCWSTR Kept() const { return m_kept; }
    bool HasEnumerator() const { return m_enumerator != nullptr; }

private:
    IMMDeviceEnumerator* m_enumerator = nullptr;
    IMMDeviceCollection* m_collection = nullptr;
    LPWSTR m_kept = nullptr;
    bool m_comStarted = false;
};
