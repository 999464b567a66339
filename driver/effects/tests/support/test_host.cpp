#include "test_host.h"

#include <gtest/gtest.h>

#include <cstring>
#include <new>
#include <sstream>
#include <thread>

std::string TagName(ULONG tag)
{
    std::string name(4, ' ');
    for (int i = 0; i < 4; ++i) {
        name[i] = char((tag >> (8 * i)) & 0xFF);
    }
    return name;
}

TestHost::~TestHost()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    for (auto& [item, queued] : m_workItems) {
        ::operator delete(item);
    }
    for (auto& [block, info] : m_blocks) {
        ::operator delete(block, std::align_val_t(16));
    }
}

void TestHost::NotePoolCall()
{
    if (m_inProcess.load() != 0) {
        m_poolCallsInProcess.fetch_add(1);
    }
}

void* TestHost::AllocateNonPaged(SIZE_T bytes, ULONG tag)
{
    NotePoolCall();
    std::lock_guard<std::mutex> lock(m_mutex);
    const int number = ++m_allocations;
    if (m_failNth != 0 && number == m_failNth) {
        m_failNth = 0;
        return nullptr;
    }
    if (auto it = m_failTag.find(tag); it != m_failTag.end() && it->second > 0) {
        --it->second;
        return nullptr;
    }
    void* block = ::operator new(bytes == 0 ? 1 : bytes, std::align_val_t(16));
    std::memset(block, kFreshFill, bytes);
    m_blocks[block] = { tag, bytes };
    return block;
}

void TestHost::FreePool(void* block, ULONG tag)
{
    NotePoolCall();
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_blocks.find(block);
    if (it == m_blocks.end() || it->second.tag != tag) {
        ++m_badFrees;
        ADD_FAILURE() << "pool block " << block << " freed " << (it == m_blocks.end() ? "twice or never allocated" : "with the wrong tag")
                      << " (tag " << TagName(tag) << ")";
        return;
    }
    ::operator delete(block, std::align_val_t(16));
    m_blocks.erase(it);
}

void TestHost::InitializeSpinLock(EffectSpinLock* lock)
{
    std::atomic_ref<EffectSpinLock>(*lock).store(0);
}

KIRQL TestHost::AcquireSpinLock(EffectSpinLock* lock)
{
    std::atomic_ref<EffectSpinLock> word(*lock);
    EffectSpinLock expected = 0;
    while (!word.compare_exchange_weak(expected, 1, std::memory_order_acquire)) {
        expected = 0;
    }
    return 0;
}

void TestHost::ReleaseSpinLock(EffectSpinLock* lock, KIRQL)
{
    std::atomic_ref<EffectSpinLock> word(*lock);
    if (word.exchange(0, std::memory_order_release) != 1) {
        ADD_FAILURE() << "spin lock released while not held";
    }
}

void TestHost::FailTag(ULONG tag, int count)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_failTag[tag] = count;
}

void TestHost::FailNth(int n)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_failNth = m_allocations.load() + n;
}

SIZE_T TestHost::OutstandingBytes(ULONG tag) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    SIZE_T total = 0;
    for (const auto& [block, info] : m_blocks) {
        total += info.tag == tag ? info.bytes : 0;
    }
    return total;
}

SIZE_T TestHost::OutstandingBlocks() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_blocks.size();
}

std::string TestHost::LeakReport() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    std::map<ULONG, std::pair<int, SIZE_T>> byTag;
    for (const auto& [block, info] : m_blocks) {
        byTag[info.tag].first += 1;
        byTag[info.tag].second += info.bytes;
    }
    std::ostringstream report;
    for (const auto& [tag, counts] : byTag) {
        report << TagName(tag) << ": " << counts.first << " blocks, " << counts.second << " bytes; ";
    }
    return report.str();
}

void* TestHost::AllocateWorkItem(void* /*deviceObject*/)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    void* item = ::operator new(16);
    m_workItems[item] = false;
    return item;
}

void TestHost::QueueWorkItem(void* item, EffectWorkRoutine routine, void* context)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto it = m_workItems.find(item);
    if (it == m_workItems.end() || it->second) {
        ++m_badFrees;
        return;
    }
    it->second = true;
    m_queued.push_back({ item, routine, context });
}

void TestHost::FreeWorkItem(void* item)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto it = m_workItems.find(item);
    if (it == m_workItems.end() || it->second) {
        ++m_badFrees;
        return;
    }
    m_workItems.erase(it);
    ::operator delete(item);
}

int TestHost::RunQueuedWork()
{
    std::vector<Work> work;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        work.swap(m_queued);
        for (const Work& w : work) {
            m_workItems[w.item] = false;     // the routine may free or queue its item again
        }
    }
    std::thread worker([&] {
        for (const Work& w : work) {
            w.routine(w.context);
        }
    });
    worker.join();
    return int(work.size());
}

size_t TestHost::QueuedWork() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_queued.size();
}

size_t TestHost::WorkItems() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_workItems.size();
}
