// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/stub1/services/badblockslot.h"

namespace BadBlockSlot {

namespace {

BadBlockMap::CBadBlockMaps*& Slot() {
  static BadBlockMap::CBadBlockMaps* maps = nullptr;
  return maps;
}

}  // namespace

BadBlockMap::CBadBlockMaps* Maps() { return Slot(); }

BadBlockMap::CBadBlockMaps* Replace(BadBlockMap::CBadBlockMaps* maps) {
  BadBlockMap::CBadBlockMaps* old = Slot();
  Slot() = maps;
  return old;
}

}  // namespace BadBlockSlot
