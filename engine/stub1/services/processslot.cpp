// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/stub1/services/processslot.h"

#include "engine/stub1/services/badblockslot.h"
#include "engine/stub1/services/maillogslot.h"

namespace {

template <class T>
T*& SlotOf() {
  static T* object = nullptr;
  return object;
}

}  // namespace

template <class T>
T* ProcessSlot<T>::Current() {
  return SlotOf<T>();
}

template <class T>
T* ProcessSlot<T>::Replace(T* object) {
  T* old = SlotOf<T>();
  SlotOf<T>() = object;
  return old;
}

template class ProcessSlot<BadBlockMap::CBadBlockMaps>;
template class ProcessSlot<Logger::CMailLogger>;
