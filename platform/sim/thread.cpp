#include "sim/thread.h"

#include "sim/context.h"

namespace sim {
namespace {
thread_local Thread* t_current = nullptr;
}

Thread* CurrentThread() { return t_current; }
Context* CurrentContext() { return t_current ? &t_current->Machine() : nullptr; }
void SetCurrentThread(Thread* thread) { t_current = thread; }

const char* ThreadKindName(ThreadKind kind)
{
    switch (kind) {
    case ThreadKind::Attached: return "attached";
    case ThreadKind::System: return "system";
    case ThreadKind::Dpc: return "dpc";
    case ThreadKind::Worker: return "worker";
    case ThreadKind::User: return "user";
    }
    return "?";
}

const char* ThreadStateName(ThreadState state)
{
    switch (state) {
    case ThreadState::Ready: return "ready";
    case ThreadState::Blocked: return "blocked";
    case ThreadState::Terminated: return "terminated";
    }
    return "?";
}

Thread::Thread(Context& context, std::string name, ThreadKind kind, ULONG processor)
    : Object(ObjectType::Thread), m_context(context), m_name(std::move(name)), m_kind(kind), m_id(0),
      m_processor(processor)
{
}

Thread::~Thread()
{
    if (m_host.joinable()) {
        m_host.detach();
    }
}

void Thread::Start(std::function<void()> body)
{
    m_host = std::thread([this, body = std::move(body)] {
        SetCurrentThread(this);
        try {
            body();
        } catch (const ThreadExit&) {
        } catch (const VerifierStop&) {
        }
        m_context.Scheduler().EndThread(*this);
        SetCurrentThread(nullptr);
    });
}

void Thread::Join()
{
    if (m_host.joinable() && m_host.get_id() != std::this_thread::get_id()) {
        m_host.join();
    }
}

AttachThread::AttachThread(Context& context, std::string name) : m_context(context), m_previous(t_current)
{
    m_thread = context.Scheduler().CreateThread(std::move(name), ThreadKind::Attached, 0);
    if (!m_thread) {
        throw VerifierStop("cannot attach to a machine that is stopping");
    }
    t_current = m_thread;
}

AttachThread::~AttachThread()
{
    m_context.Scheduler().EndThread(*m_thread);
    t_current = m_previous;
}

}  // namespace sim
