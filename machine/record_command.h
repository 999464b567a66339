#pragma once
// qhda-sim's "record": boots a machine with a codec and QHDA64 (or another driver named by its
// service), feeds the codec's capture DMA engines from a WAV file or a tone, opens a wave filter by
// subdevice name through the audio stack, records its capture pin for a virtual duration and writes
// what the client's buffers received to a WAV file.
namespace qhda {

int RunRecord(int argc, char** argv);   // argv[1] == "record"

}  // namespace qhda
