#include "machine/power_controls.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "machine/command_options.h"
#include "hdaudio/codec.h"
#include "hdaudio/hda_controller.h"
#include "kernel/wdm.h"
#include "sim/context.h"

namespace qhda {

namespace {

constexpr std::pair<std::string_view, PowerAction> kOptions[] = {
    { "--sleep", PowerAction::Sleep },
    { "--sleep-power-loss", PowerAction::SleepPowerLoss },
    { "--wake", PowerAction::Wake },
    { "--battery", PowerAction::Battery },
    { "--mains", PowerAction::Mains },
};

const char* ActionText(PowerAction action)
{
    switch (action) {
    case PowerAction::Sleep: return "sleep (S3, device D3)";
    case PowerAction::SleepPowerLoss: return "sleep (S3, device D3), the codec losing its supply";
    case PowerAction::Wake: return "wake (S0, device D0)";
    case PowerAction::Battery: return "battery";
    case PowerAction::Mains: return "mains";
    }
    return "?";
}

}  // namespace

const char* const kPowerOptionsUsage =
    "  --sleep S        put the machine to sleep at S virtual seconds (repeatable)\n"
    "  --sleep-power-loss S  the same, and the codecs lose their supply while the machine sleeps\n"
    "  --wake S         wake the machine at S virtual seconds (repeatable)\n"
    "  --battery S      switch to battery at S virtual seconds (repeatable)\n"
    "  --mains S        switch to mains power at S virtual seconds (repeatable)\n";

bool ParsePowerOption(std::string_view option, const char* value, std::vector<PowerChange>* changes,
                      std::string* error)
{
    for (const auto& [name, action] : kOptions) {
        if (name != option) {
            continue;
        }
        const std::optional<double> seconds = NumberInRange(value, 0, 1e6);
        if (!seconds) {
            *error = std::string(option) + " takes a number of seconds from 0 to 1000000, not '" + value + "'";
            return false;
        }
        changes->push_back({ action, *seconds });
        return true;
    }
    return false;
}

PowerSchedule::PowerSchedule(sim::Machine& machine, std::vector<PowerChange> changes)
    : m_machine(machine), m_changes(std::move(changes))
{
    std::stable_sort(m_changes.begin(), m_changes.end(),
                     [](const PowerChange& a, const PowerChange& b) { return a.seconds < b.seconds; });
    KeInitializeEvent(&m_finish, NotificationEvent, FALSE);
    if (!m_changes.empty() &&
        !NT_SUCCESS(PsCreateSystemThread(&m_thread, THREAD_ALL_ACCESS, nullptr, nullptr, nullptr, &Main, this))) {
        std::fprintf(stderr, "qhda-sim: the power controls could not start their thread\n");
        m_thread = nullptr;
    }
}

PowerSchedule::~PowerSchedule()
{
    Finish();
}

void PowerSchedule::Finish()
{
    if (m_thread == nullptr) {
        return;
    }
    (void)KeSetEvent(&m_finish, IO_NO_INCREMENT, FALSE);
    PVOID object = nullptr;
    if (NT_SUCCESS(ObReferenceObjectByHandle(m_thread, SYNCHRONIZE, *PsThreadType, KernelMode, &object, nullptr))) {
        (void)KeWaitForSingleObject(object, Executive, KernelMode, FALSE, nullptr);
        ObDereferenceObject(object);
    }
    ZwClose(m_thread);
    m_thread = nullptr;
}

void PowerSchedule::Main(PVOID context)
{
    static_cast<PowerSchedule*>(context)->Run();
}

void PowerSchedule::Run()
{
    sim::Scheduler& scheduler = m_machine.Ctx().Scheduler();
    for (const PowerChange& change : m_changes) {
        const LONGLONG due = LONGLONG(change.seconds * 1e7 + 0.5);
        const LONGLONG wait = due - scheduler.Now();
        if (wait > 0) {
            LARGE_INTEGER timeout;
            timeout.QuadPart = -wait;
            if (KeWaitForSingleObject(&m_finish, Executive, KernelMode, FALSE, &timeout) != STATUS_TIMEOUT) {
                return;
            }
        } else if (KeReadStateEvent(&m_finish) != 0) {
            return;
        }
        NTSTATUS status = STATUS_SUCCESS;
        switch (change.action) {
        case PowerAction::Sleep: status = m_machine.SetSystemPower(PowerSystemSleeping3); break;
        case PowerAction::SleepPowerLoss:
            status = m_machine.SetSystemPower(PowerSystemSleeping3);
            if (NT_SUCCESS(status)) {
                sim::HdaController& hda = m_machine.Ctx().Service<sim::HdaController>();
                for (UCHAR address : hda.CodecAddresses()) {
                    hda.CodecAt(address)->PowerLoss();
                }
            }
            break;
        case PowerAction::Wake: status = m_machine.SetSystemPower(PowerSystemWorking); break;
        case PowerAction::Battery: status = m_machine.SetPowerSource(true); break;
        case PowerAction::Mains: status = m_machine.SetPowerSource(false); break;
        }
        std::printf("power: %s at %.3f s, done at %.3f s, status 0x%08X\n", ActionText(change.action),
                    double(due) / 1e7, double(scheduler.Now()) / 1e7, unsigned(status));
    }
}

}  // namespace qhda
