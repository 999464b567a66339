#pragma once
// Resource and command numbers of the control panel, shared by OrvPanel.rc and the program.
#define IDI_PANEL 101
#define IDR_TRAY_MENU 258
#define ID_TRAY_OPEN 40013
#define ID_TRAY_EXIT 40014
#define IDS_NO_AUDIO_DRIVER 33
