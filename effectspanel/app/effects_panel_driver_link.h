#pragma once
// The effects panel's access to the headphone virtualizer's state. Before Windows Vista it is QHDA64's
// effect-state word behind the Pelorin interface; from Vista on it is the default playback endpoint's
// EndpointEffectRecord, kept by an outside effects component reached by a legacy device name or by its
// interface class. Every request opens a fresh handle and closes it.
#include "default_endpoint.h"
#include "private_records.h"
#include "user/core/win32.h"

class EffectsPanelDriverLink {
public:
    EffectsPanelDriverLink(DefaultEndpoint& endpoints, bool vista) : m_endpoints(endpoints), m_vista(vista) {}
    // Windows Vista or later: the endpoint record instead of the driver's word.
    void SetVista(bool vista) { m_vista = vista; }
    EffectsPanelDriverLink(const EffectsPanelDriverLink&) = delete;
    EffectsPanelDriverLink& operator=(const EffectsPanelDriverLink&) = delete;

    // The state word: bit 1 virtualizer, bit 3 bypass (before Vista only). S_OK or E_FAIL.
    HRESULT GetDolbySetting(DWORD* word);
    HRESULT SetDolbySetting(DWORD word);

    BOOL OpenDriverByName();                     // the legacy names, then the effects interface
    static HANDLE OpenEffectsInterface();
    static HANDLE OpenDriverInterface();

    BOOL m_error = FALSE;                        // set when a request fails
    HANDLE m_device = INVALID_HANDLE_VALUE;      // open only during a request
    BYTE m_saved[qhda::kEffectSavedBytes] {};    // the record's bytes 4 to 95 from the last good get
    qhda::EndpointEffectRecord m_record {};
    DWORD m_lastError = 0;
    LPCWSTR m_endpointId = nullptr;              // the panel's kept default endpoint ID

private:
    // The default endpoint's ID, kept; FALSE without one or when it is too long for the request.
    BOOL TakeEndpointId();
    BOOL Request(DWORD code, const void* in, DWORD inBytes, void* out, DWORD outBytes, DWORD* returned);
    void Close();

    DefaultEndpoint& m_endpoints;
    bool m_vista;
};
