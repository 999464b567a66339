#pragma once
// A stand-in for the HDMI support library that lies outside the package, "qthdmi.dll": its export
// "HDMI_SetDefaultAudioDevice" (two 32-bit integers, nothing returned) records each call with the
// machine's HdmiLibraryRecorder. A second module of the same file name lacks the export, for programs that
// must cope with an older library. Neither is placed by the package; a test places the file where it wants
// the library found.
#include <functional>
#include <mutex>
#include <string_view>
#include <vector>

#include "base/types.h"

namespace sim {

class Context;
class FileSystem;

constexpr char16_t kHdmiLibraryModule[] = u"qthdmi.dll";
constexpr char16_t kHdmiLibraryWithoutExportModule[] = u"qthdmi_without_export.dll";
constexpr char kHdmiLibraryExport[] = "HDMI_SetDefaultAudioDevice";

// What the library was asked, in order, from whichever thread called it.
class HdmiLibraryRecorder {
public:
    struct Call {
        int device;
        int on;
    };
    explicit HdmiLibraryRecorder(Context&) {}

    void Record(Call call);
    std::vector<Call> Calls() const;
    // Runs inside each call, on the caller's thread, after it is recorded (what else holds at that moment).
    void SetDuringCall(std::function<void()> action);

private:
    mutable std::mutex m_mutex;
    std::vector<Call> m_calls;
    std::function<void()> m_duringCall;
};

// Adds both modules to the machine's catalog (once) and creates its recorder.
void AddHdmiLibraryStandIns(Context& context);
// The library's file at `path`, with or without the export; its folder must exist.
bool PlaceHdmiLibrary(FileSystem& files, std::u16string_view path, bool withExport = true);

}  // namespace sim
