// The audio mixer. Before Vista a mixer per wave device: its destination (speakers or wave in), a source
// line per bridge pin of its topology, and, where a MUX feeds the destination, a MUX control whose value
// is the MUX node's source property. From Vista on a mixer per endpoint: a destination with a volume and a
// mute control (kept, not applied) and one source line, and no list control.
#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>

#include "portcls/audio_stack.h"
#include "portcls/ks_guids.h"
#include "sim/context.h"
#include "user/audio/audio_service.h"
#include "user/audio/mixer_script.h"
#include "user/audio/mmsystem.h"
#include "user/core/process.h"
#include "user/core/process_table.h"

namespace sim {
namespace {

constexpr DWORD kDestinationLineId = 0xFFFF0000;
constexpr DWORD kMuxControlId = 1;
constexpr DWORD kVolumeControlId = 1;
constexpr DWORD kMuteControlId = 2;

struct MixerModel {
    std::u16string name;
    bool capture = false;
    bool endpoint = false;
    UINT waveDevice = 0;
    std::vector<AudioPath> sources;
    std::optional<MuxInput> mux;              // the MUX node (its inputs are the sources' inputs)
    std::u16string topologyFilter;
    DWORD volume[2] = { 0xFFFF, 0xFFFF };
    LONG mute = 0;
};

struct MixerState {
    std::mutex lock;
    std::map<UINT_PTR, MixerModel> mixers;
    UINT_PTR next = 0x3000;
};

std::vector<MixerModel> Mixers(AudioService& audio)
{
    const AudioDeviceList list = audio.Devices();
    std::vector<MixerModel> mixers;
    if (audio.EndpointModel()) {
        for (const AudioEndpoint& e : list.endpoints) {
            MixerModel m { .name = CapsName(e.friendlyName), .capture = e.path.flow == AudioFlow::Capture, .endpoint = true };
            const auto& devices = m.capture ? list.waveIn : list.waveOut;
            for (UINT i = 0; i < devices.size(); ++i) {
                if (devices[i].endpoint && list.endpoints[*devices[i].endpoint].id == e.id) {
                    m.waveDevice = i;
                }
            }
            m.sources.push_back(e.path);
            mixers.push_back(std::move(m));
        }
        return mixers;
    }
    for (AudioFlow flow : { AudioFlow::Render, AudioFlow::Capture }) {
        const auto& devices = flow == AudioFlow::Render ? list.waveOut : list.waveIn;
        const auto& lines = flow == AudioFlow::Render ? list.waveOutLines : list.waveInLines;
        for (UINT i = 0; i < devices.size(); ++i) {
            MixerModel m { .name = devices[i].name, .capture = flow == AudioFlow::Capture, .waveDevice = i };
            m.sources = lines[i];
            for (const AudioPath& path : m.sources) {
                if (path.mux && !m.mux) {
                    m.mux = path.mux;
                    m.topologyFilter = path.topologyFilter;
                }
            }
            mixers.push_back(std::move(m));
        }
    }
    return mixers;
}

DWORD ComponentTypeOf(const AudioPath& path)
{
    if (path.category == KSNODETYPE_MICROPHONE) {
        return MIXERLINE_COMPONENTTYPE_SRC_MICROPHONE;
    }
    if (path.category == KSNODETYPE_LINE_CONNECTOR) {
        return MIXERLINE_COMPONENTTYPE_SRC_LINE;
    }
    if (path.category == KSNODETYPE_CD_PLAYER) {
        return MIXERLINE_COMPONENTTYPE_SRC_COMPACTDISC;
    }
    if (path.category == KSNODETYPE_SPDIF_INTERFACE) {
        return MIXERLINE_COMPONENTTYPE_SRC_DIGITAL;
    }
    if (path.flow == AudioFlow::Render) {
        return MIXERLINE_COMPONENTTYPE_SRC_WAVEOUT;
    }
    return MIXERLINE_COMPONENTTYPE_SRC_UNDEFINED;
}

DWORD DestinationType(const MixerModel& m)
{
    return m.capture ? MIXERLINE_COMPONENTTYPE_DST_WAVEIN : MIXERLINE_COMPONENTTYPE_DST_SPEAKERS;
}

DWORD ControlCount(const MixerModel& m) { return m.endpoint ? 2 : (m.mux ? 1 : 0); }

template <size_t N>
void CopyName(WCHAR (&out)[N], std::u16string_view name)
{
    std::memset(out, 0, sizeof out);
    std::memcpy(out, name.data(), std::min(name.size(), N - 1) * sizeof(WCHAR));
}

// The mixer a handle or (without MIXER_OBJECTF_HANDLE) a mixer number names; copies it.
std::optional<MixerModel> Resolve(HMIXEROBJ object, DWORD flags, const char* service)
{
    MixerState& state = RequireProcess(service).Statics<MixerState>();
    {
        std::lock_guard lock(state.lock);
        auto it = state.mixers.find(UINT_PTR(object));
        if (it != state.mixers.end()) {
            return it->second;
        }
    }
    if (flags & MIXER_OBJECTF_HANDLE) {
        return std::nullopt;
    }
    std::vector<MixerModel> mixers = Mixers(RequireContext(service).Service<AudioService>());
    const UINT_PTR id = UINT_PTR(object);
    return id < mixers.size() ? std::optional<MixerModel>(mixers[id]) : std::nullopt;
}

void Store(HMIXEROBJ object, const MixerModel& model)
{
    MixerState& state = RequireProcess("mixerSetControlDetails").Statics<MixerState>();
    std::lock_guard lock(state.lock);
    auto it = state.mixers.find(UINT_PTR(object));
    if (it != state.mixers.end()) {
        it->second = model;
    }
}

void FillLine(const MixerModel& m, std::optional<size_t> source, MIXERLINEW* line)
{
    const DWORD size = line->cbStruct;
    std::memset(line, 0, sizeof *line);
    line->cbStruct = size;
    line->dwDestination = 0;
    line->cChannels = 2;
    line->fdwLine = MIXERLINE_LINEF_ACTIVE;
    if (source) {
        const AudioPath& path = m.sources[*source];
        line->dwSource = DWORD(*source);
        line->dwLineID = DWORD(*source);
        line->fdwLine |= MIXERLINE_LINEF_SOURCE;
        line->dwComponentType = ComponentTypeOf(path);
        CopyName(line->szShortName, path.name);
        CopyName(line->szName, path.name);
    } else {
        const std::u16string name = m.capture ? u"Recording Control" : u"Master Volume";
        line->dwLineID = kDestinationLineId;
        line->dwComponentType = DestinationType(m);
        line->cConnections = DWORD(m.sources.size());
        line->cControls = ControlCount(m);
        CopyName(line->szShortName, name);
        CopyName(line->szName, name);
    }
    line->Target.dwType = m.capture ? MIXERLINE_TARGETTYPE_WAVEIN : MIXERLINE_TARGETTYPE_WAVEOUT;
    line->Target.dwDeviceID = m.waveDevice;
    CopyName(line->Target.szPname, m.name);
}

std::vector<MIXERCONTROLW> ControlsOf(const MixerModel& m)
{
    std::vector<MIXERCONTROLW> controls;
    if (m.endpoint) {
        MIXERCONTROLW volume { .cbStruct = sizeof(MIXERCONTROLW), .dwControlID = kVolumeControlId,
                               .dwControlType = MIXERCONTROL_CONTROLTYPE_VOLUME };
        volume.Bounds.dwMinimum = 0;
        volume.Bounds.dwMaximum = 0xFFFF;
        volume.Metrics.cSteps = 0xFFFF;
        CopyName(volume.szShortName, u"Volume");
        CopyName(volume.szName, u"Volume");
        MIXERCONTROLW mute { .cbStruct = sizeof(MIXERCONTROLW), .dwControlID = kMuteControlId,
                             .dwControlType = MIXERCONTROL_CONTROLTYPE_MUTE, .fdwControl = MIXERCONTROL_CONTROLF_UNIFORM };
        mute.Bounds.dwMaximum = 1;
        CopyName(mute.szShortName, u"Mute");
        CopyName(mute.szName, u"Mute");
        controls = { volume, mute };
    } else if (m.mux) {
        MIXERCONTROLW mux { .cbStruct = sizeof(MIXERCONTROLW), .dwControlID = kMuxControlId,
                            .dwControlType = MIXERCONTROL_CONTROLTYPE_MUX,
                            .fdwControl = MIXERCONTROL_CONTROLF_UNIFORM | MIXERCONTROL_CONTROLF_MULTIPLE,
                            .cMultipleItems = DWORD(m.sources.size()) };
        mux.Bounds.dwMaximum = DWORD(m.sources.size()) - 1;
        mux.Metrics.cSteps = DWORD(m.sources.size());
        CopyName(mux.szShortName, u"Recording Control");
        CopyName(mux.szName, u"Recording Control");
        controls = { mux };
    }
    return controls;
}

NTSTATUS MuxProperty(const MixerModel& m, ULONG verb, ULONG* input)
{
    std::unique_ptr<KsFilter> filter;
    NTSTATUS status = AudioStack(RequireContext("mixer")).OpenFilter(m.topologyFilter, &filter);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    PropertyCall call { .node = m.mux->node, .set = KSPROPSETID_Audio, .id = KSPROPERTY_AUDIO_MUX_SOURCE, .verb = verb,
                        .value = std::span<BYTE>(reinterpret_cast<BYTE*>(input), sizeof *input) };
    return filter->Property(call).status;
}

// The test's scripted mixers while it has set some, else null.
MixerScript* Scripted(const char* service)
{
    MixerScript& script = RequireContext(service).Service<MixerScript>();
    return script.Active() ? &script : nullptr;
}

}  // namespace
}  // namespace sim

