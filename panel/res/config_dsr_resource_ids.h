#pragma once
// The audio redirector dialog's template, controls and strings. Its sample buttons' bitmaps and the routing
// pictures are the stream redirection page's (dsr_resource_ids.h).

#define IDD_CONFIG_DSR 417

// Controls of template 417.
#define IDC_CDSR_PICTURE 3357
#define IDC_CDSR_SPEAKER_TO_HEADPHONE 3259
#define IDC_CDSR_HEADPHONE_TO_SPEAKERS 3260
#define IDC_CDSR_FRAME 3310
#define IDC_CDSR_TEST_GROUP 3296
#define IDC_CDSR_HEADPHONE_LABEL 3289
#define IDC_CDSR_HEADPHONE_LIST 3293
#define IDC_CDSR_HEADPHONE_PLAY 3273
#define IDC_CDSR_HEADPHONE_STOP 3274
#define IDC_CDSR_SPEAKER_LABEL 3290
#define IDC_CDSR_SPEAKER_LIST 3292
#define IDC_CDSR_SPEAKER_PLAY 3271
#define IDC_CDSR_SPEAKER_STOP 3272
#define IDC_CDSR_OK 3389
#define IDC_CDSR_CANCEL 8

// Strings; the caption (115), "Test" (119), "OK" (509) and "Cancel" (510) are shared with other windows.
#define IDS_CDSR_SPEAKER_TO_HEADPHONE 150
#define IDS_CDSR_HEADPHONE_TO_SPEAKERS 151
#define IDS_CDSR_VOICE 152
#define IDS_CDSR_MUSIC 153
#define IDS_CDSR_HEADPHONE_LABEL 154
#define IDS_CDSR_SPEAKER_LABEL 155
#define IDS_CDSR_PLAY 161
#define IDS_CDSR_STOP 162
#define IDS_CDSR_TIP_SPEAKER_TO_HEADPHONE 191
#define IDS_CDSR_TIP_HEADPHONE_TO_SPEAKERS 192
