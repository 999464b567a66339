#pragma once
// Scripted mixers, for tests of programs that work a mixer's controls: while a script is set
// (ctx.Service<sim::MixerScript>().Set(...)), the mixer functions serve its mixers instead of the machine's
// devices. Each mixer may have a wave-in destination line with its controls; a list control's items each
// carry one value, which serves every channel. Opens and closes are logged, and the values a program wrote
// stay readable after it closed the mixer.
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "user/audio/mmsystem.h"

namespace sim {

class Context;

struct ScriptedMixerItem {
    std::u16string name;
    LONG value = 0;
};

struct ScriptedMixerControl {
    DWORD type = MIXERCONTROL_CONTROLTYPE_MUX;
    DWORD flags = MIXERCONTROL_CONTROLF_UNIFORM | MIXERCONTROL_CONTROLF_MULTIPLE;
    std::vector<ScriptedMixerItem> items;
};

struct ScriptedMixer {
    std::u16string name;
    bool waveIn = true;                          // a wave-in destination line
    DWORD channels = 2;                          // of that line
    std::vector<ScriptedMixerControl> controls;  // of that line, in order
};

class MixerScript {
public:
    explicit MixerScript(Context&) {}

    void Set(std::vector<ScriptedMixer> mixers);
    bool Active() const;
    std::vector<ScriptedMixer> Mixers() const;   // with the values written so far
    std::vector<std::string> Log() const;        // "open 1", "close 1", in order

    // The mixer functions' side, with Windows' results.
    UINT Count() const;
    MMRESULT Caps(UINT_PTR id, DWORD flags, LPMIXERCAPSW caps, UINT size) const;
    MMRESULT Open(LPHMIXER handle, UINT id);
    MMRESULT Close(HMIXER handle);
    MMRESULT LineInfo(HMIXEROBJ object, LPMIXERLINEW line, DWORD flags) const;
    MMRESULT LineControls(HMIXEROBJ object, LPMIXERLINECONTROLSW controls, DWORD flags) const;
    MMRESULT GetDetails(HMIXEROBJ object, LPMIXERCONTROLDETAILS details, DWORD flags) const;
    MMRESULT SetDetails(HMIXEROBJ object, LPMIXERCONTROLDETAILS details, DWORD flags);

private:
    static constexpr DWORD kLineId = 0xFFFF0000;
    std::optional<UINT> IndexOf(HMIXEROBJ object, DWORD flags) const;
    const ScriptedMixerControl* ControlOf(UINT mixer, DWORD controlId) const;

    mutable std::mutex m_mutex;
    std::vector<ScriptedMixer> m_mixers;
    std::map<UINT_PTR, UINT> m_open;             // handle -> mixer
    UINT_PTR m_next = 0x5000;
    std::vector<std::string> m_log;
};

}  // namespace sim
