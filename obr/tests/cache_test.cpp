// SPDX-License-Identifier: GPL-2.0-or-later
// The write cache (its two lists and the producer's wait for a clean
// object) and the writer thread's ways to an end that are reachable while
// the device's recording procedures are not built.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "obr/ObrSessionFlags.h"
#include "obr/core/Cobr_Core.h"
#include "obr/testing/fakedrive.h"

using namespace obrtest;

namespace {

class TestCache : public Cobr_CacheManager {
 public:
  using Cobr_CacheManager::Cobr_CacheManager;
  using Cobr_CacheManager::m_Allocated;
};

TEST(CacheManager, CountLimit) {
  TraceCapture trace;
  std::unique_ptr<TestCache> full(new TestCache(1024));
  EXPECT_EQ(full->GetInitStatus(), 0);
  std::unique_ptr<TestCache> over(new TestCache(1025));
  EXPECT_EQ(over->GetInitStatus(), OBR_STATUS_INVALID);
  EXPECT_EQ(
      trace.Count("Cobr_CacheManager::Cobr_CacheManager(): EXITing with failure, cache objects "
                  "out of range ( 1025 > 1024 ), status 22 ( 0x16 )\n"),
      1u);
  int status = 0;
  _OBR_EVENT_HANDLE event{};
  EXPECT_EQ(over->GetCleanCacheObject(4, &event, &status), nullptr);
  EXPECT_EQ(status, OBR_STATUS_INVALID);
}

TEST(CacheManager, NothingBeforeAllocation) {
  TraceCapture trace;
  std::unique_ptr<TestCache> cache(new TestCache(3));
  int status = 0;
  _OBR_EVENT_HANDLE event{};
  EXPECT_EQ(cache->GetCleanCacheObject(4, &event, &status), nullptr);
  EXPECT_EQ(status, OBR_STATUS_NOT_READY);
  EXPECT_EQ(cache->GetDirtyCacheObject(), nullptr);
  EXPECT_EQ(
      trace.Count("Cobr_CacheManager::GetDirtyCacheObject(): EXITing with failure, cache memory "
                  "was not allocated yet\n"),
      1u);
}

TEST(CacheManager, ListsAreFirstInFirstOut) {
  TraceCapture trace;
  std::unique_ptr<TestCache> cache(new TestCache(3));
  ASSERT_EQ(cache->AllocateCacheMemory(), 0);
  EXPECT_EQ(cache->m_Allocated, 1);
  ASSERT_EQ(cache->AllocateCacheMemory(), 0);  // once only
  _OBR_EVENT_HANDLE event;
  ASSERT_EQ(OsWrap_CreateEvent(&event), 0);
  int status = -1;
  std::vector<Cobr_CacheObject*> taken;
  for (int i = 0; i < 3; ++i) {
    taken.push_back(cache->GetCleanCacheObject(4, &event, &status));
    ASSERT_NE(taken.back(), nullptr);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(taken.back()->Index(), i);
  }
  // Filled in the order 2, 0, 1: written in that order.
  for (int i : {2, 0, 1}) {
    taken[i]->m_Data[0] = static_cast<uint8_t>(0xA0 + i);
    taken[i]->m_Size = 2048;
    taken[i]->m_LBCount = 1;
    taken[i]->m_Address = i * 10;
    cache->MarkCleanCacheObjectAsDirty(taken[i]);
  }
  std::vector<int> order;
  while (Cobr_CacheObject* o = cache->GetDirtyCacheObject()) order.push_back(o->Index());
  EXPECT_EQ(order, (std::vector<int>{2, 0, 1}));
  // Freed in the order 1, 2: reused in that order, zeroed.
  cache->MarkDirtyCacheObjectAsClean(taken[1]);
  cache->MarkDirtyCacheObjectAsClean(taken[2]);
  Cobr_CacheObject* a = cache->GetCleanCacheObject(4, &event, &status);
  Cobr_CacheObject* b = cache->GetCleanCacheObject(4, &event, &status);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->Index(), 1);
  EXPECT_EQ(b->Index(), 2);
  EXPECT_EQ(b->m_Data[0], 0);
  EXPECT_EQ(b->m_Size, 0u);
  EXPECT_EQ(b->m_LBCount, 0u);
  EXPECT_EQ(b->m_Address, 0);
  // Invalidation puts every object back in index order.
  cache->InvalidateCache();
  for (int i = 0; i < 3; ++i) EXPECT_EQ(cache->GetCleanCacheObject(4, &event, &status)->Index(), i);
  OsWrap_DestroyEvent(&event);
}

