#pragma once
// Stand-in: the part of a wave pin row that the DMA channels read (its converter widgets, in pin order),
// until the endpoint builder's pin rows arrive. AudioAdapter::GetEndpointPin hands these out.
#include "base/types.h"

namespace qhda {

class CodecWidget;

struct EndpointPin {
    CodecWidget** widgets;
    ULONG widgetCount;
};

}  // namespace qhda
