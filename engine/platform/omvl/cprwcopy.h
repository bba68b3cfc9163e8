// SPDX-License-Identifier: GPL-2.0-or-later
// CRWCopy walks a source and a target volume in step, one folder level at
// a time, creating every entry of the source on the target and copying
// file contents through one reusable buffer. Progress is counted in source
// clusters.
#pragma once
#include <cstdint>

#include "compat/omvl/omvl_volume.h"

struct cp_rw_options;

namespace OMVL {
class IMessage;
}  // namespace OMVL

class CRWCopy {
 public:
  // One entry of a folder listing, allocated through the memory manager
  // with its names right behind the header, each terminated and padded to
  // an even number of bytes.
  struct t_name {
    uint32_t attributes;
    uint8_t flags;          // NAME_FOLDER, NAME_UTF16, ALT_NAME_UTF16
    uint8_t nameLength;     // characters
    uint8_t altNameLength;  // characters
    uint8_t reserved;       // keeps the names 2-byte aligned

    const void* GetName() const { return this + 1; }
    const void* GetAltName() const;
    uint32_t GetNameType() const;
    uint32_t GetAltNameType() const;
    bool IsFolder() const { return (flags & NAME_FOLDER) != 0; }

    // Builds an entry from a listing record; null for a record whose names
    // are of no known kind or too long, or when memory runs out (*rc says
    // which).
    static t_name* Make(OMVL::CMemoryManager* mm, const OMVL::FileInfo& info, uint32_t* rc);
  };
  static_assert(sizeof(t_name) == 8);

  static constexpr uint8_t NAME_FOLDER = 0x01, NAME_UTF16 = 0x02, ALT_NAME_UTF16 = 0x04;
  static constexpr uint32_t kBufferSize = 0x400000;
  static constexpr uint32_t kFirstListCapacity = 512;

  CRWCopy(OMVL::CMemoryManager* mm, OMVL::IMessage* msg, OMVL::COMVL* source, OMVL::COMVL* target,
          const cp_rw_options* options, bool reverse, bool shortNames);
  ~CRWCopy();
  CRWCopy(const CRWCopy&) = delete;
  CRWCopy& operator=(const CRWCopy&) = delete;

  uint32_t CopyDir(uint32_t kind, const void* name, uint32_t attributes, uint32_t depth);
  uint32_t CopyFile(OMVL::CFsObject* source, OMVL::CFsObject* target, bool leaveOutContents);
  uint32_t GetDirNames(t_name*** names, uint32_t* count, uint32_t depth);
  void FreeNames(t_name** names, uint32_t count);

  // The listing's capacity after it fills up at `count` entries.
  static uint32_t GrownCapacity(uint32_t count);

 private:
  uint32_t CreateEntries(t_name** names, uint32_t count);
  uint32_t CopyEntry(const t_name* entry, uint32_t depth);
  void GiveShortName(OMVL::CFsObject* created, const t_name* entry);
  // Writes what was read at `position`, leaving out the whole clusters of
  // zeros when the target is to keep holes.
  uint32_t WriteRead(OMVL::CFsObject* target, uint64_t position, uint32_t length, bool holes);
  // The named streams of the entry in the current folders (cprwstreams.cpp).
  uint32_t CopyStreams(const t_name* entry);
  uint32_t CopyStream(void* source, void* target, const char16_t* name, size_t units,
                      uint64_t size);
  // The entry's creation, access and modification times, once nothing
  // more is written to it.
  uint32_t CopyTimes(uint32_t kind, const void* name);
  bool LeaveOutContents(const t_name* entry, uint32_t depth);
  bool IsSkippedAtRoot(const t_name* entry);
  void Step(uint64_t bytes);

  OMVL::CMemoryManager* m_pMemMgr;
  OMVL::IMessage* m_pMsg;
  OMVL::COMVL* m_pSource;
  OMVL::COMVL* m_pTarget;
  const cp_rw_options* m_pOptions;
  uint8_t* m_pBuffer = nullptr;
  uint32_t m_bufferSize = 0;
  alignas(8) OMVL::FileInfo m_info{};
  bool m_reverse;
  bool m_shortNames;
  uint32_t m_clusterSize = 0;
};
