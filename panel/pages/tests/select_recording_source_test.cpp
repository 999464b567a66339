// The recording source on scripted mixers: which mixer is used and closed, and what a single-select and a
// multiple-select input selector hold afterwards.
#include <gtest/gtest.h>

#include "machine/machine.h"
#include "pages/select_recording_source.h"
#include "user/audio/mixer_script.h"
#include "user/core/process_table.h"

namespace {

constexpr DWORD kMultipleSelect = 0x71010000;    // MIXERCONTROL_CONTROLTYPE_MULTIPLESELECT
constexpr DWORD kVolume = MIXERCONTROL_CONTROLTYPE_VOLUME;

// Pairs the values with the names by position: { 0, 1, 0 } gives a control with Line In set. At
// most three values fit the names; an empty list gives a control without items, as used for the
// volume control.
sim::ScriptedMixerControl Selector(DWORD type, std::vector<LONG> values)
{
    const char16_t* names[] = { u"Microphone", u"Line In", u"CD Audio" };
    sim::ScriptedMixerControl control { .type = type };
    for (size_t i = 0; i < values.size(); ++i) {
        control.items.push_back({ .name = names[i], .value = values[i] });
    }
    return control;
}

std::vector<LONG> ValuesOf(const sim::ScriptedMixerControl& control)
{
    std::vector<LONG> values;
    for (const sim::ScriptedMixerItem& item : control.items) {
        values.push_back(item.value);
    }
    return values;
}

// The machine is declared before the process because the process is created from it. The
// constructor's body runs after both, so the mixers are scripted last and in place before Select.
struct Mixers {
    explicit Mixers(std::vector<sim::ScriptedMixer> mixers) { Script().Set(std::move(mixers)); }
    sim::MixerScript& Script() { return machine.Ctx().Service<sim::MixerScript>(); }
    void Select(const char16_t* name)
    {
        // The mixer calls are made as the panel's process, not as the test's own.
        sim::ProcessScope scope(process);
        orv::SelectRecordingSource(name);
    }
    sim::Machine machine { sim::MachineConfig {} };
    sim::Process& process = machine.Processes().Create({ .imageName = u"OrvPanel.exe" });
};

TEST(SelectRecordingSource, SetsTheFirstWaveInLinesSelector)
{
    struct Case {
        const char* what;
        DWORD type;
        std::vector<LONG> before;
        const char16_t* name;
        std::vector<LONG> after;
    };
    const Case cases[] = {
        { "single-select, asked in lower case", MIXERCONTROL_CONTROLTYPE_MUX, { 1, 0, 0 }, u"line in", { 0, 1, 0 } },
        { "single-select type without MUX", MIXERCONTROL_CONTROLTYPE_SINGLESELECT, { 0, 0, 1 }, u"MICROPHONE", { 1, 0, 0 } },
        { "multiple-select keeps the others", kMultipleSelect, { 1, 0, 1 }, u"Line In", { 1, 1, 1 } },
        { "multiple-select, nothing matches", kMultipleSelect, { 0, 1, 0 }, u"Aux", { 0, 1, 0 } },
        { "single-select, nothing matches: every tested item cleared", MIXERCONTROL_CONTROLTYPE_MUX, { 0, 1, 0 }, u"Aux",
          { 0, 0, 0 } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A volume control stands before the selector, so the selector has to be found by its
        // type; taking the first control would fail every case.
        Mixers m({ { .name = u"Card", .controls = { Selector(kVolume, {}), Selector(c.type, c.before) } } });
        m.Select(c.name);
        EXPECT_EQ(ValuesOf(m.Script().Mixers()[0].controls[1]), c.after);
        // The exact log shows one open and one close, also in the cases where no item matches.
        EXPECT_EQ(m.Script().Log(), (std::vector<std::string> { "open 0", "close 0" }));
    }
}

TEST(SelectRecordingSource, UsesTheFirstMixerWithAWaveInLineAndClosesTheOthers)
{
    Mixers m({ { .name = u"Playback only", .waveIn = false },
               { .name = u"Card", .controls = { Selector(MIXERCONTROL_CONTROLTYPE_MUX, { 1, 0, 0 }) } },
               { .name = u"Second card", .controls = { Selector(MIXERCONTROL_CONTROLTYPE_MUX, { 1, 0, 0 }) } } });
    m.Select(u"Line In");
    // The first mixer has no wave-in line and is closed before the second is opened. The third
    // would suit as well, but its values stay as they were and the log ends with "close 1".
    EXPECT_EQ(ValuesOf(m.Script().Mixers()[1].controls[0]), (std::vector<LONG> { 0, 1, 0 }));
    EXPECT_EQ(ValuesOf(m.Script().Mixers()[2].controls[0]), (std::vector<LONG> { 1, 0, 0 }));
    EXPECT_EQ(m.Script().Log(), (std::vector<std::string> { "open 0", "close 0", "open 1", "close 1" }));
}

TEST(SelectRecordingSource, ChangesNothingWithoutAWaveInLineOrAListControl)
{
    {
        // There is a wave-in line here, but its only control is no list, so the mixer is just
        // opened and closed.
        Mixers m({ { .name = u"Card", .controls = { Selector(kVolume, {}) } } });
        m.Select(u"Microphone");
        EXPECT_EQ(m.Script().Log(), (std::vector<std::string> { "open 0", "close 0" }));
    }
    {
        // Without any wave-in line each mixer is tried in turn, and each is closed before the next
        // is opened.
        Mixers m({ { .name = u"Playback", .waveIn = false }, { .name = u"Other playback", .waveIn = false } });
        m.Select(u"Microphone");
        EXPECT_EQ(m.Script().Log(), (std::vector<std::string> { "open 0", "close 0", "open 1", "close 1" }));
    }
}

}  // namespace
