// SPDX-License-Identifier: GPL-2.0-or-later
// The defragmentation handlers: notice, report and move requests, and the
// picture of the volume that goes to the progress comment.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "compat/omvl/omvl_fs.h"
#include "engine/platform/omvl/clustermap.h"
#include "engine/platform/omvl/defraghandler.h"
#include "engine/platform/omvl/defraghandler_records.h"
#include "engine/platform/tests/msghandler_fixture.h"
#include "prim/byteorder.h"

namespace {

// Serves both as input to Report and as the copy taken from the question's nodes, so a test can
// compare the two field by field.
struct ReportEntry {
  uint32_t value32;
  uint64_t value64;
  std::string name;
};

// A library report with recognisable values at every offset it carries.
std::vector<uint8_t> Report(uint64_t volumeBytes, uint32_t clusterSize, uint32_t fragmented,
                            const std::vector<ReportEntry>& entries) {
  // The fixed part takes 0xA0 bytes and the entries follow directly. Bytes not set below stay
  // zero.
  std::vector<uint8_t> r(0xA0, 0);
  le::put<uint64_t>(&r[0x00], volumeBytes);
  le::put<uint64_t>(&r[0x08], 0x0807060504030201ull);
  le::put<uint64_t>(&r[0x10], 0x1817161514131211ull);
  le::put<uint64_t>(&r[0x18], 0x2827262524232221ull);
  le::put<uint32_t>(&r[0x20], 0xF1F2F3F4u);
  // 66 different bytes, 0x40 to 0x81, fill 0x24 to 0x65, so a copy that is shifted or cut short
  // fails the comparison.
  for (int i = 0; i < 66; ++i) r[0x24 + i] = uint8_t(0x40 + i);
  le::put<uint32_t>(&r[0x68], clusterSize);
  le::put<uint32_t>(&r[0x6C], 0x6C6C6C6Cu);
  // These values have their top bit set. When the handler widens them to 64 bits, a sign extension
  // would show as 0xFFFFFFFF in the upper half.
  le::put<uint32_t>(&r[0x70], 0xA0000070u);
  le::put<uint32_t>(&r[0x74], 0xA0000074u);
  le::put<uint32_t>(&r[0x78], 0xA0000078u);
  le::put<uint32_t>(&r[0x7C], 0xA000007Cu);
  le::put<uint64_t>(&r[0x80], 0x8888777766665555ull);
  le::put<uint32_t>(&r[0x88], 0xC0000088u);
  le::put<uint32_t>(&r[0x8C], 0x8C8C8C8Cu);
  le::put<uint32_t>(&r[0x90], fragmented);
  for (const auto& e : entries) {
    // Entries are padded to 8 bytes, as a list with a stride would be.
    const size_t size = (0x12 + e.name.size() + 7) / 8 * 8;
    // The offset is kept rather than a pointer, because the resize may move the vector's storage.
    const size_t at = r.size();
    // The 0xEE filler stays in the padding after the name, so reading beyond the stated name
    // length gives visible garbage. For "a.bin" the size is (18 + 5 + 7) / 8 * 8 = 24, which
    // leaves one filler byte.
    r.resize(at + size, 0xEE);
    le::put<uint32_t>(&r[at], uint32_t(size));
    le::put<uint32_t>(&r[at + 4], e.value32);
    le::put<uint64_t>(&r[at + 8], e.value64);
    le::put<uint16_t>(&r[at + 0x10], uint16_t(e.name.size()));
    std::memcpy(&r[at + 0x12], e.name.data(), e.name.size());
  }
  // A size of 0 ends the list; a report without entries consists of the fixed part and this word.
  r.resize(r.size() + 4, 0);  // the ending size word
  return r;
}

// What the report question carried, read while the callback runs (the
// record and its nodes are freed afterwards).
struct SeenReport {
  std::vector<uint8_t> head;
  std::vector<ReportEntry> entries;
};
std::vector<SeenReport> g_seenReports;
int32_t g_reportAnswer = 1;

// Every question is logged through QuestionLog first. A report is then copied as well and answered
// from g_reportAnswer, so its answer can be set apart from that of the other questions.
int32_t ReportCallback(uint32_t code, void* data) {
  QuestionLog::Callback(code, data);
  if (code != CRITANS_DEFRAG_REPORT) return QuestionLog::answer;
  const auto* result = static_cast<const t_DefragResult*>(data);
  SeenReport seen;
  const auto* p = static_cast<const uint8_t*>(data);
  seen.head.assign(p, p + sizeof(t_DefragResult));
  // Names are taken by their stated length, so an empty name still yields an entry.
  for (const DEFRAG_RESULT_NODE* n = result->entries; n; n = n->next)
    seen.entries.push_back({n->value32, n->value64, std::string(n->name, n->nameLength)});
  g_seenReports.push_back(seen);
  return g_reportAnswer;
}

class DefragHandlerTest : public ::testing::Test {
 protected:
  // Both globals outlive a single test, so they are put back to an empty list and the answer
  // "continue".
  void SetUp() override {
    g_seenReports.clear();
    g_reportAnswer = 1;
  }
  template <typename H>
  void Setup(H& h) {
    // Being a template, this sets up the plain and the safe handler alike, with the same progress
    // recorder and callback.
    h.Init(nullptr, true, &stat, ReportCallback);
  }
  HandlerStateGuard guard;
  RecordingStat stat;
};

// Reads each element through the picture's own reader function, as a receiver of the progress
// comment can, so the tests need not know how the states are packed.
std::vector<uint16_t> PictureStates(const uint8_t* raw) {
  const auto* picture = reinterpret_cast<const DEFRAG_PICTURE*>(raw);
  std::vector<uint16_t> out;
  for (uint64_t i = 0; i < picture->elements; ++i) out.push_back(picture->reader(picture, i));
  return out;
}

// One bit per cluster, lowest bit first: 100 clusters take 13 bytes, and clusters 0 to 24 set
// bytes 0 to 2 to 0xFF and byte 3 to 0x01. The run has to end within the volume, as nothing here
// checks it.
std::vector<uint8_t> UsedBitmap(uint64_t clusters, uint64_t first, uint64_t count) {
  std::vector<uint8_t> bits((clusters + 7) / 8, 0);
  for (uint64_t c = first; c < first + count; ++c) bits[c / 8] |= uint8_t(1u << (c % 8));
  return bits;
}

}  // namespace

