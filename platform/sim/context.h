#pragma once
// One simulated machine: its scheduler and clock, verifier, fault points, object namespace and kernel
// handle table, and the per-machine state of every other area (services). Nothing of a machine is global;
// the calling simulated thread reaches its machine through CurrentContext().
#include <memory>
#include <mutex>
#include <string>
#include <typeindex>
#include <vector>

#include "sim/fault_injector.h"
#include "sim/handle_table.h"
#include "sim/object_namespace.h"
#include "sim/scheduler.h"
#include "sim/thread.h"
#include "sim/verifier.h"

namespace sim {

struct ContextOptions {
    TimeMode timeMode = TimeMode::Auto;
    ULONG processors = 2;
};

class Context {
public:
    explicit Context(ContextOptions options = {});
    ~Context();
    Context(const Context&) = delete;
    Context& operator=(const Context&) = delete;

    sim::Scheduler& Scheduler() { return m_scheduler; }
    sim::Verifier& Verifier() { return m_verifier; }
    FaultInjector& Faults() { return m_faults; }
    ObjectNamespace& Namespace() { return m_namespace; }
    HandleTable& Handles() { return m_handles; }
    const ContextOptions& Options() const { return m_options; }

    // The machine's instance of T, created on first use as T(Context&) and destroyed with the machine, in
    // reverse order of creation. A service that needs another one at teardown asks for it in its
    // constructor, so that it is created first and destroyed last.
    template <class T>
    T& Service()
    {
        std::lock_guard lock(m_servicesMutex);
        for (auto& slot : m_services) {
            if (slot.type == std::type_index(typeid(T))) {
                return *static_cast<T*>(slot.object.get());
            }
        }
        if (m_servicesClosed) {
            throw VerifierStop(std::string("a service was asked for after the machine was torn down: ") +
                               typeid(T).name());
        }
        auto created = std::make_unique<T>(*this);
        T& result = *created;
        m_services.push_back({ std::type_index(typeid(T)),
                               std::unique_ptr<void, void (*)(void*)>(created.release(),
                                                                      [](void* p) { delete static_cast<T*>(p); }) });
        return result;
    }

    // The machine's instance of T if one was created, else null (never creates one).
    template <class T>
    T* FindService()
    {
        std::lock_guard lock(m_servicesMutex);
        for (auto& slot : m_services) {
            if (slot.type == std::type_index(typeid(T))) {
                return static_cast<T*>(slot.object.get());
            }
        }
        return nullptr;
    }

    // Ends every thread, then destroys the services (the pool reports its leaks then). Idempotent; the
    // destructor calls it.
    void Shutdown();

private:
    struct ServiceSlot {
        std::type_index type;
        std::unique_ptr<void, void (*)(void*)> object;
    };

    ContextOptions m_options;
    sim::Verifier m_verifier;
    FaultInjector m_faults;
    HandleTable m_handles;
    ObjectNamespace m_namespace;
    sim::Scheduler m_scheduler;
    std::recursive_mutex m_servicesMutex;
    std::vector<ServiceSlot> m_services;
    bool m_servicesClosed = false;
    std::once_flag m_shutdownOnce;
};

// The machine of the calling thread; a kernel service called from a thread of no machine fails hard
// (VerifierStop with Rule::ThreadOutsideMachine; there is no machine to record it in).
Context& RequireContext(const char* service);
Thread& RequireThread(const char* service);

}  // namespace sim
