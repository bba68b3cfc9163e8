// SPDX-License-Identifier: GPL-2.0-or-later
// One log entry as the transaction log works with it: the header's fields
// and the list of its descriptors in stored order, each a file offset and
// either a length to zero or the whole 4 KiB sector to write there. The
// stored form (header, descriptors, data sectors) is the iterator's.
#pragma once
#include <cstdint>

#include "compat/omvl/services/omvl_base.h"
#include "engine/imagemgm/src/base/imbase.h"
#include "engine/imagemgm/src/vhdx/vhdxformat.h"

namespace VIM::VHDX {

inline constexpr uint32_t kLogSectorSize = 4096;

enum class LogDescriptorType : uint32_t { Zero = 0, Data = 1 };

// Passed by value; a data record's buffer is the caller's or the list's,
// never owned by the record itself.
struct DescriptorInfoInternal {
  LogDescriptorType type;
  uint64_t fileOffset;
  union {
    uint64_t zeroLength;  // a zero descriptor's bytes to zero
    uint8_t* data;        // a data descriptor's whole sector, in file order
  };
};

// A record the log can store: 4 KiB-aligned offset and zero length, and a
// buffer for a data descriptor. Types it does not know pass.
bool Validate(const DescriptorInfoInternal& info);

// The descriptors of one entry. The list owns its nodes and each data
// record's copy of its sector.
class LogDescriptorsListInternal : public ImBase {
 public:
  LogDescriptorsListInternal(OMVL::CMemoryManager* mm, OMVL::CLog* log);
  ~LogDescriptorsListInternal() override;

  // Last when atEnd, first otherwise; false (nothing added) for a record
  // Validate refuses or when memory runs out.
  bool AppendDescriptor(DescriptorInfoInternal info, bool atEnd);
  // A data record for the 4096 bytes at data, copied.
  bool AppendDataDescriptor(uint64_t fileOffset, const void* data, bool atEnd);
  // Null past the end.
  const DescriptorInfoInternal* GetDescriptorsListEntry(uint32_t index) const;
  bool RemoveDescriptor(uint32_t index);
  uint32_t GetDescriptorsCount() const;
  uint32_t GetDataDescriptorsCount() const;
  bool IsEmpty() const { return m_head.is_empty(); }
  void Empty();

 private:
  struct Node {
    DescriptorInfoInternal info;
    OMVL::list_head link;
  };
  static Node* NodeOf(OMVL::list_head* link);
  static const Node* NodeOf(const OMVL::list_head* link);
  OMVL::list_head* LinkAt(uint32_t index) const;
  void FreeNode(Node* node);

  OMVL::list_head m_head{};
};

struct LogEntryInternal {
  LogEntryInternal(OMVL::CMemoryManager* mm, OMVL::CLog* log) : descriptors(mm, log) {}
  ~LogEntryInternal() { descriptors.Empty(); }
  LogEntryInternal(const LogEntryInternal&) = delete;
  LogEntryInternal& operator=(const LogEntryInternal&) = delete;
  // No descriptors and every field zero.
  void Empty();

  uint32_t tail = 0;
  uint64_t sequenceNumber = 0;
  _GUID logGuid{};
  uint64_t flushedFileOffset = 0;
  uint64_t lastFileOffset = 0;
  LogDescriptorsListInternal descriptors;
};

}  // namespace VIM::VHDX
