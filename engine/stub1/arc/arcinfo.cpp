// SPDX-License-Identifier: GPL-2.0-or-later
// The archive information record (arcinfo.h), built once from the
// container header and the backup index file and kept by the archive.
//
// The header and the index file are outside input: every length taken
// from them is bounded by the bytes actually held before a byte is read,
// and every text lands in its fixed field cut and ended.
#include "engine/stub1/arc/arcinfo.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "compat/omvl/omvl_indexfile.h"
#include "engine/backupindex/backupindexblock.h"
#include "engine/base/handles.h"
#include "engine/base/stubmanbase.h"
#include "engine/stub1/arc/archive.h"
#include "engine/stub1/arc/arclookup.h"
#include "engine/stub1/arc/arcsource.h"
#include "engine/stub1/arc/ifstub.h"
#include "engine/stub1/arc/newarchive.h"
#include "engine/stub1/model/part/part.h"
#include "polder/hdrstate.h"

namespace {

using SourceRecords::RecordForm;

constexpr size_t kDescriptionChars = 64;

struct KindAndOps {
  int32_t kind;
  uint32_t ops;
};

// The kind and the operation bits a header type stands for.
KindAndOps KindOfHeader(uint8_t type, uint8_t flags) {
  constexpr uint32_t kVirtualOps = 0x1 | 0x8 | 0x80;
  constexpr uint32_t kRecordOps = 0x1 | 0x8 | 0x10;
  switch (type) {
    case IMGHDR_KIND_PARTITION:
      return {ARC_KIND_PARTITION, ARCFLAG2_ALL};
    case IMGHDR_KIND_VIRTUAL_CONTAINER:
      return {ARC_KIND_PARTITION, kVirtualOps};
    case IMGHDR_KIND_EXTENDED:
      return {ARC_KIND_EXTENDED, ARCFLAG2_ALL};
    case IMGHDR_KIND_DISK_IMAGE:
      return {ARC_KIND_DISK, ARCFLAG2_ALL};
    case IMGHDR_KIND_VIRTUAL_FIRST:
      return {ARC_KIND_DISK, kVirtualOps};
    case IMGHDR_KIND_MBR:
    case IMGHDR_KIND_MBR_LAYOUT:
      return {ARC_KIND_MBR, kRecordOps};
    case IMGHDR_KIND_FIRST_TRACK:
      return {ARC_KIND_FIRST_TRACK, kRecordOps};
    case IMGHDR_KIND_VIRTUAL_LAST:
      return {ARC_KIND_COMPOUND, 0x1 | 0x2 | 0x8 | 0x80 | 0x100};
    default: {
      uint32_t ops = ARCFLAG2_ALL;
      // An increment of a compound archive is neither merged nor grown.
      if (type == IMGHDR_KIND_SET && (flags & polder::kHdrIsIncrement))
        ops &= ~uint32_t{0x2 | ARCFLAG2_CAN_INCREMENT};
      return {ARC_KIND_COMPOUND, ops};
    }
  }
}

// The header types whose archives have a backup index file to read.
bool ReadsIndexFile(uint8_t type) {
  return type != IMGHDR_KIND_MBR && type != IMGHDR_KIND_FIRST_TRACK &&
         type != IMGHDR_KIND_MBR_LAYOUT && type != IMGHDR_KIND_VIRTUAL_LAST;
}

bool IsDiskRecordType(uint8_t type) {
  return type == IMGHDR_KIND_DISK_IMAGE || type == IMGHDR_KIND_MBR ||
         type == IMGHDR_KIND_FIRST_TRACK || type == IMGHDR_KIND_MBR_LAYOUT ||
         type == IMGHDR_KIND_VIRTUAL_FIRST;
}

bool IsPartRecordType(uint8_t type) {
  return type == IMGHDR_KIND_PARTITION || type == IMGHDR_KIND_EXTENDED ||
         type == IMGHDR_KIND_VIRTUAL_CONTAINER;
}

uint32_t PropertyBits(const polder::IMGHDR& h, bool hasIndex, uint32_t split) {
  uint32_t bits = 0;
  if (h.flags & polder::kHdrEnciphered) bits |= ARCFLAG_ENCRYPTED;
  if (h.flags & polder::kHdrCompressed) bits |= ARCFLAG_COMPRESSED;
  if (h.flags & polder::kHdrOneToOne) bits |= ARCFLAG_ONE_TO_ONE;
  if (h.flags & ARCHDR_FLAG_OLD_FORMAT) bits |= ARCFLAG_OLD_FORMAT;
  if (h.flags & polder::kHdrIsIncrement) bits |= ARCFLAG_INCREMENT;
  const uint32_t options = h.options;
  if (options & ARCHDR_OPTION_BLOCK_CRC) bits |= ARCFLAG_BLOCK_CRC;
  if (options & (1u << 3)) bits |= ARCFLAG_GPT_DISK;
  if (options & (1u << 4)) bits |= ARCFLAG_EXCLUDE_FILES;
  const uint8_t type = h.arc_kind;
  if (type >= IMGHDR_KIND_VIRTUAL_FIRST && type <= IMGHDR_KIND_VIRTUAL_LAST)
    bits |= ARCFLAG_VIRTUAL;
  if (type == IMGHDR_KIND_VIRTUAL_LAST ||
      (hasIndex && (type == IMGHDR_KIND_MBR || type == IMGHDR_KIND_FIRST_TRACK ||
                    type == IMGHDR_KIND_MBR_LAYOUT)))
    bits |= ARCFLAG_INDEX_READ;
  bits |= (split << ARCFLAG_SPLIT_SHIFT) & ARCFLAG_SPLIT_MASK;
  return bits;
}

// A text into a fixed field: cut to the field (and to `most`), always
// ended.
void CopyText(char* field, size_t fieldBytes, const char* text, size_t most) {
  std::memset(field, 0, fieldBytes);
  if (!text) return;
  const size_t n = strnlen(text, std::min(most, fieldBytes - 1));
  std::memcpy(field, text, n);
}

// Whether the live partition still has the extent a record pinned.
bool SameExtent(CPartition* part, const IF_Stub::_IB_Reg& reg, JRV_STATUS* error) {
  auto info = std::make_unique<_PARTITION_INFO>();
  if (JRV_STATUS rc = part->GetInfo(info.get())) {
    *error = rc;
    return false;
  }
  const bool dynamicVolume = (uint64_t{info->stateFlags} & PINFO_DYNAMIC) != 0;
  const uint64_t size = dynamicVolume ? info->volumeSize : info->Size;
  return uint64_t{info->NewStart} == uint64_t{reg.start} && size == uint64_t{reg.size};
}

// Measures the archived partition for the stored record's reader.
class MinSizeOf final : public SourceRecords::ArchiveMinSize {
 public:
  explicit MinSizeOf(CArchive* archive) : m_archive(archive) {}
  virtual ~MinSizeOf() = default;
  bool GetPartMinSize(uint64_t* minSize, uint64_t* secondSize) override {
    return m_archive->GetPartMinSize(minSize, secondSize) != 0;
  }

