// IRPs through a device stack: stack locations, completion routines, and the misuse the verifier catches.
#include <string>

#include "io_fixture.h"

namespace {

using ktest::CompleteIrp;

TEST(IoIrp, CompletionRoutinesRunBottomUpEachWithTheDeviceThatSetIt)
{
    ktest::IoMachine m;
    struct Seen {
        std::vector<PDEVICE_OBJECT> devices;
        CCHAR stackCount = 0;
    } seen;
    auto routine = [](PDEVICE_OBJECT device, PIRP irp, PVOID context) -> NTSTATUS {
        auto* s = static_cast<Seen*>(context);
        s->devices.push_back(device);
        s->stackCount = irp->StackCount;
        return STATUS_SUCCESS;
    };
    auto passDown = [&](PDEVICE_OBJECT device, PIRP irp) {
        auto* test = *static_cast<ktest::TestDevice**>(device->DeviceExtension);
        IoCopyCurrentIrpStackLocationToNext(irp);
        IoSetCompletionRoutine(irp, routine, &seen, TRUE, TRUE, TRUE);
        return IoCallDriver(test->lower, irp);
    };
    ktest::TestDevice& middle = m.AddDevice(passDown, m.pdo);
    ktest::TestDevice& top = m.AddDevice(passDown, m.pdo);
    EXPECT_EQ(top.lower, middle.device);
    EXPECT_EQ(top.device->StackSize, 3);
    EXPECT_EQ(m.io.SendPnp(m.node, IRP_MN_START_DEVICE).status, STATUS_SUCCESS);
    EXPECT_EQ(seen.devices, (std::vector<PDEVICE_OBJECT> { middle.device, top.device }));
    EXPECT_EQ(seen.stackCount, 3);
}

TEST(IoIrp, CompletionRoutineRunsOnlyForTheOutcomesItAskedFor)
{
    struct Case {
        UCHAR minor;            // the bus answers START with success and an unknown minor with STATUS_NOT_SUPPORTED
        BOOLEAN onSuccess;
        BOOLEAN onError;
        bool called;
    };
    const Case cases[] = {
        { IRP_MN_START_DEVICE, TRUE, FALSE, true },
        { IRP_MN_START_DEVICE, FALSE, TRUE, false },
        { 0x30, FALSE, TRUE, true },
        { 0x30, TRUE, FALSE, false },
    };
    for (const Case& c : cases) {
        ktest::IoMachine m;
        bool called = false;
        auto routine = [](PDEVICE_OBJECT, PIRP, PVOID context) -> NTSTATUS {
            *static_cast<bool*>(context) = true;
            return STATUS_SUCCESS;
        };
        m.AddDevice(
            [&](PDEVICE_OBJECT device, PIRP irp) {
                IoCopyCurrentIrpStackLocationToNext(irp);
                IoSetCompletionRoutine(irp, routine, &called, c.onSuccess, c.onError, FALSE);
                return IoCallDriver((*static_cast<ktest::TestDevice**>(device->DeviceExtension))->lower, irp);
            },
            m.pdo);
        m.io.SendPnp(m.node, c.minor);
        EXPECT_EQ(called, c.called) << int(c.minor) << " " << int(c.onSuccess) << int(c.onError);
    }
}

TEST(IoIrp, MisuseIsAVerifierViolation)
{
    struct Case {
        const char* what;
        std::function<NTSTATUS(PDEVICE_OBJECT, PIRP)> dispatch;
        const char* message;
    };
    const Case cases[] = {
        { "completed twice",
          [](PDEVICE_OBJECT, PIRP irp) {
              CompleteIrp(irp, STATUS_SUCCESS);
              return CompleteIrp(irp, STATUS_SUCCESS);
          },
          "already completed" },
        { "stack read after completion",
          [](PDEVICE_OBJECT, PIRP irp) {
              CompleteIrp(irp, STATUS_SUCCESS);
              return NTSTATUS(IoGetCurrentIrpStackLocation(irp)->MinorFunction);
          },
          "after its completion" },
        { "written after completion",
          [](PDEVICE_OBJECT, PIRP irp) {
              CompleteIrp(irp, STATUS_SUCCESS);
              irp->IoStatus.Information = 5;
              return STATUS_SUCCESS;
          },
          "wrote to an IRP after completing it" },
        { "status read after completion",
          [](PDEVICE_OBJECT, PIRP irp) {
              CompleteIrp(irp, STATUS_SUCCESS);
              return irp->IoStatus.Status;
          },
          "read from the IRP after completing it" },
        { "returned without completing",
          [](PDEVICE_OBJECT, PIRP) { return STATUS_SUCCESS; },
          "without completing the IRP" },
        { "completed with STATUS_PENDING",
          [](PDEVICE_OBJECT, PIRP irp) { return CompleteIrp(irp, STATUS_PENDING); },
          "STATUS_PENDING as the final status" },
    };
    for (const Case& c : cases) {
        ktest::IoMachine m;
        m.AddDevice(c.dispatch, m.pdo);
        EXPECT_VIOLATION(m.ctx, sim::Rule::IrpMisuse, m.io.SendPnp(m.node, IRP_MN_START_DEVICE));
        EXPECT_NE(sim::LastViolation(m.ctx, sim::Rule::IrpMisuse).message.find(c.message), std::string::npos)
            << c.what << ": " << sim::LastViolation(m.ctx, sim::Rule::IrpMisuse).message;
    }
}

TEST(IoIrp, DriverIrpsNeedEnoughStackLocationsAndAreFreedOnce)
{
    ktest::IoMachine m;
    ktest::TestDevice& fdo = m.AddDevice(
        [](PDEVICE_OBJECT device, PIRP irp) {
            IoCopyCurrentIrpStackLocationToNext(irp);
            return IoCallDriver((*static_cast<ktest::TestDevice**>(device->DeviceExtension))->lower, irp);
        },
        m.pdo);
    PIRP small = IoAllocateIrp(1, FALSE);  // the stack needs 2
    PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(small);
    next->MajorFunction = IRP_MJ_PNP;
    next->MinorFunction = IRP_MN_QUERY_CAPABILITIES;
    EXPECT_VIOLATION(m.ctx, sim::Rule::IrpMisuse, IoCallDriver(fdo.device, small));
    EXPECT_NE(sim::LastViolation(m.ctx, sim::Rule::IrpMisuse).message.find("no stack location left"), std::string::npos);

    ktest::IoMachine n;
    PIRP irp = IoAllocateIrp(2, FALSE);
    IoFreeIrp(irp);
    EXPECT_VIOLATION(n.ctx, sim::Rule::IrpMisuse, IoFreeIrp(irp));
}

TEST(IoIrp, DriverIrpStoppedByItsCompletionRoutineComesBackToItsOwner)
{
    ktest::IoMachine m;
    ktest::TestDevice& fdo = m.AddDevice([](PDEVICE_OBJECT, PIRP irp) { return CompleteIrp(irp, STATUS_SUCCESS, 7); }, m.pdo);
    PIRP irp = IoAllocateIrp(fdo.device->StackSize, FALSE);
    PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
    next->MajorFunction = IRP_MJ_DEVICE_CONTROL;
    bool stopped = false;
    IoSetCompletionRoutine(
        irp,
        [](PDEVICE_OBJECT device, PIRP, PVOID context) -> NTSTATUS {
            *static_cast<bool*>(context) = device == nullptr;  // the top location's routine has no device
            return STATUS_MORE_PROCESSING_REQUIRED;
        },
        &stopped, TRUE, TRUE, TRUE);
    EXPECT_EQ(IoCallDriver(fdo.device, irp), STATUS_SUCCESS);
    EXPECT_TRUE(stopped);
    EXPECT_EQ(irp->IoStatus.Information, 7u);
    IoReuseIrp(irp, STATUS_NOT_SUPPORTED);
    EXPECT_EQ(irp->CurrentLocation, irp->StackCount + 1);
    IoFreeIrp(irp);
}

TEST(IoIrp, QueryInterfaceIsAnsweredByTheBusHandlerOfTheNode)
{
    ktest::IoMachine m;
    static constexpr GUID kBusInterface = sim::GuidFromString("{d2eaf88b-ab18-41a8-b664-8d592167671b}");
    m.io.UpdateNode(m.node, [](sim::DeviceNode& n) {
        n.queryInterface = [](PIO_STACK_LOCATION stack) {
            if (*stack->Parameters.QueryInterface.InterfaceType != kBusInterface ||
                stack->Parameters.QueryInterface.Size < sizeof(INTERFACE)) {
                return STATUS_NOT_SUPPORTED;
            }
            stack->Parameters.QueryInterface.Interface->Version = stack->Parameters.QueryInterface.Version;
            stack->Parameters.QueryInterface.Interface->Context = stack;
            return STATUS_SUCCESS;
        };
    });
    struct Case {
        const GUID* type;
        NTSTATUS status;
    };
    const GUID other = sim::GuidFromString("{00000000-0000-0000-0000-000000000001}");
    const Case cases[] = { { &kBusInterface, STATUS_SUCCESS }, { &other, STATUS_NOT_SUPPORTED } };
    for (const Case& c : cases) {
        INTERFACE answer {};
        PIRP irp = IoAllocateIrp(m.pdo->StackSize + 1, FALSE);
        irp->IoStatus.Status = STATUS_NOT_SUPPORTED;
        IoSetNextIrpStackLocation(irp);  // a location of the sender's own, for its completion routine
        PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
        next->MajorFunction = IRP_MJ_PNP;
        next->MinorFunction = IRP_MN_QUERY_INTERFACE;
        next->Parameters.QueryInterface.InterfaceType = c.type;
        next->Parameters.QueryInterface.Size = sizeof(INTERFACE);
        next->Parameters.QueryInterface.Version = 3;
        next->Parameters.QueryInterface.Interface = &answer;
        IoSetCompletionRoutine(
            irp, [](PDEVICE_OBJECT, PIRP, PVOID) -> NTSTATUS { return STATUS_MORE_PROCESSING_REQUIRED; }, nullptr, TRUE,
            TRUE, TRUE);
        EXPECT_EQ(IoCallDriver(m.pdo, irp), c.status);
        EXPECT_EQ(irp->IoStatus.Status, c.status);
        EXPECT_EQ(answer.Version, c.status == STATUS_SUCCESS ? 3 : 0);
        IoFreeIrp(irp);
    }
}

}  // namespace