TEST_F(DefragHandlerTest, SubOperationsFollowTheMode) {
  OMVLDefragMessagesHander analyse('C', 10, true, false), full('C', 10, false, false);
  EXPECT_EQ(analyse.SubOperationsNumber(), 1);
  EXPECT_EQ(full.SubOperationsNumber(), 4);
  EXPECT_FALSE(full.IsDefragBroken());
}

TEST_F(DefragHandlerTest, NoticeBecomesQuestion52) {
  for (int32_t answer : {1, 0}) {
    SCOPED_TRACE(answer);
    OMVLDefragMessagesHander h('D', 0, false, false);
    Setup(h);
    // The size 7 + 5 + 1 = 13 is that of the expected block: seven bytes before the text, five
    // characters and a terminator.
    QuestionLog::Reset(answer, 7 + 5 + 1);
    // A notice whose text is not terminated where its length says.
    std::vector<uint8_t> notice = {5, 0, 0xAB, 0x9C, 'b', 'a', 'd', ' ', 'b', 'X', 'X', 0};
    // The request returns 1 for both answers. A stop is passed on through IsBreak, checked at the
    // end of the loop.
    EXPECT_EQ(h.SyncRequest(DEFRAG_REQUEST_NOTICE, notice.data()), 1u);
    EXPECT_TRUE(h.IsRequestHandled());
    ASSERT_EQ(QuestionLog::asked.size(), 1u);
    EXPECT_EQ(QuestionLog::asked[0].code, 52u);
    // The length 5 and the byte 0x9C are carried over, 0xAB is not. The text ends after five
    // characters with a zero of its own, so neither X from the notice may appear.
    const std::vector<uint8_t> want = {0, 0, 0, 0, 5, 0, 0x9C, 'b', 'a', 'd', ' ', 'b', 0};
    EXPECT_EQ(QuestionLog::asked[0].block, want);
    EXPECT_EQ(h.IsBreak(false), answer == 0);
  }
}

