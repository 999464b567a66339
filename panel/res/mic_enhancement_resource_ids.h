#pragma once
// The microphone enhancement page's and the vendor about box's resource numbers: templates, controls,
// strings, bitmaps.

// Templates: the standard page, the alternate page and the microphone-processing vendor's about box.
#define IDD_VOICE_PAGE 343
#define IDD_VOICE_PAGE_ALTERNATE 472
#define IDD_VENDOR_ABOUT 522

// Controls of both page templates.
#define IDC_VOICE_GROUP 3181
#define IDC_VOICE_RESET 3186
#define IDC_VOICE_PICTURE 3197
#define IDC_VOICE_LINK 3283

// Template 343.
#define IDC_VOICE_NONE 3210
#define IDC_VOICE_RECOGNITION 3211
#define IDC_VOICE_SPEAKERPHONE 3212
#define IDC_VOICE_DIRECTION_GROUP 3263
#define IDC_VOICE_UNIDIRECTIONAL 3264
#define IDC_VOICE_OMNIDIRECTIONAL 3266
#define IDC_VOICE_HINT_PICTURE_1 3345
#define IDC_VOICE_HINT_LABEL_1 3346
#define IDC_VOICE_HINT_PICTURE_2 3347
#define IDC_VOICE_HINT_LABEL_2 3348
#define IDC_VOICE_HINT_PICTURE_3 3349
#define IDC_VOICE_HINT_LABEL_3 3350

// Template 472.
#define IDC_VOICE_VENDOR_LOGO 3271
#define IDC_VOICE_BEAM_BOX 3403
#define IDC_VOICE_ECHO_BOX 3404
#define IDC_VOICE_BEAM_NOTE 3405
#define IDC_VOICE_ABOUT 40016

// Template 522.
#define IDC_ABOUT_LOGO 3348
#define IDC_ABOUT_LINK 3411

// Strings.
#define IDS_VOICE_OPTIONS 83
#define IDS_VOICE_ECHO 102
#define IDS_VOICE_BEAM 106
#define IDS_VOICE_NONE 108
#define IDS_VOICE_RECOGNITION 109
#define IDS_VOICE_SPEAKERPHONE 110
#define IDS_VOICE_DIRECTIONAL 128
#define IDS_VOICE_LEARN_MORE 135
#define IDS_VOICE_OMNI 142
#define IDS_VOICE_UNI 143
#define IDS_VOICE_TIP_OMNI 144
#define IDS_VOICE_TIP_UNI 145
#define IDS_VOICE_TIP_NR 146
#define IDS_VOICE_TIP_ALL 147

// Bitmaps: the pick-up pictures (beam forming on, off), the hidden hints' marks and the vendor's logos.
#define IDB_VOICE_BEAM_ON 400
#define IDB_VOICE_BEAM_OFF 401
#define IDB_VOICE_HINT_ON 387
#define IDB_VOICE_HINT_OFF 388
#define IDB_VENDOR_ABOUT_LOGO 520
#define IDB_VENDOR_LOGO 521
