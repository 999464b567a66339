// The codec event chain: insertion by priority, unique ids, registration failures that add nothing, the
// walk that passes one copy along every listener with a callback, and the adapter without a chain.
#include <gtest/gtest.h>

#include <vector>

#include "adapter/codec_event_chain.h"
#include "adapter/pool_tags.h"
#include "kernel/kernel_machine.h"
#include "kernel/pool.h"
#include "sim/context.h"
#include "testing/adapter_machine.h"

namespace {

using qhda::ChainInsert;
using qhda::CodecEventChain;
using qhda::CodecEventListener;

struct ChainMachine {
    sim::Context ctx;
    sim::AttachThread test { ctx };
    sim::Pool& pool = ctx.Service<sim::Pool>();
    uint64_t ChainBlocks() const { return pool.Usage(qhda::kTagEventChain).blocks; }
};

CodecEventListener* NewListener(ULONG id, ULONG priority)
{
    auto* l = static_cast<CodecEventListener*>(qhda::AllocateChainMemory(sizeof(CodecEventListener)));
    *l = { .id = id, .priority = priority, .handler = nullptr, .next = nullptr };
    return l;
}

std::vector<ULONG> Ids(CodecEventChain& chain)
{
    std::vector<ULONG> ids;
    for (CodecEventListener* l = chain.First(); l != nullptr; l = chain.Next(l)) {
        ids.push_back(l->id);
    }
    return ids;
}

struct Insertion {
    ULONG id;
    ULONG priority;
};
struct OrderCase {
    const char* what;
    std::vector<Insertion> insertions;
    std::vector<ULONG> order;
};

const OrderCase kOrderCases[] = {
    { "the default priorities in reverse", { { 1, 255 }, { 2, 240 }, { 3, 16 } }, { 3, 2, 1 } },
    { "the default priorities in order", { { 3, 16 }, { 2, 240 }, { 1, 255 } }, { 3, 2, 1 } },
    { "equal priorities: newest first", { { 1, 100 }, { 2, 100 }, { 3, 100 } }, { 3, 2, 1 } },
    { "equal priorities among others", { { 1, 16 }, { 2, 255 }, { 3, 240 }, { 4, 16 }, { 5, 255 }, { 6, 224 } },
      { 4, 1, 6, 3, 5, 2 } },
    { "priorities compare unsigned", { { 1, 0xFFFFFFFF }, { 2, 0 }, { 3, 0x80000000 } }, { 2, 3, 1 } },
};

TEST(CodecEventChain, ListenersStandInAscendingPriorityNewestFirstAmongEquals)
{
    for (const OrderCase& c : kOrderCases) {
        ChainMachine m;
        CodecEventChain* chain = CodecEventChain::Create();
        ASSERT_NE(chain, nullptr);
        for (const Insertion& i : c.insertions) {
            EXPECT_EQ(chain->Insert(NewListener(i.id, i.priority)), ChainInsert::Inserted) << c.what;
        }
        EXPECT_EQ(Ids(*chain), c.order) << c.what;
        CodecEventChain::Destroy(chain);
        EXPECT_EQ(m.ChainBlocks(), 0u) << c.what;
    }
}

TEST(CodecEventChain, InsertRefusesADuplicateIdAndNoListener)
{
    ChainMachine m;
    CodecEventChain* chain = CodecEventChain::Create();
    ASSERT_NE(chain, nullptr);
    EXPECT_EQ(chain->First(), nullptr);
    EXPECT_EQ(chain->Next(nullptr), nullptr);
    EXPECT_EQ(chain->Insert(nullptr), ChainInsert::NoListener);
    ASSERT_EQ(chain->Insert(NewListener(2, 240)), ChainInsert::Inserted);
    CodecEventListener* duplicate = NewListener(2, 16);
    EXPECT_EQ(chain->Insert(duplicate), ChainInsert::DuplicateId);
    EXPECT_EQ(Ids(*chain), std::vector<ULONG> { 2 });
    EXPECT_EQ(chain->Next(chain->First()), nullptr);
    qhda::FreeChainMemory(duplicate);
    chain->FreeAll();
    EXPECT_EQ(chain->First(), nullptr);
    CodecEventChain::Destroy(chain);
    EXPECT_EQ(m.ChainBlocks(), 0u);
}

// ---- Registration and broadcasts on a started adapter ------------------------------------------------

// A listener that logs its id, checks that the sender's record is untouched while the walk runs, and
// adds its id to word 8.
struct Probe {
    ULONG id;
    std::vector<ULONG>* order;
    const CodecEvent* sender;
    ULONG senderStepSeen = ~0u;
    ULONG stepSeen = ~0u;
};
void ProbeCallback(void* context, CodecEvent* event)
{
    auto* p = static_cast<Probe*>(context);
    p->order->push_back(p->id);
    p->senderStepSeen = p->sender->Step;
    p->stepSeen = event->Step;
    event->Step += p->id;
}

std::vector<ULONG> AdapterIds(qhda::AudioAdapter& adapter)
{
    return Ids(*adapter.EventChain());
}

TEST(AdapterEventChain, StartRegistersTheDefaultListenersInTheirOrder)
{
    struct Case {
        ULONG flags2;
        std::vector<ULONG> order;
    };
    // The microphone processing and the capture volume effects register their own listeners when the
    // engine builds its chains.
    const Case cases[] = {
        { 0, { atest::EventRecorder::kListenerId, kMicListenerId, kVolumeListenerId, kOverrideListenerId, kModelListenerId } },
        { 1u << 5,
          { atest::EventRecorder::kListenerId, kRangeListenerId, kMicListenerId, kVolumeListenerId, kOverrideListenerId,
            kModelListenerId } },
    };
    for (const Case& c : cases) {
        atest::MachineSetup setup;
        setup.values = { atest::Dword(u"Settings\\OEM", u"Flags2", c.flags2) };
        atest::AdapterMachine m(setup);
        ASSERT_EQ(m.State(), sim::DeviceNodeState::Started);
        EXPECT_EQ(AdapterIds(*m.Adapter()), c.order) << c.flags2;
        EXPECT_TRUE(atest::RemovesCleanly(m));
    }
}

TEST(AdapterEventChain, RegistrationFailuresAddNothing)
{
    atest::AdapterMachine m;
    qhda::AudioAdapter& adapter = *m.Adapter();
    sim::Pool& pool = m.machine.Ctx().Service<sim::Pool>();
    const std::vector<ULONG> before = AdapterIds(adapter);
    const uint64_t blocks = pool.Usage(qhda::kTagEventChain).blocks;
    std::vector<ULONG> order;
    Probe probe { 2, &order, nullptr };

    EXPECT_EQ(adapter.RegisterCodecEventListener(kOverrideListenerId, 16, ProbeCallback, &probe), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(adapter.RegisterCodecEventListener(40, 16, nullptr, &probe), STATUS_UNSUCCESSFUL);
    for (ULONG nth : { 1u, 2u }) {         // the handler record, then the listener
        m.machine.Ctx().Faults().FailNth("pool", nth, "AzLl");
        EXPECT_EQ(adapter.RegisterCodecEventListener(41, 16, ProbeCallback, &probe), STATUS_UNSUCCESSFUL) << nth;
        m.machine.Ctx().Faults().Disarm("pool");
    }
    EXPECT_EQ(AdapterIds(adapter), before);
    EXPECT_EQ(pool.Usage(qhda::kTagEventChain).blocks, blocks);      // the refused records went back
    EXPECT_TRUE(atest::RemovesCleanly(m));
}

TEST(AdapterEventChain, OneCopyPassesEveryListenerInOrderAndComesBackOnce)
{
    atest::AdapterMachine m;
    qhda::AudioAdapter& adapter = *m.Adapter();
    CodecEvent event {};
    event.Type = 9;                         // no handler: the model listener changes nothing
    event.Step = 100;
    std::vector<ULONG> order;
    Probe late { 30, &order, &event };
    Probe early { 10, &order, &event };
    Probe middle { 20, &order, &event };
    ASSERT_EQ(adapter.RegisterCodecEventListener(30, 250, ProbeCallback, &late), STATUS_SUCCESS);
    ASSERT_EQ(adapter.RegisterCodecEventListener(10, 1, ProbeCallback, &early), STATUS_SUCCESS);
    ASSERT_EQ(adapter.RegisterCodecEventListener(20, 100, ProbeCallback, &middle), STATUS_SUCCESS);
    // A listener without a callback (only a direct insert makes one) is passed over.
    CodecEventListener* silent = NewListener(50, 50);
    silent->handler = static_cast<qhda::CodecEventHandler*>(qhda::AllocateChainMemory(sizeof(qhda::CodecEventHandler)));
    ASSERT_EQ(adapter.EventChain()->Insert(silent), ChainInsert::Inserted);

    ASSERT_EQ(adapter.BroadcastCodecEvent(&event), STATUS_SUCCESS);
    EXPECT_EQ(order, (std::vector<ULONG> { 10, 20, 30 }));
    EXPECT_EQ(middle.stepSeen, 110u);       // each sees what the ones before made of the record
    EXPECT_EQ(late.stepSeen, 130u);
    for (const Probe* p : { &early, &middle, &late }) {
        EXPECT_EQ(p->senderStepSeen, 100u) << p->id;       // the sender's record waits for the end
    }
    EXPECT_EQ(event.Step, 160u);
    EXPECT_EQ(m.Events().Recorded(m.Events().Count() - 1)->Step, 100u);   // the recorder ran first
    EXPECT_EQ(adapter.BroadcastCodecEvent(nullptr), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(adapter.BroadcastWidgetEvent(nullptr), STATUS_UNSUCCESSFUL);
    EXPECT_TRUE(atest::RemovesCleanly(m));
}

TEST(AdapterEventChain, WithoutAChainTheAdapterRunsAndEveryBroadcastFails)
{
    atest::MachineSetup setup;
    setup.beforeBoot = [](sim::Machine& machine) { machine.Ctx().Faults().FailNth("pool", 1, "AzLl"); };
    atest::AdapterMachine m(setup);
    ASSERT_EQ(m.State(), sim::DeviceNodeState::Started);
    qhda::AudioAdapter& adapter = *m.Adapter();
    EXPECT_EQ(adapter.EventChain(), nullptr);
    std::vector<ULONG> order;
    Probe probe { 10, &order, nullptr };
    EXPECT_EQ(adapter.RegisterCodecEventListener(10, 1, ProbeCallback, &probe), STATUS_UNSUCCESSFUL);
    CodecEvent event {};
    event.Step = 7;
    EXPECT_EQ(adapter.BroadcastCodecEvent(&event), STATUS_UNSUCCESSFUL);
    event.RequestFlag = 1;
    EXPECT_EQ(adapter.BroadcastWidgetEvent(&event), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(event.Step, 7u);
    EXPECT_TRUE(atest::RemovesCleanly(m));
}

}  // namespace
