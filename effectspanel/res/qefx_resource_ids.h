#pragma once
// Resource ids of the effects panel, shared by QEFX.rc and the program.
#define IDB_POWER_OFF 132
#define IDB_POWER_ON 134
#define IDB_POWER_ON_HOVER 135
#define IDB_POWER_OFF_HOVER 136
#define IDB_CLOSE 138
#define IDB_CLOSE_HOVER 139
#define IDB_MINIMIZE 146
#define IDB_MINIMIZE_HOVER 148
#define IDB_LARGE_OFF 151
#define IDB_LARGE_ON 152
#define IDB_BACKGROUND 153
#define IDB_SMALL_OFF 154
#define IDB_SMALL_ON 155
#define IDR_TEST_SOUND 156
#define IDB_PLAY 157
#define IDB_PLAY_HOVER 159
#define IDB_PLAY_BUSY 160
#define IDB_BYPASS_ON 162
#define IDB_BYPASS_OFF 163
