// SPDX-License-Identifier: GPL-2.0-or-later
// CDiskFacetFile: a planned disk copy as a facet file, on the host or
// inside a partition's file system.
//
// The document is built whole in memory before the file is created, so a
// failing build leaves nothing behind; a file whose writing fails is
// deleted, so that a half-written plan is never read back.
#include "engine/stub1/copy/diskfacetfile.h"

#include <algorithm>
#include <memory>
#include <new>
#include <string>

#include "engine/base/globallogs.h"
#include "engine/diskfacet/diskfacetxml.h"
#include "engine/platform/omvl/partfiles.h"
#include "engine/stub1/model/part/part.h"
#include "polder/cnafile.h"

namespace {

constexpr uint32_t kWritePiece = 0x200000;

// The file object for a path: inside the partition's volume when the
// volume must be reached through the file-system library, else on the
// host. The volume's block is given back when the object goes.
class FacetFile {
 public:
  explicit FacetFile(CPartition* partition) : partition_(partition) {}
  FacetFile(const FacetFile&) = delete;
  FacetFile& operator=(const FacetFile&) = delete;
  ~FacetFile() {
    delete file_;
    if (block_) partition_->ReleaseVolumeRWBlock();
  }

  JRV_STATUS Make() {
    if (partition_ && partition_->IsOmvlRequired(0, 1)) {
      block_ = partition_->GetVolumeRWBlock(RWBlockLoan{.lock = true});
      if (!block_) return partition_->GetLastError();
      file_ = CreateOMVLFile(block_);
    } else {
      file_ = CreateArcFile();
    }
    return file_ ? JRV_OK : JRV_E_FILE_IO;
  }
  CNAFile* operator->() const { return file_; }
  bool Made() const { return file_ != nullptr; }

 private:
  CPartition* partition_;
  OMVL::CRWBlock* block_ = nullptr;
  CNAFile* file_ = nullptr;
};

JRV_STATUS WriteDocument(FacetFile& file, const char* path, const std::string& document) {
  if (file->OpenCreateFile(path, NAFILE_CREATE_ALWAYS, NAFILE_READ | NAFILE_WRITE, 0) != 0)
    return JRV_E_FILE_IO;
  JRV_STATUS rc = JRV_OK;
  for (size_t at = 0; at < document.size() && rc == JRV_OK; at += kWritePiece) {
    const auto piece = static_cast<uint32_t>(std::min<size_t>(kWritePiece, document.size() - at));
    rc = file->WriteFile(document.data() + at, piece);
  }
  file->CloseFile();
  return rc;
}

JRV_STATUS ReadDocument(FacetFile& file, const char* path, std::unique_ptr<char[]>* out,
                        size_t* size) {
  if (file->OpenCreateFile(path, NAFILE_OPEN_EXISTING, NAFILE_READ, 0) != 0) return JRV_E_FILE_IO;
  const uint64_t length = file->GetFileSize();
  // Larger than any plan: refused before memory is taken for it.
  if (length > diskfacet::kMaxDocumentBytes) return JRV_E_READ_FILE;
  out->reset(new (std::nothrow) char[length + 1]());
  if (!*out) return JRV_E_NO_MEMORY;
  *size = static_cast<size_t>(length);
  if (length && file->ReadFile(out->get(), static_cast<uint32_t>(length)) != 0)
    return JRV_E_READ_FILE;
  return JRV_OK;
}

}  // namespace

JRV_STATUS CDiskFacetFile::Save(const FDISK::DISK_PARTITIONING_FACET* source,
                                const FDISK::DISK_PARTITIONING_FACET* target,
                                const DISK_PARTITIONING_CALCULATE_OPTIONS* options) const {
  const char* path = m_path;
  if (!path || !source || !target || !options) return JRV_E_BAD_PARAMETER;
  FacetFile file(m_partition);
  JRV_STATUS rc = file.Make();
  std::string document;
  if (rc == JRV_OK) rc = diskfacet::BuildDocument(source, target, options, &document);
  if (rc == JRV_OK) rc = WriteDocument(file, path, document);
  if (rc != JRV_OK && file.Made()) file->DeleteFile(path);
  if (rc != JRV_OK)
    logprintfp("\nSaving copy disk facet structure file \"%s\" failed with 0x%x\n", path, rc);
  return rc;
}

JRV_STATUS CDiskFacetFile::Load(FDISK::DISK_PARTITIONING_FACET** source,
                                FDISK::DISK_PARTITIONING_FACET** target,
                                DISK_PARTITIONING_CALCULATE_OPTIONS** options) const {
  const char* path = m_path;
  if (!path || !source || !target || !options) return JRV_E_BAD_PARAMETER;
  FacetFile file(m_partition);
  JRV_STATUS rc = file.Make();
  std::unique_ptr<char[]> data;
  size_t size = 0;
  if (rc == JRV_OK) rc = ReadDocument(file, path, &data, &size);
  if (rc == JRV_OK) rc = diskfacet::ParseDocument(data.get(), size, source, target, options);
  if (rc != JRV_OK)
    logprintf("\nLoading copy disk facet structure file \"%s\" failed with 0x%x\n", path, rc);
  return rc;
}
