#pragma once
// The context of one codec's bus interface: the HDAUDIO_BUS_INTERFACE a function driver gets for a
// codec carries a pointer to its client, and every routine of the interface starts from it.
#include <atomic>

#include "hdaudio/hdaudio.h"

namespace sim {

class HdaController;

// The context of one codec's bus interface: which codec, and the interface references.
class HdaBusClient {
public:
    HdaBusClient(HdaController& controller, UCHAR codecAddress, UCHAR functionGroupNode)
        : m_controller(controller), m_codecAddress(codecAddress), m_functionGroupNode(functionGroupNode)
    {
    }

    HdaController& Controller() { return m_controller; }
    UCHAR CodecAddress() const { return m_codecAddress; }
    UCHAR FunctionGroupNode() const { return m_functionGroupNode; }
    LONG References() const { return m_references.load(); }

    void Fill(HDAUDIO_BUS_INTERFACE* interface);
    void Reference() { ++m_references; }
    void Dereference() { --m_references; }

private:
    HdaController& m_controller;
    UCHAR m_codecAddress;
    UCHAR m_functionGroupNode;
    std::atomic<LONG> m_references { 0 };
};

}  // namespace sim
