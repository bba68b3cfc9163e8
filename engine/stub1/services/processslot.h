// SPDX-License-Identifier: GPL-2.0-or-later
// A process-wide slot for one object the engine keeps between sessions and
// hands out by address: its owner (the manager) puts the object in place
// and frees what it takes back; every other reader only asks which object
// stands. The slots of the kinds below are made once, in processslot.cpp.
#pragma once

template <class T>
class ProcessSlot {
 public:
  // The object standing now, or null.
  static T* Current();
  // Puts an object in place (null clears the slot) and hands back the one
  // it replaces, for its owner to free.
  static T* Replace(T* object);
};
