// SPDX-License-Identifier: GPL-2.0-or-later
// Comments attached to model objects.
//
// A comment is an owned copy of an _OBJECT_COMMENT record together with
// its data bytes. Records go in and out by copy; a caller that does not
// know the size asks Get with length 0, receives JRV_E_NO_MEMORY and the
// needed length, allocates, and asks again.
#pragma once

#include <cstdint>

#include "mirel/errorcodes.h"
#include "prim/autoptr.h"

// In-memory record (it carries a pointer), passed by address within the
// process only.
struct _OBJECT_COMMENT {
  uint32_t IdLow;  // 64-bit key, low word first
  uint32_t IdHigh;
  void* Data;  // the comment's bytes
  uint32_t Kind;
  uint32_t Length;  // bytes of Data; on Get also the caller's buffer size
};

class CComment {
 public:
  CComment() = default;
  virtual ~CComment();

  CComment(const CComment&) = delete;
  CComment& operator=(const CComment&) = delete;

  JRV_STATUS Set(_OBJECT_COMMENT* rec);
  JRV_STATUS Get(_OBJECT_COMMENT* rec);
  void Clear();
  // The held record itself (null when empty), for readers that need no copy.
  _OBJECT_COMMENT* GetObjComment() { return m_rec.get(); }

 private:
  AutoPtr<_OBJECT_COMMENT> m_rec;
};