 private:
  CArchive* m_archive;
};

}  // namespace

// ---- The source records -------------------------------------------------------

JRV_STATUS CArchive::FillPartHandle(CPartition* part, uint8_t* record, size_t size) {
  return ArcFillPartHandle(part, record, size);
}

JRV_STATUS CArchive::FillDiskHandle(CDisk* disk, uint8_t* record, size_t size) {
  return ArcFillDiskHandle(disk, record, size);
}

JRV_STATUS CArchive::FillPartInfoFromHandle(const uint8_t* record, size_t length,
                                            _PARTITION_INFO* out, RecordForm form,
                                            CArchive* archive) {
  if (!archive) return ArcFillPartInfoFromHandle(record, length, out, form, nullptr);
  MinSizeOf measure(archive);
  return ArcFillPartInfoFromHandle(record, length, out, form, &measure);
}

JRV_STATUS CArchive::FillDiskInfoFromHandle(const uint8_t* record, size_t length, _DISK_INFO* out,
                                            RecordForm form, bool gptDisk) {
  return SourceRecords::FillDiskInfoFromHandle(record, length, out,
                                               {.form = form, .gptDisk = gptDisk});
}

// ---- The lists beside the record -------------------------------------------------

void CArchive::KeepList(std::vector<uint8_t>& list, const uint8_t* data, uint32_t length,
                        bool ended) {
  list.clear();
  if (!data || length == 0) return;
  list.assign(data, data + length);
  if (ended) list.push_back(0);
}

