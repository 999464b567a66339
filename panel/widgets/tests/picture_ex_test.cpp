// The animated picture: frame times on the virtual clock with their delays, disposal and extensions, still
// pictures through OLE, damaged GIF data, resuming after a stop, and a stop that waits for a slow thread.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include "asset_writers.h"
#include "user/core/win_thread.h"
#include "widget_fixture.h"
#include "widgets/picture_ex.h"

namespace {

using Bytes = std::vector<BYTE>;
using sim::assets::GifFrameSpec;

// Wraps each loaded picture to count its renders, and optionally to make each render take virtual time.
class RecordingPicture final : public IPicture {
public:
    RecordingPicture(IPicture* inner, std::atomic<int>& renders, DWORD renderMs)
        : m_inner(inner), m_renders(renders), m_renderMs(renderMs) {}
    HRESULT QueryInterface(REFIID iid, void** object) override { return m_inner->QueryInterface(iid, object); }
    ULONG AddRef() override { return ++m_refs; }
    ULONG Release() override
    {
        const ULONG left = --m_refs;
        if (left == 0) {
            m_inner->Release();
            delete this;
        }
        return left;
    }
    HRESULT get_Handle(OLE_HANDLE* handle) override { return m_inner->get_Handle(handle); }
    HRESULT get_Type(SHORT* type) override { return m_inner->get_Type(type); }
    HRESULT get_Width(OLE_XSIZE_HIMETRIC* width) override { return m_inner->get_Width(width); }
    HRESULT get_Height(OLE_YSIZE_HIMETRIC* height) override { return m_inner->get_Height(height); }
    HRESULT Render(HDC hdc, LONG x, LONG y, LONG cx, LONG cy, OLE_XPOS_HIMETRIC xs, OLE_YPOS_HIMETRIC ys,
                   OLE_XSIZE_HIMETRIC cxs, OLE_YSIZE_HIMETRIC cys, LPCRECT bounds) override
    {
        if (m_renderMs > 0) {
            Sleep(m_renderMs);
        }
        ++m_renders;
        return m_inner->Render(hdc, x, y, cx, cy, xs, ys, cxs, cys, bounds);
    }

private:
    IPicture* m_inner;
    std::atomic<int>& m_renders;
    DWORD m_renderMs;
    std::atomic<ULONG> m_refs { 1 };
};

class TestPicture : public CPictureEx {
public:
    std::atomic<int> renders = 0;
    int loads = 0;
    DWORD renderMs = 0;

protected:
    HRESULT LoadStreamPicture(IStream* stream, IPicture** picture) override
    {
        ++loads;
        const HRESULT hr = CPictureEx::LoadStreamPicture(stream, picture);
        if (SUCCEEDED(hr)) {
            *picture = new RecordingPicture(*picture, renders, renderMs);
        }
        return hr;
    }
};

class PictureExTest : public WidgetTest {
protected:
    CWnd parent;
    TestPicture picture;

    void SetUp() override
    {
        ASSERT_TRUE(parent.CreateEx(0, AfxRegisterWndClass(0), u"Gallery", WS_POPUP | WS_VISIBLE, 0, 0, 300, 200,
                                    nullptr, nullptr));
        ASSERT_TRUE(picture.Create(u"", WS_CHILD | WS_VISIBLE, CRect(10, 10, 20, 20), &parent, 100));
    }
    void TearDown() override
    {
        picture.DestroyWindow();
        parent.DestroyWindow();
    }
    BOOL Load(const Bytes& data)
    {
        HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, data.size());
        std::memcpy(GlobalLock(block), data.data(), data.size());
        GlobalUnlock(block);
        const BOOL loaded = picture.LoadFromMemory(block, DWORD(data.size()));
        GlobalFree(block);
        return loaded;
    }
    void Advance(int ms) { ctx.Scheduler().Advance(sim::Milliseconds(ms)); }
};

