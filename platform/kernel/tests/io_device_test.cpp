// Devices, their properties and keys, device interfaces and symbolic links, MDLs and allocated strings.
#include <cstring>
#include <algorithm>
#include <string>

#include "io_fixture.h"
#include "base/wide_string.h"
#include "kernel/pool.h"
#include "registry/machine_registry.h"
#include "registry/zw_registry.h"

namespace {

using ktest::CompleteIrp;

constexpr GUID kClass = sim::GuidFromString("{11111111-2222-3333-4444-555555555555}");

TEST(IoDevice, PropertiesFollowTheSizeQueryProtocol)
{
    ktest::IoMachine m;
    struct Case {
        DEVICE_REGISTRY_PROPERTY property;
        std::u16string expected;   // as WCHARs, terminators included
    };
    const Case cases[] = {
        { DevicePropertyPhysicalDeviceObjectName, std::u16string(u"\\Device\\00000001", 17) },
        { DevicePropertyDriverKeyName, std::u16string(u"{4d36e96c-e325-11ce-bfc1-08002be10318}\\0003", 44) },
        { DevicePropertyHardwareID, std::u16string(u"HDAUDIO\\FUNC_01&VEN_1111&DEV_2222\0HDAUDIO\\FUNC_01&VEN_1111\0", 60) },
        { DevicePropertyDeviceDescription, std::u16string(u"Test function", 14) },
    };
    for (const Case& c : cases) {
        const ULONG size = ULONG(c.expected.size() * sizeof(WCHAR));
        ULONG result = 0;
        EXPECT_EQ(IoGetDeviceProperty(m.pdo, c.property, 0, nullptr, &result), STATUS_BUFFER_TOO_SMALL);
        EXPECT_EQ(result, size) << c.property;
        std::vector<WCHAR> buffer(c.expected.size() + 4, u'#');
        EXPECT_EQ(IoGetDeviceProperty(m.pdo, c.property, size - 2, buffer.data(), &result), STATUS_BUFFER_TOO_SMALL);
        EXPECT_EQ(buffer[0], u'#');
        EXPECT_EQ(IoGetDeviceProperty(m.pdo, c.property, size + 8, buffer.data(), &result), STATUS_SUCCESS);
        EXPECT_EQ(result, size);
        EXPECT_EQ(std::u16string(buffer.data(), c.expected.size()), c.expected) << c.property;
    }
    ktest::TestDevice& fdo = m.AddDevice([](PDEVICE_OBJECT, PIRP irp) { return CompleteIrp(irp, STATUS_SUCCESS); }, m.pdo);
    ULONG result = 0;
    EXPECT_EQ(IoGetDeviceProperty(fdo.device, DevicePropertyDriverKeyName, 0, nullptr, &result),
              STATUS_INVALID_DEVICE_REQUEST);
}

TEST(IoDevice, RegistryKeysOfTheNodeAreItsSoftwareAndHardwareKeys)
{
    ktest::IoMachine m;
    struct Case {
        ULONG type;
        const char16_t* path;
    };
    const Case cases[] = {
        { PLUGPLAY_REGKEY_DRIVER,
          u"\\REGISTRY\\MACHINE\\SYSTEM\\CurrentControlSet\\Control\\Class\\{4d36e96c-e325-11ce-bfc1-08002be10318}\\0003" },
        { PLUGPLAY_REGKEY_DEVICE,
          u"\\REGISTRY\\MACHINE\\SYSTEM\\CurrentControlSet\\Enum\\HDAUDIO\\FUNC_01&VEN_1111&DEV_2222\\1&0&0&0001\\Device Parameters" },
    };
    sim::RegistryStore& store = m.ctx.Service<sim::MachineRegistry>().Store();
    for (const Case& c : cases) {
        HANDLE key = nullptr;
        ASSERT_EQ(IoOpenDeviceRegistryKey(m.pdo, c.type, KEY_ALL_ACCESS, &key), STATUS_SUCCESS);
        UNICODE_STRING name = RTL_CONSTANT_STRING(u"Probe");
        ULONG value = 0x01020304;
        EXPECT_EQ(ZwSetValueKey(key, &name, 0, REG_BINARY, &value, sizeof value), STATUS_SUCCESS);
        EXPECT_EQ(ZwClose(key), STATUS_SUCCESS);
        std::optional<sim::RegistryValue> stored = store.GetValue(c.path, u"Probe");
        ASSERT_TRUE(stored) << sim::ToUtf8(c.path);
        EXPECT_EQ(stored->type, REG_BINARY);
        EXPECT_EQ(stored->data.size(), 4u);
    }
    EXPECT_EQ(store.OpenKeyCount(), 0u);
    HANDLE key = nullptr;
    EXPECT_EQ(IoOpenDeviceRegistryKey(m.pdo, 8, KEY_READ, &key), STATUS_INVALID_PARAMETER);
}

TEST(IoDevice, InterfaceRegistrationGivesAPoolLinkNameAndFailsPerInterfaceOnRequest)
{
    ktest::IoMachine m;
    m.ctx.Faults().FailAlways("io.interface.register", "{11111111-2222-3333-4444-555555555555}\\Topology");
    UNICODE_STRING wave = RTL_CONSTANT_STRING(u"Wave");
    UNICODE_STRING topology = RTL_CONSTANT_STRING(u"Topology");
    UNICODE_STRING link {};
    ASSERT_EQ(IoRegisterDeviceInterface(m.pdo, &kClass, &wave, &link), STATUS_SUCCESS);
    EXPECT_EQ(sim::View(link),
              u"\\??\\HDAUDIO#FUNC_01&VEN_1111&DEV_2222#1&0&0&0001#{11111111-2222-3333-4444-555555555555}\\Wave");
    EXPECT_EQ(m.ctx.Service<sim::Pool>().Usage(sim::kStringPoolTag).blocks, 1u);
    UNICODE_STRING failed {};
    EXPECT_EQ(IoRegisterDeviceInterface(m.pdo, &kClass, &topology, &failed), STATUS_INSUFFICIENT_RESOURCES);
    EXPECT_EQ(failed.Buffer, nullptr);

    UNICODE_STRING again {};
    UNICODE_STRING upper = RTL_CONSTANT_STRING(u"WAVE");
    ASSERT_EQ(IoRegisterDeviceInterface(m.pdo, &kClass, &upper, &again), STATUS_SUCCESS);
    EXPECT_EQ(sim::View(again), sim::View(link));  // the same interface: reference strings compare without case
    EXPECT_EQ(m.io.Interfaces().size(), 1u);

    PWSTR list = nullptr;
    ASSERT_EQ(IoGetDeviceInterfaces(&kClass, nullptr, 0, &list), STATUS_SUCCESS);
    EXPECT_EQ(list[0], 0);  // registered, not enabled
    ExFreePool(list);
    ASSERT_EQ(IoSetDeviceInterfaceState(&link, TRUE), STATUS_SUCCESS);
    ASSERT_EQ(IoGetDeviceInterfaces(&kClass, m.pdo, 0, &list), STATUS_SUCCESS);
    EXPECT_EQ(std::u16string_view(list), sim::View(link));
    ExFreePool(list);

    ktest::TestDevice& fdo = m.AddDevice([](PDEVICE_OBJECT, PIRP irp) { return CompleteIrp(irp, STATUS_SUCCESS); }, m.pdo);
    UNICODE_STRING notPdo {};
    EXPECT_EQ(IoRegisterDeviceInterface(fdo.device, &kClass, &wave, &notPdo), STATUS_INVALID_DEVICE_REQUEST);

    RtlFreeUnicodeString(&link);
    RtlFreeUnicodeString(&again);
    EXPECT_EQ(link.Buffer, nullptr);
    EXPECT_EQ(m.ctx.Service<sim::Pool>().Usage(sim::kStringPoolTag).blocks, 0u);
}

TEST(IoDevice, SymbolicLinkFormsNameOneLinkThatOpensTheDevice)
{
    ktest::IoMachine m;
    std::vector<std::u16string> created;
    m.AddDevice(
        [&](PDEVICE_OBJECT, PIRP irp) {
            PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
            if (stack->MajorFunction == IRP_MJ_CREATE) {
                created.emplace_back(sim::View(stack->FileObject->FileName));
            }
            return CompleteIrp(irp, STATUS_SUCCESS);
        },
        nullptr, u"\\Device\\Probe");
    UNICODE_STRING target = RTL_CONSTANT_STRING(u"\\Device\\Probe");
    UNICODE_STRING link = RTL_CONSTANT_STRING(u"\\DosDevices\\Global\\PROBE");
    ASSERT_EQ(IoCreateSymbolicLink(&link, &target), STATUS_SUCCESS);
    const char16_t* sameNames[] = { u"\\DosDevices\\PROBE", u"\\??\\probe", u"\\DosDevices\\Global\\Probe" };
    for (const char16_t* name : sameNames) {
        UNICODE_STRING other;
        RtlInitUnicodeString(&other, name);
        EXPECT_EQ(IoCreateSymbolicLink(&other, &target), STATUS_OBJECT_NAME_COLLISION) << sim::ToUtf8(name);
    }
    const char16_t* opens[] = { u"\\GLOBAL??\\PROBE", u"\\??\\Probe\\Sub", u"\\Device\\Probe\\x" };
    for (const char16_t* path : opens) {
        PFILE_OBJECT file = nullptr;
        ASSERT_EQ(m.io.Open(path, 0, UserMode, &file), STATUS_SUCCESS) << sim::ToUtf8(path);
        m.io.Close(file);
    }
    EXPECT_EQ(created, (std::vector<std::u16string> { u"", u"\\Sub", u"\\x" }));
    UNICODE_STRING shortForm = RTL_CONSTANT_STRING(u"\\DosDevices\\probe");
    EXPECT_EQ(IoDeleteSymbolicLink(&shortForm), STATUS_SUCCESS);
    PFILE_OBJECT file = nullptr;
    EXPECT_EQ(m.io.Open(u"\\GLOBAL??\\PROBE", 0, UserMode, &file), STATUS_OBJECT_NAME_NOT_FOUND);
    EXPECT_EQ(IoDeleteSymbolicLink(&shortForm), STATUS_OBJECT_NAME_NOT_FOUND);
}

TEST(IoDevice, DeviceExtensionIsZeroedAndDeletingAnAttachedDeviceIsCaught)
{
    ktest::IoMachine m;
    PDEVICE_OBJECT device = nullptr;
    ASSERT_EQ(IoCreateDevice(m.driver, 512, nullptr, FILE_DEVICE_UNKNOWN, 0, FALSE, &device), STATUS_SUCCESS);
    const auto* bytes = static_cast<const BYTE*>(device->DeviceExtension);
    EXPECT_TRUE(std::all_of(bytes, bytes + 512, [](BYTE b) { return b == 0; }));
    EXPECT_TRUE(device->Flags & DO_DEVICE_INITIALIZING);
    EXPECT_EQ(m.driver->DeviceObject, device);
    ASSERT_EQ(IoAttachDeviceToDeviceStack(device, m.pdo), m.pdo);
    EXPECT_VIOLATION(m.ctx, sim::Rule::InvalidObject, IoDeleteDevice(device));
}

TEST(IoDevice, MdlAndAllocatedStringBookkeeping)
{
    ktest::IoMachine m;
    alignas(4096) static thread_local BYTE page[8192];
    PMDL mdl = IoAllocateMdl(page + 100, 300, FALSE, FALSE, nullptr);
    ASSERT_NE(mdl, nullptr);
    EXPECT_EQ(mdl->ByteOffset, 100u);
    EXPECT_EQ(MmGetMdlByteCount(mdl), 300u);
    MmBuildMdlForNonPagedPool(mdl);
    EXPECT_EQ(MmGetSystemAddressForMdlSafe(mdl, NormalPagePriority), page + 100);
    IoFreeMdl(mdl);

    ANSI_STRING ansi;
    RtlInitAnsiString(&ansi, "Caf\xE9");
    UNICODE_STRING wide {};
    ASSERT_EQ(RtlAnsiStringToUnicodeString(&wide, &ansi, TRUE), STATUS_SUCCESS);
    EXPECT_EQ(sim::View(wide), u"Caf\u00E9");
    EXPECT_EQ(wide.Buffer[4], 0);
    RtlFreeUnicodeString(&wide);
    EXPECT_EQ(m.ctx.Service<sim::Pool>().Usage(sim::kStringPoolTag).blocks, 0u);
}

}  // namespace
