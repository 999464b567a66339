#pragma once
// The one hook through which modules reach their debug pipes. It returns at once and changes nothing:
// handle slots stay null and buffers keep their contents, which is all a module may rely on.
#include "base/types.h"

// open: the pipe `name` of `module` under the viewer `group`, `bytes` large; the handle goes to *slot.
inline void DoNothingHook(void** /*slot*/, const char* /*group*/, const char* /*name*/, ULONG /*bytes*/,
                          const char* /*module*/) {}
// write: samples or text to an open pipe.
inline void DoNothingHook(void* /*handle*/, const void* /*buffer*/, ULONG /*bytes*/) {}
// read: a command from an open command pipe into buffer.
inline void DoNothingHook(void* /*handle*/, void* /*buffer*/, ULONG /*bytes*/) {}
// close.
inline void DoNothingHook(void* /*handle*/) {}
