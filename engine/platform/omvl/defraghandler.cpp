// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/platform/omvl/defraghandler.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "compat/omvl/omvl_fs.h"
#include "engine/base/operstatistic.h"
#include "engine/platform/omvl/clustermap.h"
#include "engine/platform/omvl/defraghandler_records.h"
#include "mirel/errorcodes.h"

namespace {

// The progress comment code under which the caller receives the picture.
constexpr uint32_t kPictureComment = 8;
// Move kind whose clusters were carried over (source and destination).
constexpr uint32_t kMoveCompleted = 3;

// Answers the library's requests while a volume is analysed or defragmented. SyncRequest lets the
// basic handler try first, then turns a notice or report into a question for the caller and a move
// into an update of the picture. The report also sets m_clusters, which sizes the first drawing
// and bounds the bitmap updates, so a move served before any report works with a count of 0. The
// safe variant puts its own bitmap into the moves it forwards and brings it up to date for
// completed ones.
void FreeNodes(DEFRAG_RESULT_NODE* node) {
  while (node) {
    DEFRAG_RESULT_NODE* next = node->next;
    std::free(node);
    node = next;
  }
}

}  // namespace

OMVLDefragMessagesHander::OMVLDefragMessagesHander(uint8_t driveLetter, uint64_t pictureElements,
                                                   bool analyseOnly, bool reportAlways)
    : OMVLBasicMessagesHandler(analyseOnly ? 1 : 4, false, 0.0f, 100.0f),
      m_pictureElements(pictureElements),
      m_driveLetter(driveLetter),
      m_analyseOnly(analyseOnly),
      m_reportAlways(reportAlways) {}

OMVLDefragMessagesHander::~OMVLDefragMessagesHander() {
  // The picture comes from calloc and the reducer from new, so each needs its own way of release.
  // Both are null if no move was ever drawn.
  std::free(m_picture);
  delete m_reducer;
}

bool OMVLDefragMessagesHander::IsDefragBroken() { return m_broken; }

uint32_t OMVLDefragMessagesHander::SyncRequest(uint32_t code, void* data) {
  const uint32_t base = OMVLBasicMessagesHandler::SyncRequest(code, data);
  // The handled flag, not the returned value, tells whether the basic handler took the request.
  if (IsRequestHandled()) return base;
  uint32_t error = 0;
  uint32_t result = 0;
  if (!data) {
    error = JRV_E_BAD_PARAMETER;
  } else if (code == DEFRAG_REQUEST_NOTICE) {
    result = ServeNotice(data, error);
  } else if (code == DEFRAG_REQUEST_REPORT) {
    result = ServeReport(data, error);
  } else if (code == DEFRAG_REQUEST_MOVE) {
    result = ServeMove(data, error);
  }
  // An error overrides the result: the Serve methods return 1 even when they fail, and this line
  // turns that into 0. A code that matches none of the branches also ends as 0, with the handled
  // flag left alone.
  return error ? 0 : result;
}

uint32_t OMVLDefragMessagesHander::ServeNotice(const void* data, uint32_t& error) {
  const auto* notice = static_cast<const uint8_t*>(data);
  const uint16_t length = le::u16(notice + offsetof(DEFRAG_NOTICE_REQUEST, length));
  // The 8 extra bytes are the 7 before the text and one for the terminator. A length of 5 gives 13
  // bytes: text at 7 to 11, zero at 12.
  auto* question = static_cast<uint8_t*>(std::calloc(size_t{length} + 8, 1));
  if (!question) {
    error = JRV_E_NO_MEMORY;
    return 1;
  }
  le::put<uint16_t>(question + offsetof(DEFRAG_NOTICE_QUESTION, length), length);
  question[offsetof(DEFRAG_NOTICE_QUESTION, value)] =
      notice[offsetof(DEFRAG_NOTICE_REQUEST, value)];
  // The terminator is the record's own zero byte, whatever follows the text.
  std::memcpy(question + offsetof(DEFRAG_NOTICE_QUESTION, text),
              notice + offsetof(DEFRAG_NOTICE_REQUEST, text), length);
  // An answer of 0 only asks for a break through IntendBreak; the notice itself still counts as
  // served and returns 1.
  if (Ask(CRITANS_DEFRAG_NOTICE, question) == 0) IntendBreak();
  std::free(question);
  SetHandledFlag(true);
  return 1;
}