const uint8_t* CArchive::GetInfoList(InfoList which, uint32_t* length) const {
  const std::vector<uint8_t>& list = which == InfoList::AdditionalData ? m_additionalData
                                     : which == InfoList::Excludes     ? m_excludes
                                                                       : m_writers;
  if (length) *length = static_cast<uint32_t>(list.size());
  return list.empty() ? nullptr : list.data();
}

// ---- GetInfo ----------------------------------------------------------------------

JRV_STATUS CArchive::GetInfo(_GET_ARCHIVE_INFO* info, int mode) {
  if (m_info) {
    if (info) std::memcpy(info, m_info, sizeof *info);
    return JRV_OK;
  }
  if (JRV_STATUS rc = Open(static_cast<uint32_t>(mode), 1)) return rc;
  // A first open builds the record itself (CNewArchive::Open).
  JRV_STATUS rc = m_info ? JRV_OK : JRV_E_INVALID_ARCHIVE;
  if (!m_info)
    if (const polder::IMGHDR* header = GetHeader()) rc = BuildInfo(*header);
  if (rc == JRV_OK && info) std::memcpy(info, m_info, sizeof *info);
  Close(0);
  if (m_index) m_index->Close();
  return rc;
}

JRV_STATUS CArchive::BuildInfo(const polder::IMGHDR& header) {
  auto* made = static_cast<_GET_ARCHIVE_INFO*>(std::calloc(1, sizeof(_GET_ARCHIVE_INFO)));
  if (!made) return JRV_E_NO_MEMORY;
  // From here nothing fails: the record is the cache that the look-up in
  // the index file completes.
  m_info = made;
  _GET_ARCHIVE_INFO& info = *made;
  const uint8_t type = header.arc_kind;
  info.version = header.version;
  info.creationTime = le::u64(header.caller_time);
  info.engineTag = header.engine_version;
  const KindAndOps kind = KindOfHeader(type, header.flags);
  info.kind = static_cast<uint32_t>(kind.kind);
  info.flags2 = kind.ops;
  SetArchType(kind.kind);
  if (ReadsIndexFile(type)) {
    CPartition* source = nullptr;
    (void)GetPartFromIndexFile(&source);
    m_indexPart = HandleOf(source);
  }

  const bool oldFormat = (header.flags & ARCHDR_FLAG_OLD_FORMAT) != 0;
  const bool legacy =
      oldFormat || SourceRecords::FormOfVersion(header.version) == RecordForm::Legacy;
  const RecordForm form = legacy ? RecordForm::Legacy : RecordForm::Current;
  // The handle area lies inside the header held (the container bounded
  // it when it read the header; a stand-in header has none).
  const size_t held =
      m_headerBytes > polder::kHeaderFixedBytes ? m_headerBytes - polder::kHeaderFixedBytes : 0;
  const size_t area = std::min<size_t>(header.hdl_size, held);
  const size_t keep = std::min(
      area, legacy ? SourceRecords::kDiskRecordLegacyBytes : SourceRecords::kDiskRecordBytes);
  if (keep) SetObjHandle(m_header->GetHdlArea(), static_cast<uint32_t>(keep));
  const uint8_t* areaBytes = area ? m_header->GetHdlArea() : nullptr;

  if (header.label[0]) CopyText(info.label, sizeof info.label, header.label, kDescriptionChars);
  info.flags = info.flags | PropertyBits(header, m_index != nullptr, IsSplit());

  const char* index = GetIndexName();
  CopyText(info.name, sizeof info.name, index && index[0] ? index : GetArchiveName(),
           sizeof info.name);
  info.guidLow = header.guid_low;
  info.guidHigh = header.guid_high;
  info.baseGuidLow = header.base_guid_low;
  info.baseGuidHigh = header.base_guid_high;
  info.size = m_stubMan && !CBaseObj::IsWriteEnable() ? GetOverallSize(1) : 0;
  info.files = GetOverallFiles();
  info.compressionLevel = GetCompressLevel();
  FillInfoLists(info);
  if (!oldFormat && areaBytes) FillInfoSource(info, form, areaBytes, area);
  info.archiveHandle = HandleOf(this);
  if ((info.flags & ARCFLAG_INCREMENT) != 0) info.parentHandle = HandleOf(BaseForInfo());
  return JRV_OK;
}

