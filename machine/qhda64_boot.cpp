#include "machine/qhda64_boot.h"

#include <cstdio>

#include "adapter/driver_entry.h"
#include "base/wide_string.h"
#include "hdaudio/codec_file.h"
#include "hdaudio/hda_controller.h"
#include "kernel/io_manager.h"
#include "private_interfaces.h"

namespace qhda {

void UseQhda64(sim::MachineConfig& config)
{
    config.codecLoader = [](sim::Context& context, const std::string& path, sim::FunctionDeviceConfig* function,
                            std::string* error) {
        sim::CodecFileResult codec = sim::CodecFile::Load(path);
        if (!codec.Ok()) {
            *error = codec.error.Text();
            return false;
        }
        sim::HdaController& hda = context.Service<sim::HdaController>();
        const UCHAR address = hda.AttachCodec(std::move(*codec.codec)).Address();
        function->service = u"QHDA64";
        function->queryInterface = [&hda, address](PIO_STACK_LOCATION stack) {
            auto& q = stack->Parameters.QueryInterface;
            return hda.QueryBusInterface(address, reinterpret_cast<HDAUDIO_BUS_INTERFACE*>(q.Interface), q.Size,
                                         q.Version);
        };
        return true;
    };
}

void AddQhda64Module(sim::Machine& machine) { machine.Catalog().AddDriver(u"QHDA64.sys", DriverEntry); }

void PrintGlobalLink(sim::Machine& machine)
{
    const std::u16string path = sim::IoManager::CanonicalLinkName(kGlobalLinkName) + u"\\" + kIntAzAudPrivateReference;
    PFILE_OBJECT file = nullptr;
    const NTSTATUS status = machine.Io().Open(path, GENERIC_READ | GENERIC_WRITE, KernelMode, &file);
    std::printf("global link: %s %s\n", sim::ToUtf8(sim::IoManager::CanonicalLinkName(kGlobalLinkName)).c_str(),
                NT_SUCCESS(status) ? "opens the private interface" : "does not open");
    if (NT_SUCCESS(status)) {
        machine.Io().Close(file);
    }
}

}  // namespace qhda
