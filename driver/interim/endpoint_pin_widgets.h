#pragma once
// Stand-in for the endpoint pin rows until the endpoints arrive: a pin record that AudioAdapter::
// GetEndpointPin hands out is read as a list of codec widgets.
#include "base/types.h"

namespace qhda {

class CodecWidget;

struct InterimPinRecord {
    CodecWidget** widgets;
    ULONG widgetCount;
};

inline ULONG PinWidgetCount(const void* pin) { return pin != nullptr ? static_cast<const InterimPinRecord*>(pin)->widgetCount : 0; }
inline CodecWidget* PinWidget(const void* pin, ULONG index) { return static_cast<const InterimPinRecord*>(pin)->widgets[index]; }

}  // namespace qhda
