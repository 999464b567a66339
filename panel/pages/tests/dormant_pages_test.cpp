// The pages no main window creates here, on their own: the bass page's speaker-size codes and level
// clamping, the speaker page's layouts and pictures, and its DirectSound helper on the notebook.
#include <gtest/gtest.h>

#include <vector>

#include "page_harness.h"
#include "pages/bass_page.h"
#include "pages/level_control.h"
#include "pages/speaker_page.h"
#include "sim/thread.h"
#include "user/core/process_table.h"

namespace {

// The codes are a numbered list and not a bit mask: one small group gives 1 to 3, two give 4 to 6,
// all three give 7. Front plus rear is therefore 4, although their own codes 1 and 2 add up to 3,
// which means center alone.
TEST(BassPage, SpeakerSizeCodesNameTheSmallGroupsBothWays)
{
    struct Case {
        BassPage::SmallGroups small;   // front, rear, center
        ULONG code;
    };
    const Case cases[] = {
        { { false, false, false }, 0 }, { { true, false, false }, 1 }, { { false, true, false }, 2 },
        { { false, false, true }, 3 },  { { true, true, false }, 4 },  { { true, false, true }, 5 },
        { { false, true, true }, 6 },   { { true, true, true }, 7 },
    };
    for (const Case& c : cases) {
        EXPECT_EQ(BassPage::SpeakerSizeCode(c.small), c.code);
        EXPECT_EQ(BassPage::GroupsOf(c.code), c.small) << c.code;
    }
    // 8 is the first value past the table and 0xFFFFFFFF the largest a ULONG holds, so both must
    // give an empty result, not some wrapped or masked group set.
    for (ULONG code : { ULONG(8), ULONG(0xFFFFFFFF) }) {
        EXPECT_FALSE(BassPage::GroupsOf(code).has_value()) << code;   // the page then shows all Large
    }
}

TEST(BassPage, LevelControlClampsToItsRangeAndCountsFromTheOrigin)
{
    LevelControl level;   // no window: the value alone
    // The lower limit and the third argument are both 40, so an offset is the clamped value minus
    // 40: 80 gives 40, and 201 is held at 200 and gives 160.
    level.SetLimits(40, 200, 40);
    struct Case {
        int set;
        int position;
        int offset;
    };
    const Case cases[] = { { 80, 80, 40 }, { 39, 40, 0 }, { -5000, 40, 0 }, { 200, 200, 160 }, { 201, 200, 160 } };
    for (const Case& c : cases) {
        level.SetPosition(c.set);
        EXPECT_EQ(level.Position(), c.position) << c.set;
        // ValueToOffset gets the raw input here, so it has to clamp by itself: -5000 must give 0,
        // not -5040.
        EXPECT_EQ(level.ValueToOffset(c.set), c.offset) << c.set;
    }
}

TEST(SpeakerPage, LayoutTypesAndPortPictures)
{
    const std::pair<int, DWORD> layouts[] = { { 0, DSSPEAKER_STEREO }, { 1, DSSPEAKER_QUAD }, { 2, DSSPEAKER_STEREO },
                                              { 3, DSSPEAKER_5POINT1 }, { 7, DSSPEAKER_STEREO } };
    for (auto [type, config] : layouts) {
        EXPECT_EQ(SpeakerPage::SpeakerConfigOf(type), config) << type;
    }
    const std::pair<int, size_t> pictures[] = { { 0, 0 }, { 1, 4 }, { 2, 2 }, { 3, 4 }, { 4, 4 }, { 5, 4 }, { 6, 0 } };
    for (auto [function, count] : pictures) {
        const auto shown = SpeakerPage::PicturesOf(function);
        EXPECT_EQ(shown.size(), count) << function;
        // The range check does nothing for functions 0 and 6, whose lists are empty; the size
        // check above covers them.
        for (int id : shown) {
            EXPECT_GE(id, 3040) << function;
            EXPECT_LT(id, 3050) << function;
        }
    }
}

// The guid holds zeros when hasGuid is false, so test the flag before using it.
struct Device {
    bool hasGuid;
    GUID guid;
    std::u16string description;
};

// Copies the GUID and the text into the vector passed as context, so the entries outlive the
// callback. TRUE asks for the next device; FALSE would end the enumeration after the first.
BOOL Collect(LPGUID guid, LPCWSTR description, LPCWSTR, LPVOID context)
{
    static_cast<std::vector<Device>*>(context)->push_back({ guid != nullptr, guid ? *guid : GUID {}, description });
    return TRUE;
}

TEST(SpeakerConfigHelper, FindsTheDeviceByDescriptionAndSetsTheSpeakerConfiguration)
{
    orv::test::PageHarness notebook;
    ASSERT_TRUE(notebook.Booted());
    sim::Process& process = notebook.Machine().Processes().Create({ .imageName = u"OrvPanel.exe" });
    sim::ProcessScope scope(process);
    std::vector<Device> devices;
    ASSERT_EQ(DirectSoundEnumerateW(Collect, &devices), DS_OK);
    ASSERT_GE(devices.size(), 2u);
    // DirectSound lists the primary device first, with a null GUID. The first device with a GUID
    // of its own is therefore entry 1.
    ASSERT_FALSE(devices[0].hasGuid);
    const Device& render = devices[1];
    ASSERT_TRUE(render.hasGuid);
    // The speaker page looks for the notebook's codec by this text.
    EXPECT_NE(render.description.find(SpeakerPage::kDeviceText), std::u16string::npos);

    struct Case {
        std::u16string text;
        const GUID* target;   // null: the default device
    };
    // The targets point into the devices vector and render is a reference into it, so nothing may
    // be added to the vector from here on.
    const Case cases[] = {
        { render.description, &render.guid },
        { devices[0].description, nullptr },   // the primary device is the default one
        { u"no such device", nullptr },
    };
    for (const Case& c : cases) {
        SpeakerConfigHelper helper(c.text);
        // Find succeeds for unknown text too; a null Target is what tells that the default device
        // was taken.
        EXPECT_TRUE(helper.Find());
        ASSERT_EQ(helper.Target() != nullptr, c.target != nullptr) << std::string(c.text.begin(), c.text.end());
        if (c.target != nullptr) {
            EXPECT_EQ(*helper.Target(), *c.target);
        }
        // The helper's own list leaves out the primary device, so the codec is at index 0 here and
        // at index 1 in the enumeration above.
        EXPECT_EQ(SpeakerConfigHelper::Devices()[0], render.guid);
    }

    SpeakerConfigHelper helper(render.description);
    ASSERT_TRUE(helper.Find());
    EXPECT_EQ(helper.Apply(DSSPEAKER_QUAD), DSERR_UNINITIALIZED);   // not open yet
    EXPECT_TRUE(FAILED(helper.Open(nullptr)));   // a cooperative level needs a window
    EXPECT_FALSE(helper.IsOpen());
    ASSERT_EQ(helper.Open(reinterpret_cast<HWND>(0x10010)), DS_OK);
    EXPECT_EQ(helper.Apply(DSSPEAKER_5POINT1), DS_OK);
    LPDIRECTSOUND check = nullptr;
    // A second DirectSound object on the same device reads the setting back, which shows that
    // Apply reached the device and not just the helper's own object.
    ASSERT_EQ(DirectSoundCreate(&render.guid, &check, nullptr), DS_OK);
    DWORD config = 0;
    ASSERT_EQ(check->GetSpeakerConfig(&config), DS_OK);
    EXPECT_EQ(config, DSSPEAKER_5POINT1);
    check->Release();
    helper.Close();
    EXPECT_FALSE(helper.IsOpen());
}

}  // namespace
