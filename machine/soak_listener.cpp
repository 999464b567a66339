#include "machine/soak_listener.h"

#include "private_codes.h"
#include "user/core/process_table.h"
#include "user/core/win32.h"

namespace qhda {

bool SoakListener::Register()
{
    if (!m_client.Open(kOnO)) {
        return false;
    }
    {
        std::lock_guard lock(m_lock);
        m_codes.clear();
    }
    m_event = m_client.CreateEvent();
    {
        sim::ProcessScope scope(m_process);
        m_quit = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        m_finished = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    }
    if (!m_client.RegisterEvent(kOnO, m_event).ok) {
        return false;
    }
    m_process.CreateThread(
        [this]() {
            const HANDLE waits[] = { m_event, m_quit };
            while (WaitForMultipleObjects(2, waits, FALSE, INFINITE) == WAIT_OBJECT_0) {
                const ULONG code = m_client.Send(kOnO, IOCTL_ECHOMERE_QUERY_AUDIO_EVENT, {}, 4).Word();
                std::lock_guard lock(m_lock);
                m_codes.push_back(code);
            }
            SetEvent(m_finished);
            return DWORD(0);
        },
        false, "soak listener");
    m_registered = true;
    return true;
}

void SoakListener::Release()
{
    if (!m_registered) {
        return;
    }
    {
        sim::ProcessScope scope(m_process);
        SetEvent(m_quit);
        WaitForSingleObject(m_finished, INFINITE);
        CloseHandle(m_quit);
        CloseHandle(m_finished);
    }
    m_client.Close(kOnO);
    m_client.CloseEvent(m_event);
    m_registered = false;
    std::lock_guard lock(m_lock);
    m_codes.clear();
}

std::vector<ULONG> SoakListener::Codes()
{
    std::lock_guard lock(m_lock);
    return m_codes;
}

}  // namespace qhda
