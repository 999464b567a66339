#pragma once
// The Dolby page's controls, strings and pictures. The logos are "JPG" resources in colour (on) and dimmed
// (off); their ids overlap bitmap ids of other pages, which is fine across resource types.

// Controls of template 428.
#define IDC_DOLBY_SPEAKER_LABEL 3357
#define IDC_DOLBY_HEADPHONE_LABEL 3358
#define IDC_DOLBY_LIVE_LABEL 3359
#define IDC_DOLBY_SPEAKER_BOX 3308
#define IDC_DOLBY_HEADPHONE_BOX 3309
#define IDC_DOLBY_LIVE_BOX 3310
#define IDC_DOLBY_SPEAKER_PLAY 3360
#define IDC_DOLBY_HEADPHONE_PLAY 3274
#define IDC_DOLBY_LIVE_PLAY 3275
#define IDC_DOLBY_NOTICE 3276
#define IDC_DOLBY_SPEAKER_LOGO 3363
#define IDC_DOLBY_HEADPHONE_LOGO 3364
#define IDC_DOLBY_LIVE_LOGO 3365
#define IDC_DOLBY_PRO_LOGIC_LOGO 3366

// Strings.
#define IDS_TEST_TIP 119
#define IDS_DOLBY_NOTICE 600
#define IDS_DOLBY_TIP_SPEAKER 168
#define IDS_DOLBY_TIP_HEADPHONE 169
#define IDS_DOLBY_TIP_LIVE 170

// Bitmaps: the play button's loudspeaker and the notice button's mark.
#define IDB_PLAY_BUTTON 461
#define IDB_DOLBY_NOTICE 516

// Logos ("JPG").
#define IDJ_DOLBY_HEADPHONE_ON 451
#define IDJ_DOLBY_SPEAKER_ON 452
#define IDJ_DOLBY_LIVE_OFF 453
#define IDJ_DOLBY_LIVE_ON 454
#define IDJ_DOLBY_HEADPHONE_OFF 455
#define IDJ_DOLBY_PRO_LOGIC 456
#define IDJ_DOLBY_SPEAKER_OFF 457
