#include "interim/adapter_power.h"

namespace qhda {

NTSTATUS CreateAdapterPower(AudioAdapter*, PADAPTERPOWERMANAGEMENT* power)
{
    *power = nullptr;
    return STATUS_SUCCESS;
}

}  // namespace qhda
