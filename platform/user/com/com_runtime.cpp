#include "user/com/objbase.h"

#include <sys/mman.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <set>

#include "kernel/user_memory.h"
#include "sim/context.h"
#include "sim/thread.h"
#include "sim/verifier.h"
#include "user/core/process.h"
#include "user/core/process_table.h"

struct sim::ComObject::LiveSet {
    std::mutex lock;
    std::set<ComObject*> objects;
};

namespace sim {
namespace {

// One process's COM state: each thread's apartment and the objects alive. Objects left at the end of the
// process are reported (the process is gone, nobody can release them any more).
struct ComProcessState {
    explicit ComProcessState(Process& process) : process(process) {}
    ~ComProcessState()
    {
        std::lock_guard lock(live->lock);
        for (ComObject* object : live->objects) {
            process.Machine().Verifier().Record(
                Rule::ReferenceLeak, std::string(object->TypeName()) + " still referenced when its process ended");
        }
    }
    Process& process;
    std::mutex lock;
    struct Apartment {
        ULONG count = 0;
        DWORD model = 0;
    };
    std::map<const Thread*, Apartment> apartments;
    std::shared_ptr<ComObject::LiveSet> live = std::make_shared<ComObject::LiveSet>();
};

Process* CurrentProcessOrNull()
{
    Thread* thread = CurrentThread();
    Context* context = CurrentContext();
    if (thread == nullptr || context == nullptr || thread->ProcessId() == 0) {
        return nullptr;
    }
    return context->Service<ProcessTable>().Find(thread->ProcessId());
}

constexpr SIZE_T kPageBytes = 4096;
constexpr SIZE_T kBlockAlignment = 16;

SIZE_T MappedBytes(SIZE_T size) { return (size + kPageBytes - 1) / kPageBytes * kPageBytes; }

// A 32-bit process's task memory lies below 4 GB, where its whole address space lies, so that a 4-byte
// address names it. Each block has pages of its own and ends with them (to its alignment), so a read
// past its end faults as it would in a page heap.
void* MapLowBlock(SIZE_T size)
{
    const SIZE_T rounded = (size + kBlockAlignment - 1) / kBlockAlignment * kBlockAlignment;
    void* pages = mmap(nullptr, MappedBytes(rounded), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_32BIT,
                       -1, 0);
    if (pages == MAP_FAILED) {
        return nullptr;
    }
    return static_cast<BYTE*>(pages) + (MappedBytes(rounded) - rounded);
}

void ReleaseBlock(const UserMemory::Block& block)
{
    if (!block.mapped) {
        std::free(reinterpret_cast<void*>(block.base));
        return;
    }
    const SIZE_T rounded = (block.size + kBlockAlignment - 1) / kBlockAlignment * kBlockAlignment;
    munmap(reinterpret_cast<BYTE*>(block.base) - (MappedBytes(rounded) - rounded), MappedBytes(rounded));
}

// The task memory a process still holds when it goes, given back with it.
struct TaskMemoryOwner {
    explicit TaskMemoryOwner(Process& process) : process(process) {}
    ~TaskMemoryOwner()
    {
        if (UserMemory* table = process.Machine().FindService<UserMemory>()) {
            for (const UserMemory::Block& block : table->RemoveProcess(process.Id())) {
                ReleaseBlock(block);
            }
        }
    }
    Process& process;
};

}  // namespace

ComObject::ComObject()
{
    if (Process* process = CurrentProcessOrNull()) {
        m_live = process->Statics<ComProcessState>().live;
        std::lock_guard lock(m_live->lock);
        m_live->objects.insert(this);
    }
}

ComObject::~ComObject()
{
    if (m_live) {
        std::lock_guard lock(m_live->lock);
        m_live->objects.erase(this);
    }
}

ULONG ComObject::ReleaseObject()
{
    const LONG left = --m_references;
    if (left == 0) {
        delete this;
    }
    return ULONG(left < 0 ? 0 : left);
}

void ComClasses::Register(const CLSID& clsid, Factory factory)
{
    std::lock_guard lock(m_lock);
    std::erase_if(m_classes, [&](const auto& entry) { return entry.first == clsid; });
    m_classes.emplace_back(clsid, std::move(factory));
}

void ComClasses::Unregister(const CLSID& clsid)
{
    std::lock_guard lock(m_lock);
    std::erase_if(m_classes, [&](const auto& entry) { return entry.first == clsid; });
}

HRESULT ComClasses::Create(const CLSID& clsid, REFIID iid, void** object) const
{
    Factory factory;
    {
        std::lock_guard lock(m_lock);
        for (const auto& [id, f] : m_classes) {
            if (id == clsid) {
                factory = f;
            }
        }
    }
    return factory ? factory(iid, object) : REGDB_E_CLASSNOTREG;
}

LPWSTR TaskMemString(std::u16string_view text)
{
    auto* out = static_cast<LPWSTR>(CoTaskMemAlloc((text.size() + 1) * sizeof(WCHAR)));
    if (out != nullptr) {
        std::memcpy(out, text.data(), text.size() * sizeof(WCHAR));
        out[text.size()] = 0;
    }
    return out;
}

}  // namespace sim

