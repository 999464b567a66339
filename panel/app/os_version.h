#pragma once
// The Windows release as the panel tells it apart: 1 Windows 95, 2 Windows 98 or Me, 3 NT 5 (2000, XP,
// Server 2003), 4 NT 6 and later, 5 NT 4, 0 anything else or an unreadable version.
namespace orv {

int GetOsKind();
bool IsVistaOrLater();

}  // namespace orv