TEST_F(DefragHandlerTest, ReportIsCopiedIntoQuestion53) {
  OMVLDefragMessagesHander h('E', 0, false, false);
  Setup(h);
  // 4096 * 1000 bytes in clusters of 4096 give the 1000 clusters expected below. The three names
  // cover a short one, a longer one with a folder, and an empty one.
  auto report = Report(
      4096ull * 1000, 4096, 7,
      {{11, 0x1111222233334444ull, "a.bin"}, {22, 5, "folder/longer name.dat"}, {33, 6, ""}});
  EXPECT_EQ(h.SyncRequest(DEFRAG_REQUEST_REPORT, report.data()), 1u);
  EXPECT_TRUE(h.IsRequestHandled());
  EXPECT_EQ(h.Clusters(), 1000u);
  ASSERT_EQ(g_seenReports.size(), 1u);
  const auto& head = g_seenReports[0].head;
  const uint8_t* r = head.data();
  EXPECT_EQ(le::u64(r + 0x00), 4096ull * 1000);
  EXPECT_EQ(le::u64(r + 0x08), 0x0807060504030201ull);
  EXPECT_EQ(le::u64(r + 0x10), 0x1817161514131211ull);
  EXPECT_EQ(le::u64(r + 0x18), 0x2827262524232221ull);
  // The 32-bit value at 0x20 becomes 64 bits wide here, which moves the 66 bytes after it from
  // 0x24 to 0x28.
  EXPECT_EQ(le::u64(r + 0x20), 0xF1F2F3F4ull);
  EXPECT_EQ(0, std::memcmp(r + 0x28, report.data() + 0x24, 66));
  // The drive letter given to the constructor follows the 66 copied bytes: 0x28 + 66 = 0x6A.
  EXPECT_EQ(r[0x6A], 'E');
  EXPECT_EQ(le::u32(r + 0x70), 4096u);
  EXPECT_EQ(le::u32(r + 0x74), 0x6C6C6C6Cu);
  // The four 32-bit values from 0x70 to 0x7C each take 8 bytes in the question, hence the offsets
  // 0x78 to 0x90. Reading all 64 bits also proves the upper halves are zero.
  EXPECT_EQ(le::u64(r + 0x78), 0xA0000070ull);
  EXPECT_EQ(le::u64(r + 0x80), 0xA0000074ull);
  EXPECT_EQ(le::u64(r + 0x88), 0xA0000078ull);
  EXPECT_EQ(le::u64(r + 0x90), 0xA000007Cull);
  EXPECT_EQ(le::u64(r + 0x98), 0x8888777766665555ull);
  EXPECT_EQ(le::u64(r + 0xA0), 0xC0000088ull);
  EXPECT_EQ(le::u32(r + 0xA8), 0x8C8C8C8Cu);
  // The fragmented count moves from 0x90 in the report to 0xAC. As it is not zero, the word at
  // 0xB4 stays 0.
  EXPECT_EQ(le::u32(r + 0xAC), 7u);
  EXPECT_EQ(le::u32(r + 0xB0), 1u);
  EXPECT_EQ(le::u32(r + 0xB4), 0u);
  for (size_t k = 0xB8; k < 0xF8; ++k) EXPECT_EQ(r[k], 0) << k;
  const auto& e = g_seenReports[0].entries;
  ASSERT_EQ(e.size(), 3u);
  EXPECT_EQ(e[0].value32, 11u);
  EXPECT_EQ(e[0].value64, 0x1111222233334444ull);
  EXPECT_EQ(e[0].name, "a.bin");
  EXPECT_EQ(e[1].name, "folder/longer name.dat");
  EXPECT_EQ(e[2].value32, 33u);
  EXPECT_EQ(e[2].name, "");
}

