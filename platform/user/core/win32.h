#pragma once
// The Win32 calls of user mode's core, for programs: one header.
#include "user/core/win_device_io.h"
#include "user/core/win_process.h"
#include "user/core/win_sync.h"
#include "user/core/win_thread.h"
#include "user/core/win_types.h"
#include "user/core/winreg.h"
