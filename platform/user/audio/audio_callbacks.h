#pragma once
// The service thread of one process that runs its wave callbacks: the engine posts a message, the thread
// calls the program's function with no lock of the audio service held, so a callback may call the wave
// functions again. The thread starts with the first posted message and ends with the process.
#include <atomic>
#include <deque>
#include <mutex>

#include "user/audio/mmsystem.h"

namespace sim {

class Process;
class Thread;

struct WaveMessage {
    WAVECALLBACK function = nullptr;
    HANDLE device = nullptr;
    UINT message = 0;
    DWORD_PTR instance = 0;
    DWORD_PTR param1 = 0;
    DWORD_PTR param2 = 0;
};

class AudioCallbacks {
public:
    explicit AudioCallbacks(Process& process) : m_process(process) {}
    ~AudioCallbacks();
    AudioCallbacks(const AudioCallbacks&) = delete;
    AudioCallbacks& operator=(const AudioCallbacks&) = delete;

    // Queues the message; returns its number in the queue's order (0 for a message without a function).
    ULONGLONG Post(const WaveMessage& message);
    // Posts the message and returns once the program's function has had it, as waveOutClose and
    // waveInClose return only after their close callback: the program may then free what the callback
    // uses. The callbacks thread itself does not wait (on Windows a close from the callback deadlocks).
    void PostAndWait(const WaveMessage& message);
    ULONGLONG Delivered() const { return m_delivered.load(); }

private:
    void Main();

    Process& m_process;
    std::mutex m_lock;
    std::deque<WaveMessage> m_queue;
    std::atomic<size_t> m_pending { 0 };
    std::atomic<bool> m_ended { false };
    std::atomic<ULONGLONG> m_delivered { 0 };
    ULONGLONG m_posted = 0;     // under m_lock
    Thread* m_thread = nullptr;
};

}  // namespace sim
