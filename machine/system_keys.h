#pragma once
// The machine's own registry keys that Windows has before any driver package arrives: the port database
// of the COM Name Arbiter (COM1 in use), the Unimodem, TAPI, uninstall and service keys, and the
// enumeration tree with its modem wave devices. The enumeration tree is Plug and Play's: SYSTEM may do
// everything, everyone else may read, and Administrators own it, so an administrator's program may
// write there only after it has changed a key's list. Every key made below it later takes that list.
namespace sim {

class RegistryStore;

void SeedSystemKeys(RegistryStore& store);

}  // namespace sim
