#pragma once
// What every class-library header needs: the Win32 calls the library wraps, by their Windows names.
#include "user/core/win_process.h"
#include "user/core/win_sync.h"
#include "user/core/win_thread.h"
#include "user/core/win_types.h"
#include "user/gdi/gdi_api.h"
#include "user/resources/resource_api.h"
#include "user/window/window_api.h"

#define afx_msg
using AFX_THREADPROC = UINT (*)(LPVOID);

constexpr DWORD CREATE_SUSPENDED_THREAD = 0x00000004;   // CREATE_SUSPENDED for AfxBeginThread

using LPCREATESTRUCTW = CREATESTRUCTW*;
using LPCREATESTRUCT = CREATESTRUCTW*;
using LPDRAWITEMSTRUCT = DRAWITEMSTRUCT*;
using LPMEASUREITEMSTRUCT = MEASUREITEMSTRUCT*;