TEST_F(PictureExTest, FramesShowForTheirDelaysAndLoop)
{
    ASSERT_TRUE(Load(sim::assets::GifFrames(20, 10,
        { { .delay = 50, .disposal = 2 }, { .delay = 3, .disposal = 3, .comment = true }, { .delay = -1 } }, 5)));
    EXPECT_TRUE(picture.IsGif());
    EXPECT_EQ(picture.FrameCount(), 3u);
    EXPECT_EQ(picture.PictureSize().cx, 20);
    CRect rect;
    picture.GetWindowRect(&rect);
    EXPECT_EQ(rect.Width(), 20);                 // the control takes the picture's size, in place
    EXPECT_EQ(rect.Height(), 10);
    EXPECT_EQ(rect.left, 10);
    EXPECT_EQ(picture.BackgroundColor(), GetSysColor(COLOR_BTNFACE));

    picture.StartDrawing();
    // 500 ms for the delay of 50; 100 ms each for the delay of 3 and the frame without one; then again.
    struct Step { int at; size_t frame; int renders; };
    const Step steps[] = {
        { 1, 0, 1 }, { 499, 0, 1 }, { 501, 1, 2 }, { 599, 1, 2 }, { 601, 2, 3 }, { 701, 0, 4 }, { 1201, 1, 5 },
    };
    int now = 0;
    for (const Step& s : steps) {
        Advance(s.at - now);
        now = s.at;
        EXPECT_EQ(picture.CurrentFrame(), s.frame) << s.at << " ms";
        EXPECT_EQ(picture.renders.load(), s.renders) << s.at << " ms";
    }
    EXPECT_TRUE(picture.IsDrawing());
    picture.StopAnimation();
    EXPECT_FALSE(picture.IsDrawing());
}

