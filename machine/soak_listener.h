#pragma once
// The program's side of the soak's client event: a thread of the panel's process that answers each
// signal with a query, as the control panel does, and keeps what it was told.
#include <mutex>
#include <vector>

#include "machine/protocol_client.h"

namespace qhda {

class SoakListener {
public:
    explicit SoakListener(sim::Process& process) : m_process(process), m_client(process) {}

    // Opens O, registers an event on it and starts the thread; false when one of them fails.
    bool Register();
    // Ends the thread and closes O, which releases the event; the codes start over.
    void Release();
    bool Registered() const { return m_registered; }
    // The query answers since the registration, in order.
    std::vector<ULONG> Codes();

private:
    sim::Process& m_process;
    ProtocolClient m_client;
    HANDLE m_event = nullptr;
    HANDLE m_quit = nullptr;
    HANDLE m_finished = nullptr;
    bool m_registered = false;
    std::mutex m_lock;
    std::vector<ULONG> m_codes;
};

}  // namespace qhda
