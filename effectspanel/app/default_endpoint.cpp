/*
 * Obtains the MMDevice enumerator and default playback endpoint ID, and gives them up in an order
 * COM accepts. GetDefaultEndpointId returns FALSE until CreateEndpointEnumerator has succeeded.
 * The string it hands out becomes this object's to free only when passed to Keep.
 */
#include "default_endpoint.h"

#include "user/com/objbase.h"

DefaultEndpoint::~DefaultEndpoint()
{
    // The interfaces go first, because CoUninitialize can unload the code behind them.
    ReleaseEndpointObjects();
    Keep(nullptr);
    if (m_comStarted) {
        CoUninitialize();
    }
}

void DefaultEndpoint::CreateEndpointEnumerator()
{
    if (!m_comStarted) {
        // S_FALSE also counts as success and needs its own CoUninitialize; RPC_E_CHANGED_MODE
        // leaves the flag false, so none follows.
        m_comStarted = SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED));
    }
    HRESULT hr = CoCreateInstance(CLSID_MMDeviceEnumerator, nullptr, CLSCTX_ALL, IID_IMMDeviceEnumerator,
                                  reinterpret_cast<void**>(&m_enumerator));
    if (SUCCEEDED(hr)) {
        hr = m_enumerator->EnumAudioEndpoints(eRender, DEVICE_STATE_ACTIVE, &m_collection);
    }
    if (FAILED(hr)) {
        ReleaseEndpointObjects();
    }
}

BOOL DefaultEndpoint::GetDefaultEndpointId(LPWSTR* id)
{
    *id = nullptr;
    if (!m_enumerator) {
        return FALSE;
    }
    IMMDevice* device = nullptr;
    if (FAILED(m_enumerator->GetDefaultAudioEndpoint(eRender, eMultimedia, &device)) || !device) {
        return FALSE;
    }
    const HRESULT hr = device->GetId(id);
    device->Release();
    return SUCCEEDED(hr);
}

void DefaultEndpoint::ReleaseEndpointObjects()
{
    if (m_collection) {
        m_collection->Release();
        m_collection = nullptr;
    }
    if (m_enumerator) {
        m_enumerator->Release();
        m_enumerator = nullptr;
    }
}

void DefaultEndpoint::Keep(LPWSTR id)
{
    // Keeping the same pointer again must not free it.
    if (m_kept && m_kept != id) {
        CoTaskMemFree(m_kept);
    }
    m_kept = id;
}
