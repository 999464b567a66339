#include "kernel/io_driver_extension.h"

#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "kernel/ke_irql.h"
#include "sim/context.h"

namespace sim {
namespace {

// The machine's driver-object extensions, by driver and client id.
class DriverObjectExtensions {
public:
    explicit DriverObjectExtensions(Context&) {}

    NTSTATUS Allocate(PDRIVER_OBJECT driver, PVOID client, ULONG size, PVOID* out)
    {
        std::lock_guard lock(m_mutex);
        for (const Entry& e : m_entries) {
            if (e.driver == driver && e.client == client) {
                return STATUS_OBJECT_NAME_COLLISION;
            }
        }
        const size_t words = (size_t(size) + sizeof(std::max_align_t) - 1) / sizeof(std::max_align_t);
        Entry entry { driver, client, std::make_unique<std::max_align_t[]>(words == 0 ? 1 : words) };
        std::memset(entry.block.get(), 0, (words == 0 ? 1 : words) * sizeof(std::max_align_t));
        *out = entry.block.get();
        m_entries.push_back(std::move(entry));
        return STATUS_SUCCESS;
    }

    PVOID Find(PDRIVER_OBJECT driver, PVOID client)
    {
        std::lock_guard lock(m_mutex);
        for (const Entry& e : m_entries) {
            if (e.driver == driver && e.client == client) {
                return e.block.get();
            }
        }
        return nullptr;
    }

    void Release(PDRIVER_OBJECT driver)
    {
        std::lock_guard lock(m_mutex);
        std::erase_if(m_entries, [driver](const Entry& e) { return e.driver == driver; });
    }

private:
    struct Entry {
        PDRIVER_OBJECT driver;
        PVOID client;
        std::unique_ptr<std::max_align_t[]> block;
    };
    std::mutex m_mutex;
    std::vector<Entry> m_entries;
};

}  // namespace

void ReleaseDriverObjectExtensions(Context& context, PDRIVER_OBJECT driver)
{
    if (DriverObjectExtensions* extensions = context.FindService<DriverObjectExtensions>()) {
        extensions->Release(driver);
    }
}

}  // namespace sim

NTSTATUS IoAllocateDriverObjectExtension(PDRIVER_OBJECT DriverObject, PVOID ClientIdentificationAddress,
                                         ULONG DriverObjectExtensionSize, PVOID* DriverObjectExtension)
{
    sim::RequireIrqlAtMost(PASSIVE_LEVEL, "IoAllocateDriverObjectExtension");
    sim::Context& ctx = sim::RequireContext("IoAllocateDriverObjectExtension");
    *DriverObjectExtension = nullptr;
    if (DriverObject == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    return ctx.Service<sim::DriverObjectExtensions>().Allocate(DriverObject, ClientIdentificationAddress,
                                                               DriverObjectExtensionSize, DriverObjectExtension);
}

PVOID IoGetDriverObjectExtension(PDRIVER_OBJECT DriverObject, PVOID ClientIdentificationAddress)
{
    sim::Context& ctx = sim::RequireContext("IoGetDriverObjectExtension");
    return ctx.Service<sim::DriverObjectExtensions>().Find(DriverObject, ClientIdentificationAddress);
}
