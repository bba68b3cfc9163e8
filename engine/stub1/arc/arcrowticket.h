// SPDX-License-Identifier: GPL-2.0-or-later
// How engine code hands a list of archive-database fields to the action
// that puts an archive's row (328): the list stays where it is and the
// action's 4-byte block carries the number of a ticket that names it while
// the ticket lives. A caller outside the engine holds no ticket, so no
// block can make the engine read a list at an address of its choosing.
#pragma once
#include <cstdint>

#include "engine/archtable/archtable.h"

class CArcRowTicket {
 public:
  // The list must outlive the ticket.
  explicit CArcRowTicket(const ArchiveDirectory::FieldList& fields);
  ~CArcRowTicket();
  CArcRowTicket(const CArcRowTicket&) = delete;
  CArcRowTicket& operator=(const CArcRowTicket&) = delete;

  // The number for the action's block; 0 when none was free.
  uint32_t Id() const { return m_id; }

  // The list of a live ticket, or null.
  static const ArchiveDirectory::FieldList* Fields(uint32_t id);

 private:
  uint32_t m_id;
};
