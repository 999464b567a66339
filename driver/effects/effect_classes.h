#pragma once
// The effect classes: pool tag, module class, chain and ring roles of each.
#include <iterator>

#include "base/types.h"
#include "effects/effect_format.h"

// A pool tag reads as its four characters in memory order (the kernel's PoolTag, without the kernel).
constexpr ULONG EffectPoolTag(const char (&s)[5])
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

// A ring lock the engine hands over by Request(request, 0, 0, &lock of ring).
struct LockGrant {
    ULONG request;
    BufferRole ring;
};

struct EffectClassInfo {
    EffectClass id;
    const char* name;
    ULONG tag;                  // the pool tag of the object and of its DSP state
    ModuleClass moduleClass;
    EffectChainKind chain;
    BufferRole inputRole;
    BufferRole outputRole;
    LockGrant locks[2];
    ULONG lockCount;
};

constexpr EffectClassInfo kEffectClasses[] = {
    { .id = EffectClass::StreamTapA, .name = "StreamTapEffectA", .tag = EffectPoolTag("AzPm"),
      .moduleClass = ModuleClass::StreamTap, .chain = EffectChainKind::Render,
      .inputRole = BufferRole::TapA, .outputRole = BufferRole::RenderMix,
      .locks = { { 100, BufferRole::RenderMix }, { 101, BufferRole::TapA } }, .lockCount = 2 },
    { .id = EffectClass::StreamTapB, .name = "StreamTapEffectB", .tag = EffectPoolTag("AzPr"),
      .moduleClass = ModuleClass::StreamTap, .chain = EffectChainKind::Render,
      .inputRole = BufferRole::TapB, .outputRole = BufferRole::RenderMix,
      .locks = { { 100, BufferRole::RenderMix }, { 101, BufferRole::TapB } }, .lockCount = 2 },
    { .id = EffectClass::SpeakerEnhance, .name = "SpeakerEnhanceEffect", .tag = EffectPoolTag("AzPs"),
      .moduleClass = ModuleClass::Other, .chain = EffectChainKind::Render,
      .inputRole = BufferRole::RenderMix, .outputRole = BufferRole::RenderMix,
      .locks = { { 101, BufferRole::RenderMix } }, .lockCount = 1 },
    { .id = EffectClass::Spatializer, .name = "SpatializerEffect", .tag = EffectPoolTag("SzPs"),
      .moduleClass = ModuleClass::Other, .chain = EffectChainKind::Render,
      .inputRole = BufferRole::RenderMix, .outputRole = BufferRole::RenderMix,
      .locks = { { 112, BufferRole::RenderMix } }, .lockCount = 1 },
    { .id = EffectClass::LimiterEq, .name = "LimiterEqEffect", .tag = EffectPoolTag("AzPe"),
      .moduleClass = ModuleClass::Other, .chain = EffectChainKind::Render,
      .inputRole = BufferRole::RenderMix, .outputRole = BufferRole::RenderMix,
      .locks = { { 200, BufferRole::RenderMix } }, .lockCount = 1 },
    { .id = EffectClass::RateConverter, .name = "RateConverterEffect", .tag = EffectPoolTag("AzPs"),
      .moduleClass = ModuleClass::RateConverter, .chain = EffectChainKind::Render,
      .inputRole = BufferRole::RenderMix, .outputRole = BufferRole::SecondRender,
      .locks = { { 100, BufferRole::RenderMix }, { 101, BufferRole::SecondRender } }, .lockCount = 2 },
    { .id = EffectClass::VirtualizerBypass, .name = "VirtualizerBypassEffect", .tag = EffectPoolTag("SzPd"),
      .moduleClass = ModuleClass::Other, .chain = EffectChainKind::Render,
      .inputRole = BufferRole::RenderMix, .outputRole = BufferRole::RenderMix,
      .locks = {}, .lockCount = 0 },
    { .id = EffectClass::Spectrum, .name = "SpectrumEffect", .tag = EffectPoolTag("SzPd"),
      .moduleClass = ModuleClass::Other, .chain = EffectChainKind::Render,
      .inputRole = BufferRole::RenderMix, .outputRole = BufferRole::RenderMix,
      .locks = {}, .lockCount = 0 },
    { .id = EffectClass::HeadphoneVirtualizer, .name = "HeadphoneVirtualizerEffect", .tag = EffectPoolTag("DzPd"),
      .moduleClass = ModuleClass::Other, .chain = EffectChainKind::Render,
      .inputRole = BufferRole::RenderMix, .outputRole = BufferRole::RenderMix,
      .locks = { { 200, BufferRole::RenderMix } }, .lockCount = 1 },
    { .id = EffectClass::MicEnhance, .name = "MicEnhanceEffect", .tag = EffectPoolTag("AzPv"),
      .moduleClass = ModuleClass::Other, .chain = EffectChainKind::Capture,
      .inputRole = BufferRole::RenderMixAlias, .outputRole = BufferRole::Capture,
      .locks = { { 100, BufferRole::Capture }, { 101, BufferRole::RenderMix } }, .lockCount = 2 },
    { .id = EffectClass::Volume, .name = "VolumeEffect", .tag = EffectPoolTag("AzPc"),
      .moduleClass = ModuleClass::Other, .chain = EffectChainKind::Capture,
      .inputRole = BufferRole::Capture, .outputRole = BufferRole::Capture,
      .locks = { { 100, BufferRole::Capture } }, .lockCount = 1 },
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