uint32_t OMVLDefragMessagesHander::ServeReport(const void* data, uint32_t& error) {
  const auto* report = static_cast<const uint8_t*>(data);
  auto* result = static_cast<t_DefragResult*>(std::calloc(1, sizeof(t_DefragResult)));
  if (!result) {
    error = JRV_E_NO_MEMORY;
    return 1;
  }
  const uint32_t clusterSize = le::u32(report + DEFRAG_REPORT_CLUSTER_SIZE);
  // A cluster size of 0 gives a count of 0 instead of a division by zero. For example, 1073741824
  // bytes in clusters of 4096 make 262144.
  m_clusters =
      clusterSize
          ? static_cast<uint32_t>(le::u64(report + DEFRAG_REPORT_VOLUME_BYTES) / clusterSize)
          : 0;

  result->report00 = le::u64(report + 0x00);
  result->report08 = le::u64(report + 0x08);
  result->report10 = le::u64(report + 0x10);
  result->report18 = le::u64(report + 0x18);
  result->report20 = le::u32(report + 0x20);
  std::memcpy(result->block, report + DEFRAG_REPORT_BLOCK, DEFRAG_REPORT_BLOCK_SIZE);
  result->driveLetter = m_driveLetter;
  result->clusterSize = clusterSize;
  result->report6C = le::u32(report + 0x6C);
  result->report70 = le::u32(report + 0x70);
  result->report74 = le::u32(report + 0x74);
  result->report78 = le::u32(report + 0x78);
  result->report7C = le::u32(report + 0x7C);
  result->report80 = le::u64(report + 0x80);
  result->report88 = le::u32(report + 0x88);
  result->report8C = le::u32(report + 0x8C);
  result->report90 = le::u32(report + DEFRAG_REPORT_FRAGMENTED);
  result->fragmented = le::u32(report + DEFRAG_REPORT_FRAGMENTED) ? 1 : 0;
  result->clean = m_analyseOnly ? 0 : (result->fragmented == 0 ? 1 : 0);

  // The tail points at the link to fill next, so nodes keep the report's order without a special
  // case for the first one. Zeroed allocation keeps the list ended at every step, which lets
  // FreeNodes release a partly built list after an error.
  DEFRAG_RESULT_NODE** tail = &result->entries;
  const uint8_t* entry = report + DEFRAG_REPORT_ENTRIES;
  for (uint32_t size; !error && (size = le::u32(entry + DEFRAG_ENTRY_SIZE)) != 0; entry += size) {
    const uint16_t nameLength = le::u16(entry + DEFRAG_ENTRY_NAME_LENGTH);
    // An entry must hold its own name; anything else is not a list.
    if (size < DEFRAG_ENTRY_NAME + nameLength) {
      error = JRV_E_BAD_PARAMETER;
      break;
    }
    auto* node = static_cast<DEFRAG_RESULT_NODE*>(
        std::calloc(1, offsetof(DEFRAG_RESULT_NODE, name) + size_t{nameLength} + 1));
    if (!node) {
      error = JRV_E_NO_MEMORY;
      break;
    }
    node->value32 = le::u32(entry + DEFRAG_ENTRY_VALUE32);
    node->value64 = le::u64(entry + DEFRAG_ENTRY_VALUE64);
    node->nameLength = nameLength;
    std::memcpy(node->name, entry + DEFRAG_ENTRY_NAME, nameLength);
    *tail = node;
    tail = &node->next;
  }

  uint32_t served = 1;
  // A volume that is not fragmented is reported only if the caller asked for that. Otherwise no
  // question is put, yet the request still counts as handled and returns 1.
  if (!error && (result->fragmented == 1 || m_reportAlways)) {
    if (Ask(CRITANS_DEFRAG_REPORT, result) == 0) {
      // Both ways out return 0 to the library, and m_broken tells them apart: true for a refusal
      // by the caller, false for an analysis that simply ends after its report.
      m_broken = true;
      served = 0;
    } else if (m_analyseOnly) {
      m_broken = false;
      served = 0;
    }
  }
  FreeNodes(result->entries);
  std::free(result);
  // On an error the flag stays unset, so the request does not pass as handled.
  if (!error) SetHandledFlag(true);
  return served;
}

