#pragma once
// Records 16-bit mono PCM from a wave-in device chosen by a part of its name, in two alternating 4096-byte
// buffers, and hands each recorded block to the process's receiving dialog. The system's wave callback
// copies the block into the sample buffer and wakes a worker thread of the object's own, which calls the
// receiver. Blocks that arrive while the receiver is busy merge into one call: the event auto-resets.
//
// The callback copies a block into a staging buffer under a short lock; the worker moves the latest one into
// the sample buffer under that lock just before it calls the receiver, and only the worker writes the
// sample buffer, so a receiver never sees a block half overwritten and the callback never waits on a slow
// receiver.
#include <atomic>
#include <mutex>

#include "base/types.h"
#include "user/audio/mmsystem.h"

class CWinThread;

namespace orv {

class CMicSupper;

class CSoundIn {
public:
    static constexpr DWORD kSampleBufferBytes = 16384;
    static constexpr DWORD kClearBytes = 8192;
    static constexpr DWORD kBufferBytes = 4096;
    static constexpr DWORD kSamplesPerBuffer = 2048;
    static constexpr DWORD kDefaultRate = 11025;
    static constexpr MMRESULT kNoDevice = 2;            // MMSYSERR_BADDEVICEID
    static constexpr DWORD kReturnWaitMs = 2000;        // Close waits this long for the reset headers

    CSoundIn();
    CSoundIn(const CSoundIn&) = delete;
    CSoundIn& operator=(const CSoundIn&) = delete;

    virtual void ClearBuffer();
    virtual void Process(DWORD) {}                     // nothing: the receiver reads the buffer itself
    virtual ~CSoundIn();

    // The process-wide receiver and the rate; before Open, which builds the format from the rate.
    void Attach(CMicSupper* receiver, DWORD sampleRate);
    // The first device whose name contains `namePart` (case-sensitive), else device 0; the waveIn result.
    MMRESULT Open(const WCHAR* namePart);
    void Start();
    // Ends the worker and waits until it has ended, then stops and closes the device.
    void Close();

    static CMicSupper* Receiver();
    UINT DeviceId() const { return m_deviceId; }

    BYTE m_samples[kSampleBufferBytes] {};              // the last block, zeros behind it
    DWORD m_blockSize = 0;

private:
    static UINT Worker(void* self);
    static void CALLBACK_Wave(HANDLE device, UINT message, DWORD_PTR instance, DWORD_PTR param1, DWORD_PTR param2);
    bool QueueBuffer();
    void FreeBuffers();

    WAVEINCAPSW m_caps {};
    HWAVEIN m_device = nullptr;
    WAVEFORMATEX m_format {};
    HANDLE m_event = nullptr;
    CWinThread* m_thread = nullptr;                    // deletes itself: not touched after the resume
    HANDLE m_threadHandle = nullptr;                   // our own handle, to wait on
    std::atomic<LONG> m_stop { 0 };
    DWORD m_sampleRate = kDefaultRate;
    DWORD m_samplesPerBuffer = kSamplesPerBuffer;
    std::atomic<bool> m_noRequeue { false };
    std::atomic<int> m_inDevice { 0 };                 // headers queued whose callback has not finished
    int m_bufferIndex = 0;
    DWORD m_bufferSize = kBufferBytes;
    WAVEHDR m_headers[2] {};
    UINT m_deviceId = 0;
    bool m_started = false;
    BYTE m_staged[kSampleBufferBytes] {};              // the callback's copy of the latest block
    DWORD m_stagedSize = 0;
    std::mutex m_lock;                                 // the staged block, the event; held only to copy
};

} // namespace orv
