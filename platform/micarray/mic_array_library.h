#pragma once
// A stand-in for the outside microphone-array library, one per machine: at most five instances, an open
// id refused, 16-bit parameters by id, the parameter file, and processing that passes the microphone
// through (to 16 kHz by its own low-pass in the call with a reference). Every call is logged; failures
// are injected by the test. The entry points (MicArray...) have the library's calling convention: plain
// functions whose instance handle leads back to its library.
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/types.h"
#include "micarray/mic_array_parameter_file.h"

namespace sim {

class Context;

class MicArrayLibrary {
public:
    static constexpr size_t kMaxInstances = 5;
    static constexpr USHORT kAlgorithmParam = 254;
    static constexpr USHORT kParameterSetParam = 244;
    static constexpr USHORT kFileAlgorithm = 66;
    static constexpr size_t kParameterSection = 3;

    struct Instance {
        MicArrayLibrary* library;
        ULONG id;
        std::map<USHORT, USHORT> params;
        MicArrayImage image;
        bool started = false;
    };

    explicit MicArrayLibrary(Context&) {}

    // How the library reads a file: the whole file into *bytes, false when it cannot be read. Unset, no
    // file can be read.
    std::function<bool(const std::u16string& path, std::vector<BYTE>* bytes)> readFile;
    // Injected failures: the next open refused, capture starts and processing calls answering non-zero.
    bool failOpen = false;
    LONG startResult = 0;
    LONG processResult = 0;

    std::vector<std::string> Log() const;
    size_t Instances() const;

    Instance* Open(ULONG id);
    void Close(Instance* instance);
    void Note(const std::string& entry);
    LONG LoadParameterFile(Instance* instance, const std::u16string& path, USHORT vendor, USHORT device);

private:
    mutable std::mutex m_mutex;
    std::vector<std::unique_ptr<Instance>> m_instances;
    std::vector<std::string> m_log;
};

// The entry points.
void* MicArrayOpen(ULONG id, ULONG mode, ULONG reserved);
void MicArrayClose(void* instance);
void MicArrayStop(void* instance);
LONG MicArrayStart(void* instance);
LONG MicArraySetParam(void* instance, USHORT id, USHORT value);
LONG MicArrayGetParam(void* instance, USHORT id, USHORT* value);
LONG MicArrayLoadParameterFile(void* instance, PCWSTR path, USHORT vendor, USHORT device);
LONG MicArrayProcessWithReference(void* instance, const SHORT* mic, const SHORT* reference, ULONG referenceChannels,
                                  ULONG frames, ULONG rate, SHORT* out, ULONG* outFrames, ULONG outRate);
LONG MicArrayProcessCapture(void* instance, const SHORT* mic, ULONG frames, ULONG rate, SHORT* out, ULONG* outFrames,
                            ULONG outRate, ULONG reserved);

}  // namespace sim
