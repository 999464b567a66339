/*
 * Walks from mixer to line to control to entry and stops quietly at the first step that fails.
 * OpenWaveInMixer returns an open handle with its recording line, FindListControl picks the
 * selector on that line, and SelectEntry reads names and current values, changes the values and
 * writes them back. SelectRecordingSource owns the handle and closes it whether or not a control
 * was found.
 */
#include "pages/select_recording_source.h"

#include <cwctype>
#include <vector>

#include "user/audio/mmsystem.h"

namespace orv {
namespace {

// The loop ends at the shorter string, and the last comparison is true only if both ended there:
// "Mic" against "Microphone" compares the terminator with 'r' and fails.
bool EqualNoCase(const WCHAR* a, const WCHAR* b)
{
    for (; *a && *b; ++a, ++b) {
        if (std::towlower(wint_t(*a)) != std::towlower(wint_t(*b))) {
            return false;
        }
    }
    return *a == *b;
}

bool IsSingleSelect(DWORD type)
{
    return type == MIXERCONTROL_CONTROLTYPE_SINGLESELECT || type == MIXERCONTROL_CONTROLTYPE_MUX;
}

// The first mixer with a wave-in destination line, opened, and that line; null when there is none.
HMIXER OpenWaveInMixer(MIXERLINEW& line)
{
    const UINT mixers = mixerGetNumDevs();
    for (UINT id = 0; id < mixers; ++id) {
        HMIXER mixer = nullptr;
        if (mixerOpen(&mixer, id, 0, 0, MIXER_OBJECTF_MIXER) != MMSYSERR_NOERROR) {
            continue;
        }
        // Reset for each mixer, since the query needs the structure's size and the wanted
        // component type, and an earlier failed query may have touched the rest.
        line = { .cbStruct = sizeof line };
        line.dwComponentType = MIXERLINE_COMPONENTTYPE_DST_WAVEIN;
        if (mixerGetLineInfoW(reinterpret_cast<HMIXEROBJ>(mixer), &line,
                              MIXER_OBJECTF_HMIXER | MIXER_GETLINEINFOF_COMPONENTTYPE) == MMSYSERR_NOERROR) {
            // Returned open: the caller must close it. Mixers without such a line are closed
            // below.
            return mixer;
        }
        mixerClose(mixer);
    }
    return nullptr;
}

bool FindListControl(HMIXER mixer, const MIXERLINEW& line, MIXERCONTROLW& found)
{
    if (line.cControls == 0) {
        return false;
    }
    // The query fills one element per control, so the array must hold the full count the line
    // reported.
    std::vector<MIXERCONTROLW> controls(line.cControls);
    MIXERLINECONTROLSW query { .cbStruct = sizeof query, .dwLineID = line.dwLineID, .dwControlID = 0,
                               .cControls = line.cControls, .cbmxctrl = sizeof(MIXERCONTROLW), .pamxctrl = controls.data() };
    if (mixerGetLineControlsW(reinterpret_cast<HMIXEROBJ>(mixer), &query,
                              MIXER_OBJECTF_HMIXER | MIXER_GETLINECONTROLSF_ALL) != MMSYSERR_NOERROR) {
        return false;
    }
    for (const MIXERCONTROLW& control : controls) {
        // Tests the class and not the exact type, so single-select, mux and multiple-select
        // controls all qualify.
        if ((control.dwControlType & MIXERCONTROL_CT_CLASS_MASK) == MIXERCONTROL_CT_CLASS_LIST) {
            found = control;
            return true;
        }
    }
    return false;
}

void SelectEntry(HMIXER mixer, const MIXERLINEW& line, const MIXERCONTROLW& control, const WCHAR* sourceName)
{
    const bool single = IsSingleSelect(control.dwControlType);
    // A uniform control has one value for all channels, so it is addressed as a single channel.
    const DWORD channels = (control.fdwControl & MIXERCONTROL_CONTROLF_UNIFORM) ? 1 : line.cChannels;
    // A control without the multiple flag has no entries to choose from and ends at the check
    // below.
    const DWORD items = (control.fdwControl & MIXERCONTROL_CONTROLF_MULTIPLE) ? control.cMultipleItems : 0;
    if (channels == 0 || items == 0) {
        return;
    }
    std::vector<MIXERCONTROLDETAILS_LISTTEXTW> names(size_t(channels) * items);
    std::vector<MIXERCONTROLDETAILS_BOOLEAN> values(size_t(channels) * items);
    MIXERCONTROLDETAILS details { .cbStruct = sizeof details, .dwControlID = control.dwControlID, .cChannels = channels };
    details.cMultipleItems = items;
    // One details structure serves both reads; the element size and the buffer must be changed
    // together.
    details.cbDetails = sizeof(MIXERCONTROLDETAILS_LISTTEXTW);
    details.paDetails = names.data();
    const auto object = reinterpret_cast<HMIXEROBJ>(mixer);
    if (mixerGetControlDetailsW(object, &details, MIXER_OBJECTF_HMIXER | MIXER_GETCONTROLDETAILSF_LISTTEXT) != MMSYSERR_NOERROR) {
        return;
    }
    details.cbDetails = sizeof(MIXERCONTROLDETAILS_BOOLEAN);
    details.paDetails = values.data();
    // The current values are read first because the write below sends the whole array: entries the
    // loop leaves alone keep their state.
    if (mixerGetControlDetailsW(object, &details, MIXER_OBJECTF_HMIXER | MIXER_GETCONTROLDETAILSF_VALUE) != MMSYSERR_NOERROR) {
        return;
    }
    for (DWORD i = 0; i < items; i += channels) {
        if (EqualNoCase(names[i].szName, sourceName)) {
            values[i].fValue = 1;
            // With one channel this is the same element as the line above: for i = 2, 2 + 1 - 1 =
            // 2.
            values[i + channels - 1].fValue = 1;
        } else if (single) {
            values[i].fValue = 0;
            values[i + channels - 1].fValue = 0;
        }
    }
    // The structure still points to the values, so they are what gets written.
    mixerSetControlDetails(object, &details, MIXER_OBJECTF_HMIXER | MIXER_SETCONTROLDETAILSF_VALUE);
}

}  // namespace

void SelectRecordingSource(const WCHAR* sourceName)
{
    MIXERLINEW line {};
    HMIXER mixer = OpenWaveInMixer(line);
    if (!mixer) {
        return;
    }
    MIXERCONTROLW control {};
    if (FindListControl(mixer, line, control)) {
        // A null name is replaced because EqualNoCase reads through its pointers at once.
        SelectEntry(mixer, line, control, sourceName ? sourceName : u"");
    }
    mixerClose(mixer);
}

}  // namespace orv