// The base archive of an increment, found through the list of open
// archives. Finding it validates the base, which describes itself in turn,
// and so on down the chain of increments: the chain is followed only so
// deep, and a chain that comes back to an archive still being described
// (a header naming itself, or two naming each other) ends there.
CArchive* CArchive::BaseForInfo() {
  constexpr int kDeepestChain = 64;
  static thread_local int depth = 0;
  if (!m_stubMan || m_describingBase || depth >= kDeepestChain) return nullptr;
  m_describingBase = true;
  ++depth;
  CArchive* base = arclookup::GetParent(m_stubMan, this);
  --depth;
  m_describingBase = false;
  return base;
}

// The comment: the header's own, else the index block's; each kept with
// an ending zero.
void CArchive::FillInfoLists(_GET_ARCHIVE_INFO& info) {
  if (!m_additionalData.empty() || info.longCommentLength != 0) return;
  const uint32_t stored = m_header->cmt_size;
  // The comment area ends the header held; a size past it is not read.
  const size_t held =
      m_headerBytes > polder::kHeaderFixedBytes ? m_headerBytes - polder::kHeaderFixedBytes : 0;
  if (stored != 0) {
    if (stored <= held && m_header->header_size == m_headerBytes) {
      KeepList(m_additionalData, m_header->GetCmtArea(), stored, true);
      info.longCommentLength = stored;
    }
    return;
  }
  if (!m_index) return;
  uint32_t length = 0;
  const uint8_t* data = m_index->GetAdditionalData(&length);
  info.longCommentLength = length;
  if (length) KeepList(m_additionalData, data, length, true);
}

void CArchive::FillInfoSource(_GET_ARCHIVE_INFO& info, RecordForm form, const uint8_t* area,
                              size_t length) {
  const uint8_t type = m_header->arc_kind;
  if (IsDiskRecordType(type)) {
    (void)FillDiskInfoFromHandle(area, length, &info.source.disk, form,
                                 (info.flags & ARCFLAG_GPT_DISK) != 0);
  } else if (IsPartRecordType(type)) {
    (void)FillPartInfoFromHandle(area, length, &info.source.part, form, this);
  }
}

// ---- The source partition through the index file -------------------------------------

