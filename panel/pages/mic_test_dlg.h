#pragma once
// The microphone test (template 251): makes the microphone the recording source, records 16-bit mono at
// 11025 Hz and draws every 50th sample of each block as a moving trace; the status text turns to
// "Passed" once a point exceeded 6 % of full scale, and stays so.
//
// Threads: OnSoundBlock and the trace drawing run on the recorder's worker. The ring and the write
// position belong to that thread alone; running and passed are atomics. The worker never waits on the
// user-interface thread: it posts WM_MIC_TEST_PASSED for the label, which the dialog's own thread changes.
// Closing joins the worker (CSoundIn::Close) before the dialog may go away.
#include <array>
#include <atomic>
#include <string>

#include "app/mic_supper.h"
#include "app/sound_in.h"
#include "widgets/dialog_font_scaler.h"
#include "widgets/skin_button.h"
#include "widgets/trans_bitmap.h"
#include "widgets/transparent_static.h"

class CResourceManager;

class CMicTestDlg : public orv::CMicSupper {
public:
    static constexpr UINT IDD = 251;
    static constexpr int kRingPoints = 251;
    static constexpr DWORD kBytesPerPoint = 100;     // every 50th 16-bit sample
    static constexpr DWORD kChunkPoints = 100;       // the trace is drawn after each chunk of this many
    static constexpr DWORD kSampleRate = 11025;
    static constexpr UINT WM_MIC_TEST_PASSED = WM_APP + 0x71;

    // `resources` gives the texts (the language in use); the caller passes the device's friendly name.
    CMicTestDlg(const WCHAR* deviceName, CWnd* parent, CResourceManager& resources);
    ~CMicTestDlg() override;

    BOOL OnInitDialog() override;
    void OnCancel() override;
    void OnSoundBlock(DWORD bytes) override;

    bool Running() const { return m_running.load() != 0; }
    bool Passed() const { return m_passed.load() != 0; }
    orv::CSoundIn& Capture() { return m_capture; }
    // The trace's points from the oldest (at the write position) on; read them on the recorder's thread, or
    // while nothing records.
    const std::array<SHORT, kRingPoints>& Ring() const { return m_ring; }
    LONG WritePosition() const { return m_writePosition; }

protected:
    DECLARE_MESSAGE_MAP()
    void DoDataExchange(CDataExchange* dx) override;
    afx_msg void OnClose();
    afx_msg void OnLButtonDown(UINT flags, CPoint point);
    afx_msg void OnTimer(UINT_PTR) { Default(); }
    afx_msg void OnStart() {}
    afx_msg LRESULT OnPassed(WPARAM, LPARAM);

private:
    void DrawTrace();

    orv::CSoundIn m_capture;
    std::atomic<LONG> m_running { 0 };
    std::atomic<LONG> m_passed { 0 };
    LONG m_writePosition = 0;
    std::array<SHORT, kRingPoints> m_ring {};
    std::u16string m_deviceName;
    CResourceManager& m_resources;
    HWND m_traceArea = nullptr;                  // 3007, kept for the worker
    CTransBitmap m_picture;
    CxSkinButton m_closeButton;
    CTransparentStatic m_okLabel;
    CTransparentStatic m_status;
    DialogFontScaler m_fontScaler;
};
