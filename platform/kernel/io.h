#pragma once
// The I/O manager's calls a driver makes, by their Windows names (included by kernel/wdm.h).
#include "kernel/io_device.h"
#include "kernel/io_driver_extension.h"
#include "kernel/io_interface.h"
#include "kernel/io_irp.h"
#include "kernel/io_mdl.h"
#include "kernel/io_power.h"
#include "kernel/io_rtl_string.h"
#include "kernel/io_types.h"
