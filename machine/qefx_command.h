#pragma once
// qhda-sim's "qefx" command: boots a kind-1 notebook with QHDA64, starts QEFX.exe from the catalog, clicks
// the panel's buttons, prints the driver's effect-state word (from Vista on the default playback
// endpoint's record in the effects component) at start and after each click, saves the panel as an RGBA
// PNG and closes it.
namespace qhda {

int RunQefxCommand(int argc, char** argv);

}  // namespace qhda
