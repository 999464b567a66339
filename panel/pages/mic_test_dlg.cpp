/*
 * Runs the microphone test from opening the recorder to the passed message. OnInitDialog prepares
 * the controls and the ring, then starts the recorder, whose worker calls OnSoundBlock. That thins
 * the samples into the ring and calls DrawTrace, which paints the ring and looks for a loud point;
 * the first one posts a message that OnPassed turns into the new label text. The running flag
 * gates the drawing, so the closing paths clear it before they close the recorder.
 */
#include "pages/mic_test_dlg.h"

#include <algorithm>
#include <cstdlib>

#include "app/resource_manager.h"
#include "pages/select_recording_source.h"
#include "res/eq_mic_resource_ids.h"

namespace {

constexpr COLORREF kPixelAtOrigin = 0xFF000000;  // the picture's own top-left pixel is transparent
// Loud compares whole numbers: 1966 * 100 = 196600 stays below 6 * 32768 = 196608, so 1967 is the
// first level that passes. Widening to LONG keeps -32768 valid for abs.
constexpr LONG kPassPercent = 6;                 // of full scale, 32768

// Above 6 % of full scale: |sample| > 1966.08.
bool Loud(SHORT sample) { return std::abs(LONG(sample)) * 100 > kPassPercent * 32768; }

}  // namespace

BEGIN_MESSAGE_MAP(CMicTestDlg, orv::CMicSupper)
    ON_WM_CLOSE()
    ON_WM_LBUTTONDOWN()
    ON_WM_TIMER()
    ON_BN_CLICKED(IDC_MIC_START, OnStart)
    ON_MESSAGE(WM_MIC_TEST_PASSED, OnPassed)
END_MESSAGE_MAP()

CMicTestDlg::CMicTestDlg(const WCHAR* deviceName, CWnd* parent, CResourceManager& resources)
    : orv::CMicSupper(IDD, parent), m_deviceName(deviceName ? deviceName : u""), m_resources(resources)
{
}

CMicTestDlg::~CMicTestDlg()
{
    m_running.store(0);
    m_capture.Close();
    if (orv::CSoundIn::Receiver() == this) {
        m_capture.Attach(nullptr, kSampleRate);  // the process's receiver must not outlive the dialog
    }
}

void CMicTestDlg::DoDataExchange(CDataExchange* dx)
{
    orv::CMicSupper::DoDataExchange(dx);
    // The framework may run the data exchange again, but a control can be subclassed just once;
    // the picture's handle stands for all four.
    if (m_picture.GetSafeHwnd()) {
        return;
    }
    m_picture.SubclassDlgItem(IDC_MIC_PICTURE, this);
    m_closeButton.SubclassDlgItem(IDCANCEL, this);
    m_okLabel.SubclassDlgItem(IDC_MIC_OK, this);
    m_status.SubclassDlgItem(IDC_MIC_STATUS, this);
}

BOOL CMicTestDlg::OnInitDialog()
{
    orv::CMicSupper::OnInitDialog();
    m_fontScaler.Apply(AfxGetResourceHandle(), m_hWnd, IDD, 96.0);
    SetBackgroundMode(4);
    m_picture.SetBitmap(IDB_MIC_BADGE, TRUE, kPixelAtOrigin, 0, 0);
    m_status.SetWindowText(m_resources.GetString(IDS_MIC_TEST));
    orv::SelectRecordingSource(u"Microphone");
    // Set before Start, because the worker reads it in DrawTrace.
    m_traceArea = ::GetDlgItem(m_hWnd, IDC_MIC_TRACE);
    m_capture.Attach(this, kSampleRate);
    m_capture.Open(m_deviceName.c_str());
    m_ring.fill(0);
    m_capture.Start();
    // Blocks that arrive before this store go into the ring but are neither drawn nor tested.
    m_running.store(1);
    return TRUE;
}

void CMicTestDlg::OnCancel()
{
    // The worker is joined here, so no block is being handled once the dialog ends.
    m_running.store(0);
    m_capture.Close();
    CDialog::OnCancel();
}

