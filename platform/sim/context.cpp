#include "sim/context.h"

#include <cstdio>

namespace sim {

Context::Context(ContextOptions options)
    : m_options(options), m_verifier(*this), m_handles(HandleTable::Kind::Kernel), m_namespace(m_handles),
      m_scheduler(*this, options.timeMode, options.processors)
{
}

Context::~Context() { Shutdown(); }

void Context::Shutdown()
{
    std::call_once(m_shutdownOnce, [this] {
        m_scheduler.Shutdown();
        std::vector<ServiceSlot> services;
        {
            std::lock_guard lock(m_servicesMutex);
            services.swap(m_services);
            m_servicesClosed = true;  // a service asked for from now on would never be destroyed
        }
        while (!services.empty()) {
            services.pop_back();
        }
    });
}

Thread& RequireThread(const char* service)
{
    Thread* thread = CurrentThread();
    if (!thread) {
        std::string message = std::string(RuleName(Rule::ThreadOutsideMachine)) + ": " + service +
                              " called from a host thread that belongs to no simulated machine";
        std::fprintf(stderr, "verifier: %s\n", message.c_str());
        throw VerifierStop(message);
    }
    return *thread;
}

Context& RequireContext(const char* service) { return RequireThread(service).Machine(); }

}  // namespace sim
