#pragma once
// qhda-sim's "panel" command: boots a kind-1 notebook with QHDA64, starts OrvPanel.exe from the catalog with
// a command line, runs a script of plugs, clicks, tray choices, device changes and waits, and prints after
// each step the window's state and the requests that reached the driver; "shot" steps save the window as PNG.
namespace qhda {

int RunPanelCommand(int argc, char** argv);

}  // namespace qhda
