// SPDX-License-Identifier: GPL-2.0-or-later
// Opening a local drive: the image chain (with an archive set at its end,
// reached directly or through a link file), the layer stack over it, and
// the new base and difference drives that wait in memory for Commit.
#include <cstdlib>
#include <cstring>

#include "engine/api/imagemgm/vimerrors.h"
#include "engine/base/errmap.h"
#include "engine/imagemgm/src/base/im.h"
#include "engine/platform/omvl/fileservices.h"
#include "engine/platform/omvl/hostservices.h"
#include "engine/qbfrwb/src/arcrw.h"
#include "engine/qbfrwb/src/bitmaprwblock.h"
#include "engine/qbfrwb/src/qbflink.h"
#include "engine/qbfrwb/src/qbfrwb.h"
#include "engine/qbfrwb/src/vdconnection.h"
#include "engine/qbfrwb/src/vimrw.h"
#include "engine/stub1/vdrive/clocalvimrwblock.h"
#include "engine/stub1/vdrive/linkfile.h"
#include "engine/stub1/vdrive/parentpolicy.h"
#include "engine/stub1/vdrive/vddescription.h"

namespace VDRIVE {

namespace {

// The connection string of a record, owned by the caller.
struct ConnectionText {
  char* text = nullptr;
  ~ConnectionText() { ReleaseConnectionString(text); }
  char* Take() {
    char* taken = text;
    text = nullptr;
    return taken;
  }
};

bool OpeningIsNoArchive(uint32_t rc, bool withTemplate) {
  // The archive reader answers "invalid archive" for a file that is no
  // archive set; where it cannot read archive sets at all it answers "not
  // implemented", which says just as little about the file.
  return (!withTemplate && rc == JRV_E_INVALID_ARCHIVE) || rc == JRV_E_NOT_IMPLEMENTED;
}

}  // namespace

void ReleaseChain(OpenedChain* chain) {
  if (chain->image) chain->image->Close();
  if (chain->archive) chain->archive->Destroy();
  if (chain->link) chain->link->Destroy();
  *chain = OpenedChain{};
}

uint32_t CreateBitmapRWBlock(VIM::VimDisk* image, QBF::QbfRWBlock* archive, uint8_t* pending,
                             BitmapRWBlock** out) {
  if (!out || (!image && !archive)) return JRV_E_BAD_PARAMETER;
  IBitmapRW* layer = nullptr;
  if (archive) {
    layer = new (std::nothrow) CArcRW(archive);
    if (!layer) return JRV_E_NO_MEMORY;
  }
  if (image) {
    IBitmapRW* upper = nullptr;
    if (uint32_t rc = CVimRW::Create(image, &upper)) {
      if (layer) layer->Destroy();
      return rc;
    }
    if (layer) {
      IBitmapRW* both = nullptr;
      if (uint32_t rc = CreateDiffBitmapRW(upper, layer, &both)) {
        upper->Destroy();
        layer->Destroy();
        return rc;
      }
      layer = both;
    } else {
      layer = upper;
    }
  }
  if (pending) {
    if (uint32_t rc = layer->ReadSectors(0, pending, 1)) {
      layer->Destroy();
      return MapOMVLError(rc);
    }
    IBitmapRW* dummy =
        new (std::nothrow) CDummyRW(pending, layer->GetNumberOfSectors(), layer->GetSectorSize());
    IBitmapRW* both = nullptr;
    const uint32_t rc = dummy ? CreateDiffBitmapRW(dummy, layer, &both) : JRV_E_NO_MEMORY;
    if (rc) {
      if (dummy) dummy->Destroy();
      layer->Destroy();
      return rc;
    }
    layer = both;
  }
  const uint32_t rc = CreateBitmapRwblock(layer, out);
  if (rc) layer->Destroy();
  return rc;
}

// Where the file lies does not change its access: an image inside a
// partition is opened for writing where it can be, as a host file is, and
// one asked for read-only stays read-only there too, so that opening it
// changes nothing in the file; kLocalRWBlockKeepAccess has nothing left
// to keep.
uint32_t CLocalVIMRWBlock::OpenFlagsOf(const char* /*ownPath*/, uint32_t flags,
                                       uint32_t round) const {
  // Writes land in the top image only, so its parents are only ever read:
  // a writable open already changes some formats (a VHDX renews its write
  // identifiers), and every child's link to the parent would break.
  if (round > 1) return VIM::VIM_OPEN_NO_PARENT | VIM::VIM_OPEN_READ_ONLY;
  uint32_t open =
      VIM::VIM_OPEN_NO_PARENT |
      ((flags & kLocalRWBlockReadOnly) ? VIM::VIM_OPEN_READ_ONLY : VIM::VIM_OPEN_RW_OR_RO);
  if (flags & kLocalRWBlockRaw) open |= VIM::VIM_OPEN_RAW;
  if (flags & kLocalRWBlockArchiveUse) open |= VIM::VIM_OPEN_SHARE_A | VIM::VIM_OPEN_SHARE_B;
  if (flags & kLocalRWBlockNoFallback) open &= ~VIM::VIM_OPEN_RW_OR_RO;
  if (flags & kLocalRWBlockNewImage) open |= VIM::VIM_OPEN_NEW_IMAGE;
  return open;
}

JRV_STATUS CLocalVIMRWBlock::TryOpenQbfArchive(const char* path, uint32_t flags,
                                               const char* ownPath, const ParentPolicy* policy,
                                               OpenedChain* out) {
  OMVL::CMemoryManager* mm = OMVL_GetMemoryManager();
  OMVL::IFileIo* files = OMVL_GetFileIo();
  LinkFile* link = nullptr;
  OMVL::IFile* templateFile = nullptr;
  QBF::QbfLink* qbfLink = nullptr;
  const char* arcPath = path;
  uint32_t rc = QBF::OpenQbfLink(mm, &m_log, files, path, &qbfLink);
  if (rc == 0) {
    arcPath = qbfLink->GetArcPath();
    const char* exportPath = qbfLink->GetExportPath();
    rc = arcPath && exportPath ? JRV_OK : JRV_E_INVALID_ARCHIVE;
    // The link's paths are the file's word, like an image's parent path.
    if (rc == JRV_OK && (!ParentPathAllowed(ownPath, arcPath, policy) ||
                         !ParentPathAllowed(ownPath, exportPath, policy)))
      rc = JRV_E_ACCESS_DENIED;
    if (rc == JRV_OK) rc = CreateLink(path, exportPath, &link);
    if (rc == 0) {
      rc = files->OpenCreate(link->GetExportPath(), OMVL::FILEIO_READ | 0x4,
                             OMVL::FILEIO_OPEN_EXISTING, &templateFile);
      rc = MapOMVLError(rc);
    }
  } else if (rc == JRV_E_ARCHIVE_UNSUPPORTED) {
    rc = 0;  // no link file
  }
  QBF::QbfRWBlock* archive = nullptr;
  if (rc == 0) {
    uint8_t password[QBF::kPasswordSize] = {};
    QBF::QbfOpenOptions options;
    options.flags = ((flags & kLocalRWBlockReadOnly) ? 0x1u : 0u) |
                    ((flags & kLocalRWBlockArchiveUse) ? 0x2u : 0u);
    options.password = m_password[0] ? reinterpret_cast<const uint8_t*>(m_password) : nullptr;
    options.passwordOut = password;
    rc = QBF::OpenQbf(mm, &m_log, files, arcPath, templateFile, options, &archive);
    if (rc == 0) {
      explicit_bzero(m_password, sizeof m_password);
      std::memcpy(m_password, password, sizeof password);
    } else if (OpeningIsNoArchive(rc, templateFile != nullptr) && !link) {
      out->archiveUnread = rc == JRV_E_NOT_IMPLEMENTED;
      rc = 0;
      archive = nullptr;
    }
    explicit_bzero(password, sizeof password);
  }
  if (templateFile) templateFile->Close();
  if (qbfLink) qbfLink->Destroy();
  if (rc) {
    if (archive) archive->Destroy();
    if (link) link->Destroy();
    // The readers pass the file service's own codes on.
    return MapOMVLError(rc);
  }
  out->archive = archive;
  out->link = archive ? link : nullptr;
  if (!archive && link) link->Destroy();
  return JRV_OK;
}

JRV_STATUS CLocalVIMRWBlock::OpenVirtualDisk(const char* path, uint32_t flags, uint32_t imageLimit,
                                             const ParentPolicy* policy, OpenedChain* out) {
  *out = OpenedChain{};
  VIM::VimParam param{};
  if (JRV_STATUS rc = MakeParams(&param)) return rc;
  OMVL::IFileIo* files = OMVL_GetFileIo();
  ChainFiles chain;
  chain.Add(path);
  OpenedChain opened;
  VIM::VimDisk* current = nullptr;
  JRV_STATUS rc = JRV_OK;
  for (uint32_t round = 1; rc == JRV_OK; ++round) {
    const char* next = path;
    uint32_t tryFlags = flags;
    if (round > 1) {
      const uint32_t count = current->GetNumberOfParentPaths();
      if (count == 0) break;
      next = nullptr;
      bool refused = false;
      for (uint32_t i = 0; i < count && !next && rc == JRV_OK; ++i) {
        const char* candidate = current->GetParentPath(i);
        int exists = 0;
        if (!candidate) continue;
        if (uint32_t e = files->Exists(candidate, &exists)) rc = MapOMVLError(e);
        if (rc || !exists) continue;
        if (!ParentPathAllowed(path, candidate, policy)) {
          refused = true;
          continue;
        }
        next = candidate;
      }
      if (rc) break;
      if (!next) {
        rc = refused ? JRV_E_ACCESS_DENIED : JRV_E_NO_PARENT_IMAGE;
        break;
      }
      // A chain that comes back to one of its own files has no end.
      if (!chain.Add(next)) {
        rc = JRV_E_NO_PARENT_IMAGE;
        break;
      }
      tryFlags = kLocalRWBlockReadOnly;
    }
    opened.archiveUnread = false;
    if (!(flags & kLocalRWBlockNoArchive)) {
      rc = TryOpenQbfArchive(next, tryFlags, path, policy, &opened);
      if (rc) break;
      if (opened.archive) break;
    }
    const uint32_t keyLength = static_cast<uint32_t>(std::strlen(m_password));
    VIM::VimDisk* image = nullptr;
    uint32_t vim =
        VIM::OpenVimDisk(&param, VIM::VIM_FORMAT_ALL, next, OpenFlagsOf(path, flags, round),
                         keyLength ? m_password : nullptr, keyLength, &image);
    if (vim) {
      // A file of no image format that the archive reader could not judge
      // may well be an archive set: say that it cannot be read here.
      rc = vim == VIM::VIM_E_UNKNOWN_FORMAT && opened.archiveUnread ? JRV_E_NOT_IMPLEMENTED
                                                                    : MapVIMError(vim);
      break;
    }
    if (current) {
      current->SetParent(image);
    } else {
      opened.image = image;
    }
    current = image;
    if (imageLimit && round >= imageLimit) break;
  }
  if (rc) {
    ReleaseChain(&opened);
    return rc;
  }
  *out = opened;
  return JRV_OK;
}

JRV_STATUS CLocalVIMRWBlock::Open(const _STUB_FILE_INFO* file, uint32_t flags, uint32_t imageLimit,
                                  const void* password, uint32_t passwordSize,
                                  const ParentPolicy* policy) {
  if (m_block || m_image || m_archive) return JRV_E_INTERNAL;
  if (!file) return JRV_E_BAD_PARAMETER;
  ConnectionText path;
  if (uint32_t rc = CreateConnectionString(file, &path.text)) return rc;
  if (JRV_STATUS rc = StorePassword(password, passwordSize)) return rc;
  OpenedChain chain;
  JRV_STATUS rc = OpenVirtualDisk(path.text, flags, imageLimit, policy, &chain);
  BitmapRWBlock* block = nullptr;
  if (rc == JRV_OK) rc = CreateBitmapRWBlock(chain.image, chain.archive, nullptr, &block);
  if (rc) {
    ReleaseChain(&chain);
    return rc;
  }
  m_block = block;
  m_image = chain.image;
  m_archive = chain.archive;
  m_link = chain.link;
  m_file = *file;
  UpdateVirtualDiskInfo(m_image, m_archive, false, &m_info);
  return JRV_OK;
}

JRV_STATUS CLocalVIMRWBlock::CreateBase(const _STUB_FILE_INFO* file, uint64_t sectors,
                                        uint32_t sectorSize,
                                        const _VIRTUAL_DRIVE_BASIC_INFO* description,
                                        const void* password, uint32_t passwordSize) {
  if (m_block || m_image || m_archive) return JRV_E_INTERNAL;
  if (!file || !description) return JRV_E_BAD_PARAMETER;
  const uint32_t type = description->containerType;
  if (sectorSize != 512 && type != VD_CONTAINER_QVHD) return JRV_E_NOT_IMPLEMENTED;
  // The pending sector is one sector; a size of none would hold nothing.
  if (sectorSize == 0 || sectorSize % 512 != 0) return JRV_E_BAD_PARAMETER;
  ConnectionText target;
  if (uint32_t rc = CreateConnectionString(file, &target.text)) return rc;
  if (JRV_STATUS rc = StorePassword(password, passwordSize)) return rc;
  const bool writeOnce =
      type == VD_CONTAINER_QVHD ||
      (type == VD_CONTAINER_VMDK && (description->flags & VD_FLAG_STREAM_OPTIMIZED));
  auto* pending = static_cast<uint8_t*>(std::calloc(1, sectorSize));
  if (!pending) return JRV_E_NO_MEMORY;
  if (!writeOnce) {
    // The disk signature of the new disk's MBR, made from its path.
    for (size_t i = 0; target.text[i]; ++i)
      pending[440 + i % 4] = static_cast<uint8_t>(pending[440 + i % 4] + target.text[i]);
  }
  IBitmapRW* dummy = new (std::nothrow) CDummyRW(pending, sectors, sectorSize);
  BitmapRWBlock* block = nullptr;
  const uint32_t rc = dummy ? CreateBitmapRwblock(dummy, &block) : JRV_E_NO_MEMORY;
  if (rc) {
    if (dummy) dummy->Destroy();
    std::free(pending);
    return rc;
  }
  m_block = block;
  m_pending = pending;
  m_targetPath = target.Take();
  m_file = *file;
  std::memcpy(&m_info, description, sizeof m_info);
  if (writeOnce) m_info.flags = m_info.flags | VD_FLAG_READ_ONLY;
  return JRV_OK;
}

JRV_STATUS CLocalVIMRWBlock::CreateDiff(const _STUB_FILE_INFO* child, const _STUB_FILE_INFO* parent,
                                        uint32_t imageLimit, const void* password,
                                        uint32_t passwordSize, const ParentPolicy* policy) {
  if (m_block || m_image || m_archive) return JRV_E_INTERNAL;
  if (!child || !parent) return JRV_E_BAD_PARAMETER;
  ConnectionText target, parentPath;
  if (uint32_t rc = CreateConnectionString(child, &target.text)) return rc;
  if (uint32_t rc = CreateConnectionString(parent, &parentPath.text)) return rc;
  if (JRV_STATUS rc = StorePassword(password, passwordSize)) return rc;
  OpenedChain chain;
  JRV_STATUS rc =
      OpenVirtualDisk(parentPath.text, kLocalRWBlockReadOnly, imageLimit, policy, &chain);
  if (rc) return rc;
  VIM::VimInfo info{};
  uint32_t sectorSize = 512;
  if (chain.image) {
    chain.image->GetInfo(&info);
    if (info.sectorSize) sectorSize = info.sectorSize;
  } else if (chain.archive && chain.archive->GetSectorSize()) {
    sectorSize = chain.archive->GetSectorSize();
  }
  auto* pending = static_cast<uint8_t*>(std::calloc(1, sectorSize));
  BitmapRWBlock* block = nullptr;
  rc = pending ? CreateBitmapRWBlock(chain.image, chain.archive, pending, &block) : JRV_E_NO_MEMORY;
  if (rc) {
    std::free(pending);
    ReleaseChain(&chain);
    return rc;
  }
  m_block = block;
  m_image = chain.image;
  m_archive = chain.archive;
  m_link = chain.link;
  m_pending = pending;
  m_targetPath = target.Take();
  m_parentPath = parentPath.Take();
  m_file = *child;
  UpdateVirtualDiskInfo(m_image, m_archive, true, &m_info);
  return JRV_OK;
}

}  // namespace VDRIVE
