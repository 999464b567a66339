#pragma once
// qhda-sim soak: hours of virtual time on a booted kind-1 notebook with QHDA64 under random jack changes,
// stream starts, pauses and stops, private requests from two programs, a client event that comes and goes,
// and sleeps and wakes; it checks as it goes and prints what it did. Every choice comes from one generator
// seeded by --seed, so a failure (printed with the seed and the virtual time) reproduces.
namespace qhda {

int RunSoak(int argc, char** argv);

}  // namespace qhda
