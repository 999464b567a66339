#include "kernel/io_port.h"

#include "kernel/port_space.h"
#include "sim/context.h"

namespace {
sim::PortSpace& Ports(const char* service) { return sim::RequireContext(service).Service<sim::PortSpace>(); }
ULONG_PTR Address(const void* port) { return reinterpret_cast<ULONG_PTR>(port); }
}  // namespace

UCHAR READ_PORT_UCHAR(PUCHAR Port) { return UCHAR(Ports("READ_PORT_UCHAR").Read(Address(Port), 1)); }
USHORT READ_PORT_USHORT(PUSHORT Port) { return USHORT(Ports("READ_PORT_USHORT").Read(Address(Port), 2)); }
ULONG READ_PORT_ULONG(PULONG Port) { return Ports("READ_PORT_ULONG").Read(Address(Port), 4); }
void WRITE_PORT_UCHAR(PUCHAR Port, UCHAR Value) { Ports("WRITE_PORT_UCHAR").Write(Address(Port), 1, Value); }
void WRITE_PORT_USHORT(PUSHORT Port, USHORT Value) { Ports("WRITE_PORT_USHORT").Write(Address(Port), 2, Value); }
void WRITE_PORT_ULONG(PULONG Port, ULONG Value) { Ports("WRITE_PORT_ULONG").Write(Address(Port), 4, Value); }
