// SPDX-License-Identifier: GPL-2.0-or-later
// libmspack's system record over a cabpack_system. libmspack hands `open`
// no context and seeks from the current place and from the end as well;
// the bridge answers both: a file opened for reading gets the read
// context (where the cabinet lies), one opened for writing the write
// context (where the output goes), and every seek is turned into one from
// the start through `tell` and `getsize`, within what the interface's
// signed 32-bit offsets reach. A read that asks for more than remains
// gets what remains, as libmspack expects at the end of a file; the
// interface itself reads whole counts only.
//
// With discarding on, a file opened for writing is a sink that only
// counts what it is given: a trial extraction reads and decodes a member
// whole without writing a byte anywhere.
#pragma once
#include <cstdint>
#include <memory>

struct mspack_system;
namespace CAB_API {
class cabpack_system;
}

class CabpackBridge {
 public:
  explicit CabpackBridge(CAB_API::cabpack_system& api);
  ~CabpackBridge();
  CabpackBridge(const CabpackBridge&) = delete;
  CabpackBridge& operator=(const CabpackBridge&) = delete;

  // What libmspack is given; it lives as long as the bridge.
  mspack_system* System();
  void SetContexts(void* readContext, void* writeContext);
  void SetDiscardWrites(bool discard);

  struct Record;

 private:
  std::unique_ptr<Record> m_record;
  Record* m_outer;  // the bridge this one stands in for
};
