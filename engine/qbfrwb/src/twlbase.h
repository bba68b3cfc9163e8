// SPDX-License-Identifier: GPL-2.0-or-later
// The common root of the tagged lists, their files, link files and the
// list-backed sparse store: the lent memory manager (objects are made from
// it with `new (mm)` and freed through it) and the log, which may be null.
#pragma once
#include "compat/omvl/services/omvl_base.h"
#include "compat/omvl/services/omvl_services.h"

namespace QBF {

class TwlBase : public OMVL::CMemBased {
 public:
  TwlBase(OMVL::CMemoryManager* mm, OMVL::CLog* log) : OMVL::CMemBased(mm), m_log(log) {}
  virtual ~TwlBase() = default;
  TwlBase(const TwlBase&) = delete;
  TwlBase& operator=(const TwlBase&) = delete;
  void Destroy() { delete this; }

 protected:
  OMVL::CLog* m_log;
};

}  // namespace QBF