UINT mixerGetNumDevs()
{
    if (sim::MixerScript* script = sim::Scripted("mixerGetNumDevs")) {
        return script->Count();
    }
    return UINT(sim::Mixers(sim::RequireContext("mixerGetNumDevs").Service<sim::AudioService>()).size());
}

MMRESULT mixerGetDevCapsW(UINT_PTR uMxId, LPMIXERCAPSW pmxcaps, UINT cbmxcaps)
{
    if (sim::MixerScript* script = sim::Scripted("mixerGetDevCapsW")) {
        return script->Caps(uMxId, 0, pmxcaps, cbmxcaps);
    }
    const std::optional<sim::MixerModel> m = sim::Resolve(reinterpret_cast<HMIXEROBJ>(uMxId), 0, "mixerGetDevCapsW");
    if (!m) {
        return MMSYSERR_BADDEVICEID;
    }
    if (pmxcaps == nullptr || cbmxcaps == 0) {
        return MMSYSERR_INVALPARAM;
    }
    MIXERCAPSW caps { .wMid = 1, .wPid = 104, .vDriverVersion = 0x0600, .szPname = {}, .fdwSupport = 0, .cDestinations = 1 };
    sim::CopyName(caps.szPname, m->name);
    std::memcpy(pmxcaps, &caps, std::min<size_t>(cbmxcaps, sizeof caps));
    return MMSYSERR_NOERROR;
}

