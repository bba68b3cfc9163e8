// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/stub1/vdarcsupp/vdarcsupp_backupindex.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/platform/rwblocks/filerwblock_services.h"
#include "engine/stub1/manager/stubman.h"
#include "engine/stub1/model/part/part.h"
#include "engine/stub1/vdarc/vdarchv.h"
#include "engine/stub1/vdarc/vdarcindex.h"
#include "engine/stub1/vdarc/vdarcnaming.h"
#include "engine/stub1/vdarcsupp/vdarcsupp_archivefiles.h"
#include "polder/cnafile.h"

namespace {

// The pending file's bytes reach the disk before its name changes, so
// that a cut after the rename finds the whole index.
JRV_STATUS FlushFile(CNAFile* file, const char* path) {
  if (file->OpenCreateFile(path, NAFILE_OPEN_EXISTING, NAFILE_READ | NAFILE_WRITE, 0) != 0)
    return JRV_E_FILE_IO;
  const uint32_t flushed = file->Flush();
  file->CloseFile();
  return flushed == 0 ? JRV_OK : JRV_E_FILE_IO;
}

// What the copies wrote into the index while the archive was built (the
// block lists of deduplicated partitions, each after its signature) is
// the archive's too: the new index begins with it.
JRV_STATUS CarryCopiesRecords(CPartition* part, const char* indexPath, const char* pending) {
  std::unique_ptr<CNAFile> from = VD_ArcSupp::VD_ArcSupp_ArchiveFiles(part),
                           to = VD_ArcSupp::VD_ArcSupp_ArchiveFiles(part);
  if (!from || !to) return part ? part->GetLastError() : JRV_E_NO_MEMORY;
  if (from->OpenCreateFile(indexPath, NAFILE_OPEN_EXISTING, NAFILE_READ, 0) != 0) return JRV_OK;
  JRV_STATUS rc = JRV_OK;
  const uint64_t size = from->GetFileSize();
  if (size != 0) {
    if (to->OpenCreateFile(pending, NAFILE_CREATE_ALWAYS, NAFILE_READ | NAFILE_WRITE, 0) != 0) {
      rc = JRV_E_FILE_IO;
    } else {
      std::vector<uint8_t> buffer(1u << 20);
      for (uint64_t at = 0; at < size && rc == JRV_OK;) {
        const auto n = static_cast<uint32_t>(std::min<uint64_t>(buffer.size(), size - at));
        if (from->ReadFileEx(buffer.data(), n, at) != 0 || to->WriteFile(buffer.data(), n) != 0)
          rc = JRV_E_FILE_IO;
        at += n;
      }
      if (to->CloseFile() != 0 && rc == JRV_OK) rc = JRV_E_FILE_IO;
    }
  }
  from->CloseFile();
  return rc;
}

JRV_STATUS WriteRecords(CStubMan* man, VD_Arc::VDArc* arc, CPartition* part, const char* path,
                        const _NetCredentials* credentials,
                        const VD_ArcSupp::NewIndexOptions& options, CLogFile* log) {
  JRV_STATUS rc = VD_Arc::VD_Arc_WriteVDArc(man, arc, part, path, credentials, log);
  if (rc == JRV_OK && options.ownReference)
    rc = VD_Arc::VD_Arc_CreateWriteVDArcRef(man, arc, options.pinned, part, path, credentials, log);
  if (rc == JRV_OK && options.machine)
    rc = VD_ArcHv::VD_ArcHv_CreateWriteVDArcHv(man, options.machine, part, path, credentials, log);
  return rc;
}

}  // namespace

namespace VD_ArcSupp {

JRV_STATUS VD_ArcSupp_WriteNewArcIndex(CStubMan* man, VD_Arc::VDArc* arc, CPartition* part,
                                       const char* indexPath, const _NetCredentials* credentials,
                                       const NewIndexOptions& options, CLogFile* log) {
  if (!arc || !indexPath || !*indexPath) return JRV_E_BAD_PARAMETER;
  const std::string pending = std::string(indexPath) + kVDArcIndexPending;
  if (pending.size() >= kVDArcPathBytes) return JRV_E_BAD_PARAMETER;
  std::unique_ptr<CNAFile> file = VD_ArcSupp::VD_ArcSupp_ArchiveFiles(part);
  if (!file) return part ? part->GetLastError() : JRV_E_NO_MEMORY;
  // A pending file of an earlier cut run would take these records after its own.
  file->DeleteFile(pending.c_str());
  JRV_STATUS rc =
      options.keepCopiesRecords ? CarryCopiesRecords(part, indexPath, pending.c_str()) : JRV_OK;
  if (rc == JRV_OK) rc = WriteRecords(man, arc, part, pending.c_str(), credentials, options, log);
  if (rc == JRV_OK) rc = FlushFile(file.get(), pending.c_str());
  if (rc == JRV_OK && file->Rename(pending.c_str(), indexPath) != 0) {
    rc = JRV_E_FILE_IO;
    // The old index goes only now that its successor is whole.
    if (options.replace && file->DeleteFile(indexPath) == 0 &&
        file->Rename(pending.c_str(), indexPath) == 0)
      rc = JRV_OK;
  }
  if (rc != JRV_OK) file->DeleteFile(pending.c_str());
  return rc;
}

}  // namespace VD_ArcSupp
