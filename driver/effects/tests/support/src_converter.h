#pragma once
// An SrcModule in a block of its own, and a driver that streams a signal through it in calls of given
// sizes, for the converter's tests and the benchmarks.
#include <memory>
#include <vector>

#include "effects/dsp/src_module.h"

class SrcConverter {
public:
    explicit SrcConverter(const SrcFormat& format)
        : m_block(std::make_unique<BYTE[]>(SrcModule::GetStateSize())),
          m_module(AttachDspState<SrcModule>(m_block.get(), SrcModule::GetStateSize()))
    {
        m_module->Init();
        m_accepted = m_module->SetFormat(format);
    }

    SrcModule& operator*() { return *m_module; }
    SrcModule* operator->() { return m_module; }
    bool Accepted() const { return m_accepted; }

    // Offers the interleaved input in calls of callFrames[i % size] frames, each with output room for all
    // it can make; returns the output and, per call, whether the whole input of the call was consumed.
    std::vector<float> Stream(const std::vector<float>& input, const std::vector<ULONG>& callFrames,
                              bool* allConsumed = nullptr)
    {
        const SrcFormat f = m_module->Format();
        std::vector<float> output;
        size_t offset = 0;
        bool consumed = true;
        for (size_t call = 0; offset < input.size(); ++call) {
            const ULONG frames = callFrames[call % callFrames.size()];
            const ULONG words = ULONG(std::min<size_t>(size_t(frames) * f.inputStride, input.size() - offset));
            const ULONG room = (m_module->OutputFramesFrom(words / f.inputStride) + 1) * f.outputStride;
            const size_t at = output.size();
            output.resize(at + room);
            ULONG in = words, out = room;
            m_module->Process(input.data() + offset, &in, output.data() + at, &out);
            output.resize(at + out);
            consumed = consumed && in == words;
            offset += words;
        }
        if (allConsumed != nullptr) {
            *allConsumed = consumed;
        }
        return output;
    }

private:
    std::unique_ptr<BYTE[]> m_block;
    SrcModule* m_module;
    bool m_accepted;
};
