#pragma once
// Stand-in: the codec-model operations the DMA channels call, until the model interface carries them. A
// model that offers them derives from CodecModelStreamHooks as well; any other model mutes nothing, names
// no capture converter and knows no channel pair.
#include "adapter/codec_model.h"
#include "base/ntstatus.h"
#include "base/types.h"

namespace qhda {

class CodecModelStreamHooks {
public:
    virtual void SetRenderStreamMute(ULONG mute) = 0;
    virtual ULONG GetActiveAdcNode() = 0;
    virtual NTSTATUS GetNodeChannelPair(ULONG node, PULONG pair) = 0;

protected:
    ~CodecModelStreamHooks() = default;
};

inline void ModelSetRenderStreamMute(CodecModel* model, ULONG mute)
{
    if (auto* hooks = dynamic_cast<CodecModelStreamHooks*>(model)) {
        hooks->SetRenderStreamMute(mute);
    }
}

inline ULONG ModelGetActiveAdcNode(CodecModel* model)
{
    auto* hooks = dynamic_cast<CodecModelStreamHooks*>(model);
    return hooks != nullptr ? hooks->GetActiveAdcNode() : 0;
}

inline NTSTATUS ModelGetNodeChannelPair(CodecModel* model, ULONG node, PULONG pair)
{
    auto* hooks = dynamic_cast<CodecModelStreamHooks*>(model);
    return hooks != nullptr ? hooks->GetNodeChannelPair(node, pair) : STATUS_NOT_IMPLEMENTED;
}

}  // namespace qhda
