// What the adapter offers its effects, on a booted kind-1 notebook: the settings and private settings as
// the effects see them, the function group, widgets and model behind their small interfaces, the
// amplifier mapping and the registry routines.
#include <gtest/gtest.h>

#include "adapter/adapter_effect_services.h"
#include "adapter/map_range_to_steps.h"
#include "codec/codec_function_group.h"
#include "codec/codec_widget.h"
#include "models/codec_model.h"
#include "registry/registry_types.h"
#include "testing/kind1_machine.h"

namespace {

using k1test::Oem;

TEST(AdapterEffectServices, SettingsAreTheSnapshotAndTheAdaptersStartWords)
{
    atest::MachineSetup setup = k1test::Setup({
        Oem(u"AppsUpdates", 0x68), Oem(u"OVEQProfile", 0x12), Oem(u"EqProfile", 5), Oem(u"Flags3", 1u << 26),
        Oem(u"Flags5", 1u << 4), Oem(u"OneKeySoundMode", 0x33), Oem(u"DisableHpAEC", 1), Oem(u"InitMicMuteOptions", 2),
        Oem(u"MIC_ENABLE_HPF", 3), Oem(u"DefaultAECMicHighLevel", 0x120000),
        atest::Dword(u"GlobalSettings", u"BeamWidth", 0x00400032), atest::Dword(u"GlobalSettings", u"MicNrAgressivenessLevel", 7),
    });
    k1test::Kind1Machine m(setup);
    ASSERT_TRUE(m.booted);
    AdapterServices* services = m.Adapter()->EffectServices();

    EffectSettings s {};
    ASSERT_EQ(services->GetSettings(&s), STATUS_SUCCESS);
    EXPECT_EQ(s.AppsUpdates, 0x68u);
    EXPECT_EQ(s.OVEQProfile, 0x12u);
    EXPECT_EQ(s.EqProfile, 5u);
    EXPECT_EQ(s.Flags3, 1u << 26);
    EXPECT_EQ(s.Flags5, 1u << 4);
    EXPECT_EQ(s.OneKeySoundMode, 0x33u);
    EXPECT_EQ(s.DisableHpAEC, 1u);
    EXPECT_EQ(s.InitMicMuteOptions, 2u);
    EXPECT_EQ(s.MIC_ENABLE_HPF, 3u);
    EXPECT_EQ(s.DefaultAECMicHighLevel, 0x120000);
    EXPECT_EQ(services->GetSettings(nullptr), STATUS_UNSUCCESSFUL);

    EffectPrivateSettings p {};
    ASSERT_EQ(services->GetPrivateSettings(&p), STATUS_SUCCESS);
    EXPECT_EQ(p.BeamWidth, 0x00400032u);
    EXPECT_EQ(p.MicNrAgressivenessLevel, 7u);
    EXPECT_EQ(services->GetEngine(), static_cast<EngineServices*>(m.Adapter()->Engine()));
    EXPECT_TRUE(k1test::RemovesCleanly(m));
}

// The group, its widgets and the model answer what the driver's own objects answer; a node outside the
// group's widgets has none.
TEST(AdapterEffectServices, GroupWidgetsAndModelLeadToTheDriversObjects)
{
    k1test::Kind1Machine m;
    ASSERT_TRUE(m.booted);
    AdapterServices* services = m.Adapter()->EffectServices();
    CodecGroupServices* group = services->GetFunctionGroup();
    ASSERT_NE(group, nullptr);
    EXPECT_EQ(group->SubsystemId(), m.Group().SubsystemId());
    EXPECT_EQ(group->IsHeadphonePresent(), m.Group().IsHeadphonePresent() != FALSE);
    EXPECT_EQ(group->IsLineOutPresent(), m.Group().IsLineOutPresent() != FALSE);

    CodecWidgetServices* widget = nullptr;
    for (ULONG node : { 0u, 1u, 200u, qhda::kEffectWidgetNodes }) {
        EXPECT_EQ(group->GetWidget(node, &widget), STATUS_INVALID_PARAMETER) << node;
        EXPECT_EQ(widget, nullptr) << node;
    }
    constexpr ULONG kMixer = 23;        // input amplifiers on both sides
    ASSERT_EQ(group->GetWidget(kMixer, &widget), STATUS_SUCCESS);
    ASSERT_NE(widget, nullptr);
    qhda::CodecWidget* mixer = nullptr;
    ASSERT_EQ(m.Group().GetWidget(kMixer, &mixer), STATUS_SUCCESS);
    ULONG mine = 0;
    ULONG theirs = 0;
    EXPECT_EQ(widget->GetCachedParameter(9, &mine), mixer->GetCachedParameter(9, &theirs));
    EXPECT_EQ(mine, theirs);
    struct Amp {
        AmpKind kind;
        AmpChannel channel;
        ULONG direction;
        ULONG side;
    };
    for (const Amp& a : { Amp { AmpKind::Input, AmpChannel::Left, qhda::kAmpDirInput, qhda::kAmpSideLeft },
                          Amp { AmpKind::Input, AmpChannel::Right, qhda::kAmpDirInput, qhda::kAmpSideRight },
                          Amp { AmpKind::Output, AmpChannel::Left, qhda::kAmpDirOutput, qhda::kAmpSideLeft } }) {
        ULONG step = 99, mute = 99, wantStep = 99, wantMute = 99;
        EXPECT_EQ(widget->GetAppliedAmpGain(a.kind, a.channel, 1, &step, &mute),
                  mixer->GetAppliedAmpGain(a.direction, a.side, 1, &wantStep, &wantMute));
        EXPECT_EQ(step, wantStep);
        EXPECT_EQ(mute, wantMute);
    }

    CodecModelServices* model = services->GetModel();
    ASSERT_NE(model, nullptr);
    EXPECT_EQ(model->ReadGroupConfigDefault(), m.Adapter()->Model()->ReadGroupConfigDefault());
    GainRange range {};
    KSPROPERTY_STEPPING_LONG stepping {};
    const NTSTATUS status = model->GetMicInputRange(&range);
    EXPECT_EQ(status, m.Adapter()->Model()->GetMicInputRange(&stepping));
    if (NT_SUCCESS(status)) {       // a range only when the model has one
        EXPECT_EQ(range.Step, LONG(stepping.SteppingDelta));
        EXPECT_EQ(range.Minimum, stepping.Bounds.SignedMinimum);
        EXPECT_EQ(range.Maximum, stepping.Bounds.SignedMaximum);
    } else {
        EXPECT_EQ(range.Minimum, 0);
    }
    EXPECT_TRUE(k1test::RemovesCleanly(m));
}

// The amplifier mapping is the driver's, over the same ranges; the registry routines reach the driver key
// and absolute keys.
TEST(AdapterEffectServices, MappingAndRegistryAreTheDriversOwn)
{
    k1test::Kind1Machine m(k1test::Setup({ atest::Dword(u"EQ", u"NumBands", 10) }));
    ASSERT_TRUE(m.booted);
    AdapterServices* services = m.Adapter()->EffectServices();

    const GainRange amp { .Step = 0x18000, .Reserved = 0, .Minimum = -0x2E8000, .Maximum = 0 };
    const GainRange target { .Step = 0x10000, .Reserved = 0, .Minimum = -0x300000, .Maximum = 0x60000 };
    for (LONG value : { LONG(0x80000000), -0x400000, -0x100000, 0, 0x80000 }) {
        LONG rest = 0;
        LONG wantRest = 0;
        const ULONG steps = services->MapRangeToSteps(amp, target, value, &rest);
        KSPROPERTY_STEPPING_LONG a {};
        a.SteppingDelta = ULONG(amp.Step);
        a.Bounds.SignedMinimum = amp.Minimum;
        a.Bounds.SignedMaximum = amp.Maximum;
        KSPROPERTY_STEPPING_LONG t {};
        t.SteppingDelta = ULONG(target.Step);
        t.Bounds.SignedMinimum = target.Minimum;
        t.Bounds.SignedMaximum = target.Maximum;
        EXPECT_EQ(steps, qhda::MapRangeToSteps(a, t, value, &wantRest)) << value;
        EXPECT_EQ(rest, wantRest) << value;
    }

    ULONG bands = 0;
    ULONG length = sizeof bands;
    ASSERT_EQ(services->ReadRegistryValue(u"EQ", u"NumBands", &length, &bands), STATUS_SUCCESS);
    EXPECT_EQ(bands, 10u);
    const std::u16string key = atest::KeyPath(u"EQ");
    const ULONG written = 0x1234;
    ASSERT_EQ(services->WriteRegistryPathValue(key.c_str(), u"Probe", REG_DWORD, &written, sizeof written), STATUS_SUCCESS);
    ULONG read = 0;
    ASSERT_EQ(services->ReadRegistryPathValue(key.c_str(), u"Probe", &read, sizeof read), STATUS_SUCCESS);
    EXPECT_EQ(read, written);
    EXPECT_EQ(services->ReadRegistryPathValue(nullptr, u"Probe", &read, sizeof read), STATUS_INVALID_PARAMETER);
    EXPECT_TRUE(k1test::RemovesCleanly(m));
}

}  // namespace