TEST_F(PictureExTest, DisposalClearsOrRestoresTheFramesArea)
{
    // 12 x 6 with three frames: each draws a 2 x 2 square at x = 0, 5, 10 (rows 2 and 3) over a transparent
    // rest, so what earlier frames left shows through.
    struct Case { const char* name; int disposals[3]; bool square0At1; bool square0At2; bool square1At2; };
    const Case cases[] = {
        { "keep", { 1, 1, 1 }, true, true, true },
        { "background after frame 0", { 2, 1, 1 }, false, false, true },
        { "previous after frame 1", { 1, 3, 1 }, true, true, false },
    };
    const COLORREF face = GetSysColor(COLOR_BTNFACE);
    for (const Case& c : cases) {
        std::vector<GifFrameSpec> frames;
        for (int d : c.disposals) {
            frames.push_back({ .delay = 50, .disposal = d });
        }
        ASSERT_TRUE(Load(sim::assets::GifFrames(12, 6, frames, 9))) << c.name;
        picture.StartDrawing();
        auto shown = [&](int x) {
            picture.RedrawWindow(nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
            CClientDC dc(&picture);
            return dc.GetPixel(x, 2) != face;
        };
        Advance(1);
        EXPECT_TRUE(shown(0)) << c.name;
        EXPECT_FALSE(shown(5)) << c.name;
        Advance(500);
        EXPECT_EQ(shown(0), c.square0At1) << c.name;
        EXPECT_TRUE(shown(5)) << c.name;
        Advance(500);
        EXPECT_EQ(shown(0), c.square0At2) << c.name;
        EXPECT_EQ(shown(5), c.square1At2) << c.name;
        EXPECT_TRUE(shown(10)) << c.name;
        Advance(500);                            // the loop starts over on the background
        EXPECT_TRUE(shown(0)) << c.name;
        EXPECT_FALSE(shown(5)) << c.name;
        EXPECT_FALSE(shown(10)) << c.name;
        picture.Unload();
    }
}

TEST_F(PictureExTest, AStopKeepsTheFrameAndDrawingResumesThere)
{
    ASSERT_TRUE(Load(sim::assets::Gif(12, 6, 3, 20, 1)));
    picture.StartDrawing();
    Advance(250);
    EXPECT_EQ(picture.CurrentFrame(), 1u);
    picture.StopAnimation();
    Advance(1000);
    EXPECT_EQ(picture.CurrentFrame(), 1u);
    picture.StartDrawing();
    Advance(199);
    EXPECT_EQ(picture.CurrentFrame(), 1u);
    Advance(2);
    EXPECT_EQ(picture.CurrentFrame(), 2u);
}

TEST_F(PictureExTest, StillPicturesRenderOnceThroughOleWithoutAThread)
{
    struct Case { const char* name; Bytes data; LONG dpi; SIZE size; };
    const Case cases[] = {
        { "one-frame GIF", sim::assets::Gif(30, 15, 1, 50, 2), 96, { 30, 15 } },
        { "JPEG at 96 dpi", sim::assets::Jpeg(40, 24), 96, { 40, 24 } },
        // The picture's HIMETRIC size is taken at the screen's resolution.
        { "JPEG at 120 dpi", sim::assets::Jpeg(40, 24), 120, { 40, 24 } },
    };
    for (const Case& c : cases) {
        wm.Graphics().SetDpi(c.dpi);
        picture.renders = 0;
        picture.loads = 0;
        ASSERT_TRUE(Load(c.data)) << c.name;
        EXPECT_EQ(picture.FrameCount(), 0u) << c.name;
        EXPECT_EQ(picture.loads, 1) << c.name;
        EXPECT_EQ(picture.PictureSize().cx, c.size.cx) << c.name;
        EXPECT_EQ(picture.PictureSize().cy, c.size.cy) << c.name;
        picture.StartDrawing();
        Advance(1000);
        EXPECT_EQ(picture.renders.load(), 1) << c.name;
        EXPECT_FALSE(picture.IsDrawing()) << c.name;
        picture.Unload();
    }
    wm.Graphics().SetDpi(96);

    // A JPEG shows its decoded picture: each pixel within the compression's error of the generator's.
    const sim::assets::JpegSpec spec { .width = 40, .height = 24, .seed = 516 };
    ASSERT_TRUE(Load(sim::assets::JpegWith(spec)));
    picture.StartDrawing();
    Advance(10);
    picture.RedrawWindow(nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
    CClientDC dc(&picture);
    int worst = 0;
    for (int y = 0; y < spec.height; y += 3) {
        for (int x = 0; x < spec.width; x += 3) {
            const COLORREF got = dc.GetPixel(x, y);
            const uint32_t want = sim::assets::JpegSourcePixel(spec, x, y);
            for (int shift : { 0, 8, 16 }) {
                worst = std::max(worst, std::abs(int((got >> shift) & 0xFF) - int((want >> shift) & 0xFF)));
            }
        }
    }
    EXPECT_LE(worst, 16);
}

TEST_F(PictureExTest, DamagedGifDataKeepsWholeFramesOrFails)
{
    const Bytes whole = sim::assets::Gif(12, 6, 3, 50, 3);
    Bytes thirdCut(whole.begin(), whole.end() - 8);   // into the third frame's image data
    Bytes firstCut(whole.begin(), whole.begin() + 13 + 768 + 19 + 10);
    Bytes tenBytes(whole.begin(), whole.begin() + 10);
    Bytes tableCut(whole.begin(), whole.begin() + 400);
    Bytes gif90 = sim::assets::Gif(12, 6, 1, 50, 3);
    gif90[4] = '9';
    gif90[5] = '0';
    struct Case { const char* name; Bytes data; BOOL ok; size_t frames; int loads; };
    const Case cases[] = {
        { "third frame cut", thirdCut, TRUE, 2, 2 },
        { "first frame cut", firstCut, FALSE, 0, 0 },
        { "10-byte GIF89a", tenBytes, FALSE, 0, 0 },
        { "colour table past the end", tableCut, FALSE, 0, 0 },
        { "GIF90a goes to OLE", gif90, FALSE, 0, 1 },   // which does not know it
    };
    for (const Case& c : cases) {
        picture.loads = 0;
        EXPECT_EQ(Load(c.data), c.ok) << c.name;
        EXPECT_EQ(picture.FrameCount(), c.frames) << c.name;
        EXPECT_EQ(picture.loads, c.loads) << c.name;
        if (!c.ok) {
            picture.StartDrawing();              // an empty control does nothing
            Advance(500);
            EXPECT_EQ(picture.renders.load(), 0) << c.name;
            EXPECT_FALSE(picture.IsDrawing()) << c.name;
        }
    }
}

TEST_F(PictureExTest, UnloadWaitsForAThreadThatOutlastsTheStopPatience)
{
    picture.renderMs = 7000;                     // each render takes seven seconds of virtual time
    ASSERT_TRUE(Load(sim::assets::Gif(12, 6, 3, 50, 4)));
    picture.StartDrawing();
    Advance(10);                                 // the thread is in its first render
    picture.Unload();                            // must not free the surfaces under the thread
    EXPECT_FALSE(picture.IsDrawing());
    EXPECT_EQ(picture.renders.load(), 1);
    EXPECT_EQ(picture.FrameCount(), 0u);
    EXPECT_NE(process.DebugOutput().find(u"still waiting"), std::u16string::npos);
}

}  // namespace
