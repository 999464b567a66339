#pragma once
// The empty operation: fills operation slots that have nothing to do, whatever they are passed.

namespace qhda {

template <class... Args>
inline void DoNothing(Args&&...)
{
}

}  // namespace qhda
