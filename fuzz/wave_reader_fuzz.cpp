// WAVE files as the control panel's test sample player reads them: the input is the file; the reader parses
// it, then reads it through twice as the player's loop does, in odd-sized pieces, rewinding in between. Nothing
// may read outside the file or its buffers, and a file it refuses must stay refused.
#include <array>

#include "app/wave_file_reader.h"
#include "fuzz_input.h"
#include "sim/context.h"
#include "user/core/process.h"
#include "user/core/process_table.h"
#include "user/files/file_system.h"

namespace {

struct Machine {
    sim::Context ctx;
    sim::AttachThread attach { ctx };
    sim::Process& process = ctx.Service<sim::ProcessTable>().Create({ .imageName = u"OrvPanel.exe" });
    sim::ProcessScope processScope { process };
};

constexpr char16_t kPath[] = u"C:\\Sample.wav";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static auto* machine = new Machine;
    const auto input = fuzz::Input(data, size);
    machine->ctx.Service<sim::FileSystem>().WriteAll(kPath, std::vector<BYTE>(input.begin(), input.end()));
    for (int loop : { 0, 1 }) {
        orv::WaveFileReader reader(reinterpret_cast<const WCHAR*>(kPath), loop);
        const bool accepted = reader.GetStatus() == 0;
        std::array<BYTE, 4099> buffer {};
        for (int pass = 0; pass < 2 && reader.GetStatus() == 0; ++pass) {
            for (int piece = 0; piece < 64 && reader.HasMoreData() && reader.GetStatus() == 0; ++piece) {
                (void)reader.Read(buffer.data(), DWORD(1 + (piece * 977) % buffer.size()));
            }
            (void)reader.Rewind();
        }
        if (!accepted && reader.GetFormat() != nullptr) {
            __builtin_trap();     // a refused file presented a format
        }
    }
    return 0;
}
