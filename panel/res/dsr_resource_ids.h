#pragma once
// The stream redirection page's controls, strings and pictures, and the pictures, sample buttons and sample
// files it shares with the audio redirector dialog. The routing pictures are "GIF" resources; their ids
// overlap bitmap and logo ids, which is fine across resource types.

// Controls of template 406.
#define IDC_DSR_BASIC 3305
#define IDC_DSR_ADVANCED 3306
#define IDC_DSR_GROUP 3307
#define IDC_DSR_CLASSIC 3309
#define IDC_DSR_CONFIGURE 3271
#define IDC_DSR_HEADPHONE_PLAY 3348
#define IDC_DSR_PICTURE 3357
#define IDC_DSR_SPEAKER_PLAY 3390
#define IDC_DSR_HEADPHONE_LABEL 3391
#define IDC_DSR_SPEAKER_LABEL 3392
#define IDC_DSR_RESET 3393

// Strings (the Configure and Reset texts are the tab's and the equalizer page's, 1, 16 and 38).
#define IDS_DSR_CONFIGURE_TIP 67
#define IDS_DSR_CLASSIC_TIP 120
#define IDS_DSR_SPEAKER_PLAY_TIP 122
#define IDS_DSR_HEADPHONE_LABEL 137
#define IDS_DSR_SPEAKER_LABEL 138
#define IDS_DSR_CLASSIC 139
#define IDS_DSR_GROUP 140
#define IDS_DSR_BASIC 141
#define IDS_DSR_ADVANCED 148
#define IDS_DSR_HEADPHONE_PLAY_TIP 167
#define IDS_DSR_BASIC_TIP 188
#define IDS_DSR_ADVANCED_TIP 189

// Sample buttons: play and stop marks in the colour of the stream they start (red headphone, blue speakers).
#define IDB_PLAY_RED 414
#define IDB_STOP_RED 415
#define IDB_PLAY_BLUE 460
#define IDB_STOP_BLUE 462

// Routing pictures ("GIF"), by plug state, redirection and the samples playing (orv::RoutingPicture).
#define IDG_ROUTE_448 448
#define IDG_ROUTE_449 449
#define IDG_ROUTE_450 450
#define IDG_ROUTE_451 451
#define IDG_ROUTE_452 452
#define IDG_ROUTE_453 453
#define IDG_ROUTE_454 454
#define IDG_ROUTE_455 455
#define IDG_ROUTE_460 460
#define IDG_ROUTE_461 461
#define IDG_ROUTE_462 462
#define IDG_ROUTE_463 463
#define IDG_ROUTE_464 464
#define IDG_ROUTE_465 465
#define IDG_ROUTE_466 466
#define IDG_ROUTE_467 467
