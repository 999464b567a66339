#pragma once
// qhda-sim's power controls: sleep and wake of the machine and switches between mains and battery at
// virtual times, carried out by a system thread of the booted machine, each printed with its time.
#include <string>
#include <vector>

#include "kernel/ke_types.h"
#include "machine/machine.h"

namespace qhda {

enum class PowerAction { Sleep, SleepPowerLoss, Wake, Battery, Mains };

struct PowerChange {
    PowerAction action = PowerAction::Sleep;
    double seconds = 0;   // virtual time since boot
};

// Takes "--sleep", "--sleep-power-loss", "--wake", "--battery" and "--mains" with their time; false for any other option, and
// false with *error set for a bad time.
bool ParsePowerOption(std::string_view option, const char* value, std::vector<PowerChange>* changes,
                      std::string* error);
extern const char* const kPowerOptionsUsage;

// Runs the changes in time order on a thread of its own while the caller goes on; Finish ends the thread
// (changes not yet due are dropped) and waits for it.
class PowerSchedule {
public:
    PowerSchedule(sim::Machine& machine, std::vector<PowerChange> changes);
    ~PowerSchedule();
    PowerSchedule(const PowerSchedule&) = delete;
    PowerSchedule& operator=(const PowerSchedule&) = delete;

    void Finish();

private:
    static void Main(PVOID context);
    void Run();

    sim::Machine& m_machine;
    std::vector<PowerChange> m_changes;
    KEVENT m_finish {};
    HANDLE m_thread = nullptr;
};

}  // namespace qhda
