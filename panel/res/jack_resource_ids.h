#pragma once
// The jack configuration page's resource numbers: its controls, strings and jack pictures.

// Template 252 (IDD_PAGE_CONFIG).
#define IDC_JACK_PICTURE_A 3037
#define IDC_JACK_PICTURE_B 3038
#define IDC_JACK_PICTURE_C 3039
#define IDC_JACK_SENT_A 3043
#define IDC_JACK_SENT_B 3044
#define IDC_JACK_SENT_C 3045
#define IDC_JACK_LIST_A 3057
#define IDC_JACK_LIST_B 3058
#define IDC_JACK_LIST_C 3059
#define IDC_JACK_RESET 3126
#define IDC_JACK_LABEL_A 3140
#define IDC_JACK_LABEL_B 3141
#define IDC_JACK_LABEL_C 3142
#define IDC_JACK_POPUP_OFF 3308

// The device kinds' names, in kind order 1 to 7 (headphones ... line out), and the ports' names.
#define IDS_JACK_MICROPHONE 10
#define IDS_JACK_HEADPHONES 11
#define IDS_JACK_FRONT 12
#define IDS_JACK_CENTER 13
#define IDS_JACK_REAR 14
#define IDS_JACK_LINE_IN 15
#define IDS_JACK_LINE_OUT 511
#define IDS_JACK_PORT_A 85
#define IDS_JACK_PORT_B 86
#define IDS_JACK_PORT_C 87
#define IDS_JACK_POPUP_OFF 512

// The jack pictures: a jack with a green, blue or pink ring.
#define IDB_JACK_GREEN 261
#define IDB_JACK_BLUE 263
#define IDB_JACK_PINK 264
