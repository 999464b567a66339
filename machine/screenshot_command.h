#pragma once
// qhda-sim's "screenshot" command: boots a machine, shows a test window with one control of each kind the
// programs use, paints it and saves the window's backing surface as a PNG file.
namespace qhda {

int RunScreenshot(int argc, char** argv);

}  // namespace qhda
