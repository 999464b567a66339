#pragma once
// Stand-ins for the system's program list: "APPWIZ.CPL", a library of resources only whose string 56 is
// the list window's title, and "ProgramList.exe", a program that owns a top-level window of that title
// (closed by WM_CLOSE, like any window) and a second top-level window that keeps the program running
// after the list has closed.
#include <string_view>

#include "base/types.h"

namespace sim {

class Context;
class Process;

constexpr char16_t kProgramListModule[] = u"APPWIZ.CPL";
constexpr char16_t kProgramListTitle[] = u"Add or Remove Programs";
constexpr char16_t kProgramListOtherTitle[] = u"Program List Tasks";

// Adds both to the machine's catalog and APPWIZ.CPL's file to the system folder.
void AddProgramListStandIns(Context& context);
// Starts ProgramList.exe and returns once both of its windows exist; the caller's thread must belong
// to a process of the machine.
Process& StartProgramList(Context& context);

}  // namespace sim
