#pragma once
// qhda-sim's "testsound": the control panel's test-sample player on a QHDA64 notebook. The WAV file is put
// into the notebook's Windows\Media folder and played, as the panel plays its test sounds, on the playback
// endpoint carrying the given identifier for a span of virtual time; the command prints how the audio
// engine took the file, the rate the driver's stream ran at, when the codec's render DMA held sound, the
// tone's pitch there and how long Stop took, and saves what the analog device played as a WAV file.
namespace qhda {

int RunTestSound(int argc, char** argv);   // argv[1] == "testsound"

}  // namespace qhda
