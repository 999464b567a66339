#pragma once
// The dialog that receives recorded blocks from CSoundIn: OnSoundBlock runs on the recorder's worker
// thread with the block in the recorder's sample buffer. It must not wait on the thread that closes the
// recorder (post, don't send, to that thread's windows).
#include "base/types.h"
#include "widgets/rgn_dlg.h"

namespace orv {

class CMicSupper : public CRGNDlg {
public:
    CMicSupper(UINT templateId, CWnd* parent) : CRGNDlg(templateId, parent) {}

    virtual void OnSoundBlock(DWORD /*bytes*/) {}
};

} // namespace orv