TEST_F(DefragHandlerTest, ReportAnswersAndModes) {
  // Each row pairs the handler's two options, the fragmented count and the user's answer with the
  // expected outcome. An analyse-only run returns 0 even on "continue", so result alone cannot
  // tell a finished analysis from a stop; broken does. In these rows cleanWord is 1 just for a
  // clean volume reported in a full run.
  struct Case {
    const char* name;
    bool analyseOnly, reportAlways;
    uint32_t fragmented;
    int32_t answer;
    bool asked;
    uint32_t result;
    bool broken;
    uint32_t cleanWord;
  } cases[] = {
      {"fragmented, continue", false, false, 1, 1, true, 1, false, 0},
      {"fragmented, stop", false, false, 1, 0, true, 0, true, 0},
      {"clean volume is not reported", false, false, 0, 0, false, 1, false, 0},
      {"clean volume reported always", false, true, 0, 1, true, 1, false, 1},
      {"analyse only, continue ends the run", true, false, 1, 1, true, 0, false, 0},
      {"analyse only, stop", true, true, 0, 0, true, 0, true, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    g_seenReports.clear();
    g_reportAnswer = c.answer;
    // A new handler for each row keeps a broken state from one case out of the next.
    OMVLDefragMessagesHander h('C', 0, c.analyseOnly, c.reportAlways);
    Setup(h);
    auto report = Report(8192, 512, c.fragmented, {});
    EXPECT_EQ(h.SyncRequest(DEFRAG_REQUEST_REPORT, report.data()), c.result);
    EXPECT_EQ(g_seenReports.size(), c.asked ? 1u : 0u);
    EXPECT_EQ(h.IsDefragBroken(), c.broken);
    // 8192 / 512 = 16. The cluster count is taken even when no question is asked, because later
    // moves need it to draw the picture.
    EXPECT_EQ(h.Clusters(), 16u);
    // When nothing was asked, g_seenReports is empty and has no element 0 to read.
    if (c.asked) {
      EXPECT_EQ(le::u32(g_seenReports[0].head.data() + 0xB4), c.cleanWord);
    }
  }
}

TEST_F(DefragHandlerTest, ReportWithoutClusterSizeAndMalformedList) {
  OMVLDefragMessagesHander h('C', 0, false, true);
  Setup(h);
  // A cluster size of 0 must not be divided by. The report is still answered, and the cluster
  // count stays 0.
  auto report = Report(8192, 0, 0, {});
  EXPECT_EQ(h.SyncRequest(DEFRAG_REQUEST_REPORT, report.data()), 1u);
  EXPECT_EQ(h.Clusters(), 0u);

  // An entry whose name runs past its own size is refused.
  auto bad = Report(8192, 512, 1, {{1, 2, "name"}});
  // The entry for "name" is 24 bytes long, which leaves 6 after its 18-byte head, so a stated
  // length of 200 cannot fit.
  le::put<uint16_t>(&bad[0xA0 + 0x10], 200);
  // The first report was asked about, since reportAlways is set; clearing the list lets the check
  // below speak for the malformed one alone.
  g_seenReports.clear();
  EXPECT_EQ(h.SyncRequest(DEFRAG_REQUEST_REPORT, bad.data()), 0u);
  EXPECT_FALSE(h.IsRequestHandled());
  EXPECT_TRUE(g_seenReports.empty());
}

TEST_F(DefragHandlerTest, RefusedAndUnknownRequests) {
  OMVLDefragMessagesHander h('C', 10, false, false);
  Setup(h);
  // A null request is refused with 0, like an unknown code, and neither leads to a question.
  EXPECT_EQ(h.SyncRequest(DEFRAG_REQUEST_MOVE, nullptr), 0u);
  EXPECT_EQ(h.SyncRequest(DEFRAG_REQUEST_REPORT, nullptr), 0u);
  int data = 0;
  EXPECT_EQ(h.SyncRequest(0x31323334, &data), 0u);
  EXPECT_FALSE(h.IsRequestHandled());
  EXPECT_TRUE(QuestionLog::asked.empty());
}

TEST_F(DefragHandlerTest, SyntheticMoveDrawsThePicture) {
  OMVLDefragMessagesHander h('C', 10, false, false);
  Setup(h);
  // The report has to come before the move, as it supplies the cluster count: 100 clusters over 10
  // elements make 10 clusters per element. With no fragmented files and reportAlways off, no
  // question is asked.
  auto report = Report(100 * 4096, 4096, 0, {});
  ASSERT_EQ(h.SyncRequest(DEFRAG_REQUEST_REPORT, report.data()), 1u);
  auto bitmap = UsedBitmap(100, 0, 25);  // elements 0, 1 used, 2 mixed

  // Five clusters go from 20 to 60. The fourth value is 3 for a completed move and 1 for one that
  // is still pending, as the safe handler's test shows.
  OMVL::OMVL_DEFRAG_MOVE move{20, 60, 5, 3, bitmap.data()};
  EXPECT_EQ(h.SyncRequest(DEFRAG_REQUEST_MOVE, &move), 1u);
  EXPECT_TRUE(h.IsRequestHandled());
  const uint8_t* raw = h.Picture();
  ASSERT_NE(raw, nullptr);
  const auto* picture = reinterpret_cast<const DEFRAG_PICTURE*>(raw);
  EXPECT_EQ(uint64_t(picture->elements), 10u);
  // Each element takes 3 bits: 10 * 3 = 30 bits round up to 4 bytes, added to the size of the
  // picture's head.
  EXPECT_EQ(uint32_t(picture->totalSize), (10u * 3 + 7) / 8 + sizeof(DEFRAG_PICTURE));
  EXPECT_EQ(uint32_t(picture->reserved), 0u);
  EXPECT_EQ(picture->reader, &elementState);
  EXPECT_EQ(PictureStates(raw), (std::vector<uint16_t>{1, 1, 2, 0, 0, 0, 0, 0, 0, 0}));
  ASSERT_EQ(stat.comments.size(), 1u);
  EXPECT_EQ(stat.comments[0].a, 8u);
  EXPECT_EQ(stat.comments[0].b, 0u);
  // The comment carries the handler's own picture buffer, not a copy, so the handler has to
  // outlive whoever reads it.
  EXPECT_EQ(static_cast<const void*>(stat.comments[0].data), raw);

  // The library carries the clusters over and reports the next move.
  bitmap = UsedBitmap(100, 0, 20);
  // UsedBitmap sets a single run, so the clusters that arrived at 60 to 64 are added by hand.
  for (uint64_t c = 60; c < 65; ++c) bitmap[c / 8] |= uint8_t(1u << (c % 8));
  // The assignment above may have replaced the vector's storage, so the bitmap pointer is fetched
  // again.
  OMVL::OMVL_DEFRAG_MOVE next{10, 80, 3, 1, bitmap.data()};
  EXPECT_EQ(h.SyncRequest(DEFRAG_REQUEST_MOVE, &next), 1u);
  // Only the move's range is redrawn; the rest waits for its own move.
  EXPECT_EQ(PictureStates(raw), (std::vector<uint16_t>{1, 3, 2, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(stat.comments.size(), 2u);
  // The buffer is reused from move to move, so a pointer handed out earlier keeps showing the
  // current picture.
  EXPECT_EQ(h.Picture(), raw);
}

TEST_F(DefragHandlerTest, MoveWithoutWhatItNeedsIsNotHandled) {
  auto bitmap = UsedBitmap(100, 0, 10);
  // Each row takes away one thing that drawing needs. The move is still answered with 1, so the
  // run can go on, but it is not marked as handled and no picture is allocated.
  struct Case {
    const char* name;
    uint64_t elements;
    bool withBitmap, withStat;
  } cases[] = {{"no picture elements", 0, true, true},
               {"no bitmap", 10, false, true},
               {"no progress object", 10, true, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    OMVLDefragMessagesHander h('C', c.elements, false, false);
    if (!c.withStat) g_pOperStat = nullptr;  // so that Init finds none either
    h.Init(nullptr, true, c.withStat ? &stat : nullptr, ReportCallback);
    OMVL::OMVL_DEFRAG_MOVE move{0, 50, 5, 3, c.withBitmap ? bitmap.data() : nullptr};
    EXPECT_EQ(h.SyncRequest(DEFRAG_REQUEST_MOVE, &move), 1u);
    EXPECT_FALSE(h.IsRequestHandled());
    EXPECT_EQ(h.Picture(), nullptr);
    // Puts the global back for the next row and for the end of the test, as stat itself is still
    // alive.
    g_pOperStat = &stat;
  }
}

TEST_F(DefragHandlerTest, MoveBeforeTheReportDrawsNothing) {
  OMVLDefragMessagesHander h('C', 4, false, false);
  Setup(h);
  auto bitmap = UsedBitmap(64, 0, 64);
  // All 64 clusters are marked used, yet without a report the cluster count is 0, so the picture
  // exists with its 4 elements left at state 0.
  OMVL::OMVL_DEFRAG_MOVE move{0, 10, 2, 3, bitmap.data()};
  EXPECT_EQ(h.SyncRequest(DEFRAG_REQUEST_MOVE, &move), 1u);
  ASSERT_NE(h.Picture(), nullptr);
  EXPECT_EQ(PictureStates(h.Picture()), (std::vector<uint16_t>{0, 0, 0, 0}));
}

TEST_F(DefragHandlerTest, SafeHandlerCarriesCompletedMovesInItsOwnBitmap) {
  // The handler works on this storage directly, so the vector must not be resized while h is in
  // use.
  auto own = UsedBitmap(100, 0, 30);
  OMVLDefragSafeMessagesHandler h(own.data(), 'C', 10, false, false);
  Setup(h);
  auto report = Report(100 * 512, 512, 0, {});
  ASSERT_EQ(h.SyncRequest(DEFRAG_REQUEST_REPORT, report.data()), 1u);

  std::vector<uint8_t> library(13, 0);  // whatever the library had: replaced
  OMVL::OMVL_DEFRAG_MOVE move{20, 70, 10, 3, library.data()};
  EXPECT_EQ(h.SyncRequest(DEFRAG_REQUEST_MOVE, &move), 1u);
  // The library's pointer inside the request is swapped for the handler's own bitmap.
  EXPECT_EQ(move.bitmap, own.data());
  // Clusters 20 to 29 are cleared and 70 to 79 set, which leaves 0 to 19 and the moved run.
  EXPECT_EQ(own, [] {
    auto want = UsedBitmap(100, 0, 20);
    for (uint64_t c = 70; c < 80; ++c) want[c / 8] |= uint8_t(1u << (c % 8));
    return want;
  }());
  // The whole volume was drawn from the own bitmap before the move, then
  // the move's source range was redrawn after it.
  EXPECT_EQ(PictureStates(h.Picture()), (std::vector<uint16_t>{1, 1, 3, 0, 0, 0, 0, 0, 0, 0}));
  // One comment for the full picture and one for the redraw. Element 7 still reads 0, because the
  // target range is not redrawn.
  EXPECT_EQ(stat.comments.size(), 2u);

  // A move that is not completed leaves the bitmap alone.
  const auto before = own;
  OMVL::OMVL_DEFRAG_MOVE pending{0, 90, 5, 1, library.data()};
  EXPECT_EQ(h.SyncRequest(DEFRAG_REQUEST_MOVE, &pending), 1u);
  EXPECT_EQ(own, before);
  // A null move is answered with 1 here, whereas the plain handler refuses it with 0.
  EXPECT_EQ(h.SyncRequest(DEFRAG_REQUEST_MOVE, nullptr), 1u);
}

TEST_F(DefragHandlerTest, SafeHandlerTouchesNoBitPastTheVolume) {
  std::vector<uint8_t> own(3, 0);  // 20 clusters and a guard byte
  // 0x5A has bits 0 and 2 clear, so setting bits 0 to 3 for clusters 16 to 19 would change it to
  // 0x5F.
  own[2] = 0x5A;
  OMVLDefragSafeMessagesHandler h(own.data(), 'C', 4, false, false);
  Setup(h);
  auto report = Report(16 * 512, 512, 0, {});
  ASSERT_EQ(h.SyncRequest(DEFRAG_REQUEST_REPORT, report.data()), 1u);
  // The target runs from 14 to 19, but 16 * 512 bytes make a volume of 16 clusters, so the last
  // four lie past its end.
  OMVL::OMVL_DEFRAG_MOVE move{0, 14, 6, 3, nullptr};
  h.SyncRequest(DEFRAG_REQUEST_MOVE, &move);
  // Clusters 14 and 15 are bits 6 and 7 of byte 1: 0x40 + 0x80 = 0xC0.
  EXPECT_EQ(own[1], 0xC0);  // clusters 14 and 15 only
  EXPECT_EQ(own[2], 0x5A);
}

TEST_F(DefragHandlerTest, SafeHandlerPassesOtherRequestsOn) {
  std::vector<uint8_t> own(4, 0);
  // With reportAlways set, the unfragmented volume still raises the question, which proves that
  // the report reached the plain handler's code.
  OMVLDefragSafeMessagesHandler h(own.data(), 'C', 4, false, true);
  Setup(h);
  auto report = Report(16 * 512, 512, 0, {});
  EXPECT_EQ(h.SyncRequest(DEFRAG_REQUEST_REPORT, report.data()), 1u);
  EXPECT_EQ(g_seenReports.size(), 1u);
}
