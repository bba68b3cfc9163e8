// SPDX-License-Identifier: GPL-2.0-or-later
// Commit of a drive that so far lives in memory: the new image (a
// difference over the parent image, a VHD difference tied to an archive
// set through a link and a template file beside it, or a base image) is
// made, the layer stack rebuilt over it, and only then does the drive
// take it. Whatever a failed commit made is deleted again.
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

namespace VDRIVE {

namespace {

// Writes the archive set's template into a new file; the file is closed
// either way.
uint32_t ExportTemplateFile(QBF::QbfRWBlock* archive, const char* path) {
  OMVL::IFile* file = nullptr;
  uint32_t rc = OMVL_GetFileIo()->OpenCreate(path, OMVL::FILEIO_READ | OMVL::FILEIO_WRITE,
                                             OMVL::FILEIO_CREATE, &file);
  if (rc) return MapOMVLError(rc);
  rc = archive->Export(file);
  const uint32_t closed = file->Close();
  if (!rc && closed) rc = MapOMVLError(closed);
  return rc;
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

JRV_STATUS CLocalVIMRWBlock::CreateQbfDiffVirtualDisk(VIM::VimDisk** out, LinkFile** linkOut) {
  // The side files lie beside the new image, named after it.
  const std::string meta = std::string(m_targetPath) + ".meta";
  const std::string ref = std::string(m_targetPath) + ".ref";
  LinkFile* link = nullptr;
  JRV_STATUS rc = ExportTemplateFile(m_archive, meta.c_str());
  if (rc == JRV_OK)
    rc = QBF::CreateQbfLink(OMVL_GetMemoryManager(), &m_log, OMVL_GetFileIo(), ref.c_str(),
                            meta.c_str(), m_parentPath);
  if (rc == JRV_OK) rc = CreateLink(ref.c_str(), meta.c_str(), &link);
  if (rc) {
    OMVL_GetFileIo()->Delete(meta.c_str());
    OMVL_GetFileIo()->Delete(ref.c_str());
    return rc;
  }
  VIM::VimParam param{};
  VIM::VimDisk* image = nullptr;
  rc = MakeParams(&param);
  if (rc == JRV_OK) {
    uint32_t mask = 0;
    VIM::VimCreationInfo creation{};
    CreateQbfDiffCreationInfo(m_archive, &mask, &creation);
    const uint32_t keyLength = static_cast<uint32_t>(std::strlen(m_password));
    uint32_t vim = VIM::CreateVimDisk(&param, m_targetPath, keyLength ? m_password : nullptr,
                                      keyLength, mask, 0, &creation, nullptr, &image);
    if (!vim) vim = image->SetParentLink(link->GetLinkPath(), nullptr);
    if (vim) rc = MapVIMError(vim);
  }
  if (rc) {
    DropNewImage(image);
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
      return rc;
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
  VIM::VimInfo info{};
  m_image->GetInfo(&info);
  if (!m_archive || m_image->GetParent())
    Vim2DiskInfo(info.vendor, &info.uuid, &info.formatInfo, &m_info);
  return JRV_OK;
}

}  // namespace VDRIVE