TEST(CacheManager, FullCacheStartsTheWriterAndWaitsForAnObject) {
  TraceCapture trace;
  std::unique_ptr<TestCache> cache(new TestCache(2));
  ASSERT_EQ(cache->AllocateCacheMemory(), 0);
  _OBR_EVENT_HANDLE start;
  ASSERT_EQ(OsWrap_CreateEvent(&start), 0);
  int status = 0;
  Cobr_CacheObject* first = cache->GetCleanCacheObject(4, &start, &status);
  Cobr_CacheObject* second = cache->GetCleanCacheObject(4, &start, &status);
  ASSERT_TRUE(first && second);
  cache->MarkCleanCacheObjectAsDirty(first);
  cache->MarkCleanCacheObjectAsDirty(second);

  // The "writer": started by the event, it frees the oldest object.
  std::thread writer([&] {
    OsWrap_WaitEvent(&start);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    cache->MarkDirtyCacheObjectAsClean(cache->GetDirtyCacheObject());
  });
  const auto t0 = std::chrono::steady_clock::now();
  Cobr_CacheObject* got = cache->GetCleanCacheObject(4, &start, &status);
  const auto waited = std::chrono::steady_clock::now() - t0;
  writer.join();
  ASSERT_NE(got, nullptr);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(got, first);
  EXPECT_GE(waited, std::chrono::milliseconds(15));
  OsWrap_DestroyEvent(&start);
}

// A core whose session state the test sets as the session code would.
class SessionCore : public Cobr_Core {
 public:
  using Cobr_Core::Cobr_Core;
  using Cobr_Core::m_AbortRequest;
  using Cobr_Core::m_Busy;
  using Cobr_Core::m_CacheSemaphore;
  using Cobr_Core::m_CurrentDevice;
  using Cobr_Core::m_DataMode;
  using Cobr_Core::m_DoneEvent;
  using Cobr_Core::m_SessionSize;
  using Cobr_Core::m_StartEvent;
  using Cobr_Core::m_WriterExitStatus;
};

std::vector<uint32_t> g_Critical;
int NoteCritical(uint32_t code, const void*) {
  g_Critical.push_back(code);
  return 0;
}

class WriterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_Critical.clear();
    drives.Add(0);
    core.reset(new SessionCore(4));
    ASSERT_EQ(core->GetNumberOfDevices(), 1);
    ASSERT_EQ(core->AllocateCacheMemory(), 0);
    ASSERT_EQ(OsWrap_CreateSemaphore(&core->m_CacheSemaphore), 0);
    core->m_Busy = 1;  // a session is open
    core->m_CurrentDevice = 0;
    core->m_SessionSize = 100;
    ASSERT_EQ(core->SetCriticalCallback(NoteCritical, nullptr), 0);
    // One object queued, as a producer would have.
    int status = 0;
    Cobr_CacheObject* o = core->GetCleanCacheObject(4, &core->m_StartEvent, &status);
    ASSERT_NE(o, nullptr);
    o->m_Size = 2048;
    o->m_LBCount = 1;
    core->MarkCleanCacheObjectAsDirty(o);
    OsWrap_SignalSemaphore(&core->m_CacheSemaphore);
    drives.sent.clear();
  }
  void TearDown() override {
    OsWrap_DestroySemaphore(&core->m_CacheSemaphore);
    core->m_Busy = 0;
  }
  // Every object is clean again: four can be taken without waiting.
  void ExpectAllClean() {
    int status = 0;
    for (int i = 0; i < 4; ++i)
      EXPECT_NE(core->GetCleanCacheObject(4, &core->m_StartEvent, &status), nullptr);
    EXPECT_EQ(core->GetDirtyCacheObject(), nullptr);
  }
  TraceCapture trace;
  FakeDrives drives;
  std::unique_ptr<SessionCore> core;
};

