#pragma once
// The pin rows now come with the endpoints.
#include "stream/endpoint_pin.h"