void CMicTestDlg::OnClose()
{
    m_running.store(0);
    m_capture.Close();
    // The default handling of WM_CLOSE in a dialog leads to IDCANCEL, so OnCancel then closes the
    // recorder once more.
    Default();
}

void CMicTestDlg::OnLButtonDown(UINT, CPoint point)
{
    // Passed on as a press on the title bar, so the window can be dragged by its client area.
    PostMessage(WM_NCLBUTTONDOWN, HTCAPTION, MAKELPARAM(point.x, point.y));
}

LRESULT CMicTestDlg::OnPassed(WPARAM, LPARAM)
{
    // Hiding first lets the dialog repaint the background under the old text before the new text
    // is drawn.
    m_status.ShowWindow(SW_HIDE);
    m_status.SetWindowText(m_resources.GetString(IDS_MIC_TEST_PASSED));
    m_status.ShowWindow(SW_SHOW);
    return 0;
}

void CMicTestDlg::OnSoundBlock(DWORD bytes)
{
    const BYTE* samples = m_capture.m_samples;
    // A rest shorter than 100 bytes is dropped: 1050 bytes give 10 points.
    DWORD points = std::min(bytes, orv::CSoundIn::kSampleBufferBytes) / kBytesPerPoint;
    DWORD next = 0;
    // 250 points are drawn in three steps of 100, 100 and 50; a block with no whole point still
    // redraws once.
    do {
        const DWORD chunk = points > kChunkPoints ? kChunkPoints : points;
        for (DWORD k = 0; k < chunk; ++k, ++next) {
            const BYTE* at = samples + next * kBytesPerPoint;
            m_ring[size_t((m_writePosition + LONG(k)) % kRingPoints)] = SHORT(at[0] | (at[1] << 8));
        }
        // Moved on before drawing, so that it names the oldest point: from 200, a chunk of 100
        // ends at 300 % 251 = 49.
        m_writePosition = (m_writePosition + LONG(chunk)) % kRingPoints;
        points -= chunk;
        DrawTrace();
    } while (points > 0);
}

void CMicTestDlg::DrawTrace()
{
    if (m_running.load() == 0 || m_traceArea == nullptr) {
        return;
    }
    RECT client {};
    ::GetClientRect(m_traceArea, &client);
    const int width = client.right - client.left;
    const int height = client.bottom - client.top;
    HDC target = ::GetDC(m_traceArea);
    if (target == nullptr) {
        return;
    }
    // Painted off screen and copied in one go, so the trace does not flicker.
    HDC memory = ::CreateCompatibleDC(target);
    HBITMAP bitmap = ::CreateCompatibleBitmap(target, width, height);
    HGDIOBJ previous = ::SelectObject(memory, bitmap);
    ::PatBlt(memory, 0, 0, width, height, WHITENESS);
    const int middle = height / 2;
    ::MoveToEx(memory, 0, middle, nullptr);
    ::LineTo(memory, width, middle);
    ::MoveToEx(memory, 0, middle, nullptr);
    // One pixel per point, oldest at the left. With a height of 100, a sample of 16384 is drawn 25
    // pixels above the middle.
    for (int i = 0; i < kRingPoints; ++i) {
        const SHORT sample = m_ring[size_t((m_writePosition + i) % kRingPoints)];
        ::LineTo(memory, i, middle - LONG(sample) * height / 65536);
        // The flag is tested first, so the message is posted once although later draws meet the
        // same loud point again.
        if (m_passed.load() == 0 && Loud(sample)) {
            m_passed.store(1);
            ::PostMessageW(m_hWnd, WM_MIC_TEST_PASSED, 0, 0);
        }
    }
    ::BitBlt(target, 0, 0, width, height, memory, 0, 0, SRCCOPY);
    ::SelectObject(memory, previous);
    ::DeleteObject(bitmap);
    ::DeleteDC(memory);
    ::ReleaseDC(m_traceArea, target);
}