MMRESULT mixerOpen(LPHMIXER phmx, UINT uMxId, DWORD_PTR, DWORD_PTR, DWORD)
{
    if (sim::MixerScript* script = sim::Scripted("mixerOpen")) {
        return script->Open(phmx, uMxId);
    }
    std::vector<sim::MixerModel> mixers = sim::Mixers(sim::RequireContext("mixerOpen").Service<sim::AudioService>());
    if (uMxId >= mixers.size()) {
        return MMSYSERR_BADDEVICEID;
    }
    if (phmx == nullptr) {
        return MMSYSERR_INVALPARAM;
    }
    sim::MixerState& state = sim::RequireProcess("mixerOpen").Statics<sim::MixerState>();
    std::lock_guard lock(state.lock);
    const UINT_PTR handle = state.next;
    state.next += 4;
    state.mixers[handle] = std::move(mixers[uMxId]);
    *phmx = reinterpret_cast<HMIXER>(handle);
    return MMSYSERR_NOERROR;
}

MMRESULT mixerClose(HMIXER hmx)
{
    if (sim::MixerScript* script = sim::Scripted("mixerClose")) {
        return script->Close(hmx);
    }
    sim::MixerState& state = sim::RequireProcess("mixerClose").Statics<sim::MixerState>();
    std::lock_guard lock(state.lock);
    return state.mixers.erase(UINT_PTR(hmx)) ? MMSYSERR_NOERROR : MMSYSERR_INVALHANDLE;
}

