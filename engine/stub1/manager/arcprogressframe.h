// SPDX-License-Identifier: GPL-2.0-or-later
// The progress frame of an archive check or rearrange: the process-wide
// progress object set up for one operation while the action runs. When
// no object exists the frame makes one and owns it; at its end an owned
// object reports 100 percent, is closed and deleted. An object that was
// there before belongs to the run around this action (an apply), which
// closes it itself.
#pragma once
#include <cstdint>

struct _PROGRESS_RW_STATISTIC;

class ArcProgressFrame {
 public:
  explicit ArcProgressFrame(uint32_t operation);
  ~ArcProgressFrame() { End(nullptr, 0); }
  ArcProgressFrame(const ArcProgressFrame&) = delete;
  ArcProgressFrame& operator=(const ArcProgressFrame&) = delete;

  bool Owned() const { return m_owned; }
  // Ends the frame once: an owned object gets 100 percent with the
  // statistic (may be null), then `lastLine` (a message number, 0 for
  // none) as its last text line, and is closed and deleted.
  void End(_PROGRESS_RW_STATISTIC* statistic, uint32_t lastLine);

 private:
  bool m_owned = false;
  bool m_ended = false;
};
