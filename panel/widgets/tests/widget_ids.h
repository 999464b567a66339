#pragma once
// Resource ids of the widget tests' gallery module.
#define IDD_GALLERY 100
#define IDB_FRAMED 500
#define IDR_ANIMATION 448
#define IDR_PHOTO 451
#define IDC_PICTURE 1001
#define IDC_TEXT 1002
#define IDC_GROUP 1003
#define IDC_LOGO 1004
#define IDC_PHOTO 1005
#define IDD_BUTTONS 101
#define IDC_RADIO1 2001
#define IDC_RADIO2 2002
#define IDC_RADIO3 2003
#define IDC_CHECK 2004
#define IDC_PUSH 2005
#define IDD_COMBO 102
#define IDC_PORT 3001
#define IDC_PLAIN 3002
#define IDD_BITMAP_BUTTONS 103
#define IDC_ST_IMAGE 4001
#define IDC_ST_CAPTION 4002
#define IDC_ST_NEXT 4003
#define IDC_ST_DEFAULT 4004