MMRESULT mixerGetLineInfoW(HMIXEROBJ hmxobj, LPMIXERLINEW pmxl, DWORD fdwInfo)
{
    if (sim::MixerScript* script = sim::Scripted("mixerGetLineInfoW")) {
        return script->LineInfo(hmxobj, pmxl, fdwInfo);
    }
    const std::optional<sim::MixerModel> m = sim::Resolve(hmxobj, fdwInfo, "mixerGetLineInfoW");
    if (!m) {
        return MMSYSERR_INVALHANDLE;
    }
    if (pmxl == nullptr || pmxl->cbStruct < sizeof(MIXERLINEW)) {
        return MMSYSERR_INVALPARAM;
    }
    switch (fdwInfo & MIXER_GETLINEINFOF_QUERYMASK) {
    case MIXER_GETLINEINFOF_DESTINATION:
        if (pmxl->dwDestination != 0) {
            return MIXERR_INVALLINE;
        }
        sim::FillLine(*m, std::nullopt, pmxl);
        return MMSYSERR_NOERROR;
    case MIXER_GETLINEINFOF_SOURCE:
        if (pmxl->dwDestination != 0 || pmxl->dwSource >= m->sources.size()) {
            return MIXERR_INVALLINE;
        }
        sim::FillLine(*m, pmxl->dwSource, pmxl);
        return MMSYSERR_NOERROR;
    case MIXER_GETLINEINFOF_LINEID:
        if (pmxl->dwLineID == sim::kDestinationLineId) {
            sim::FillLine(*m, std::nullopt, pmxl);
            return MMSYSERR_NOERROR;
        }
        if (pmxl->dwLineID >= m->sources.size()) {
            return MIXERR_INVALLINE;
        }
        sim::FillLine(*m, pmxl->dwLineID, pmxl);
        return MMSYSERR_NOERROR;
    case MIXER_GETLINEINFOF_COMPONENTTYPE:
        if (pmxl->dwComponentType == sim::DestinationType(*m)) {
            sim::FillLine(*m, std::nullopt, pmxl);
            return MMSYSERR_NOERROR;
        }
        for (size_t i = 0; i < m->sources.size(); ++i) {
            if (sim::ComponentTypeOf(m->sources[i]) == pmxl->dwComponentType) {
                sim::FillLine(*m, i, pmxl);
                return MMSYSERR_NOERROR;
            }
        }
        return MIXERR_INVALLINE;
    default:
        return MMSYSERR_INVALFLAG;
    }
}