uint32_t OMVLDefragMessagesHander::ServeMove(void* data, uint32_t& error) {
  const auto* move = static_cast<const OMVL::OMVL_DEFRAG_MOVE*>(data);
  // With nothing to draw or nowhere to show it, the move is accepted with 1 but not marked as
  // handled.
  if (m_pictureElements == 0 || !move->bitmap || !m_operStat) return 1;

  if (!m_picture) {
    const uint32_t size = DefragPictureSize(m_pictureElements);
    auto* picture = size ? static_cast<DEFRAG_PICTURE*>(std::calloc(size, 1)) : nullptr;
    if (!picture) {
      error = JRV_E_NO_MEMORY;
      return 1;
    }
    picture->elements = m_pictureElements;
    picture->totalSize = size;
    picture->reader = elementState;
    // The members are set only after both allocations succeed, so a non-null m_picture implies a
    // usable m_reducer. The branch for later moves relies on that.
    auto* reducer = new (std::nothrow) CompressingReduce;
    if (!reducer) {
      std::free(picture);
      error = JRV_E_NO_MEMORY;
      return 1;
    }
    m_picture = reinterpret_cast<uint8_t*>(picture);
    m_reducer = reducer;
    // The first move reduces the whole bitmap, from cluster 0 up to m_clusters. Later moves hand
    // the reducer just the move, so the image and the source set here must stay valid between
    // calls.
    m_reducer->SetImage(picture->data(), m_pictureElements);
    m_reducer->SetSource(move->bitmap, m_clusters);
    (*m_reducer)(0, m_clusters);
  } else {
    (*m_reducer)(move);
  }
  m_operStat->SetComment(kPictureComment, 0, reinterpret_cast<const char*>(m_picture));
  SetHandledFlag(true);
  return 1;
}

OMVLDefragSafeMessagesHandler::OMVLDefragSafeMessagesHandler(uint8_t* bitmap, uint8_t driveLetter,
                                                             uint64_t pictureElements,
                                                             bool analyseOnly, bool reportAlways)
    : OMVLDefragMessagesHander(driveLetter, pictureElements, analyseOnly, reportAlways),
      m_bitmap(bitmap) {}

uint32_t OMVLDefragSafeMessagesHandler::SyncRequest(uint32_t code, void* data) {
  if (code != DEFRAG_REQUEST_MOVE) return OMVLDefragMessagesHander::SyncRequest(code, data);
  auto* move = static_cast<OMVL::OMVL_DEFRAG_MOVE*>(data);
  if (!move) return 1;
  uint32_t result = 1;
  // The starting picture has to be drawn from the bitmap as it was before this move. A first move
  // that is also completed therefore reaches the base handler twice: once for the whole volume,
  // once for the change.
  if (!m_picture) {
    move->bitmap = m_bitmap;
    result = OMVLDefragMessagesHander::SyncRequest(code, move);
  }
  // A 0 from the first drawing stops here and leaves the bitmap unchanged. Moves of another kind
  // change no bits and, once a picture exists, are not forwarded but simply answered with 1.
  if (result != 0 && move->kind == kMoveCompleted) {
    if (m_bitmap) {
      for (uint64_t k = 0; k < move->count; ++k) {
        // The source bit is cleared and the destination bit set. Moving cluster 10 to 3 clears bit
        // 2 of byte 1 and sets bit 3 of byte 0.
        const uint64_t from = move->source + k;
        const uint64_t to = move->destination + k;
        // Once the volume's size is known, no bit past it is touched: the
        // bitmap covers that many clusters and no more.
        if (m_clusters == 0 || from < m_clusters)
          m_bitmap[from / 8] &= static_cast<uint8_t>(~(1u << (from % 8)));
        if (m_clusters == 0 || to < m_clusters)
          m_bitmap[to / 8] |= static_cast<uint8_t>(1u << (to % 8));
      }
    }
    move->bitmap = m_bitmap;
    result = OMVLDefragMessagesHander::SyncRequest(code, move);
  }
  return result;
}
