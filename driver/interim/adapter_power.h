#pragma once
// Stand-in: the adapter's power object is not built yet; creating it succeeds and gives none, and the
// driver then registers no power management.
#include "portcls/portcls.h"

namespace qhda {

class AudioAdapter;

NTSTATUS CreateAdapterPower(AudioAdapter* adapter, PADAPTERPOWERMANAGEMENT* power);

}  // namespace qhda
