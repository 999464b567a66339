#pragma once
// Resource and command numbers of the control panel, shared by OrvPanel.rc and the program.
#define IDI_PANEL 101
#define IDD_MAIN 257
#define IDR_TRAY_MENU 258
#define IDB_LOGO 381

// The equalizer keys' pop-up pictures, in the order of the keys EQClass ... EQDolby.
#define IDB_POPUP_CLASSIC 454
#define IDB_POPUP_DANCE 455
#define IDB_POPUP_POP 456
#define IDB_POPUP_ROCK 457
#define IDB_POPUP_NORMAL 458
#define IDB_POPUP_DOLBY 459

#define ID_TRAY_OPEN 40013
#define ID_TRAY_EXIT 40014

// The main window's controls.
#define IDC_HELP_BUTTON 3193
#define IDC_OK_BUTTON 3194
#define IDC_TAB_STRIP 3272
#define IDC_LOGO 3281

// The pages' templates and the controls the main window reaches on them.
#define IDD_PAGE_CONFIG 252
#define IDD_PAGE_HELP 255
#define IDD_PAGE_DSR 406
#define IDD_PAGE_SRS 426
#define IDD_SRS_PARAMETERS 427
#define IDD_PAGE_DOLBY 428
#define IDD_PAGE_EQ 471
#define IDC_TASKBAR_ICON_BOX 3203

// Strings: the tab titles, the tray texts, the start-up messages, the language library's failure.
#define IDS_TAB_CONFIGURE 1
#define IDS_TAB_SETTINGS 5
#define IDS_TRAY_TIP 20
#define IDS_NO_DEVICE 29
#define IDS_NOT_SUPPORTED 31
#define IDS_NO_AUDIO_DRIVER 33
#define IDS_TAB_VOICE 36
#define IDS_NO_LANGUAGE_LIBRARY 63
#define IDS_TAB_SRS 71
#define IDS_MENU_EXIT 94
#define IDS_MENU_OPEN 103
#define IDS_TAB_DIRECTOR 115
#define IDS_TAB_DOLBY 118
#define IDS_TAB_EFFECTS 171
#define IDS_OK 509