MMRESULT mixerGetLineControlsW(HMIXEROBJ hmxobj, LPMIXERLINECONTROLSW pmxlc, DWORD fdwControls)
{
    if (sim::MixerScript* script = sim::Scripted("mixerGetLineControlsW")) {
        return script->LineControls(hmxobj, pmxlc, fdwControls);
    }
    const std::optional<sim::MixerModel> m = sim::Resolve(hmxobj, fdwControls, "mixerGetLineControlsW");
    if (!m) {
        return MMSYSERR_INVALHANDLE;
    }
    if (pmxlc == nullptr || pmxlc->cbmxctrl < sizeof(MIXERCONTROLW) || pmxlc->pamxctrl == nullptr) {
        return MMSYSERR_INVALPARAM;
    }
    const std::vector<MIXERCONTROLW> controls = pmxlc->dwLineID == sim::kDestinationLineId ? sim::ControlsOf(*m)
                                                                                             : std::vector<MIXERCONTROLW>();
    if (pmxlc->dwLineID != sim::kDestinationLineId && pmxlc->dwLineID >= m->sources.size()) {
        return MIXERR_INVALLINE;
    }
    std::vector<MIXERCONTROLW> chosen;
    switch (fdwControls & MIXER_GETLINECONTROLSF_QUERYMASK) {
    case MIXER_GETLINECONTROLSF_ALL:
        if (pmxlc->cControls != controls.size() || controls.empty()) {
            return MMSYSERR_INVALPARAM;
        }
        chosen = controls;
        break;
    case MIXER_GETLINECONTROLSF_ONEBYID:
    case MIXER_GETLINECONTROLSF_ONEBYTYPE:
        for (const MIXERCONTROLW& c : controls) {
            const bool byId = (fdwControls & MIXER_GETLINECONTROLSF_QUERYMASK) == MIXER_GETLINECONTROLSF_ONEBYID;
            if ((byId ? c.dwControlID : c.dwControlType) == pmxlc->dwControlID) {
                chosen = { c };
            }
        }
        if (chosen.empty()) {
            return MIXERR_INVALCONTROL;
        }
        break;
    default:
        return MMSYSERR_INVALFLAG;
    }
    for (size_t i = 0; i < chosen.size(); ++i) {
        std::memcpy(reinterpret_cast<BYTE*>(pmxlc->pamxctrl) + i * pmxlc->cbmxctrl, &chosen[i], sizeof(MIXERCONTROLW));
    }
    return MMSYSERR_NOERROR;
}

MMRESULT mixerGetControlDetailsW(HMIXEROBJ hmxobj, LPMIXERCONTROLDETAILS pmxcd, DWORD fdwDetails)
{
    if (sim::MixerScript* script = sim::Scripted("mixerGetControlDetailsW")) {
        return script->GetDetails(hmxobj, pmxcd, fdwDetails);
    }
    const std::optional<sim::MixerModel> m = sim::Resolve(hmxobj, fdwDetails, "mixerGetControlDetailsW");
    if (!m) {
        return MMSYSERR_INVALHANDLE;
    }
    if (pmxcd == nullptr || pmxcd->paDetails == nullptr || pmxcd->cChannels == 0) {
        return MMSYSERR_INVALPARAM;
    }
    const DWORD query = fdwDetails & MIXER_GETCONTROLDETAILSF_QUERYMASK;
    if (m->endpoint) {
        if (query != MIXER_GETCONTROLDETAILSF_VALUE || pmxcd->cbDetails < 4 ||
            (pmxcd->dwControlID != sim::kVolumeControlId && pmxcd->dwControlID != sim::kMuteControlId)) {
            return pmxcd->dwControlID > sim::kMuteControlId ? MIXERR_INVALCONTROL : MMSYSERR_INVALPARAM;
        }
        auto* values = static_cast<DWORD*>(pmxcd->paDetails);
        for (DWORD c = 0; c < std::min<DWORD>(pmxcd->cChannels, 2); ++c) {
            values[c] = pmxcd->dwControlID == sim::kVolumeControlId ? m->volume[c] : DWORD(m->mute);
        }
        return MMSYSERR_NOERROR;
    }
    if (!m->mux || pmxcd->dwControlID != sim::kMuxControlId) {
        return MIXERR_INVALCONTROL;
    }
    const size_t items = m->sources.size();
    if (pmxcd->cMultipleItems != items) {
        return MMSYSERR_INVALPARAM;
    }
    if (query == MIXER_GETCONTROLDETAILSF_LISTTEXT) {
        if (pmxcd->cbDetails < sizeof(MIXERCONTROLDETAILS_LISTTEXTW)) {
            return MMSYSERR_INVALPARAM;
        }
        for (size_t i = 0; i < items; ++i) {
            auto* text = reinterpret_cast<MIXERCONTROLDETAILS_LISTTEXTW*>(static_cast<BYTE*>(pmxcd->paDetails) +
                                                                          i * pmxcd->cbDetails);
            text->dwParam1 = DWORD(i);
            text->dwParam2 = sim::ComponentTypeOf(m->sources[i]);
            sim::CopyName(text->szName, m->sources[i].name);
        }
        return MMSYSERR_NOERROR;
    }
    if (query != MIXER_GETCONTROLDETAILSF_VALUE || pmxcd->cbDetails < sizeof(MIXERCONTROLDETAILS_BOOLEAN)) {
        return MMSYSERR_INVALFLAG;
    }
    ULONG input = 0;
    if (!NT_SUCCESS(sim::MuxProperty(*m, KSPROPERTY_TYPE_GET, &input))) {
        return MMSYSERR_ERROR;
    }
    for (size_t i = 0; i < items; ++i) {
        auto* value = reinterpret_cast<MIXERCONTROLDETAILS_BOOLEAN*>(static_cast<BYTE*>(pmxcd->paDetails) +
                                                                     i * pmxcd->cbDetails);
        value->fValue = m->sources[i].mux && m->sources[i].mux->input == input ? 1 : 0;
    }
    return MMSYSERR_NOERROR;
}

