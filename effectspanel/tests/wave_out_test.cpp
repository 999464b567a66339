#include "rsc_wave_out.h"

#include <gtest/gtest.h>

#include "sim/context.h"
#include "user/core/process.h"
#include "user/core/process_table.h"
#include "user/resources/resource_module.h"
#include "user/resources/resources.h"

std::span<const unsigned char> WaveTestRes();
std::span<const unsigned char> WaveCutRes();
std::span<const unsigned char> WaveNoDataRes();

namespace {

class WaveOutTest : public ::testing::Test {
protected:
    sim::Context ctx;
    sim::AttachThread attach { ctx };
    sim::Process& process = ctx.Service<sim::ProcessTable>().Create({ .imageName = u"QEFX.exe" });
    sim::ProcessScope scope { process };
    HMODULE module = nullptr;

    HMODULE Register(std::span<const unsigned char> res, const char16_t* path)
    {
        std::shared_ptr<sim::ResourceModule> image;
        EXPECT_EQ(sim::ResourceModule::Load(res, image), STATUS_SUCCESS);
        return image ? ctx.Service<sim::Resources>().Register(image, path) : nullptr;
    }
    void SetUp() override { module = Register(WaveTestRes(), u"C:\\Program Files\\QEFX\\QEFX.exe"); }
};

TEST_F(WaveOutTest, WithoutADeviceNothingOpensButTheResourceStillLoads)
{
    CRscWaveOut player;
    EXPECT_EQ(player.OpenWaveOut(module), 0);
    EXPECT_EQ(player.Device(), nullptr);
    EXPECT_EQ(player.Header(), nullptr);

    WAVEHDR header {};
    ASSERT_EQ(player.LoadWaveResource(&header), 1);
    EXPECT_EQ(header.dwBufferLength, 48'000u * 4 * 50 / 1000);  // the whole data chunk of 50 ms
    EXPECT_EQ(header.dwBytesRecorded, header.dwBufferLength);
    EXPECT_EQ(header.dwFlags, 0u);
    delete[] header.lpData;
}

TEST_F(WaveOutTest, AModuleWithoutTheSoundLoadsNothing)
{
    CRscWaveOut player;
    player.OpenWaveOut(reinterpret_cast<HMODULE>(ULONG_PTR(0x7777000)));
    WAVEHDR header {};
    EXPECT_EQ(player.LoadWaveResource(&header), 0);
    EXPECT_EQ(header.lpData, nullptr);
}

// A data chunk cut short by the end of the resource, and a resource that ends before its data chunk, load
// nothing: no header is filled and nothing is allocated for the missing bytes.
TEST_F(WaveOutTest, ACutSoundLoadsNothing)
{
    const std::pair<std::span<const unsigned char>, const char16_t*> kCases[] = {
        { WaveCutRes(), u"C:\\cut.exe" },
        { WaveNoDataRes(), u"C:\\nodata.exe" },
    };
    for (const auto& [res, path] : kCases) {
        HMODULE cut = Register(res, path);
        ASSERT_NE(cut, nullptr);
        CRscWaveOut player;
        player.OpenWaveOut(cut);
        WAVEHDR header {};
        EXPECT_EQ(player.LoadWaveResource(&header), 0) << (res.data() == WaveCutRes().data() ? "cut" : "no data");
        EXPECT_EQ(header.lpData, nullptr);
        EXPECT_EQ(header.dwBufferLength, 0u);
    }
}

}  // namespace