TEST_F(WriterTest, AbortBeforeTheStartWritesNothing) {
  core->Abort();
  OsWrap_SetEvent(&core->m_StartEvent);
  EXPECT_EQ(Cobr_Core::CacheThread(core.get()), OBR_STATUS_STOPPED);
  EXPECT_TRUE(drives.sent.empty());
  EXPECT_EQ(g_Critical, std::vector<uint32_t>{OBR_STATUS_STOPPED});
  EXPECT_EQ(core->m_WriterExitStatus, OBR_STATUS_STOPPED);
  EXPECT_EQ(OsWrap_WaitEvent(&core->m_DoneEvent), 0);  // set
  EXPECT_EQ(trace.Count("Allowed to die ( 1 ), status 53 ( 0x35 )\n"), 1u);
  EXPECT_EQ(trace.Count("EXITing with failure, exit code 53 ( 0x35 )\n"), 1u);
  ExpectAllClean();
}

TEST_F(WriterTest, DriveFailureEndsTheWriter) {
  // The drive refuses the first write: the writer stops there, reports it
  // and leaves every object clean for the next session.
  drives.At(0).failWritesAfter = 0;
  OsWrap_SetEvent(&core->m_StartEvent);
  EXPECT_EQ(Cobr_Core::CacheThread(core.get()), 5);
  EXPECT_EQ(g_Critical, std::vector<uint32_t>{5});
  EXPECT_EQ(core->m_WriterExitStatus, 5);
  EXPECT_EQ(drives.SentWith(0x2A).size(), 1u);
  EXPECT_EQ(drives.SentWith(0x5B).size(), 0u);  // nothing closed
  EXPECT_TRUE(drives.At(0).disc.blocks.empty());
  ExpectAllClean();
}

TEST_F(WriterTest, BdrBlocksArePacketedAndTheTailFlushed) {
  // BD-R is written in 32-block packets; the one queued block waits in the
  // packet until the tail packet's flush sends it.
  drives.At(0).profile = 0x0041;
  int status = 0;
  Cobr_CacheObject* tail = core->GetCleanCacheObject(4, &core->m_StartEvent, &status);
  ASSERT_NE(tail, nullptr);
  core->MarkCleanCacheObjectAsDirty(tail);
  OsWrap_SignalSemaphore(&core->m_CacheSemaphore);
  OsWrap_SetEvent(&core->m_StartEvent);
  EXPECT_EQ(Cobr_Core::CacheThread(core.get()), 0);
  EXPECT_TRUE(g_Critical.empty());
  const auto writes = drives.SentWith(0x2A);
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_EQ(writes[0].dataLength, 2048u);
  EXPECT_EQ(drives.SentWith(0x35).size(), 1u);  // synchronized once
  ExpectAllClean();
}

TEST_F(WriterTest, RunsOnItsOwnThreadAndSignalsItsEnd) {
  core->Abort();
  ASSERT_EQ(OsWrap_CreateThread(&Cobr_Core::CacheThread, core.get()), 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(g_Critical.size(), 0u);  // still waiting for the start
  OsWrap_SetEvent(&core->m_StartEvent);
  ASSERT_EQ(OsWrap_WaitEvent(&core->m_DoneEvent), 0);
  // The done event is the writer's last act on the core.
  EXPECT_EQ(core->m_WriterExitStatus, OBR_STATUS_STOPPED);
  ExpectAllClean();
}

}  // namespace
