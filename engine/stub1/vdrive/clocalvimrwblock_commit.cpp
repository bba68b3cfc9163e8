// SPDX-License-Identifier: GPL-2.0-or-later
// Commit of a drive that so far lives in memory: the new image (a
// difference over the parent image, a VHD difference tied to an archive
// set through a link and a template file beside it, or a base image) is
// made, the layer stack rebuilt over it, and only then does the drive
// take it. Whatever a failed commit made is deleted again. A VHD over an
// archive set takes its name only once it names its link, so that a cut
// commit leaves no image whose parent is missing.
#include <cstdlib>
#include <cstring>
#include <string>

#include "engine/base/errmap.h"
#include "engine/imagemgm/src/base/im.h"
#include "engine/imagemgm/src/qvhd/qvhddiskinfo.h"
#include "engine/imagemgm/src/vhdx/vhdxdisk.h"
#include "engine/platform/omvl/fileservices.h"
#include "engine/platform/omvl/hostservices.h"
#include "engine/qbfrwb/src/bitmaprwblock.h"
#include "engine/qbfrwb/src/qbflink.h"
#include "engine/qbfrwb/src/qbfrwb.h"
#include "engine/qbfrwb/src/vdconnection.h"
#include "engine/stub1/vdrive/clocalvimrwblock.h"
#include "engine/stub1/vdrive/linkfile.h"
#include "engine/stub1/vdrive/vddescription.h"
#include "mirel/errorcodes.h"

