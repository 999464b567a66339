#include "user/audio/audio_callbacks.h"

#include "sim/context.h"
#include "sim/scheduler.h"
#include "user/core/process.h"

namespace sim {

AudioCallbacks::~AudioCallbacks()
{
    // The process has ended: its threads are gone or end at their next wait.
    Scheduler& scheduler = m_process.Machine().Scheduler();
    auto lock = scheduler.Lock();
    m_ended = true;
    scheduler.ReevaluateLocked();
}

ULONGLONG AudioCallbacks::Post(const WaveMessage& message)
{
    if (message.function == nullptr) {
        return 0;
    }
    ULONGLONG number = 0;
    {
        std::lock_guard lock(m_lock);
        m_queue.push_back(message);
        number = ++m_posted;
        if (m_thread == nullptr && !m_process.Ending()) {
            m_thread = m_process.CreateThread([this] { Main(); return DWORD(0); }, false, "audio callbacks");
        }
    }
    Scheduler& scheduler = m_process.Machine().Scheduler();
    auto lock = scheduler.Lock();
    ++m_pending;
    scheduler.ReevaluateLocked();
    return number;
}

void AudioCallbacks::PostAndWait(const WaveMessage& message)
{
    const ULONGLONG number = Post(message);
    Thread* self = CurrentThread();
    Thread* callbacks = nullptr;
    {
        std::lock_guard lock(m_lock);
        callbacks = m_thread;
    }
    if (number == 0 || self == nullptr || self == callbacks) {
        return;
    }
    Scheduler& scheduler = m_process.Machine().Scheduler();
    auto lock = scheduler.Lock();
    scheduler.Block(lock, *self, [&] {
        return m_delivered.load() >= number || m_process.Ending() || m_ended.load();
    }, kNever, "wave close callback");
}

void AudioCallbacks::Main()
{
    Scheduler& scheduler = m_process.Machine().Scheduler();
    Thread& self = *CurrentThread();
    for (;;) {
        {
            auto lock = scheduler.Lock();
            bool ending = false;
            scheduler.Block(lock, self, [&] {
                ending = m_process.Ending() || m_ended.load();
                return ending || m_pending.load() > 0;
            }, kNever, "audio callbacks");
            if (ending) {
                return;
            }
            --m_pending;
        }
        WaveMessage message;
        {
            std::lock_guard lock(m_lock);
            message = m_queue.front();
            m_queue.pop_front();
        }
        message.function(message.device, message.message, message.instance, message.param1, message.param2);
        auto lock = scheduler.Lock();
        ++m_delivered;
        scheduler.ReevaluateLocked();
    }
}

}  // namespace sim
