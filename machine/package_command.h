#pragma once
// qhda-sim's package commands: "install PACKAGE-FOLDER" installs a driver package into a fresh machine
// and prints what the device installer did; "remove PACKAGE-FOLDER" installs it and then removes the
// device again. The host folder is only read: its files are copied into the machine first.

namespace qhda {

// argv[1] is "install" or "remove". Returns the process exit code (0 success, 1 failure, 2 usage).
int RunPackageCommand(int argc, char** argv);

} // namespace qhda
