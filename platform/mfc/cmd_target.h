#pragma once
// The base of every class with a message map.
#include "mfc/c_object.h"
#include "mfc/message_map.h"

class CCmdTarget : public CObject {
    DECLARE_DYNAMIC(CCmdTarget)
public:
    // Runs the handler the map chain has for `message` (with `code` and `id` for the coded kinds); true when
    // one took it, with its answer in msg.result.
    bool DispatchToMap(UINT key, UINT code, UINT id, bool coded, AfxMsg& msg);
    // A command (menu, accelerator or control notification) through the map chain.
    virtual BOOL OnCmdMsg(UINT id, int code, AfxMsg& msg);

protected:
    static const AFX_MSGMAP* GetThisMessageMap();
    virtual const AFX_MSGMAP* GetMessageMap() const { return GetThisMessageMap(); }
};
