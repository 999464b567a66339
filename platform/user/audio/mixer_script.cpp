/*
 * Plays the part of the mixer devices from a vector held in memory. IndexOf turns a handle or a
 * mixer number into a position in that vector, and the device queries go through it before they
 * look at the caller's structures. A program normally walks down from LineInfo, which gives the
 * line id and control count, to LineControls, which gives the control ids, and then to GetDetails
 * and SetDetails, which read and write item values. The public methods take m_mutex themselves,
 * while the private helpers IndexOf and ControlOf rely on their caller holding it.
 */
#include "user/audio/mixer_script.h"

#include <algorithm>
#include <cstring>

namespace sim {
namespace {

// N is deduced from the destination array, so a longer name is cut to N - 1 characters: a
// 16-character field keeps at most 15.
template <size_t N>
void CopyName(WCHAR (&out)[N], std::u16string_view name)
{
    // Clearing the whole array first supplies the terminator and leaves no old characters behind a
    // shorter name.
    std::memset(out, 0, sizeof out);
    std::memcpy(out, name.data(), std::min(name.size(), N - 1) * sizeof(WCHAR));
}

// The class sits in the top bits of a control type, so the mask accepts the whole family of list
// controls, not just the default MUX.
bool IsList(const ScriptedMixerControl& c) { return (c.type & MIXERCONTROL_CT_CLASS_MASK) == MIXERCONTROL_CT_CLASS_LIST; }

}  // namespace

void MixerScript::Set(std::vector<ScriptedMixer> mixers)
{
    std::lock_guard lock(m_mutex);
    m_mixers = std::move(mixers);
    // Open handles store positions in the old vector, so they must go with it. The log and m_next
    // carry on, which keeps a handle from the former script from being issued again.
    m_open.clear();
}

bool MixerScript::Active() const
{
    std::lock_guard lock(m_mutex);
    return !m_mixers.empty();
}

std::vector<ScriptedMixer> MixerScript::Mixers() const
{
    std::lock_guard lock(m_mutex);
    // The caller gets a copy, so it can be read without the lock but won't show values written
    // afterwards.
    return m_mixers;
}

std::vector<std::string> MixerScript::Log() const
{
    std::lock_guard lock(m_mutex);
    return m_log;
}

UINT MixerScript::Count() const
{
    std::lock_guard lock(m_mutex);
    return UINT(m_mixers.size());
}

// Call with m_mutex held: std::mutex is not recursive, so this helper can't lock it again.
std::optional<UINT> MixerScript::IndexOf(HMIXEROBJ object, DWORD flags) const
{
    // With the handle bit set the object is a key of m_open, such as 0x5000. Without it the number
    // itself is the mixer's position, so 0 means the first mixer.
    if (flags & MIXER_OBJECTF_HANDLE) {
        auto it = m_open.find(UINT_PTR(object));
        return it == m_open.end() ? std::nullopt : std::optional(it->second);
    }
    const UINT_PTR id = UINT_PTR(object);
    return id < m_mixers.size() ? std::optional(UINT(id)) : std::nullopt;
}

MMRESULT MixerScript::Caps(UINT_PTR id, DWORD flags, LPMIXERCAPSW caps, UINT size) const
{
    std::lock_guard lock(m_mutex);
    const std::optional<UINT> index = IndexOf(reinterpret_cast<HMIXEROBJ>(id), flags);
    if (!index) {
        return MMSYSERR_BADDEVICEID;
    }
    if (caps == nullptr || size == 0) {
        return MMSYSERR_INVALPARAM;
    }
    // The answer is built at full size and then cut to the caller's size, so a caller with a
    // shorter structure gets its leading fields and nothing past its end is written.
    MIXERCAPSW out { .wMid = 1, .wPid = 1, .vDriverVersion = 0x0100, .szPname = {}, .fdwSupport = 0,
                     .cDestinations = m_mixers[*index].waveIn ? 1u : 0u };
    CopyName(out.szPname, m_mixers[*index].name);
    std::memcpy(caps, &out, std::min<size_t>(size, sizeof out));
    return MMSYSERR_NOERROR;
}

MMRESULT MixerScript::Open(LPHMIXER handle, UINT id)
{
    std::lock_guard lock(m_mutex);
    if (id >= m_mixers.size()) {
        return MMSYSERR_BADDEVICEID;
    }
    if (handle == nullptr) {
        return MMSYSERR_INVALPARAM;
    }
    // Each open gets its own handle, 0x5000, then 0x5004 and so on, even for the same mixer.
    // Closing doesn't give a number back, so a closed handle isn't mistaken for a later one.
    const UINT_PTR h = m_next;
    m_next += 4;
    m_open[h] = id;
    *handle = reinterpret_cast<HMIXER>(h);
    m_log.push_back("open " + std::to_string(id));
    return MMSYSERR_NOERROR;
}

MMRESULT MixerScript::Close(HMIXER handle)
{
    std::lock_guard lock(m_mutex);
    auto it = m_open.find(UINT_PTR(handle));
    if (it == m_open.end()) {
        return MMSYSERR_INVALHANDLE;
    }
    // The entry names the mixer's position, not the handle, and must be logged before erase
    // invalidates the iterator.
    m_log.push_back("close " + std::to_string(it->second));
    m_open.erase(it);
    return MMSYSERR_NOERROR;
}

MMRESULT MixerScript::LineInfo(HMIXEROBJ object, LPMIXERLINEW line, DWORD flags) const
{
    std::lock_guard lock(m_mutex);
    const std::optional<UINT> index = IndexOf(object, flags);
    if (!index) {
        return MMSYSERR_INVALHANDLE;
    }
    // The caller must fill in cbStruct before the call, as it is checked ahead of the query
    // fields.
    if (line == nullptr || line->cbStruct < sizeof(MIXERLINEW)) {
        return MMSYSERR_INVALPARAM;
    }
    const ScriptedMixer& m = m_mixers[*index];
    const DWORD query = flags & MIXER_GETLINEINFOF_QUERYMASK;
    // A mixer has at most one line, and three queries lead to it: by component type, as
    // destination 0, or by the id an earlier call returned. Other queries end in MIXERR_INVALLINE.
    const bool asked = (query == MIXER_GETLINEINFOF_COMPONENTTYPE && line->dwComponentType == MIXERLINE_COMPONENTTYPE_DST_WAVEIN) ||
                       (query == MIXER_GETLINEINFOF_DESTINATION && line->dwDestination == 0) ||
                       (query == MIXER_GETLINEINFOF_LINEID && line->dwLineID == kLineId);
    if (!m.waveIn || !asked) {
        return MIXERR_INVALLINE;
    }
    // The structure is both question and answer. Its query fields have been used by now, and
    // cbStruct is saved because the memset wipes it. Fields not set below, such as dwDestination,
    // stay 0.
    const DWORD size = line->cbStruct;
    std::memset(line, 0, sizeof(MIXERLINEW));
    line->cbStruct = size;
    line->dwLineID = kLineId;
    line->fdwLine = MIXERLINE_LINEF_ACTIVE;
    line->dwComponentType = MIXERLINE_COMPONENTTYPE_DST_WAVEIN;
    line->cChannels = m.channels;
    line->cControls = DWORD(m.controls.size());
    CopyName(line->szShortName, u"Recording");
    CopyName(line->szName, u"Recording Control");
    line->Target.dwType = MIXERLINE_TARGETTYPE_WAVEIN;
    return MMSYSERR_NOERROR;
}

MMRESULT MixerScript::LineControls(HMIXEROBJ object, LPMIXERLINECONTROLSW query, DWORD flags) const
{
    std::lock_guard lock(m_mutex);
    const std::optional<UINT> index = IndexOf(object, flags);
    if (!index) {
        return MMSYSERR_INVALHANDLE;
    }
    if (query == nullptr || query->cbmxctrl < sizeof(MIXERCONTROLW) || query->pamxctrl == nullptr) {
        return MMSYSERR_INVALPARAM;
    }
    const ScriptedMixer& m = m_mixers[*index];
    if (!m.waveIn || query->dwLineID != kLineId) {
        return MIXERR_INVALLINE;
    }
    if ((flags & MIXER_GETLINECONTROLSF_QUERYMASK) != MIXER_GETLINECONTROLSF_ALL) {
        return MMSYSERR_INVALFLAG;
    }
    // The caller must pass exactly the count LineInfo reported in cControls. A line with no
    // controls is refused as well.
    if (query->cControls != m.controls.size() || m.controls.empty()) {
        return MMSYSERR_INVALPARAM;
    }
    for (size_t i = 0; i < m.controls.size(); ++i) {
        const ScriptedMixerControl& c = m.controls[i];
        MIXERCONTROLW out {};
        out.cbStruct = sizeof out;
        // Ids are positions counted from 1, so the first control is 1. ControlOf reverses this,
        // and the two must change together.
        out.dwControlID = DWORD(i + 1);
        out.dwControlType = c.type;
        out.fdwControl = c.flags;
        out.cMultipleItems = IsList(c) ? DWORD(c.items.size()) : 0;
        CopyName(out.szName, IsList(c) ? u"Input Source" : u"Control");
        // The caller's cbmxctrl is the distance between entries, so entry i starts at i *
        // cbmxctrl, and any extra bytes in a larger entry stay untouched.
        std::memcpy(reinterpret_cast<BYTE*>(query->pamxctrl) + i * query->cbmxctrl, &out, sizeof out);
    }
    return MMSYSERR_NOERROR;
}

// Needs the lock held and a position from IndexOf. The pointer leads into m_mixers, so it must not
// be kept after the lock is released, when Set may replace the vector.
const ScriptedMixerControl* MixerScript::ControlOf(UINT mixer, DWORD controlId) const
{
    const ScriptedMixer& m = m_mixers[mixer];
    return controlId >= 1 && controlId <= m.controls.size() ? &m.controls[controlId - 1] : nullptr;
}

// Entries are channels x items: entry c of item i at i * channels + c, every channel showing the item's value.
MMRESULT MixerScript::GetDetails(HMIXEROBJ object, LPMIXERCONTROLDETAILS details, DWORD flags) const
{
    std::lock_guard lock(m_mutex);
    const std::optional<UINT> index = IndexOf(object, flags);
    if (!index) {
        return MMSYSERR_INVALHANDLE;
    }
    if (details == nullptr || details->paDetails == nullptr || details->cChannels == 0) {
        return MMSYSERR_INVALPARAM;
    }
    const ScriptedMixerControl* c = ControlOf(*index, details->dwControlID);
    if (c == nullptr) {
        return MIXERR_INVALCONTROL;
    }
    if (details->cMultipleItems != c->items.size()) {
        return MMSYSERR_INVALPARAM;
    }
    auto* out = static_cast<BYTE*>(details->paDetails);
    const DWORD query = flags & MIXER_GETCONTROLDETAILSF_QUERYMASK;
    for (size_t item = 0; item < c->items.size(); ++item) {
        for (DWORD channel = 0; channel < details->cChannels; ++channel) {
            // With 2 channels, item 2 on channel 1 is entry 2 * 2 + 1 = 5, which at 4 bytes an
            // entry starts at byte 20.
            BYTE* entry = out + (item * details->cChannels + channel) * details->cbDetails;
            if (query == MIXER_GETCONTROLDETAILSF_LISTTEXT) {
                if (details->cbDetails < sizeof(MIXERCONTROLDETAILS_LISTTEXTW)) {
                    return MMSYSERR_INVALPARAM;
                }
                auto* text = reinterpret_cast<MIXERCONTROLDETAILS_LISTTEXTW*>(entry);
                text->dwParam1 = DWORD(item);
                text->dwParam2 = 0;
                CopyName(text->szName, c->items[item].name);
            } else if (query == MIXER_GETCONTROLDETAILSF_VALUE) {
                if (details->cbDetails < sizeof(MIXERCONTROLDETAILS_BOOLEAN)) {
                    return MMSYSERR_INVALPARAM;
                }
                reinterpret_cast<MIXERCONTROLDETAILS_BOOLEAN*>(entry)->fValue = c->items[item].value;
            } else {
                return MMSYSERR_INVALFLAG;
            }
        }
    }
    return MMSYSERR_NOERROR;
}

MMRESULT MixerScript::SetDetails(HMIXEROBJ object, LPMIXERCONTROLDETAILS details, DWORD flags)
{
    std::lock_guard lock(m_mutex);
    const std::optional<UINT> index = IndexOf(object, flags);
    if (!index) {
        return MMSYSERR_INVALHANDLE;
    }
    if (details == nullptr || details->paDetails == nullptr || details->cChannels == 0 ||
        (flags & MIXER_SETCONTROLDETAILSF_QUERYMASK) != MIXER_SETCONTROLDETAILSF_VALUE ||
        details->cbDetails < sizeof(MIXERCONTROLDETAILS_BOOLEAN)) {
        return MMSYSERR_INVALPARAM;
    }
    // ControlOf returns a const pointer, so it serves for the checks here and the control is
    // fetched again below for writing.
    const ScriptedMixerControl* found = ControlOf(*index, details->dwControlID);
    if (found == nullptr) {
        return MIXERR_INVALCONTROL;
    }
    if (details->cMultipleItems != found->items.size()) {
        return MMSYSERR_INVALPARAM;
    }
    auto& items = m_mixers[*index].controls[details->dwControlID - 1].items;
    const auto* in = static_cast<const BYTE*>(details->paDetails);
    // With 2 channels and 4-byte entries, item 1 is read from byte 8 and the entry at byte 12 is
    // ignored. The checks are all done by now, so a refused call changes no value.
    for (size_t item = 0; item < items.size(); ++item) {
        // The first channel's entry speaks for the item.
        items[item].value = reinterpret_cast<const MIXERCONTROLDETAILS_BOOLEAN*>(
            in + item * details->cChannels * details->cbDetails)->fValue;
    }
    return MMSYSERR_NOERROR;
}

}  // namespace sim