namespace VDRIVE {

namespace {

// The name beside the image under which a VHD over an archive set is made.
constexpr char kLinkedVhdTemporarySuffix[] = ".tmp";

// The file service passes on what the file layer answers, which is not
// always a code of the engine's (all ones, a system error number): such
// an answer of a step that writes a file is the failure to write it.
uint32_t CommitFileStatus(uint32_t rc) {
  const uint32_t mapped = MapOMVLError(rc);
  const bool archiveCode = (mapped & ~(JRV_E_FAMILY - 1)) == JRV_E_ARCHIVE_FAMILY;
  return mapped == JRV_OK || IsEngineCode(mapped) || archiveCode ? mapped : JRV_E_WRITE_FILE;
}

// Writes the archive set's template into a new file; the file is closed
// either way.
uint32_t ExportTemplateFile(QBF::QbfRWBlock* archive, const char* path) {
  OMVL::IFile* file = nullptr;
  uint32_t rc = OMVL_GetFileIo()->OpenCreate(path, OMVL::FILEIO_READ | OMVL::FILEIO_WRITE,
                                             OMVL::FILEIO_CREATE, &file);
  if (rc) return CommitFileStatus(rc);
  rc = archive->Export(file);
  const uint32_t closed = file->Close();
  if (!rc) rc = closed;
  return CommitFileStatus(rc);
}

void DropNewImage(VIM::VimDisk* image) {
  if (!image) return;
  image->DeleteOnClose(true);
  image->Close();
}

}  // namespace

JRV_STATUS CLocalVIMRWBlock::CreateDiffVirtualDisk(VIM::VimDisk** out) {
  VIM::VimParam param{};
  if (JRV_STATUS rc = MakeParams(&param)) return rc;
  VIM::VimInfo info{};
  m_image->GetInfo(&info);
  const uint32_t mask = info.vendor;
  Update2Diff(&info);
  VIM::VimCreationInfo creation{};
  creation.size = info.size;
  creation.formatInfo = info.formatInfo;
  const uint32_t keyLength = static_cast<uint32_t>(std::strlen(m_password));
  VIM::VimDisk* image = nullptr;
  const uint32_t rc = VIM::CreateVimDisk(&param, m_targetPath, keyLength ? m_password : nullptr,
                                         keyLength, mask, 0, &creation, m_image, &image);
  if (rc) return MapVIMError(rc);
  // The drive attaches the parent itself once the commit has succeeded.
  image->SetParent(nullptr);
  *out = image;
  return JRV_OK;
}

JRV_STATUS CLocalVIMRWBlock::CreateLinkedVhd(const char* linkPath, VIM::VimDisk** out) {
  VIM::VimParam param{};
  if (JRV_STATUS rc = MakeParams(&param)) return rc;
  OMVL::IFileIo* files = OMVL_GetFileIo();
  // Beside the image, so that the link's relative path is the same.
  const std::string temporary = std::string(m_targetPath) + kLinkedVhdTemporarySuffix;
  uint32_t mask = 0;
  VIM::VimCreationInfo creation{};
  CreateQbfDiffCreationInfo(m_archive, &mask, &creation);
  const uint32_t keyLength = static_cast<uint32_t>(std::strlen(m_password));
  void* key = keyLength ? m_password : nullptr;
  VIM::VimDisk* image = nullptr;
  uint32_t vim = VIM::CreateVimDisk(&param, temporary.c_str(), key, keyLength, mask, 0, &creation,
                                    nullptr, &image);
  if (!vim) vim = image->SetParentLink(linkPath, nullptr);
  if (vim) {
    DropNewImage(image);
    return MapVIMError(vim);
  }
  // Closed, the image is whole on the disk before it takes its name.
  vim = image->Close();
  if (vim) {
    files->Delete(temporary.c_str());
    return MapVIMError(vim);
  }
  if (uint32_t rc = files->Rename(temporary.c_str(), m_targetPath)) {
    files->Delete(temporary.c_str());
    return CommitFileStatus(rc);
  }
  image = nullptr;
  vim =
      VIM::OpenVimDisk(&param, mask, m_targetPath, VIM::VIM_OPEN_NO_PARENT, key, keyLength, &image);
  if (vim) {
    files->Delete(m_targetPath);
    return MapVIMError(vim);
  }
  *out = image;
  return JRV_OK;
}

JRV_STATUS CLocalVIMRWBlock::CreateQbfDiffVirtualDisk(VIM::VimDisk** out, LinkFile** linkOut) {
  // The side files lie beside the new image, named after it.
  const std::string meta = std::string(m_targetPath) + ".meta";
  const std::string ref = std::string(m_targetPath) + ".ref";
  LinkFile* link = nullptr;
  JRV_STATUS rc = ExportTemplateFile(m_archive, meta.c_str());
  if (rc == JRV_OK)
    rc = CommitFileStatus(QBF::CreateQbfLink(OMVL_GetMemoryManager(), &m_log, OMVL_GetFileIo(),
                                             ref.c_str(), meta.c_str(), m_parentPath));
  if (rc == JRV_OK) rc = CreateLink(ref.c_str(), meta.c_str(), &link);
  if (rc) {
    OMVL_GetFileIo()->Delete(meta.c_str());
    OMVL_GetFileIo()->Delete(ref.c_str());
    return rc;
  }
  VIM::VimDisk* image = nullptr;
  rc = CreateLinkedVhd(link->GetLinkPath(), &image);
  if (rc) {
    link->SetDelete();
    link->Destroy();
    return rc;
  }
  *out = image;
  *linkOut = link;
  return JRV_OK;
}

JRV_STATUS CLocalVIMRWBlock::CreateBaseVirtualDisk(VIM::VimDisk** out) {
  VIM::VimParam param{};
  if (JRV_STATUS rc = MakeParams(&param)) return rc;
  const uint32_t sectorSize = m_block->GetSectorSize();
  uint32_t mask = 0;
  VIM::VimCreationInfo creation{};
  Disk2VimInfo(&m_info, &mask, &creation.formatInfo);
  if (mask == VIM::VIM_FORMAT_QVHD) {
    auto* qvhd = reinterpret_cast<VIM::QvhdFormatInfo*>(creation.formatInfo.bytes);
    qvhd->SectorSize = sectorSize;
  } else if (mask == VIM::VIM_FORMAT_VHDX) {
    auto* vhdx = reinterpret_cast<VIM::VhdxFormatInfo*>(creation.formatInfo.bytes);
    vhdx->logicalSectorSize = sectorSize;
    vhdx->physicalSectorSize = sectorSize;
  }
  creation.size = m_block->GetNumberOfBlocks();
  const uint32_t keyLength = static_cast<uint32_t>(std::strlen(m_password));
  VIM::VimDisk* image = nullptr;
  uint32_t rc = VIM::CreateVimDisk(&param, m_targetPath, keyLength ? m_password : nullptr,
                                   keyLength, mask, 0, &creation, nullptr, &image);
  if (rc) return MapVIMError(rc);
  if (!(m_info.flags & VD_FLAG_READ_ONLY)) {
    rc = image->Write(0, 1, m_pending);
    if (rc) {
      DropNewImage(image);
      return MapVIMError(rc);
    }
  }
  *out = image;
  return JRV_OK;
}

JRV_STATUS CLocalVIMRWBlock::Commit() {
  if (!Pending()) return JRV_OK;
  VIM::VimDisk* image = nullptr;
  LinkFile* link = nullptr;
  JRV_STATUS rc = JRV_OK;
  if (m_image) {
    rc = CreateDiffVirtualDisk(&image);
  } else if (m_archive) {
    rc = CreateQbfDiffVirtualDisk(&image, &link);
  } else if (m_block) {
    const uint32_t blockSize = m_block->GetBlockSize();
    m_block->SetBlockSize(m_block->GetSectorSize());
    rc = CreateBaseVirtualDisk(&image);
    m_block->SetBlockSize(blockSize);
  } else {
    rc = JRV_E_INTERNAL;
  }
  BitmapRWBlock* block = nullptr;
  if (rc == JRV_OK) {
    // The new image over the drive's parent, as the drive will hold them.
    if (m_image) image->SetParent(m_image);
    rc = CreateBitmapRWBlock(image, m_archive, nullptr, &block);
    if (rc && m_image) image->SetParent(nullptr);
  }
  if (rc) {
    DropNewImage(image);
    if (link) {
      link->SetDelete();
      link->Destroy();
    }
    return rc;
  }
  m_block->Destroy();
  m_block = block;
  m_image = image;
  if (link) {
    if (m_link) m_link->Destroy();
    m_link = link;
  }
  std::free(m_pending);
  m_pending = nullptr;
  ReleaseConnectionString(m_parentPath);
  m_parentPath = nullptr;
  // The drive now is the new image, over an archive set or not: the
  // description the pending drive had was made before the image had its
  // own identifier.
  VIM::VimInfo info{};
  m_image->GetInfo(&info);
  Vim2DiskInfo(info.vendor, &info.uuid, &info.formatInfo, &m_info);
  return JRV_OK;
}

}  // namespace VDRIVE
