#pragma once
// qhda-sim's "mixer": boots a machine with a codec and QHDA64, opens a topology filter by subdevice name
// through the audio stack and, as Windows' mixer does, lists its nodes, reads and sets node properties
// by node and channel, and asks a volume's or mute's basic support. Each operation prints the verbs it
// made the codec send; --widget prints a widget's amplifiers and connection select as the codec holds them. With --registry and
// --save two runs make a restart: what the first saved, the second starts from.
namespace qhda {

int RunMixer(int argc, char** argv);     // argv[1] == "mixer"

}  // namespace qhda
