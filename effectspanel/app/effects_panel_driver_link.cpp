/*
 * Reads and writes the virtualizer state through one of two request paths chosen by m_vista. The
 * older path passes the state word straight to the driver. The newer one opens a device, fetches
 * the current default endpoint's ID, and translates between the word and an EndpointEffectRecord.
 * A get stores most of that record in m_saved and a set sends it back, so settings the panel does
 * not handle survive a change. Both paths put the handle in m_device and close it before
 * returning.
 */
#include "effects_panel_driver_link.h"

#include <cstring>

#include "interface_class_open.h"
#include "private_interfaces.h"
#include "user/com/objbase.h"

namespace {

// Device names of the maker's older audio drivers, tried before the effects interface.
constexpr const WCHAR* kLegacyNames[] = { u"\\\\.\\TARVELLO", u"\\\\.\\MERIDIANA", u"\\\\.\\MERIDIANB",
                                          u"\\\\.\\VESPRANO" };

// Counts WCHAR units without the terminator, so a copy has to add one.
size_t Length(LPCWSTR s)
{
    size_t n = 0;
    while (s[n] != 0) {
        ++n;
    }
    return n;
}

}  // namespace

BOOL EffectsPanelDriverLink::OpenDriverByName()
{
    // The first name that opens wins. Share mode 0 means an open fails while another handle to
    // that device exists, and the loop then moves on.
    for (const WCHAR* name : kLegacyNames) {
        m_device = CreateFileW(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        if (m_device != INVALID_HANDLE_VALUE) {
            return TRUE;
        }
    }
    m_device = OpenEffectsInterface();
    return m_device != INVALID_HANDLE_VALUE;
}

HANDLE EffectsPanelDriverLink::OpenEffectsInterface()
{
    return qhda::OpenInterfaceClass(qhda::QtraEffectsInterfaceGuid, FILE_SHARE_READ | FILE_SHARE_WRITE).handle;
}

HANDLE EffectsPanelDriverLink::OpenDriverInterface()
{
    return qhda::OpenInterfaceClass(qhda::QtraPelorinInterfaceGuid, FILE_SHARE_READ | FILE_SHARE_WRITE).handle;
}

void EffectsPanelDriverLink::Close()
{
    if (m_device != INVALID_HANDLE_VALUE && m_device != nullptr) {
        CloseHandle(m_device);
    }
    m_device = INVALID_HANDLE_VALUE;
}

// Asks for the default endpoint on each request, so a device change between two clicks is noticed.
// m_endpointId only borrows the string: DefaultEndpoint owns it, and the next Keep with another
// pointer frees it.
BOOL EffectsPanelDriverLink::TakeEndpointId()
{
    LPWSTR id = nullptr;
    if (!m_endpoints.GetDefaultEndpointId(&id)) {
        if (id) {
            CoTaskMemFree(id);
        }
        return FALSE;
    }
    if (id) {
        m_endpoints.Keep(id);
    }
    m_endpointId = m_endpoints.Kept();
    // An ID cut to fit the request would name another endpoint or none: such a request is not sent.
    return m_endpointId && Length(m_endpointId) <= qhda::kEndpointIdMaxChars;
}

BOOL EffectsPanelDriverLink::Request(DWORD code, const void* in, DWORD inBytes, void* out, DWORD outBytes,
                                     DWORD* returned)
{
    DWORD got = 0;
    // The null OVERLAPPED makes the call wait for completion, so the buffers may live on the
    // caller's stack.
    const BOOL ok = DeviceIoControl(m_device, code, const_cast<void*>(in), inBytes, out, outBytes, &got, nullptr);
    if (!ok) {
        m_error = TRUE;
        // Read before Close runs, since CloseHandle could change the thread's last error.
        m_lastError = GetLastError();
    }
    if (returned) {
        *returned = got;
    }
    return ok;
}

HRESULT EffectsPanelDriverLink::GetDolbySetting(DWORD* word)
{
    if (!m_vista) {
        m_device = OpenDriverInterface();
        if (m_device == INVALID_HANDLE_VALUE) {
            return E_FAIL;
        }
        const BOOL ok = Request(qhda::IOCTL_ECHOMERE_GET_DOLBY_SETTING, nullptr, 0, word, sizeof(DWORD), nullptr);
        Close();
        return ok ? S_OK : E_FAIL;
    }
    if (!OpenDriverByName()) {
        return E_FAIL;
    }
    if (!TakeEndpointId()) {
        Close();
        return E_FAIL;
    }
    BYTE id[qhda::kEndpointIdBlockBytes] {};
    // The terminator is copied too: an ID of 55 characters takes (55 + 1) * 2 = 112 bytes, and the
    // rest of the block stays zero. TakeEndpointId has already bounded the length.
    std::memcpy(id, m_endpointId, (Length(m_endpointId) + 1) * sizeof(WCHAR));
    DWORD returned = 0;
    // A request that succeeds but returns no bytes counts as a failure, so m_saved keeps the block
    // from the last good get.
    const BOOL ok = Request(qhda::IOCTL_ECHOMERE_GET_ENDPOINT_EFFECT, id, sizeof id, &m_record, sizeof m_record,
                            &returned) &&
                    returned > 0;
    Close();
    if (!ok) {
        return E_FAIL;
    }
    // Taken only after a good reply, for SetDolbySetting to send back. The word built next is 2 or
    // 0, so the bypass bit is not reported on this path.
    std::memcpy(m_saved, reinterpret_cast<const BYTE*>(&m_record) + qhda::kEffectSavedOffset, sizeof m_saved);
    *word = m_record.VirtualizerOn != 0 ? 2 : 0;
    return S_OK;
}

HRESULT EffectsPanelDriverLink::SetDolbySetting(DWORD word)
{
    if (!m_vista) {
        m_device = OpenDriverInterface();
        if (m_device == INVALID_HANDLE_VALUE) {
            return E_FAIL;
        }
        // A refused write is reported, as from Vista on; the panel shows the new state either way.
        const BOOL ok = Request(qhda::IOCTL_ECHOMERE_SET_DOLBY_SETTING, &word, sizeof word, nullptr, 0, nullptr);
        Close();
        return ok ? S_OK : E_FAIL;
    }
    if (!OpenDriverByName()) {
        return E_FAIL;
    }
    if (!TakeEndpointId()) {
        Close();
        return E_FAIL;
    }
    // The component follows offset 0 into the panel's memory to the ID; the panel is a 32-bit program, so
    // the address is 4 bytes.
    m_record.EndpointIdAddress = PtrToUlong(m_endpointId);
    // The saved block has to go in before the fields below, or it would overwrite the new state
    // with the old. It starts past the address at offset 0, which therefore survives.
    std::memcpy(reinterpret_cast<BYTE*>(&m_record) + qhda::kEffectSavedOffset, m_saved, sizeof m_saved);
    // Bits 0, 1 and 2 become separate fields. Word 2 gives VirtualSpeaker 0, Virtualizer and
    // VirtualizerOn 1, DigitalLive 0; word 8 gives zero in all four, as bit 3 has no field here.
    m_record.VirtualSpeaker = word & 1;
    m_record.Virtualizer = m_record.VirtualizerOn = (word >> 1) & 1;
    m_record.Reserved48 = 0;
    m_record.DigitalLive = (word >> 2) & 1;
    const BOOL ok = Request(qhda::IOCTL_ECHOMERE_SET_ENDPOINT_EFFECT, &m_record, sizeof m_record, nullptr, 0, nullptr);
    Close();
    return ok ? S_OK : E_FAIL;
}
