// SPDX-License-Identifier: GPL-2.0-or-later
// The tickets of archive-row field lists (arcrowticket.h).
#include "engine/stub1/arc/arcrowticket.h"

#include "engine/stub1/arc/lentids.h"

namespace {

CLentIds<const ArchiveDirectory::FieldList>& Tickets() {
  // One table serves all tickets; it is built on the first call, so static initialization order
  // does not matter.
  static CLentIds<const ArchiveDirectory::FieldList> tickets;
  return tickets;
}

}  // namespace

CArcRowTicket::CArcRowTicket(const ArchiveDirectory::FieldList& fields)
    : m_id(Tickets().Lend(&fields)) {}

CArcRowTicket::~CArcRowTicket() {
  // Id 0 means nothing was lent, so there is nothing to take back.
  if (m_id) Tickets().Take(m_id);
}

const ArchiveDirectory::FieldList* CArcRowTicket::Fields(uint32_t id) { return Tickets().Find(id); }
