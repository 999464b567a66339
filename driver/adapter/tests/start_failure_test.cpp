// Every way the start can fail ends with the failure's status and a complete teardown: no pool left,
// the bus interface released.
#include <cstdio>

#include "engine/effect_creators.h"
#include "testing/adapter_machine.h"
#include "kernel/debug_log.h"
#include "testing/recording_stream_engine.h"

namespace {

std::string Hex(NTSTATUS status)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", unsigned(status));
    return text;
}

void ExpectFailedCleanly(atest::AdapterMachine& m, NTSTATUS status, const std::string& what)
{
    EXPECT_EQ(m.State(), sim::DeviceNodeState::Failed) << what;
    EXPECT_NE(m.Problem().find("IRP_MN_START_DEVICE failed with " + Hex(status)), std::string::npos)
        << what << ": " << m.Problem();
    EXPECT_EQ(m.Hda().InterfaceReferences(m.Hda().CodecAddresses().at(0)), 0) << what;
    EXPECT_TRUE(atest::RemovesCleanly(m)) << what;
}

TEST(StartFailure, FailingStepsNameTheirStatusAndTearDown)
{
    struct Case {
        const char* what;
        atest::MachineSetup setup;
        NTSTATUS status;
    };
    qhda::InterimPlan captureFails = atest::EndpointPlan();
    captureFails.captureStatus = STATUS_DEVICE_NOT_READY;
    qhda::InterimPlan captureOutOfTable = atest::EndpointPlan();
    captureOutOfTable.captureIndex = 11;
    qhda::InterimPlan renderFails = atest::EndpointPlan();
    renderFails.renderStatus = STATUS_NOT_SUPPORTED;
    qhda::InterimPlan engineFails = atest::EndpointPlan();
    engineFails.engineInitStatus = STATUS_DEVICE_NOT_READY;
    engineFails.createEngine = &atest::CreateRecordingStreamEngine;
    const Case cases[] = {
        { "bus refuses the interface", { .busAnswer = STATUS_NOT_SUPPORTED }, STATUS_NOT_SUPPORTED },
        { "identity transfer fails", { .codecSetup = [](sim::Codec& c) { c.FailTransferNumber(1, STATUS_INTERNAL_ERROR); } },
          STATUS_INTERNAL_ERROR },
        { "function group's first verb fails",
          { .codecSetup = [](sim::Codec& c) { c.FailTransferNumber(2, STATUS_INTERNAL_ERROR); } }, STATUS_INTERNAL_ERROR },
        // Widgets 16 and 17 are built, 18 is half built and the rest never: teardown frees exactly those.
        { "third widget's connection list read fails",
          { .codecSetup = [](sim::Codec& c) {
              c.AddFault({ .match = sim::CommandMatch::Verb(18, 0xF02), .status = STATUS_INTERNAL_ERROR });
          } },
          STATUS_INSUFFICIENT_RESOURCES },
        { "capture endpoint fails", { .plan = captureFails }, STATUS_DEVICE_NOT_READY },
        { "capture endpoint beyond the table", { .plan = captureOutOfTable }, STATUS_UNSUCCESSFUL },
        { "render endpoint fails", { .plan = renderFails }, STATUS_NOT_SUPPORTED },
        { "engine fails", { .plan = engineFails }, STATUS_DEVICE_NOT_READY },
        { "port-class version 10",
          { .beforeBoot = [](sim::Machine& machine) { machine.Ctx().Service<sim::PortClsMachine>().SetVersion(10); } },
          STATUS_UNSUCCESSFUL },
    };
    for (const Case& c : cases) {
        atest::AdapterMachine m(c.setup);
        ExpectFailedCleanly(m, c.status, c.what);
    }
}

// Each allocation of the start in turn fails; a failure the start tolerates lets it go on. The engine
// builds no effects here: their pool failures only leave modules missing, and every boot would pay for them.
TEST(StartFailure, EveryAllocationFailingEndsStartedOrInACleanTeardown)
{
    struct TagCase {
        const char* tag;
        NTSTATUS status;                // the start's status when it fails
    };
    const TagCase tags[] = {
        { "AzCm", STATUS_INSUFFICIENT_RESOURCES },
        { "AzFg", STATUS_INSUFFICIENT_RESOURCES },
        { "AzVe", STATUS_UNSUCCESSFUL },
        { "AzAd", STATUS_INSUFFICIENT_RESOURCES },
        { "AzAe", STATUS_INSUFFICIENT_RESOURCES },
        { "AzMn", STATUS_SUCCESS },
    };
    for (const TagCase& t : tags) {
        int failedStarts = 0;
        for (uint64_t n = 1; n < 200; ++n) {
            const std::string what = std::string(t.tag) + " allocation " + std::to_string(n);
            atest::AdapterMachine m({ .beforeBoot = [&](sim::Machine& machine) {
                machine.Ctx().Service<atest::AdapterPlan>().effectCreators = &qhda::kNoEffectCreators;
                machine.Ctx().Faults().FailNth("pool", n, t.tag);
            } });
            const bool fired = m.Ctx().Faults().Failures("pool") > 0;
            if (!fired) {
                EXPECT_EQ(m.State(), sim::DeviceNodeState::Started) << what;
                EXPECT_TRUE(atest::RemovesCleanly(m)) << what;
                break;
            }
            if (m.State() == sim::DeviceNodeState::Started) {
                EXPECT_TRUE(atest::RemovesCleanly(m)) << what;
                continue;
            }
            ++failedStarts;
            // The adapter object itself is the one allocation whose failure the start reports as unsuccessful.
            const NTSTATUS expected = std::string(t.tag) == "AzCm" && n == 1 ? STATUS_UNSUCCESSFUL : t.status;
            ExpectFailedCleanly(m, expected, what);
        }
        EXPECT_EQ(failedStarts > 0, t.status != STATUS_SUCCESS) << t.tag;
    }
}

}  // namespace
