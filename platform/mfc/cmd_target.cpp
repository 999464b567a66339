#include "mfc/cmd_target.h"

IMPLEMENT_DYNAMIC(CCmdTarget, CObject)

namespace {
const AFX_MSGMAP_ENTRY kNoEntries[] = { { 0, 0, 0, 0, nullptr, nullptr } };
const AFX_MSGMAP kRootMap { nullptr, kNoEntries };
}  // namespace

const AFX_MSGMAP* CCmdTarget::GetThisMessageMap() { return &kRootMap; }

const AFX_MSGMAP_ENTRY* AfxFindEntry(const AFX_MSGMAP* map, UINT message, UINT code, UINT id, bool coded)
{
    for (; map; map = map->base ? map->base() : nullptr) {
        for (const AFX_MSGMAP_ENTRY* e = map->entries; e->message != 0; ++e) {
            const UINT entryMessage = e->registered ? e->registered() : e->message;
            if (entryMessage != message || entryMessage == 0) {
                continue;
            }
            if (coded) {
                if (e->code != code) continue;
                if (e->lastId != 0 && (id < e->id || id > e->lastId)) continue;
            }
            return e;
        }
    }
    return nullptr;
}

bool CCmdTarget::DispatchToMap(UINT key, UINT code, UINT id, bool coded, AfxMsg& msg)
{
    // An entry whose handler declines (a reflected _EX handler answering FALSE) lets the search go on to
    // nothing else: the first matching entry decides, as the most derived class's map wins.
    const AFX_MSGMAP_ENTRY* e = AfxFindEntry(GetMessageMap(), key, code, id, coded);
    return e && e->handler(this, msg);
}

BOOL CCmdTarget::OnCmdMsg(UINT id, int code, AfxMsg& msg)
{
    return DispatchToMap(WM_COMMAND, UINT(code), id, true, msg) ? TRUE : FALSE;
}