JRV_STATUS CArchive::GetPartFromIndexFile(CPartition** partition) {
  // A caller never keeps a partition from before when the look-up fails.
  if (partition) *partition = nullptr;
  if (!m_index) return JRV_E_INDEX_WRONG;
  OMVL::CIndexFile* file = m_index->GetIndexFile();
  if (!file) return JRV_E_INDEX_BAD_SIGNATURE;

  uint32_t partLow = 0, partHigh = 0;
  m_index->GetArchivePartGuid(&partLow, &partHigh);
  if (m_info) {
    const uint32_t ops = m_info->flags2;
    m_info->flags2 = m_index->GetCanIncremented() ? ops | ARCFLAG2_CAN_INCREMENT
                                                  : ops & ~uint32_t{ARCFLAG2_CAN_INCREMENT};
    m_info->flags = m_info->flags | ARCFLAG_INDEX_READ;
    uint32_t length = 0;
    const uint8_t* data = m_index->GetExcludes(&length);
    KeepList(m_excludes, data, length, false);
    m_info->excludesLength = static_cast<uint32_t>(m_excludes.size());
    data = m_index->GetVssWriters(&length);
    KeepList(m_writers, data, length, false);
    m_info->writersLength = static_cast<uint32_t>(m_writers.size());
    data = m_index->GetAdditionalData(&length);
    KeepList(m_additionalData, data, length, false);
    m_info->longCommentLength = static_cast<uint32_t>(m_additionalData.size());
  }

  auto record = std::make_unique<IF_Stub::IB_Part>();
  IF_Stub::PartRecordMatch match;
  match.guidLow = partLow;
  match.guidHigh = partHigh;
  match.guidAlways = true;
  if (JRV_STATUS rc = IF_Stub::IF_FindPart(file, match, record.get())) return rc;

  if (m_sourcePart) std::memcpy(m_sourcePart, &record->source, kSourcePartBytes);
  if (!partition) return JRV_OK;
  CStubManBase* manager = CStubManBase::Of(m_stubMan);
  if (!manager) return JRV_E_NO_STUB_MANAGER;
  ObjID_tag id = record->source.id;
  CBaseObj* found = manager->GetObjByID(&id, 0, nullptr);
  if (!found) return manager->GetLastError();
  CPartition* part = CPartition::FromObject(found);
  if (!part) return JRV_OK;
  JRV_STATUS error = JRV_OK;
  // A partition that moved since the backup is not the archive's source.
  if (SameExtent(part, record->source, &error)) *partition = part;
  return error;
}

CPartition* CArchive::GetIndexPartition() const {
  return CPartition::FromObject(ObjectFromHandle(m_indexPart));
}

// ---- The record for a virtual-container archive ---------------------------------------

JRV_STATUS CArchive::GetInfoFromIndexFile(_GET_ARCHIVE_INFO* info) {
  if (!info) return JRV_E_BAD_PARAMETER;
  std::memset(info, 0, sizeof *info);
  info->archiveHandle = HandleOf(this);
  info->kind = static_cast<uint32_t>(m_kind);
  if (m_info && m_kind == ARC_KIND_PARTITION && m_sourcePart) {
    IF_Stub::_IB_Reg reg;
    std::memcpy(&reg, m_sourcePart, sizeof reg);
    _PARTITION_INFO& cached = m_info->source.part;
    CStubManBase* manager = CStubManBase::Of(m_stubMan);
    CPartition* source = GetIndexPartition();
    if (source && manager) {
      ObjID_tag id = reg.id;
      if (manager->GetObjByID(&id, 0, nullptr) == source) {
        auto live = std::make_unique<_PARTITION_INFO>();
        if (source->GetInfo(live.get()) == JRV_OK) {
          std::memcpy(cached.VolumeLabel, live->VolumeLabel, sizeof cached.VolumeLabel);
          cached.labelSymbols = live->labelSymbols;
          cached.deviceCode = live->deviceCode;
        }
      }
    }
    if (uint64_t{reg.start} != 0) {
      cached.partId = reg.id;
      cached.NewStart = reg.start;
      cached.Size = reg.size;
      cached.lastSector = uint64_t{reg.start} + uint64_t{reg.size} - 1;
      cached.diskNumber = reg.id.diskNumber;
    }
  }
  return GetInfo2(info);
}

// ---- The archive GUID ----------------------------------------------------------------

JRV_STATUS CArchive::SetImageGUID(uint32_t guidLow, uint32_t guidHigh) {
  if (!m_header) {
    std::vector<uint8_t> stub(kStubHeaderBytes, 0);
    reinterpret_cast<polder::IMGHDR*>(stub.data())->header_size =
        static_cast<uint32_t>(kStubHeaderBytes);
    if (JRV_STATUS rc = SetHeader(stub.data(), stub.size())) return rc;
  }
  m_header->guid_low = guidLow;
  m_header->guid_high = guidHigh;
  return JRV_OK;
}
