// SPDX-License-Identifier: GPL-2.0-or-later
// The writers of the mail log's per-action data: the objects an action
// names (partitions, disks, archives) and the parameters of its block.
// Internal to the mail log; a writer lives for one action's data.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "engine/base/maillog.h"
#include "mirel/errorcodes.h"

class CBaseObj;
struct ObjID_tag;

namespace Logger {

class MailActionWriter {
 public:
  explicit MailActionWriter(CMailLoggerImpl& log) : m_log(log) {}

  // The data of one action; the block has passed its length check.
  JRV_STATUS write(int32_t code, const void* block, uint32_t length);

  // The object that a block names: its handle when that still names a live
  // object, else the object its identifier names in the current model.
  static CBaseObj* Find(uint64_t handle, const ObjID_tag& id);

  // Object writers. Each writes the role element holding the object, or
  // nothing and `missing` when there is no object, or nothing and `invalid`
  // when the object is not of the kind asked for or not valid. A code of 0
  // leaves the object out silently.
  JRV_STATUS logPartition(const char* role, CBaseObj* obj, JRV_STATUS missing, JRV_STATUS invalid);
  JRV_STATUS logDisk(const char* role, CBaseObj* obj, JRV_STATUS missing, JRV_STATUS invalid);
  // Any kind: a disk, a partition, or "unknown object".
  JRV_STATUS logObj(const char* role, CBaseObj* obj, JRV_STATUS missing, JRV_STATUS invalid);

  // The XML pieces of the log.
  void startTag(const char* name) { m_log.startTag(name); }
  void endTag() { m_log.endTag(); }
  void paramString(const char* name, uint32_t number, const char* value,
                   const char* valueDescription = nullptr) {
    m_log.paramString(name, number, value, valueDescription);
  }
  void paramInt(const char* name, uint32_t number, int32_t value,
                const char* valueDescription = nullptr) {
    m_log.paramInt(name, number, value, valueDescription);
  }
  void paramInt64(const char* name, uint32_t number, uint64_t value,
                  const char* valueDescription = nullptr) {
    m_log.paramInt64(name, number, value, valueDescription);
  }
  void paramBool(const char* name, uint32_t number, bool value,
                 const char* valueDescription = nullptr) {
    m_log.paramBool(name, number, value, valueDescription);
  }
  // An indented line of escaped text inside the open element.
  void textLine(const char* text);

 private:
  void partitionElement(CPartitionBase* part);
  void diskElement(CDiskBase* disk);

  CMailLoggerImpl& m_log;
};

// A text field of a record: the bytes up to its first zero, never more
// than the field holds.
std::string FieldText(const char* field, size_t size);
template <size_t N>
std::string FieldText(const char (&field)[N]) {
  return FieldText(field, N);
}

}  // namespace Logger
