#pragma once
// qhda-sim's external audio device: a simulated Bluetooth headset or USB audio device plugged into the
// booted machine, the driver's stream redirection switched on and off at virtual times through its
// private interface (as the control panel does), and a report of what the device received.
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "hdaudio/wav_file.h"
#include "machine/machine.h"
#include "machine/qhda64_boot.h"

namespace sim {
class ExternalKsDevice;
class Process;
}  // namespace sim

namespace qhda {

class ProtocolClient;

enum class ExternalKind { None, Bluetooth, Usb, UsbMono };

struct RedirectionSwitch {
    double seconds = 0;   // virtual time since the playback began
    bool on = true;
};

struct ExternalOptions {
    ExternalKind kind = ExternalKind::None;
    std::vector<RedirectionSwitch> switches;   // without one that switches on: on from the start
    std::string out;                           // WAV file of what the device's render pin received
};

// Takes "--external", "--redirect-on", "--redirect-off" and "--external-out" with their value; false for
// any other option, and false with *error set for a bad value.
bool ParseExternalOption(std::string_view option, const char* value, ExternalOptions* options, std::string* error);
extern const char* const kExternalOptionsUsage;
// With a device, the driver must allow the bridge (Flags2 bit 15) unless a setting gives Flags2 itself.
void AddBridgeSetting(const ExternalOptions& options, std::vector<DriverSetting>* settings);

class ExternalSession {
public:
    // Plugs the device into the booted machine and opens the driver's interface; nothing without a kind.
    ExternalSession(sim::Machine& machine, const ExternalOptions& options);
    ~ExternalSession();
    ExternalSession(const ExternalSession&) = delete;
    ExternalSession& operator=(const ExternalSession&) = delete;

    bool Active() const { return m_device != nullptr; }
    bool Ready() const { return m_ready; }
    // Lets `seconds` of virtual time pass, switching redirection as scheduled, and keeps what the
    // device received.
    void Run(double seconds);
    // Makes the switches due `elapsed` seconds after the start, for a caller that lets the time pass.
    void Due(double elapsed);
    // Prints what the device received against the file and what the codec played meanwhile; the exit code.
    int Report(const sim::WavData& wav, const std::vector<BYTE>& codec, ULONG codecRate, const std::string& codecTimeline);
    // Prints the recording of the device's microphone (a tone) against it; the exit code.
    int ReportRecording(const std::vector<BYTE>& recorded, const sim::WavFormat& format);
    // Switches redirection off and closes the driver's interface, before the function goes away.
    void Finish();

private:
    void Switch(bool on);
    void TakeReceived();

    sim::Machine& m_machine;
    ExternalOptions m_options;
    std::unique_ptr<sim::ExternalKsDevice> m_device;
    sim::Process* m_process = nullptr;
    std::unique_ptr<ProtocolClient> m_client;
    bool m_ready = false;
    bool m_on = false;
    double m_start = 0;
    double m_end = 0;
    size_t m_nextSwitch = 0;
    std::vector<BYTE> m_received;        // kept from the render pins before they close
    const void* m_takenPin = nullptr;    // the pin last taken from, and how much of it
    size_t m_takenBytes = 0;
    USHORT m_channels = 0;
    ULONG m_rate = 0;
    std::vector<std::pair<double, bool>> m_done;   // switches as they happened
};

}  // namespace qhda