MMRESULT mixerSetControlDetails(HMIXEROBJ hmxobj, LPMIXERCONTROLDETAILS pmxcd, DWORD fdwDetails)
{
    if (sim::MixerScript* script = sim::Scripted("mixerSetControlDetails")) {
        return script->SetDetails(hmxobj, pmxcd, fdwDetails);
    }
    std::optional<sim::MixerModel> m = sim::Resolve(hmxobj, fdwDetails, "mixerSetControlDetails");
    if (!m) {
        return MMSYSERR_INVALHANDLE;
    }
    if (pmxcd == nullptr || pmxcd->paDetails == nullptr || pmxcd->cChannels == 0 ||
        (fdwDetails & MIXER_SETCONTROLDETAILSF_QUERYMASK) != MIXER_SETCONTROLDETAILSF_VALUE || pmxcd->cbDetails < 4) {
        return MMSYSERR_INVALPARAM;
    }
    if (m->endpoint) {
        const auto* values = static_cast<const DWORD*>(pmxcd->paDetails);
        if (pmxcd->dwControlID == sim::kVolumeControlId) {
            for (DWORD c = 0; c < 2; ++c) {
                m->volume[c] = std::min<DWORD>(values[std::min<DWORD>(c, pmxcd->cChannels - 1)], 0xFFFF);
            }
        } else if (pmxcd->dwControlID == sim::kMuteControlId) {
            m->mute = values[0] != 0;
        } else {
            return MIXERR_INVALCONTROL;
        }
        sim::Store(hmxobj, *m);
        return MMSYSERR_NOERROR;
    }
    if (!m->mux || pmxcd->dwControlID != sim::kMuxControlId) {
        return MIXERR_INVALCONTROL;
    }
    if (pmxcd->cMultipleItems != m->sources.size()) {
        return MMSYSERR_INVALPARAM;
    }
    for (size_t i = 0; i < m->sources.size(); ++i) {
        const auto* value = reinterpret_cast<const MIXERCONTROLDETAILS_BOOLEAN*>(
            static_cast<const BYTE*>(pmxcd->paDetails) + i * pmxcd->cbDetails);
        if (value->fValue != 0 && m->sources[i].mux) {
            ULONG input = m->sources[i].mux->input;
            return NT_SUCCESS(sim::MuxProperty(*m, KSPROPERTY_TYPE_SET, &input)) ? MMSYSERR_NOERROR : MMSYSERR_ERROR;
        }
    }
    return MIXERR_INVALVALUE;   // a MUX selects exactly one input
}
