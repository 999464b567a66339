#include "user/core/win_sync.h"

#include <utility>
#include <vector>

#include "base/wide_string.h"
#include "kernel/dispatcher.h"
#include "kernel/event_object.h"
#include "kernel/io_manager.h"
#include "kernel/ke_event.h"
#include "kernel/ob_object.h"
#include "sim/context.h"
#include "user/core/mutant_object.h"
#include "user/core/named_objects.h"
#include "user/core/process_table.h"
#include "user/core/win_process.h"

namespace {

// The object behind a handle for the length of a call.
class HandleReference {
public:
    HandleReference(sim::Process& process, HANDLE handle, std::optional<sim::ObjectType> type = std::nullopt)
        : m_directory(process.Machine().Handles())
    {
        m_object = process.Handles().Reference(handle, type, &m_status);
    }
    ~HandleReference()
    {
        if (m_object) {
            m_directory.Release(m_object);
        }
    }
    HandleReference(const HandleReference&) = delete;
    HandleReference& operator=(const HandleReference&) = delete;
    HandleReference(HandleReference&& other) noexcept
        : m_directory(other.m_directory), m_object(std::exchange(other.m_object, nullptr)), m_status(other.m_status)
    {
    }

    sim::Object* Get() const { return m_object; }
    NTSTATUS Status() const { return m_status; }

private:
    sim::HandleTable& m_directory;
    sim::Object* m_object = nullptr;
    NTSTATUS m_status = STATUS_INVALID_HANDLE;
};

enum class Kind { Event, Mutex };

bool IsKind(sim::Object* object, Kind kind)
{
    return kind == Kind::Event ? object->Type() == sim::ObjectType::Event
                               : dynamic_cast<sim::MutantObject*>(object) != nullptr;
}

// Opens the named object of `kind`, or creates it with `make` when `create` is set. Sets the last error to
// ERROR_ALREADY_EXISTS when an existing object was opened by a create call.
HANDLE OpenOrCreate(const char* service, Kind kind, LPCWSTR name, bool create,
                    const std::function<sim::Object*()>& make, ACCESS_MASK access = sim::ProcessHandles::kAllAccess)
{
    sim::Process& process = sim::RequireProcess(service);
    sim::Context& ctx = process.Machine();
    std::u16string fullName;
    if (name) {
        DWORD error = ERROR_SUCCESS;
        fullName = sim::NamedObjects::NamespaceName(process, std::u16string_view(name, sim::WideLength(name)), &error);
        if (fullName.empty()) {
            sim::FailWithError(error);
            return nullptr;
        }
    } else if (!create) {
        sim::FailWithError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    sim::NamedObjects& names = ctx.Service<sim::NamedObjects>();
    if (!fullName.empty()) {
        if (sim::Object* existing = ctx.Namespace().Find(fullName)) {
            if (!IsKind(existing, kind)) {
                sim::FailWithError(ERROR_INVALID_HANDLE);
                return nullptr;
            }
            HANDLE handle = process.Handles().Insert(existing, fullName, create ? sim::ProcessHandles::kAllAccess : access);
            names.AddHandle(fullName);
            SetLastError(create ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
            return handle;
        }
        if (!create) {
            sim::FailWithError(ERROR_FILE_NOT_FOUND);
            return nullptr;
        }
    }
    sim::Object* object = make();
    ctx.Handles().Register(object);
    HANDLE handle = process.Handles().Insert(object, fullName);
    if (!fullName.empty()) {
        ctx.Namespace().Insert(fullName, object);
        names.AddHandle(fullName);
    }
    ctx.Handles().Release(object);  // the handle (and the name) keep it
    SetLastError(ERROR_SUCCESS);
    return handle;
}

DWORD Wait(const char* service, DWORD count, const HANDLE* handles, bool waitAll, DWORD milliseconds)
{
    sim::Process& process = sim::RequireProcess(service);
    sim::Thread& self = sim::RequireThread(service);
    if (count == 0 || count > MAXIMUM_WAIT_OBJECTS || !handles) {
        sim::FailWithError(ERROR_INVALID_PARAMETER);
        return WAIT_FAILED;
    }
    std::vector<HandleReference> objects;
    std::vector<DISPATCHER_HEADER*> headers;
    for (DWORD i = 0; i < count; ++i) {
        objects.emplace_back(process, handles[i]);
        sim::Object* object = objects.back().Get();
        if (!object) {
            sim::FailWithError(ERROR_INVALID_HANDLE);
            return WAIT_FAILED;
        }
        auto* header = static_cast<DISPATCHER_HEADER*>(object->Body());
        if (object->Type() == sim::ObjectType::Thread) {
            header = &sim::KernelThread(*static_cast<sim::Thread*>(object))->Header;
        }
        if (object->Type() == sim::ObjectType::File || object->Type() == sim::ObjectType::Key ||
            !sim::IsDispatcherObject(*header)) {
            sim::FailWithError(ERROR_INVALID_HANDLE);
            return WAIT_FAILED;
        }
        headers.push_back(header);
    }
    KTHREAD* me = sim::KernelThread(self);
    sim::Scheduler& scheduler = process.Machine().Scheduler();
    DWORD result = WAIT_TIMEOUT;
    bool ending = false;
    auto tryComplete = [&] {
        if (process.Ending()) {
            ending = true;
            return true;
        }
        if (waitAll) {
            for (DISPATCHER_HEADER* h : headers) {
                if (!sim::IsSignaledFor(*h, me)) {
                    return false;
                }
            }
            for (DISPATCHER_HEADER* h : headers) {
                sim::ConsumeSignal(*h, me);
            }
            result = WAIT_OBJECT_0;
            return true;
        }
        for (size_t i = 0; i < headers.size(); ++i) {
            if (sim::IsSignaledFor(*headers[i], me)) {
                sim::ConsumeSignal(*headers[i], me);
                result = WAIT_OBJECT_0 + DWORD(i);
                return true;
            }
        }
        return false;
    };
    {
        auto lock = scheduler.Lock();
        const sim::Ticks deadline = milliseconds == INFINITE ? sim::kNever
                                                             : scheduler.Now() + sim::Milliseconds(milliseconds).ticks;
        scheduler.Block(lock, self, tryComplete, deadline, "WaitForObjects");
    }
    if (ending) {
        throw sim::ProcessExit { process.ExitCode() };
    }
    return result;
}

}  // namespace

HANDLE CreateEventW(LPSECURITY_ATTRIBUTES, BOOL bManualReset, BOOL bInitialState, LPCWSTR lpName)
{
    return OpenOrCreate("CreateEventW", Kind::Event, lpName, true, [&]() -> sim::Object* {
        auto* event = new sim::EventObject;
        KeInitializeEvent(event->Event(), bManualReset ? NotificationEvent : SynchronizationEvent,
                          bInitialState ? TRUE : FALSE);
        return event;
    });
}

HANDLE OpenEventW(DWORD dwDesiredAccess, BOOL, LPCWSTR lpName)
{
    return OpenOrCreate("OpenEventW", Kind::Event, lpName, false, nullptr, dwDesiredAccess);
}

BOOL SetEvent(HANDLE hEvent)
{
    HandleReference event(sim::RequireProcess("SetEvent"), hEvent, sim::ObjectType::Event);
    if (!event.Get()) {
        return sim::FailWithStatus(event.Status());
    }
    KeSetEvent(static_cast<PKEVENT>(event.Get()->Body()), 0, FALSE);
    return TRUE;
}

BOOL ResetEvent(HANDLE hEvent)
{
    HandleReference event(sim::RequireProcess("ResetEvent"), hEvent, sim::ObjectType::Event);
    if (!event.Get()) {
        return sim::FailWithStatus(event.Status());
    }
    KeClearEvent(static_cast<PKEVENT>(event.Get()->Body()));
    return TRUE;
}

HANDLE CreateMutexW(LPSECURITY_ATTRIBUTES, BOOL bInitialOwner, LPCWSTR lpName)
{
    return OpenOrCreate("CreateMutexW", Kind::Mutex, lpName, true, [&]() -> sim::Object* {
        auto* mutant = new sim::MutantObject;
        KeInitializeMutex(mutant->Mutex(), 0);
        if (bInitialOwner) {
            sim::Thread& self = sim::RequireThread("CreateMutexW");
            auto lock = self.Machine().Scheduler().Lock();
            sim::ConsumeSignal(mutant->Mutex()->Header, sim::KernelThread(self));
        }
        return mutant;
    });
}

HANDLE OpenMutexW(DWORD, BOOL, LPCWSTR lpName)
{
    return OpenOrCreate("OpenMutexW", Kind::Mutex, lpName, false, nullptr);
}

BOOL ReleaseMutex(HANDLE hMutex)
{
    sim::Process& process = sim::RequireProcess("ReleaseMutex");
    HandleReference object(process, hMutex);
    auto* mutant = dynamic_cast<sim::MutantObject*>(object.Get());
    if (!mutant) {
        return sim::FailWithError(ERROR_INVALID_HANDLE);
    }
    sim::Thread& self = sim::RequireThread("ReleaseMutex");
    sim::Scheduler& scheduler = process.Machine().Scheduler();
    auto lock = scheduler.Lock();
    DISPATCHER_HEADER& header = mutant->Mutex()->Header;
    if (header.OwnerThread != sim::KernelThread(self) || header.SignalState > 0) {
        lock.unlock();
        return sim::FailWithError(ERROR_NOT_OWNER);
    }
    if (++header.SignalState == 1) {
        header.OwnerThread = nullptr;
        scheduler.ReevaluateLocked();
    }
    return TRUE;
}

DWORD WaitForSingleObject(HANDLE hHandle, DWORD dwMilliseconds)
{
    return Wait("WaitForSingleObject", 1, &hHandle, false, dwMilliseconds);
}

DWORD WaitForMultipleObjects(DWORD nCount, const HANDLE* lpHandles, BOOL bWaitAll, DWORD dwMilliseconds)
{
    return Wait("WaitForMultipleObjects", nCount, lpHandles, bWaitAll != 0, dwMilliseconds);
}

void Sleep(DWORD dwMilliseconds)
{
    sim::Process& process = sim::RequireProcess("Sleep");
    sim::Thread& self = sim::RequireThread("Sleep");
    sim::Scheduler& scheduler = process.Machine().Scheduler();
    bool ending = false;
    {
        auto lock = scheduler.Lock();
        const sim::Ticks deadline = dwMilliseconds == INFINITE ? sim::kNever
                                                               : scheduler.Now() + sim::Milliseconds(dwMilliseconds).ticks;
        scheduler.Block(lock, self, [&] { return ending = process.Ending(); }, deadline, "Sleep");
    }
    if (ending) {
        throw sim::ProcessExit { process.ExitCode() };
    }
}

DWORD GetTickCount()
{
    sim::Context& ctx = sim::RequireContext("GetTickCount");
    return DWORD(uint64_t(ctx.Scheduler().Now() / sim::Milliseconds(1).ticks));
}

BOOL CloseHandle(HANDLE hObject)
{
    sim::Process& process = sim::RequireProcess("CloseHandle");
    sim::Context& ctx = process.Machine();
    std::optional<sim::ProcessHandles::Entry> entry = process.Handles().Remove(hObject);
    if (!entry) {
        return sim::FailWithError(ERROR_INVALID_HANDLE);
    }
    if (entry->object->Type() == sim::ObjectType::File) {
        ctx.Service<sim::IoManager>().Close(static_cast<PFILE_OBJECT>(entry->object->Body()));
    }
    if (!entry->name.empty()) {
        ctx.Service<sim::NamedObjects>().DropHandle(entry->name);
    }
    ctx.Handles().Release(entry->object);
    return TRUE;
}
