// The engine's view of the contract: this file includes the one header and nothing of any effect.
#include "effects/effect_module.h"

#include <gtest/gtest.h>

#include <cstring>

static_assert(sizeof(EffectFormat) == 48);
static_assert(sizeof(CodecEvent) == 56);
static_assert(std::is_abstract_v<EffectModule>);
static_assert(ULONG(BufferRole::SecondRender) == 4 && ULONG(BufferRole::TapB) == 8);
static_assert(STATUS_MORE_PROCESSING_REQUIRED == NTSTATUS(0xC0000016u) && CallProcessAgain(STATUS_MORE_PROCESSING_REQUIRED));

TEST(EffectModuleHeader, ClassTableMatchesTheEngineRoles)
{
    struct Case { EffectClass id; const char* tag; ModuleClass moduleClass; BufferRole in, out; ULONG firstLock; BufferRole lastLockRing; };
    const Case cases[] = {
        { EffectClass::StreamTapA, "AzPm", ModuleClass::StreamTap, BufferRole::TapA, BufferRole::RenderMix, 100, BufferRole::TapA },
        { EffectClass::StreamTapB, "AzPr", ModuleClass::StreamTap, BufferRole::TapB, BufferRole::RenderMix, 100, BufferRole::TapB },
        { EffectClass::Spatializer, "SzPs", ModuleClass::Other, BufferRole::RenderMix, BufferRole::RenderMix, 112, BufferRole::RenderMix },
        { EffectClass::RateConverter, "AzPs", ModuleClass::RateConverter, BufferRole::RenderMix, BufferRole::SecondRender,
          100, BufferRole::SecondRender },
        { EffectClass::HeadphoneVirtualizer, "DzPd", ModuleClass::Other, BufferRole::RenderMix, BufferRole::RenderMix,
          200, BufferRole::RenderMix },
        { EffectClass::MicEnhance, "AzPv", ModuleClass::Other, BufferRole::RenderMixAlias, BufferRole::Capture,
          100, BufferRole::RenderMix },
        { EffectClass::Volume, "AzPc", ModuleClass::Other, BufferRole::Capture, BufferRole::Capture, 100, BufferRole::Capture },
    };
    for (const Case& c : cases) {
        const EffectClassInfo& info = ClassInfo(c.id);
        const ULONG tag = EffectPoolTag(*reinterpret_cast<const char(*)[5]>(c.tag));
        EXPECT_EQ(info.tag, tag) << info.name;
        EXPECT_EQ(std::memcmp(&info.tag, c.tag, 4), 0) << info.name << ": tag bytes in memory order";
        EXPECT_EQ(info.moduleClass, c.moduleClass) << info.name;
        EXPECT_EQ(info.inputRole, c.in) << info.name;
        EXPECT_EQ(info.outputRole, c.out) << info.name;
        ASSERT_GT(info.lockCount, 0u) << info.name;
        EXPECT_EQ(info.locks[0].request, c.firstLock) << info.name;
        EXPECT_EQ(info.locks[info.lockCount - 1].ring, c.lastLockRing) << info.name;
    }
    EXPECT_EQ(ClassInfo(EffectClass::Spectrum).lockCount, 0u);
}
