// SPDX-License-Identifier: GPL-2.0-or-later
// Message handlers of a defragmentation. Besides the usual progress they
// serve the library's three requests: the notice ('BADB') and the analysis
// report ('RPRT') go to the engine's caller as questions 52 and 53, and
// every cluster move ('MOVE') redraws a picture of the volume that goes to
// the progress object's comment (code 8).
#pragma once
#include "engine/platform/omvl/msghandler.h"

class CompressingReduce;

class OMVLDefragMessagesHander : public OMVLBasicMessagesHandler {
 public:
  // One sub-operation when only analysing, else four; the whole operation
  // range. pictureElements of 0 draws no picture.
  OMVLDefragMessagesHander(uint8_t driveLetter, uint64_t pictureElements, bool analyseOnly,
                           bool reportAlways);
  ~OMVLDefragMessagesHander() override;

  // 1 when served; 0 on refusal, failure or error.
  uint32_t SyncRequest(uint32_t code, void* data) override;
  // True after the caller answered 0 to the report.
  virtual bool IsDefragBroken();

  // Number of clusters of the volume, learnt from the report.
  uint32_t Clusters() const { return m_clusters; }
  // The picture, null before the first move.
  const uint8_t* Picture() const { return m_picture; }

 protected:
  uint32_t ServeNotice(const void* data, uint32_t& error);
  uint32_t ServeReport(const void* data, uint32_t& error);
  uint32_t ServeMove(void* data, uint32_t& error);

  uint8_t* m_picture = nullptr;
  uint64_t m_pictureElements = 0;
  uint32_t m_clusters = 0;
  uint8_t m_driveLetter = 0;
  bool m_analyseOnly = false;
  bool m_broken = false;
  bool m_reportAlways = false;
  CompressingReduce* m_reducer = nullptr;
};

// Keeps its own copy of the volume's cluster bitmap, given by the caller,
// and applies every completed move to it before it is drawn.
class OMVLDefragSafeMessagesHandler : public OMVLDefragMessagesHander {
 public:
  // The bitmap (one bit per cluster, least significant bit first) stays the
  // caller's and must cover the volume's clusters.
  OMVLDefragSafeMessagesHandler(uint8_t* bitmap, uint8_t driveLetter, uint64_t pictureElements,
                                bool analyseOnly, bool reportAlways);

  uint32_t SyncRequest(uint32_t code, void* data) override;

 private:
  uint8_t* m_bitmap;
};
