/*
 * Leads from the IUnknown given to a miniport back to the adapter: AdapterFromUnknown queries for
 * the private identifier and reads the adapter from the object that answers.
 */
#include "adapter/adapter_unknown.h"

#include "portcls/ks_guids.h"

namespace qhda {

NTSTATUS AdapterUnknown::QueryInterface(REFIID iid, PVOID* object)
{
    if (object == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    // The pointer handed out is the IUnknown one, so AdapterFromUnknown must cast to IUnknown
    // before casting down.
    if (iid == IID_IUnknown || iid == IID_AdapterUnknown) {
        *object = static_cast<IUnknown*>(this);
        return STATUS_SUCCESS;
    }
    *object = nullptr;
    return STATUS_INVALID_PARAMETER;
}

AudioAdapter* AdapterFromUnknown(PUNKNOWN unknown)
{
    PVOID object = nullptr;
    if (unknown == nullptr || !NT_SUCCESS(unknown->QueryInterface(IID_AdapterUnknown, &object)) || object == nullptr) {
        return nullptr;
    }
    // The identifier is answered only by AdapterUnknown, which holds no reference to release.
    return static_cast<AdapterUnknown*>(static_cast<IUnknown*>(object))->Adapter();
}

}  // namespace qhda
