#include "user/core/process.h"

#include <algorithm>

#include "kernel/dispatcher.h"
#include "kernel/io_manager.h"
#include "kernel/io_user_handles.h"
#include "kernel/object_name.h"
#include "kernel/ps_process.h"
#include "registry/registry_store.h"
#include "sim/context.h"
#include "user/core/named_objects.h"

namespace sim {

Process::Process(Context& context, ULONG id, ProcessOptions options)
    : m_context(context), m_id(id), m_options(std::move(options)),
      m_commandLine(m_options.commandLine.empty() ? m_options.imageName : m_options.commandLine),
      m_handles(context.Handles()),
      m_token(MakeToken(m_options.token, RegistryStore::kDefaultUserSid, m_options.imageName)),
      m_currentDirectory(m_options.currentDirectory),
      m_modules { m_options.imageName, u"ntdll.dll", u"kernel32.dll" }
{
    context.Service<UserHandleDirectory>().Add(
        id, [this](HANDLE handle, std::optional<ObjectType> type, ACCESS_MASK access, NTSTATUS* status) {
            return m_handles.Reference(handle, type, status, access);
        });
    // The kernel's view of the token, which drivers ask through SeTokenIsAdmin.
    context.Service<ProcessTokens>().SetAdministrator(id, m_token.Holds(kAdministratorsSid));
    context.Service<ProcessTokens>().SetWow64(id, m_options.is32Bit);
}

Process::~Process()
{
    ReleaseStatics();
    if (UserHandleDirectory* users = m_context.FindService<UserHandleDirectory>()) {
        users->Remove(m_id);
    }
}

std::u16string Process::CurrentDirectory() const
{
    std::lock_guard lock(m_mutex);
    return m_currentDirectory;
}

void Process::SetCurrentDirectory(std::u16string directory)
{
    std::lock_guard lock(m_mutex);
    m_currentDirectory = std::move(directory);
}

std::vector<std::u16string> Process::Modules() const
{
    std::lock_guard lock(m_mutex);
    return m_modules;
}

void Process::AddModule(std::u16string name)
{
    std::lock_guard lock(m_mutex);
    m_modules.push_back(std::move(name));
}

void Process::SetRefusesModuleList(bool refuses)
{
    std::lock_guard lock(m_mutex);
    m_refusesModuleList = refuses;
}

bool Process::RefusesModuleList() const
{
    std::lock_guard lock(m_mutex);
    return m_refusesModuleList;
}

void Process::SetProtected(bool isProtected)
{
    std::lock_guard lock(m_mutex);
    m_protected = isProtected;
}

bool Process::IsProtected() const
{
    std::lock_guard lock(m_mutex);
    return m_protected;
}

void Process::AppendDebugOutput(std::u16string_view text)
{
    std::lock_guard lock(m_mutex);
    m_debugOutput += text;
}

std::u16string Process::DebugOutput() const
{
    std::lock_guard lock(m_mutex);
    return m_debugOutput;
}

bool Process::Start(std::function<DWORD()> main)
{
    return CreateThread(
               [this, main = std::move(main)]() -> DWORD {
                   DWORD code = main();
                   End(code);
                   return code;
               },
               false, "main") != nullptr;
}

Thread* Process::CreateThread(std::function<DWORD()> body, bool suspended, std::string name,
                              std::function<void()> notStarted)
{
    Scheduler& scheduler = m_context.Scheduler();
    Thread* thread = scheduler.CreateThread("", ThreadKind::User);
    if (!thread) {
        return nullptr;
    }
    thread->SetName(Narrow(m_options.imageName) + ":" + (name.empty() ? std::to_string(thread->Id()) : name));
    thread->SetProcessId(m_id);
    KernelThread(*thread);  // its dispatcher header is set up here, before anyone waits for it
    {
        auto lock = scheduler.Lock();
        m_threads[thread].suspendCount = suspended ? 1 : 0;
    }
    thread->Start([this, thread, body = std::move(body), notStarted = std::move(notStarted)] {
        Scheduler& scheduler = m_context.Scheduler();
        DWORD code = 0;
        bool exitProcess = false;
        try {
            bool ending = false;
            {
                auto lock = scheduler.Lock();
                scheduler.Block(lock, *thread, [this, thread] { return m_threads[thread].suspendCount == 0 || m_ending; },
                                kNever, "suspended");
                ending = m_ending;
                if (ending) {
                    code = m_exitCode;
                }
            }
            if (ending) {
                if (notStarted) {
                    notStarted();
                }
                throw ProcessExit { code };
            }
            code = body();
        } catch (const ProcessExit& exit) {
            code = exit.exitCode;
            exitProcess = true;
        } catch (...) {
            LeaveThread(*thread, code, false);  // the machine is going down: no more calls into it
            throw;
        }
        if (exitProcess) {
            End(code);
        }
        LeaveThread(*thread, code, true);
    });
    return thread;
}

bool Process::OthersEndedLocked(const Thread* self) const
{
    return std::all_of(m_threads.begin(), m_threads.end(),
                       [self](const auto& t) { return t.first == self || t.second.ended; });
}

// The thread's end is one step under the scheduler's lock (its state, its object's signal, the scheduler's
// count), so that whoever sees it ended also finds its windows gone; and the last thread of an ended process
// to leave sees every other one ended, so exactly one frees the statics.
void Process::LeaveThread(Thread& thread, DWORD code, bool mayRelease)
{
    Scheduler& scheduler = m_context.Scheduler();
    auto markEnded = [&] {
        m_threads[&thread].exitCode = code;
        m_threads[&thread].ended = true;
        KTHREAD* kthread = KernelThread(thread);
        kthread->Header.SignalState = 1;
        kthread->Header.SignalCount++;
        scheduler.EndThreadLocked(thread);
    };
    {
        auto lock = scheduler.Lock();
        if (!mayRelease || !m_ending || m_releasing || !OthersEndedLocked(&thread)) {
            markEnded();
            return;
        }
        m_releasing = true;
    }
    ReleaseStatics();
    auto lock = scheduler.Lock();
    m_releasing = false;
    markEnded();
}

LONG Process::Resume(Thread& thread)
{
    auto lock = m_context.Scheduler().Lock();
    auto it = m_threads.find(&thread);
    if (it == m_threads.end()) {
        return -1;
    }
    LONG previous = it->second.suspendCount;
    if (previous > 0) {
        it->second.suspendCount--;
        m_context.Scheduler().ReevaluateLocked();
    }
    return previous;
}

DWORD Process::ThreadExitCode(const Thread& thread) const
{
    auto lock = m_context.Scheduler().Lock();
    auto it = m_threads.find(&thread);
    return it == m_threads.end() ? STILL_ACTIVE : it->second.exitCode;
}

void Process::End(DWORD exitCode)
{
    Scheduler& scheduler = m_context.Scheduler();
    Thread* self = CurrentThread();
    bool exit = false;
    {
        auto lock = scheduler.Lock();
        if (m_ending) {
            return;
        }
        m_ending = true;
        m_exitCode = exitCode;
        auto it = self != nullptr ? m_threads.find(self) : m_threads.end();
        exit = it != m_threads.end() && !it->second.ended;
        if (!exit) {
            for (auto& [thread, state] : m_threads) {
                if (!state.ended) {
                    const_cast<Thread*>(thread)->DropWindows();
                }
            }
        }
        scheduler.ReevaluateLocked();  // its waiting threads end now, senders to its windows give up
    }
    if (exit) {
        // As the runtime's exit: the other threads go first, then the statics on this thread.
        bool alone = false;
        try {
            auto lock = scheduler.Lock();
            alone = scheduler.Block(lock, *self, [this, self] { return OthersEndedLocked(self); },
                                    scheduler.Now() + Seconds(5).ticks, "process exit");
            m_releasing = alone;
        } catch (const ThreadExit&) {
        } catch (const VerifierStop&) {
        }
        if (alone) {
            ReleaseStatics();
            auto lock = scheduler.Lock();
            m_releasing = false;
        }
    }
    CloseAllHandles();
    auto lock = scheduler.Lock();
    m_exited = true;
    scheduler.ReevaluateLocked();
}

void Process::CloseAllHandles()
{
    IoManager* io = m_context.FindService<IoManager>();
    NamedObjects* names = m_context.FindService<NamedObjects>();
    for (HANDLE handle : m_handles.Handles()) {
        std::optional<ProcessHandles::Entry> entry = m_handles.Remove(handle);
        if (!entry) {
            continue;
        }
        if (entry->object->Type() == ObjectType::File && io) {
            io->Close(static_cast<PFILE_OBJECT>(entry->object->Body()));
        }
        if (!entry->name.empty() && names) {
            names->DropHandle(entry->name);
        }
        m_context.Handles().Release(entry->object);
    }
}

bool Process::Exited() const
{
    auto lock = m_context.Scheduler().Lock();
    return m_exited;
}

bool Process::Ending() const { return m_ending && !m_releasing; }

DWORD Process::ExitCode() const
{
    auto lock = m_context.Scheduler().Lock();
    return m_exited ? m_exitCode : STILL_ACTIVE;
}

bool Process::WaitForExit(Duration timeout)
{
    Thread& self = RequireThread("Process::WaitForExit");
    Scheduler& scheduler = m_context.Scheduler();
    auto lock = scheduler.Lock();
    Ticks deadline = timeout.ticks >= kNever - scheduler.Now() ? kNever : scheduler.Now() + timeout.ticks;
    return scheduler.Block(lock, self, [this] { return m_exited; }, deadline, "process exit");
}

bool Process::WaitForThreads(Duration timeout)
{
    Thread& self = RequireThread("Process::WaitForThreads");
    Scheduler& scheduler = m_context.Scheduler();
    auto lock = scheduler.Lock();
    Ticks deadline = timeout.ticks >= kNever - scheduler.Now() ? kNever : scheduler.Now() + timeout.ticks;
    return scheduler.Block(
        lock, self,
        [this] { return std::all_of(m_threads.begin(), m_threads.end(), [](const auto& t) { return t.second.ended; }); },
        deadline, "process threads");
}

// Last made, first destroyed. A destructor may still reach a static made before its own; one it makes anew
// is destroyed next.
void Process::ReleaseStatics()
{
    for (;;) {
        decltype(m_statics)::node_type node;
        {
            std::lock_guard lock(m_staticsMutex);
            if (m_staticsOrder.empty()) {
                return;
            }
            node = m_statics.extract(m_staticsOrder.back());
            m_staticsOrder.pop_back();
        }
    }
}

ProcessScope::ProcessScope(Process& process)
    : m_thread(RequireThread("ProcessScope")), m_previous(m_thread.ProcessId())
{
    m_thread.SetProcessId(process.Id());
}

ProcessScope::~ProcessScope() { m_thread.SetProcessId(m_previous); }

}  // namespace sim
