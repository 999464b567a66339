#pragma once
// The configuration progress window's resource numbers.
#define IDD_JR_PROGRESS 518
#define IDC_JR_PROGRESS_BAR 3406
