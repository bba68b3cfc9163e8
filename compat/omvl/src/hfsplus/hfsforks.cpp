// SPDX-License-Identifier: GPL-2.0-or-later
// Every fork of the volume with the place its extents are recorded: the
// volume header (special files), catalog file records, and fork records
// of the attributes B-tree.
#include <cstring>

#include "compat/omvl/services/omvl_errors.h"
#include "compat/omvl/src/hfsplus/hfsunicode.h"
#include "compat/omvl/src/hfsplus/hfsvolume.h"

namespace omvl::hfs {

using namespace OMVL;

// Lists the volume's forks, each with enough about its home to be written back later. CollectForks
// takes the special files from memory, then walks the catalog and, if present, the attributes
// B-tree, noting damage in problems where it can go on. SaveForkOwner takes one such entry,
// usually with changed extents, and stores it by file ID for special files or by key and offset
// for B-tree records. The entries are copies, so changing one has no effect until it is saved.
uint32_t Volume::CollectForks(std::vector<ForkOwner>* forks,
                              std::vector<std::string>* problems) const {
  forks->clear();
  struct Special {
    const Fork* fork;
    const char* what;
  };
  const Special specials[] = {{&m_extentsFork, "extents overflow file"},
                              {&m_catalogFork, "catalog file"},
                              {&m_allocFork, "allocation file"},
                              {&m_attributesFork, "attributes file"},
                              {&m_startupFork, "startup file"}};
  for (const Special& s : specials) {
    if (s.fork->extents.empty()) continue;
    ForkOwner o;
    o.home = ForkHome::VolumeHeader;
    o.fork = *s.fork;
    o.what = s.what;
    forks->push_back(std::move(o));
  }
  // The callback can only say whether to go on, so an error inside it is kept here and checked
  // after the walk.
  uint32_t inner = 0;
  uint32_t rc = m_catalog.Walk({}, [&](const uint8_t* r, size_t len) {
    // The key's length field does not count its own two bytes: a stored length of 16 puts the
    // record data at offset 18.
    const size_t ks = 2u + be::u16(r);
    if (ks + 2 > len) return true;
    if (be::get<int16_t>(r + ks) != kRecFile || len < ks + sizeof(CatalogFile)) return true;
    const auto* f = reinterpret_cast<const CatalogFile*>(r + ks);
    const uint32_t id = f->fileID;
    const size_t nlen = std::min<size_t>(be::u16(r + 6), (ks - 8) / 2);
    std::u16string name(nlen, u'\0');
    for (size_t i = 0; i < nlen; ++i) name[i] = be::u16(r + 8 + 2 * i);
    for (int which = 0; which < 2; ++which) {
      const ForkData& fd = which ? f->resourceFork : f->dataFork;
      // An empty fork has no blocks to list; one that claims blocks but has no first extent is
      // still taken, so that the mismatch can come to light.
      if (fd.totalBlocks == 0 && fd.extents[0].blockCount == 0) continue;
      ForkOwner o;
      o.home = ForkHome::Catalog;
      o.key.assign(r, r + ks);
      // Counted from the end of the key, as SaveForkOwner patches the record data with the key cut
      // off.
      o.offset = which ? offsetof(CatalogFile, resourceFork) : offsetof(CatalogFile, dataFork);
      ForkFromRecord(fd, id, which ? kForkResource : kForkData, &o.fork);
      o.what = std::string(which ? "resource fork of " : "") + "file " + std::to_string(id) +
               " \"" + NameToUtf8(name) + "\"";
      uint32_t lrc = LoadOverflow(&o.fork);
      // Damaged overflow records are reported and the fork is still listed; any other error ends
      // the walk.
      if (lrc == OMVL_E_BAD_STATE) {
        if (problems) problems->push_back(o.what + ": extents overflow records missing or damaged");
      } else if (lrc) {
        inner = lrc;
        return false;
      }
      forks->push_back(std::move(o));
    }
    return true;
  });
  if (rc) return rc;
  if (inner) return inner;
  if (!m_attributes.present()) return 0;
  rc = m_attributes.Walk({}, [&](const uint8_t* r, size_t len) {
    const size_t ks = 2u + be::u16(r);
    if (ks < kAttrKeyFixed || ks + 16 > len) return true;
    const uint8_t* d = r + ks;
    const uint32_t type = be::u32(d);
    const uint32_t id = be::u32(r + 4);
    if (type == kAttrRecFork && len >= ks + 8 + sizeof(ForkData)) {
      ForkOwner o;
      o.home = ForkHome::Attributes;
      o.key.assign(r, r + ks);
      o.offset = 8;
      ForkData fd;
      std::memcpy(&fd, d + 8, sizeof(fd));
      ForkFromRecord(fd, id, kForkData, &o.fork);
      o.what = "attribute fork of file " + std::to_string(id);
      forks->push_back(std::move(o));
    } else if (type == kAttrRecExtents && len >= ks + 8 + 64) {
      // More extents of the attribute fork just before, under the same name.
      if (forks->empty() || forks->back().home != ForkHome::Attributes ||
          forks->back().fork.fileID != id) {
        if (problems)
          problems->push_back("attribute extents of file " + std::to_string(id) +
                              " without their fork");
        return true;
      }
      ForkOwner& o = forks->back();
      // Marks the fork as spread over several records, which SaveForkOwner refuses to write.
      o.attrOverflow = true;
      for (int i = 0; i < 8; ++i) {
        // Each descriptor is 8 bytes, start then count, after an 8-byte head: the second has its
        // start at 16 and its count at 20. A zero count ends the list.
        const uint32_t c = be::u32(d + 8 + 8 * i + 4);
        if (c == 0) break;
        o.fork.extents.push_back({be::u32(d + 8 + 8 * i), c});
      }
    }
    return true;
  });
  return rc;
}

uint32_t Volume::SaveForkOwner(const ForkOwner& o) {
  uint32_t rc = BeginChange();
  if (rc) return rc;
  switch (o.home) {
    case ForkHome::VolumeHeader: {
      Fork* target = nullptr;
      // Special forks have no key; the file ID picks the member to replace, and an unknown ID is
      // refused before anything is changed.
      switch (o.fork.fileID) {
        case kExtentsFileId:
          target = &m_extentsFork;
          break;
        case kCatalogFileId:
          target = &m_catalogFork;
          break;
        case kAllocationFileId:
          target = &m_allocFork;
          break;
        case kAttributesFileId:
          target = &m_attributesFork;
          break;
        case kStartupFileId:
          target = &m_startupFork;
          break;
        default:
          return OMVL_E_BAD_STATE;
      }
      *target = o.fork;
      if (target->extents.size() > 8 && (rc = SaveOverflow(*target))) return rc;
      return WriteSpecialForks();
    }
    case ForkHome::Catalog: {
      Bytes rec;
      bool found = false;
      if ((rc = m_catalog.Find(o.key, &rec, &found))) return rc;
      if (!found) return OMVL_E_BAD_STATE;
      // Find returns the key together with the data, while Replace takes them apart, so the key is
      // cut off first.
      Bytes data(rec.begin() + static_cast<std::ptrdiff_t>(o.key.size()), rec.end());
      if (data.size() < o.offset + sizeof(ForkData)) return OMVL_E_BAD_STATE;
      ForkData fd;
      ForkToRecord(o.fork, &fd);
      std::memcpy(&data[o.offset], &fd, sizeof(fd));
      // Called for any number of extents, unlike for the special files above. It comes before
      // Replace, so if it fails the catalog record is not rewritten.
      if ((rc = SaveOverflow(o.fork))) return rc;
      return m_catalog.Replace(o.key, data);
    }
    case ForkHome::Attributes: {
      // Only a fork that fits in its one record can be saved; extents held in further attribute
      // records would not be updated here.
      if (o.attrOverflow || o.fork.extents.size() > 8) return OMVL_E_NOT_SUPPORTED;
      Bytes rec;
      bool found = false;
      if ((rc = m_attributes.Find(o.key, &rec, &found))) return rc;
      if (!found) return OMVL_E_BAD_STATE;
      Bytes data(rec.begin() + static_cast<std::ptrdiff_t>(o.key.size()), rec.end());
      if (data.size() < o.offset + sizeof(ForkData)) return OMVL_E_BAD_STATE;
      ForkData fd;
      ForkToRecord(o.fork, &fd);
      std::memcpy(&data[o.offset], &fd, sizeof(fd));
      return m_attributes.Replace(o.key, data);
    }
  }
  return OMVL_E_BAD_STATE;
}

}  // namespace omvl::hfs
