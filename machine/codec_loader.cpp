#include "machine/codec_loader.h"

#include <cstdio>

#include "hdaudio/codec_file.h"
#include "hdaudio/hda_controller.h"

namespace sim {

std::u16string FunctionInstanceId(USHORT vendorId, USHORT deviceId, ULONG subsystemId, ULONG revisionId)
{
    char text[96];
    std::snprintf(text, sizeof text, "HDAUDIO\\FUNC_01&VEN_%04X&DEV_%04X&SUBSYS_%08X&REV_%04X\\4&0&0&0001",
                  unsigned(vendorId), unsigned(deviceId), unsigned(subsystemId), unsigned(revisionId & 0xFFFF));
    return std::u16string(text, text + std::char_traits<char>::length(text));
}

CodecLoader StandardCodecLoader()
{
    return [](Context& context, const std::string& path, FunctionDeviceConfig* function, std::string* error) {
        CodecFileResult loaded = CodecFile::Load(path);
        if (!loaded.Ok()) {
            *error = loaded.error.Text();
            return false;
        }
        const CodecDescription& codec = *loaded.codec;
        function->instanceId = FunctionInstanceId(codec.vendorId, codec.deviceId, codec.functionGroup.subsystemId,
                                                  codec.revisionId);
        HdaController& hda = context.Service<HdaController>();
        const UCHAR address = hda.AttachCodec(std::move(*loaded.codec)).Address();
        function->queryInterface = [&hda, address](PIO_STACK_LOCATION stack) {
            auto& query = stack->Parameters.QueryInterface;
            return hda.QueryBusInterface(address, reinterpret_cast<HDAUDIO_BUS_INTERFACE*>(query.Interface),
                                         query.Size, query.Version);
        };
        return true;
    };
}

}  // namespace sim
