#include "machine/endpoint_identifiers.h"

#include <string_view>

#include "machine/machine.h"
#include "registry/registry_store.h"
#include "user/audio/audio_service.h"
#include "user/audio/endpoint_registry.h"

namespace sim {
namespace {

constexpr char16_t kIdentifierProperty[] = u"{a4a2c5a8-d979-4939-b4d5-aa85d6f08162},0";

struct Identifier {
    std::u16string_view waveFilter;
    DWORD id;
};
constexpr Identifier kIdentifiers[] = {
    { u"RearLineOutWave", 16 },
    { u"FrontPanelHeadphoneWave", 80 },
    { u"DigitalOutputWave", 32 },
};

// The filter's reference name at the end of its interface path ("...\RearLineOutWave").
bool IsFilter(std::u16string_view path, std::u16string_view name)
{
    if (path.size() < name.size()) {
        return false;
    }
    const std::u16string_view tail = path.substr(path.size() - name.size());
    for (size_t i = 0; i < name.size(); ++i) {
        char16_t a = tail[i];
        char16_t b = name[i];
        a = a >= u'A' && a <= u'Z' ? char16_t(a + 32) : a;
        b = b >= u'A' && b <= u'Z' ? char16_t(b + 32) : b;
        if (a != b) {
            return false;
        }
    }
    return path.size() == name.size() || path[path.size() - name.size() - 1] == u'\\';
}

}  // namespace

int SeedEndpointIdentifiers(Machine& machine)
{
    int seeded = 0;
    for (const AudioEndpoint& e : machine.Ctx().Service<AudioService>().Devices().endpoints) {
        if (e.path.flow != AudioFlow::Render) {
            continue;
        }
        for (const Identifier& i : kIdentifiers) {
            if (IsFilter(e.path.waveFilter, i.waveFilter)) {
                machine.Registry().PutValue(EndpointKey(e.path.flow, e.guid) + u"\\Properties", kIdentifierProperty,
                                            REG_DWORD, { reinterpret_cast<const BYTE*>(&i.id), 4 });
                ++seeded;
            }
        }
    }
    return seeded;
}

}  // namespace sim