HRESULT CoInitialize(LPVOID pvReserved) { return CoInitializeEx(pvReserved, COINIT_APARTMENTTHREADED); }

HRESULT CoInitializeEx(LPVOID, DWORD dwCoInit)
{
    sim::Process& process = sim::RequireProcess("CoInitializeEx");
    auto& state = process.Statics<sim::ComProcessState>();
    std::lock_guard lock(state.lock);
    auto& apartment = state.apartments[sim::CurrentThread()];
    if (apartment.count > 0 && apartment.model != (dwCoInit & COINIT_APARTMENTTHREADED)) {
        return RPC_E_CHANGED_MODE;
    }
    apartment.model = dwCoInit & COINIT_APARTMENTTHREADED;
    return apartment.count++ == 0 ? S_OK : S_FALSE;
}

void CoUninitialize()
{
    sim::Process& process = sim::RequireProcess("CoUninitialize");
    auto& state = process.Statics<sim::ComProcessState>();
    std::lock_guard lock(state.lock);
    auto it = state.apartments.find(sim::CurrentThread());
    if (it != state.apartments.end() && --it->second.count == 0) {
        state.apartments.erase(it);
    }
}

HRESULT CoCreateInstance(REFCLSID rclsid, LPUNKNOWN pUnkOuter, DWORD, REFIID riid, LPVOID* ppv)
{
    if (ppv == nullptr) {
        return E_POINTER;
    }
    *ppv = nullptr;
    sim::Process& process = sim::RequireProcess("CoCreateInstance");
    {
        auto& state = process.Statics<sim::ComProcessState>();
        std::lock_guard lock(state.lock);
        if (!state.apartments.count(sim::CurrentThread())) {
            return CO_E_NOTINITIALIZED;
        }
    }
    if (pUnkOuter != nullptr) {
        return CLASS_E_NOAGGREGATION;
    }
    return process.Machine().Service<sim::ComClasses>().Create(rclsid, riid, ppv);
}

// Every block of a process is in the machine's table of user memory, where kernel code may check an
// address it was given before copying from it. Outside a process the C heap serves alone.
LPVOID CoTaskMemAlloc(SIZE_T cb)
{
    const SIZE_T size = cb == 0 ? 1 : cb;
    sim::Process* process = sim::CurrentProcessOrNull();
    if (process == nullptr) {
        return std::malloc(size);
    }
    process->Statics<sim::TaskMemoryOwner>();
    const bool mapped = process->Is32Bit();
    void* block = mapped ? sim::MapLowBlock(size) : std::malloc(size);
    if (block != nullptr) {
        process->Machine().Service<sim::UserMemory>().Add(
            { .processId = process->Id(), .base = reinterpret_cast<ULONG_PTR>(block), .size = size, .mapped = mapped });
    }
    return block;
}

void CoTaskMemFree(LPVOID pv)
{
    if (pv == nullptr) {
        return;
    }
    sim::Context* context = sim::CurrentContext();
    sim::UserMemory* table = context != nullptr ? context->FindService<sim::UserMemory>() : nullptr;
    sim::UserMemory::Block block;
    if (table != nullptr && table->Remove(reinterpret_cast<ULONG_PTR>(pv), &block)) {
        sim::ReleaseBlock(block);
        return;
    }
    std::free(pv);
}

void PropVariantInit(PROPVARIANT* pvar) { std::memset(pvar, 0, sizeof *pvar); }

HRESULT PropVariantClear(PROPVARIANT* pvar)
{
    if (pvar == nullptr) {
        return S_OK;
    }
    if (pvar->vt == VT_LPWSTR) {
        CoTaskMemFree(pvar->pwszVal);
    } else if (pvar->vt == VT_BLOB) {
        CoTaskMemFree(pvar->blob.pBlobData);
    }
    PropVariantInit(pvar);
    return S_OK;
}
