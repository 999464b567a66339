#include "micarray/mic_array_library.h"

#include <algorithm>

#include "sim/context.h"

namespace sim {

std::vector<std::string> MicArrayLibrary::Log() const
{
    std::lock_guard lock(m_mutex);
    return m_log;
}

size_t MicArrayLibrary::Instances() const
{
    std::lock_guard lock(m_mutex);
    return m_instances.size();
}

void MicArrayLibrary::Note(const std::string& entry)
{
    std::lock_guard lock(m_mutex);
    m_log.push_back(entry);
}

MicArrayLibrary::Instance* MicArrayLibrary::Open(ULONG id)
{
    std::lock_guard lock(m_mutex);
    m_log.push_back("open " + std::to_string(id));
    const bool taken = std::any_of(m_instances.begin(), m_instances.end(), [id](const auto& i) { return i->id == id; });
    if (failOpen || taken || m_instances.size() >= kMaxInstances) {
        failOpen = false;
        return nullptr;
    }
    m_instances.push_back(std::make_unique<Instance>(Instance { .library = this, .id = id }));
    return m_instances.back().get();
}

void MicArrayLibrary::Close(Instance* instance)
{
    std::lock_guard lock(m_mutex);
    m_log.push_back("close " + std::to_string(instance->id));
    std::erase_if(m_instances, [instance](const auto& i) { return i.get() == instance; });
}

LONG MicArrayLibrary::LoadParameterFile(Instance* instance, const std::u16string& path, USHORT vendor, USHORT device)
{
    Note("load " + std::to_string(vendor) + ":" + std::to_string(device));
    std::vector<BYTE> bytes;
    if (!readFile || !readFile(path, &bytes)) {
        return 1;
    }
    MicArrayImage image;
    if (ParseMicArrayParameterFile(bytes, vendor, device, &image) != MicArrayFileResult::Loaded) {
        return 1;
    }
    // The parameter section of the file's algorithm: {u16 id, u16 value} per word; the parameter set is the
    // caller's to choose.
    if (instance->params[kAlgorithmParam] == kFileAlgorithm && image.sections.size() > kParameterSection) {
        for (const ULONG word : image.sections[kParameterSection]) {
            const USHORT id = USHORT(word);
            if (id != kParameterSetParam) {
                instance->params[id] = USHORT(word >> 16);
            }
        }
    }
    instance->image = std::move(image);
    return 0;
}

namespace {

MicArrayLibrary::Instance* Of(void* instance) { return static_cast<MicArrayLibrary::Instance*>(instance); }

// Two-channel frames from rate to outRate: each output frame the mean of the input frames it covers.
ULONG Convert(const SHORT* in, ULONG frames, ULONG rate, SHORT* out, ULONG room, ULONG outRate)
{
    if (rate == 0 || outRate == 0) {
        return 0;
    }
    const ULONG made = std::min<ULONG>(room, ULONG(ULONGLONG(frames) * outRate / rate));
    for (ULONG o = 0; o < made; ++o) {
        const ULONG first = ULONG(ULONGLONG(o) * rate / outRate);
        const ULONG last = std::max(first + 1, std::min(frames, ULONG(ULONGLONG(o + 1) * rate / outRate)));
        for (ULONG c = 0; c < 2; ++c) {
            LONG sum = 0;
            for (ULONG f = first; f < last; ++f) {
                sum += in[2 * f + c];
            }
            out[2 * o + c] = SHORT(sum / LONG(last - first));
        }
    }
    return made;
}

}  // namespace

void* MicArrayOpen(ULONG id, ULONG /*mode*/, ULONG /*reserved*/)
{
    return RequireContext("MicArrayOpen").Service<MicArrayLibrary>().Open(id);
}

void MicArrayClose(void* instance)
{
    Of(instance)->library->Close(Of(instance));
}

void MicArrayStop(void* instance)
{
    Of(instance)->started = false;
    Of(instance)->library->Note("stop");
}

LONG MicArrayStart(void* instance)
{
    MicArrayLibrary& library = *Of(instance)->library;
    library.Note("start");
    Of(instance)->started = library.startResult == 0;
    return library.startResult;
}

LONG MicArraySetParam(void* instance, USHORT id, USHORT value)
{
    Of(instance)->params[id] = value;
    Of(instance)->library->Note("set " + std::to_string(id) + "=" + std::to_string(value));
    return 0;
}

LONG MicArrayGetParam(void* instance, USHORT id, USHORT* value)
{
    const auto& params = Of(instance)->params;
    const auto it = params.find(id);
    *value = it == params.end() ? 0 : it->second;
    return 0;
}

LONG MicArrayLoadParameterFile(void* instance, PCWSTR path, USHORT vendor, USHORT device)
{
    return Of(instance)->library->LoadParameterFile(Of(instance), path == nullptr ? std::u16string() : std::u16string(path), vendor, device);
}

LONG MicArrayProcessWithReference(void* instance, const SHORT* mic, const SHORT* /*reference*/, ULONG /*referenceChannels*/,
                                  ULONG frames, ULONG rate, SHORT* out, ULONG* outFrames, ULONG outRate)
{
    const LONG result = Of(instance)->library->processResult;
    if (result == 0) {
        *outFrames = Convert(mic, frames, rate, out, *outFrames, outRate);
    }
    return result;
}

LONG MicArrayProcessCapture(void* instance, const SHORT* mic, ULONG frames, ULONG /*rate*/, SHORT* out, ULONG* outFrames,
                            ULONG /*outRate*/, ULONG /*reserved*/)
{
    const LONG result = Of(instance)->library->processResult;
    if (result == 0) {
        const ULONG n = std::min(frames, *outFrames);
        std::copy(mic, mic + 2 * n, out);
        *outFrames = n;
    }
    return result;
}

}  // namespace sim
