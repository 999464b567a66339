#pragma once
// The effect classes: pool tag, module class, chain and ring roles of each.
#include <iterator>

#include "base/types.h"
#include "effects/effect_format.h"

// A pool tag reads as its four characters in memory order.
constexpr ULONG PoolTag(const char (&s)[5])
{
    return ULONG(BYTE(s[0])) | ULONG(BYTE(s[1])) << 8 | ULONG(BYTE(s[2])) << 16 | ULONG(BYTE(s[3])) << 24;
}

enum class EffectClass : ULONG {
    StreamTapA,
    StreamTapB,
    SpeakerEnhance,
    Spatializer,
    LimiterEq,
    RateConverter,
    VirtualizerBypass,
    Spectrum,
    HeadphoneVirtualizer,
    MicEnhance,
    Volume,
    Count,
};

enum class EffectChainKind : ULONG { Render = 0, Capture = 1, SecondRender = 2 };
constexpr ULONG kEffectChainCount = 3;

struct EffectClassInfo {
    EffectClass id;
    const char* name;
    ULONG tag;                  // the pool tag of the object and of its DSP state
    ModuleClass moduleClass;
    EffectChainKind chain;
    BufferRole inputRole;
    BufferRole outputRole;
};

constexpr EffectClassInfo kEffectClasses[] = {
    { .id = EffectClass::StreamTapA, .name = "StreamTapEffectA", .tag = PoolTag("AzPm"),
      .moduleClass = ModuleClass::StreamTap, .chain = EffectChainKind::Render,
      .inputRole = BufferRole::TapA, .outputRole = BufferRole::RenderMix },
    { .id = EffectClass::StreamTapB, .name = "StreamTapEffectB", .tag = PoolTag("AzPr"),
      .moduleClass = ModuleClass::StreamTap, .chain = EffectChainKind::Render,
      .inputRole = BufferRole::TapB, .outputRole = BufferRole::RenderMix },
    { .id = EffectClass::SpeakerEnhance, .name = "SpeakerEnhanceEffect", .tag = PoolTag("AzPs"),
      .moduleClass = ModuleClass::Other, .chain = EffectChainKind::Render,
      .inputRole = BufferRole::RenderMix, .outputRole = BufferRole::RenderMix },
    { .id = EffectClass::Spatializer, .name = "SpatializerEffect", .tag = PoolTag("SzPs"),
      .moduleClass = ModuleClass::Other, .chain = EffectChainKind::Render,
      .inputRole = BufferRole::RenderMix, .outputRole = BufferRole::RenderMix },
    { .id = EffectClass::LimiterEq, .name = "LimiterEqEffect", .tag = PoolTag("AzPe"),
      .moduleClass = ModuleClass::Other, .chain = EffectChainKind::Render,
      .inputRole = BufferRole::RenderMix, .outputRole = BufferRole::RenderMix },
    { .id = EffectClass::RateConverter, .name = "RateConverterEffect", .tag = PoolTag("AzPs"),
      .moduleClass = ModuleClass::RateConverter, .chain = EffectChainKind::Render,
      .inputRole = BufferRole::RenderMix, .outputRole = BufferRole::SecondRender },
    { .id = EffectClass::VirtualizerBypass, .name = "VirtualizerBypassEffect", .tag = PoolTag("SzPd"),
      .moduleClass = ModuleClass::Other, .chain = EffectChainKind::Render,
      .inputRole = BufferRole::RenderMix, .outputRole = BufferRole::RenderMix },
    { .id = EffectClass::Spectrum, .name = "SpectrumEffect", .tag = PoolTag("SzPd"),
      .moduleClass = ModuleClass::Other, .chain = EffectChainKind::Render,
      .inputRole = BufferRole::RenderMix, .outputRole = BufferRole::RenderMix },
    { .id = EffectClass::HeadphoneVirtualizer, .name = "HeadphoneVirtualizerEffect", .tag = PoolTag("DzPd"),
      .moduleClass = ModuleClass::Other, .chain = EffectChainKind::Render,
      .inputRole = BufferRole::RenderMix, .outputRole = BufferRole::RenderMix },
    { .id = EffectClass::MicEnhance, .name = "MicEnhanceEffect", .tag = PoolTag("AzPv"),
      .moduleClass = ModuleClass::Other, .chain = EffectChainKind::Capture,
      .inputRole = BufferRole::RenderMixAlias, .outputRole = BufferRole::Capture },
    { .id = EffectClass::Volume, .name = "VolumeEffect", .tag = PoolTag("AzPc"),
      .moduleClass = ModuleClass::Other, .chain = EffectChainKind::Capture,
      .inputRole = BufferRole::Capture, .outputRole = BufferRole::Capture },
};
static_assert(std::size(kEffectClasses) == size_t(EffectClass::Count));

constexpr bool ClassesInIdOrder()
{
    for (size_t i = 0; i < std::size(kEffectClasses); ++i) {
        if (size_t(kEffectClasses[i].id) != i) {
            return false;
        }
    }
    return true;
}
static_assert(ClassesInIdOrder());      // looked up by index

constexpr const EffectClassInfo& ClassInfo(EffectClass id) { return kEffectClasses[size_t(id)]; }
static_assert(ClassInfo(EffectClass::Volume).tag == 0x63507A41);    // "AzPc"
