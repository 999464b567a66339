#pragma once
// A small dialog program written against the class library: a tab strip whose changes the dialog hears
// through ON_NOTIFY, an owner-drawn button that draws itself through reflection and passes its clicks on
// (ON_CONTROL_REFLECT_EX answering FALSE), a button that keeps its clicks (ON_CONTROL_REFLECT), a combo box,
// and a static that colours itself (ON_WM_CTLCOLOR_REFLECT). What it sees goes to the debug output, one
// line per event; OK ends it with a code that sums up the state, and the process exits with that code.
#include "mfc/afxwin.h"

DWORD RunSampleProgram(HINSTANCE instance);
