#pragma once
// Plays a wave file over and over on the active render endpoint whose endpoint identifier property holds a
// given number, on a thread of its own, until stopped: in the file's format when the endpoint's shared
// engine takes it, else converted to the engine's float mix format. Pages use it for their test sounds.
//
// The play thread owns what it uses: copies of the path and the identifier, its own handle to the
// process's "InitLock" event (signalled as every play thread ends) and a reference to the running flag.
// So Stop may give up waiting after 2 s, and the player may be destroyed, while a stuck thread still runs.
#include <atomic>
#include <memory>
#include <string>

#include "base/types.h"
#include "portcls/ks_records.h"
#include "user/com/objbase.h"

class IMMDevice;

namespace orv {

class TestSamplePlayer {
public:
    // {A4A2C5A8-D979-4939-B4D5-AA85D6F08162},0: the endpoint's identifier, a VT_UI4.
    static const PROPERTYKEY& EndpointIdKey();
    static constexpr DWORD kPeriodMs = 50;                     // one top-up
    static constexpr LONGLONG kBufferDuration = 2'000'000;     // 200 ms in 100 ns: four periods
    static constexpr DWORD kStopWaitMs = 2000;
    static constexpr UINT kNoDriverText = 33;                  // "Cannot communicate with the Audio Driver"

    // Where the message box's text comes from: the program's string table until the language library's
    // holder takes it over.
    using TextSource = std::u16string (*)(UINT id);
    static void SetTextSource(TextSource source);

    TestSamplePlayer() = default;
    ~TestSamplePlayer();                                       // leaves a running thread to itself
    TestSamplePlayer(const TestSamplePlayer&) = delete;
    TestSamplePlayer& operator=(const TestSamplePlayer&) = delete;

    // Stores the path; starts playing it on endpoint `endpointId` unless a thread handle is still held.
    void Start(ULONG endpointId, const WCHAR* path);
    // Clears the identifier and the flag, waits up to 2 s for the thread and lets the handles go.
    void Stop();

    bool Running() const { return m_thread != nullptr; }
    ULONG EndpointId() const { return m_endpointId; }
    const std::u16string& Path() const { return m_path; }

    // The first active endpoint of the flow whose identifier is the player's; false when none carries it.
    bool FindEndpoint(IMMDevice** endpoint, bool render) const;
    static bool FindEndpoint(ULONG endpointId, IMMDevice** endpoint, bool render);
    // S_OK or E_INVALIDARG.
    static HRESULT IsValidFormat(const WAVEFORMATEX* format);

private:
    struct Shared {
        std::atomic<LONG> running { 1 };
    };

    ULONG m_endpointId = 0;
    HANDLE m_thread = nullptr;
    std::shared_ptr<Shared> m_shared = std::make_shared<Shared>();
    HANDLE m_event = nullptr;
    std::u16string m_path;

    friend class PlayThread;
};

} // namespace orv
