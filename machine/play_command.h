#pragma once
// qhda-sim's audio commands. "tone" writes a test WAV file; "play" boots a machine with a codec, loads
// the port-class test adapter driver on the codec's function, opens a wave filter by subdevice name
// through the audio stack, plays a WAV file through it for a virtual duration and records what left
// the render DMA buffer.
namespace qhda {

int RunTone(int argc, char** argv);   // argv[1] == "tone"
int RunPlay(int argc, char** argv);   // argv[1] == "play"

}  // namespace qhda
