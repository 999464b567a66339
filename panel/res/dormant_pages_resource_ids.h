#pragma once
// The resource numbers of the pages the main window does not create: the speaker layout, the equalizer
// bands and the bass page.
#define IDD_PAGE_EQ_BANDS 253
#define IDD_PAGE_BASS 254
#define IDD_PAGE_SPEAKERS 256

// Equalizer bands: five vertical sliders with their frequency and value labels.
#define IDC_BANDS_SCALE_TOP 3100
#define IDC_BANDS_SCALE_BOTTOM 3101
#define IDC_BANDS_FREQ_FIRST 3102
#define IDC_BANDS_BUTTON 3128
#define IDC_BANDS_VALUE_FIRST 3173
#define IDC_BANDS_GAIN_LABEL 3178
#define IDC_BANDS_SLIDER_FIRST 3275

// Bass: on/off check boxes, Large/Small pairs of the three speaker groups, crossover and gain levels.
#define IDC_BASS_CROSSOVER_PICTURE 3015
#define IDC_BASS_GAIN_PICTURE 3016
#define IDC_BASS_FRONT_LARGE 3024
#define IDC_BASS_FRONT_SMALL 3025
#define IDC_BASS_REAR_LARGE 3026
#define IDC_BASS_REAR_SMALL 3027
#define IDC_BASS_CENTER_LARGE 3028
#define IDC_BASS_CENTER_SMALL 3029
#define IDC_BASS_ON_OFF 3030
#define IDC_BASS_HIGH_PASS 3031
#define IDC_BASS_RESET 3127
#define IDC_BASS_CROSSOVER 3032
#define IDC_BASS_GAIN 3033

// Speaker layout: two pictures each for the front, rear, center, subwoofer and side speakers.
#define IDC_SPEAKERS_PICTURE_FIRST 3040
#define IDC_SPEAKERS_PICTURE_COUNT 10

#define IDS_BASS_ON 34
#define IDS_BASS_OFF 35
#define IDB_BASS_LEVEL 384
