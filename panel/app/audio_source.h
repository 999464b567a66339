#pragma once
// A source of sample data for the test-sample player: its status (0 when ready), its format as an
// extensible wave format record, and its bytes on demand.
#include "base/iunknown.h"
#include "base/types.h"
#include "portcls/ks_records.h"

namespace orv {

class AudioSource {
public:
    virtual HRESULT GetStatus() = 0;
    virtual const WAVEFORMATEXTENSIBLE* GetFormat() = 0;     // null while the status is not 0
    virtual bool HasMoreData() = 0;
    virtual HRESULT Read(BYTE* buffer, DWORD bytes) = 0;     // fills the whole buffer
    virtual HRESULT Rewind() = 0;                            // back to the start of the data

protected:
    ~AudioSource() = default;
};

} // namespace orv
