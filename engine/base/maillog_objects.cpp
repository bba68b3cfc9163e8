// SPDX-License-Identifier: GPL-2.0-or-later
// The objects of an action in the mail log: a role element ("source",
// "target", "parent", "child") holding a partition or disk element.
#include <cstring>

#include "engine/api/objid.h"
#include "engine/base/baseobj.h"
#include "engine/base/handles.h"
#include "engine/base/maillog_writer.h"
#include "engine/base/stubmanbase.h"
#include "mirel/mirel.h"

namespace Logger {

// Checks a disk or partition object and writes it to the log as nested XML: the role element,
// inside it a disk or partition element, inside that its params. logObj picks logDisk or
// logPartition by the object's type, and those two finish their checks before they open a tag, so
// a refused object leaves no half-written element. Each startTag here is matched by an endTag in
// the same method, which keeps the log's depth right for the caller. Find turns a block's handle
// or identifier into an object for these writers.
std::string FieldText(const char* field, size_t size) {
  // The search stops at the field's size, so a field with no zero is taken whole: the 4 bytes
  // "ab", zero, "x" give "ab", while "abcd" gives all four.
  const void* end = std::memchr(field, '\0', size);
  return std::string(field, end ? static_cast<const char*>(end) - field : size);
}

CBaseObj* MailActionWriter::Find(uint64_t handle, const ObjID_tag& id) {
  // A handle that is 0 or no longer resolves falls through to the lookup by identifier.
  if (handle)
    if (CBaseObj* obj = ObjectFromHandle(handle)) return obj;
  CStubManBase* man = CStubManBase::Root();
  if (!CStubManBase::Valid(man)) return nullptr;
  return man->GetObjByID(&id, 0, nullptr);
}

void MailActionWriter::textLine(const char* text) {
  m_log.indent();
  m_log.write(std::string(xmlchardata(text).get()) + "\n");
}

namespace {

// A range test: it relies on the partition types having adjacent values, so a type added between
// these two bounds is accepted too.
bool IsPartitionKind(const CBaseObj* obj) {
  const uint32_t type = obj->GetObjType();
  return type >= OBJ_TYPE_BASIC_VOLUME && type <= OBJ_TYPE_EXTENDED_PARTITION;
}

}  // namespace

void MailActionWriter::partitionElement(CPartitionBase* part) {
  startTag("partition");
  startTag("params");
  paramInt("disk", 2, static_cast<int32_t>(part->GetDiskNumber()));
  paramInt("number", 3, static_cast<int32_t>(part->GetPartRelativeNumber()));
  paramBool("primary", 54, part->IsPrimary());
  const uint16_t letter = part->GetLetter();
  // Only A to Z in either case is kept; another value, 0 included, is logged as a single space, so
  // the param is still written.
  const bool ascii = (letter >= 'A' && letter <= 'Z') || (letter >= 'a' && letter <= 'z');
  const char letterText[2] = {ascii ? static_cast<char>(letter) : ' ', '\0'};
  paramString("letter", 55, letterText);
  paramBool("extended", 8, part->IsExtended());
  paramBool("bootable", 9, part->IsBootable());
  paramBool("hidden", 10, part->IsHidden());
  paramBool("freespace", 56, part->IsFreeSpace());
  paramString("label", 7, part->GetLabel());
  const uint32_t fsType = part->GetFSType();
  paramInt("fstype", 11, static_cast<int32_t>(fsType), getFTypeName(fsType));
  endTag();
  endTag();
}

void MailActionWriter::diskElement(CDiskBase* disk) {
  startTag("disk");
  startTag("params");
  paramInt("number", 2, static_cast<int32_t>(disk->GetDiskNumber()));
  endTag();
  endTag();
}

JRV_STATUS MailActionWriter::logPartition(const char* role, CBaseObj* obj, JRV_STATUS missing,
                                          JRV_STATUS invalid) {
  if (!obj) return missing;
  // Valid comes first, so the type is read only from an object that passed it; the cast below
  // relies on the type test.
  if (!CBaseObj::Valid(obj) || !IsPartitionKind(obj)) return invalid;
  auto* part = static_cast<CPartitionBase*>(obj);
  if (!CPartitionBase::Valid(part)) return invalid;
  startTag(role);
  partitionElement(part);
  endTag();
  return JRV_OK;
}

JRV_STATUS MailActionWriter::logDisk(const char* role, CBaseObj* obj, JRV_STATUS missing,
                                     JRV_STATUS invalid) {
  if (!obj) return missing;
  if (!CBaseObj::Valid(obj) || obj->GetObjType() != OBJ_TYPE_DISK) return invalid;
  auto* disk = static_cast<CDiskBase*>(obj);
  if (!CDiskBase::Valid(disk)) return invalid;
  startTag(role);
  diskElement(disk);
  endTag();
  return JRV_OK;
}

JRV_STATUS MailActionWriter::logObj(const char* role, CBaseObj* obj, JRV_STATUS missing,
                                    JRV_STATUS invalid) {
  if (!obj) return missing;
  if (!CBaseObj::Valid(obj)) return invalid;
  if (obj->GetObjType() == OBJ_TYPE_DISK) return logDisk(role, obj, missing, invalid);
  if (IsPartitionKind(obj)) return logPartition(role, obj, missing, invalid);
  // An object of another kind still gets its role element and counts as success, not as `invalid`.
  startTag(role);
  textLine("unknown object");
  endTag();
  return JRV_OK;
}

}  // namespace Logger
