// The driver's private requests as a program sends them: a booted kind-1 notebook with QHDA64, a
// simulated user-mode process that opens the four private interfaces and sends a sequence of requests
// through DeviceIoControl. Each input boots its own notebook (a fresh registry and driver), so a finding
// reproduces from its input alone; a verifier finding or a leaked pool block at shutdown is a finding.
//
// The notebook has jack events on (ports A and B and the microphone jack sensed) and the administrator's
// program has its event registered. Each request of the input: a header byte (bits 0-1 the interface I,
// P, O, M; bit 2 sent as a standard user; bit 3 the code as four bytes, else two bytes choosing a row of
// the protocol's code table; bit 4 a jack changes first: bits 5-6 choose port A, port B, the microphone
// jack or the speaker pin, bit 7 plugs it, and the jack thread gets 20 ms), the code, two bytes of output
// length (below 4096), one byte of input length, the input.
#include <cstring>

#include "adapter/driver_entry.h"
#include "hdaudio/hda_controller.h"
#include "kernel/wdm.h"
#include "fuzz_input.h"
#include "machine/machine.h"
#include "machine/protocol_client.h"
#include "registry/registry_store.h"
#include "user/core/process_table.h"
#include "sim/verifier.h"

namespace {

constexpr size_t kMaxRequests = 8;
constexpr qhda::ProtocolInterface kInterfaces[] = { qhda::kOnI, qhda::kOnP, qhda::kOnO, qhda::kOnM };
constexpr UCHAR kJackNodes[] = { 0x11, 0x12, 0x14, 0x10 };
const std::u16string kOemKey =
    u"\\REGISTRY\\MACHINE\\SYSTEM\\CurrentControlSet\\Control\\Class\\{4d36e96c-e325-11ce-bfc1-08002be10318}\\0000\\Settings\\OEM";

void PutDword(sim::Machine& machine, const char16_t* name, ULONG value)
{
    const BYTE data[4] = { BYTE(value), BYTE(value >> 8), BYTE(value >> 16), BYTE(value >> 24) };
    machine.Registry().PutValue(kOemKey, name, REG_DWORD, data);
}

struct Reader {
    std::span<const BYTE> rest;
    bool Take(void* out, size_t n)
    {
        if (rest.size() < n) {
            return false;
        }
        if (n != 0) {
            std::memcpy(out, rest.data(), n);
        }
        rest = rest.subspan(n);
        return true;
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    sim::MachineConfig config;
    config.codecFile = std::string(QHDA_CODEC_DIR) + "/kind1.codec";
    config.function.service = u"QHDA64";
    sim::Machine machine(config);
    machine.Catalog().AddDriver(u"QHDA64.sys", qhda::DriverEntry);
    machine.Registry().PutKey(kOemKey);
    PutDword(machine, u"Flags", 0x1804);     // jack events, ports A and B sensed
    PutDword(machine, u"Flags2", 0x100);     // the microphone jack sensed
    std::string error;
    if (!machine.Boot(&error)) {
        __builtin_trap();
    }
    {
        sim::Process& program = machine.Processes().Create({ .imageName = u"OrvPanel.exe" });
        sim::Process& user = machine.Processes().Create({ .imageName = u"tool.exe", .token = sim::TokenKind::StandardUser });
        qhda::ProtocolClient programClient(program);
        qhda::ProtocolClient userClient(user);
        for (qhda::ProtocolInterface on : kInterfaces) {
            programClient.Open(on);
            userClient.Open(on);
        }
        HANDLE event = programClient.CreateEvent();
        programClient.RegisterEvent(qhda::kOnO, event);
        sim::HdaController& hda = machine.Ctx().Service<sim::HdaController>();
        sim::Codec& codec = *hda.CodecAt(hda.CodecAddresses().at(0));
        Reader in { fuzz::Input(data, size) };
        for (size_t i = 0; i < kMaxRequests; ++i) {
            BYTE header = 0;
            if (!in.Take(&header, 1)) {
                break;
            }
            if (header & 0x10) {
                codec.SetPresence(kJackNodes[(header >> 5) & 3], (header & 0x80) != 0);
                LARGE_INTEGER pause;
                pause.QuadPart = -200'000;
                KeDelayExecutionThread(KernelMode, FALSE, &pause);
            }
            ULONG code = 0;
            if (header & 8) {
                if (!in.Take(&code, 4)) {
                    break;
                }
            } else {
                USHORT row = 0;
                if (!in.Take(&row, 2)) {
                    break;
                }
                code = qhda::kProtocolCodes[row % std::size(qhda::kProtocolCodes)].code;
            }
            USHORT outLength = 0;
            BYTE inLength = 0;
            if (!in.Take(&outLength, 2) || !in.Take(&inLength, 1)) {
                break;
            }
            std::vector<BYTE> bytes(std::min<size_t>(inLength, in.rest.size()));
            in.Take(bytes.data(), bytes.size());
            qhda::ProtocolClient& client = (header & 4) ? userClient : programClient;
            client.Send(kInterfaces[header & 3], code, bytes, outLength % 4096);
        }
        for (qhda::ProtocolInterface on : kInterfaces) {
            programClient.Close(on);
            userClient.Close(on);
        }
        programClient.CloseEvent(event);
    }
    machine.Shutdown();
    if (!machine.LeakReport().empty() || !machine.Ctx().Verifier().Violations().empty()) {
        __builtin_trap();
    }
    return 0;
}
