// SPDX-License-Identifier: GPL-2.0-or-later
// The ISO 9660 image patcher: open (descriptors and root folder checked and
// loaded), additions (space taken from the bottom or the top, the root's
// records sorted, the root moved once it needs more sectors), and the
// reads that patch the source's sectors in the caller's buffer.
//
// Every place the patched image is given must hold what it says: the free
// space is counted on whole sectors, a moved root keeps room reserved for
// itself, and the volume's size covers what was added.
#include "engine/boot/isopatcher.h"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <string_view>

#include "engine/boot/isorecord.h"
#include "prim/byteorder.h"
#include "unitext/unitext.h"

namespace isopatcher {
namespace {

using isorecord::kBlockBytes;
using isorecord::kRecordMin;

constexpr uint32_t kDescriptorSector = 16, kBootRecordSector = 17, kTerminatorSector = 18;
// The first sector after the descriptors that must be served as they are.
constexpr uint32_t kFirstFreeSector = 19;
// Primary volume descriptor fields.
constexpr size_t kVolumeBlocksAt = 80, kSetSizeAt = 120, kBlockSizeAt = 128, kPathTableLAt = 140,
                 kPathTableMAt = 148, kModifiedAt = 830;
constexpr size_t kRootExtentAt = isorecord::kRootRecordAt + 2;
constexpr size_t kRootLengthAt = isorecord::kRootRecordAt + 10;
constexpr size_t kRecordedAt = 18, kVolumeSequenceAt = 28;
// Rock Ridge attribute entries (RRIP 1.10 and 1.12) and the mode of an
// added file: regular, read-only for all.
constexpr uint8_t kPxBytes = 36, kPxSerialBytes = 44;
constexpr uint32_t kAddedFileMode = 0100444;
constexpr size_t kMostRecordBytes = 255;
// The root's entry is the first of a path table: its extent at byte 2.
constexpr size_t kPathTableExtentAt = 2;

// Both-byte-order fields: little-endian then big-endian.
void PutBoth32(uint8_t* p, uint32_t v) {
  le::put<uint32_t>(p, v);
  be::put<uint32_t>(p + 4, v);
}
void PutBoth16(uint8_t* p, uint16_t v) {
  le::put<uint16_t>(p, v);
  be::put<uint16_t>(p + 2, v);
}

int ReadError() { return errno != 0 ? errno : EIO; }

// Whole sectors from the source; a short read is an error.
int ReadSectors(int fd, uint64_t sector, uint8_t* out, uint64_t count) {
  errno = 0;
  if (utf8_lseek64(fd, static_cast<int64_t>(sector * kBlockBytes), SEEK_SET) < 0)
    return ReadError();
  size_t want = static_cast<size_t>(count * kBlockBytes), got = 0;
  while (got < want) {
    errno = 0;
    const ssize_t n = utf8_read(fd, out + got, want - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return ReadError();
    got += static_cast<size_t>(n);
  }
  return 0;
}

bool IsDescriptor(const uint8_t* s, uint8_t type) {
  return s[0] == type && std::memcmp(s + 1, "CD001", 5) == 0 && s[6] == 1;
}

uint32_t CeilDiv(uint64_t a, uint32_t b) { return static_cast<uint32_t>((a + b - 1) / b); }

// The bottom of the free space on a whole sector: additions and a moved
// root all start on one.
uint32_t AlignedBottom(const winpe_iso& iso) {
  return CeilDiv(iso.bottom, iso.blocksPerSector) * iso.blocksPerSector;
}

uint64_t FreeBlocks(const winpe_iso& iso) {
  const uint64_t used = uint64_t{AlignedBottom(iso)} + iso.rootReserve;
  return used < iso.top ? iso.top - used : 0;
}

uint64_t FreeBytes(const winpe_iso& iso) { return FreeBlocks(iso) * iso.blockSize; }

std::string_view NameOf(const std::vector<uint8_t>& record) {
  return {reinterpret_cast<const char*>(record.data() + kRecordMin),
          record[isorecord::kIdLengthAt]};
}

// Byte by byte as signed values, a prefix first.
int CompareIds(std::string_view a, std::string_view b) {
  const size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    const auto x = static_cast<int8_t>(a[i]), y = static_cast<int8_t>(b[i]);
    if (x != y) return x < y ? -1 : 1;
  }
  return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

// Records packed into sectors as they are served: one that does not fit
// what is left of a sector starts the next. Calls place(index, sector,
// offset) for each and gives the number of sectors.
template <typename Place>
uint32_t LayOut(const std::vector<std::vector<uint8_t>>& records, Place place) {
  uint32_t sector = 0, offset = 0;
  for (size_t i = 0; i < records.size(); ++i) {
    if (offset + records[i].size() > kBlockBytes) {
      ++sector;
      offset = 0;
    }
    place(i, sector, offset);
    offset += static_cast<uint32_t>(records[i].size());
  }
  return sector + 1;
}

uint32_t RootSectorsNeeded(const winpe_iso& iso) {
  return LayOut(iso.records, [](size_t, uint32_t, uint32_t) {});
}

void ToRecDate(uint8_t* p, std::time_t now) {
  std::tm t{};
  localtime_r(&now, &t);
  p[0] = static_cast<uint8_t>(t.tm_year);
  p[1] = static_cast<uint8_t>(t.tm_mon + 1);
  p[2] = static_cast<uint8_t>(t.tm_mday);
  p[3] = static_cast<uint8_t>(t.tm_hour);
  p[4] = static_cast<uint8_t>(t.tm_min);
  p[5] = static_cast<uint8_t>(t.tm_sec);
  p[6] = static_cast<uint8_t>(GmtOffsetQuarters(t));
}

void PutTime(uint8_t* p, std::time_t now) {
  std::tm t{};
  localtime_r(&now, &t);
  char digits[64];
  std::snprintf(digits, sizeof digits, "%04d%02d%02d%02d%02d%02d00", (t.tm_year + 1900) % 10000,
                t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec % 60);
  std::memcpy(p, digits, 16);
  p[16] = static_cast<uint8_t>(GmtOffsetQuarters(t));
}

// A name the root can hold and every reader takes: not empty, no NUL, no
// control byte, no separator, not the one-byte ids of "." and "..", and
// short enough for the record's length byte.
bool IsValidName(const char* name) {
  if (!name) return false;
  const size_t n = std::strlen(name);
  if (n == 0 || n > kIsoMaxNameBytes) return false;
  for (size_t i = 0; i < n; ++i) {
    const auto c = static_cast<unsigned char>(name[i]);
    if (c < 0x20 || c == '/' || c == '\\') return false;
  }
  return true;
}

// On a Rock Ridge image an added file gets the POSIX attributes its
// readers show (a regular file readable by all, owned by 0), in the form
// of the source's own entry: 36 bytes, or 44 with the serial number.
void PutAttributes(std::vector<uint8_t>& r, uint8_t pxLength) {
  if (pxLength != kPxBytes && pxLength != kPxSerialBytes) return;
  if (r.size() + pxLength > kMostRecordBytes) return;
  const size_t at = r.size();
  r.resize(at + pxLength, 0);
  r[at] = 'P';
  r[at + 1] = 'X';
  r[at + 2] = pxLength;
  r[at + 3] = 1;
  PutBoth32(&r[at + 4], kAddedFileMode);
  PutBoth32(&r[at + 12], 1);  // links
  r[0] = static_cast<uint8_t>(r.size());
}

std::vector<uint8_t> MakeRecord(const char* name, uint32_t extent, uint8_t pxLength) {
  const size_t n = std::strlen(name);
  std::vector<uint8_t> r(kRecordMin + n + (n % 2 == 0 ? 1 : 0), 0);
  r[0] = static_cast<uint8_t>(r.size());
  PutBoth32(&r[isorecord::kExtentAt], extent);
  ToRecDate(&r[kRecordedAt], std::time(nullptr));
  PutBoth16(&r[kVolumeSequenceAt], 1);
  r[isorecord::kIdLengthAt] = static_cast<uint8_t>(n);
  std::memcpy(&r[kRecordMin], name, n);
  PutAttributes(r, pxLength);
  return r;
}

// The PX entry's length in the "." record of the root, when its System Use
// area opens with the Rock Ridge mark (SP); 0 otherwise.
uint8_t RootPxLength(const std::vector<uint8_t>& dot) {
  const size_t end = std::min<size_t>(dot.size(), dot[0]);
  size_t at = kRecordMin + dot[isorecord::kIdLengthAt];
  if (at % 2 != 0) ++at;
  if (at + 7 > end || dot[at] != 'S' || dot[at + 1] != 'P' || dot[at + 4] != 0xBE ||
      dot[at + 5] != 0xEF)
    return 0;
  while (at + 4 <= end) {
    const uint8_t length = dot[at + 2];
    if (length < 4 || at + length > end) return 0;
    if (dot[at] == 'P' && dot[at + 1] == 'X') return length;
    at += length;
  }
  return 0;
}

// The sorted place after `cursor`, moving from the last one: back while
// the name sorts before, forward while it sorts after the next. Never
// before ".." (the first two records stay where readers look for them).
// False for a name already there.
bool FindPlace(winpe_iso& iso, std::string_view name, size_t& after) {
  size_t at = std::max<size_t>(1, std::min(iso.cursor, iso.records.size() - 1));
  while (at > 1 && CompareIds(name, NameOf(iso.records[at])) < 0) --at;
  while (at + 1 < iso.records.size() && CompareIds(name, NameOf(iso.records[at + 1])) > 0) ++at;
  if (CompareIds(name, NameOf(iso.records[at])) == 0) return false;
  if (at + 1 < iso.records.size() && CompareIds(name, NameOf(iso.records[at + 1])) == 0)
    return false;
  after = at;
  return true;
}

struct Addition {
  const char* name;
  uint32_t startSector;
  uint32_t size;
  bool mayShorten;
};

// Puts the record in and grows (so moves) the root when it needs another
// sector. Everything is undone when it fails.
int AddFile(winpe_iso& iso, Addition& a) {
  if (!IsValidName(a.name)) return EINVAL;
  if (a.size > FreeBytes(iso)) {
    if (!a.mayShorten) return ENOMEM;
    a.size = static_cast<uint32_t>(FreeBytes(iso));
  }
  size_t after = 0;
  if (!FindPlace(iso, a.name, after)) return EINVAL;
  try {
    iso.records.insert(iso.records.begin() + static_cast<std::ptrdiff_t>(after) + 1,
                       MakeRecord(a.name, a.startSector * iso.blocksPerSector, iso.pxLength));
  } catch (const std::bad_alloc&) {
    return ENOMEM;
  }
  const size_t placed = after + 1;
  const uint32_t sectors = RootSectorsNeeded(iso);
  if (sectors != iso.rootSectors) {
    const uint32_t savedReserve = iso.rootReserve;
    auto undo = [&] {
      iso.records.erase(iso.records.begin() + static_cast<std::ptrdiff_t>(placed));
      iso.rootReserve = savedReserve;
      iso.cursor = after;
    };
    iso.rootReserve = sectors * iso.blocksPerSector;
    if (uint64_t{AlignedBottom(iso)} + iso.rootReserve > iso.top) {
      undo();
      return ENOMEM;
    }
    if (a.size > FreeBytes(iso)) {
      if (!a.mayShorten) {
        undo();
        return ENOMEM;
      }
      a.size = static_cast<uint32_t>(FreeBytes(iso));
    }
    iso.rootSectors = sectors;
    for (size_t i = 0; i < 2; ++i)
      PutBoth32(&iso.records[i][isorecord::kLengthAt], sectors * kBlockBytes);
  }
  PutBoth32(&iso.records[placed][isorecord::kLengthAt], a.size);
  iso.cursor = placed;
  return 0;
}

// Loads the root folder's records. The root must start on a sector of its
// own after the descriptors and fill whole sectors.
int LoadRoot(winpe_iso& iso, const uint8_t* descriptor) {
  const uint32_t extent = le::get<uint32_t>(descriptor + isorecord::kRootRecordAt + 2);
  const uint32_t length = le::get<uint32_t>(descriptor + isorecord::kRootRecordAt + 10);
  if (extent % iso.blocksPerSector != 0 || length == 0) return EINVAL;
  iso.rootSector = extent / iso.blocksPerSector;
  iso.rootSectors = CeilDiv(length, kBlockBytes);
  if (iso.rootSector < kFirstFreeSector) return EINVAL;
  std::vector<uint8_t> sector(kBlockBytes);
  uint32_t left = length;
  for (uint32_t s = iso.rootSector; left > 0; ++s) {
    if (s >= iso.volumeSectors) return EINVAL;
    if (int rc = ReadSectors(iso.imageFile, s, sector.data(), 1)) return rc;
    size_t at = 0;
    while (left > 0 && kBlockBytes - at >= kRecordMin + 1 && sector[at] != 0) {
      isorecord::Record r;
      if (!isorecord::ParseRecord(sector.data(), at, r) || r.recordLength > left) return EINVAL;
      iso.records.emplace_back(sector.begin() + static_cast<std::ptrdiff_t>(at),
                               sector.begin() + static_cast<std::ptrdiff_t>(at + r.recordLength));
      if (iso.records.size() > 1 && r.isFolder()) iso.dirExtents.push_back(r.extent);
      at += r.recordLength;
      left -= r.recordLength;
    }
    const uint32_t rest = static_cast<uint32_t>(kBlockBytes - at);
    if (left > 0 && left < rest) return EINVAL;
    left -= std::min(left, rest);
  }
  // "." then "..": where the patches go.
  if (iso.records.size() < 2 || NameOf(iso.records[0]) != std::string_view("\0", 1) ||
      NameOf(iso.records[1]) != std::string_view("\1", 1))
    return EINVAL;
  iso.cursor = 0;
  iso.pxLength = RootPxLength(iso.records[0]);
  return 0;
}

int Open(winpe_iso& iso, uint32_t limit) {
  std::vector<uint8_t> d(3 * kBlockBytes);
  if (int rc = ReadSectors(iso.imageFile, kDescriptorSector, d.data(), 3)) return rc;
  const uint8_t* pvd = d.data();
  if (!IsDescriptor(pvd, 1) || le::get<uint16_t>(pvd + kSetSizeAt) != 1) return EINVAL;
  const uint16_t b = le::get<uint16_t>(pvd + kBlockSizeAt);
  if (b < 512 || b > kBlockBytes || (b & (b - 1)) != 0) return EINVAL;
  iso.blockSize = b;
  iso.blocksPerSector = static_cast<uint16_t>(kBlockBytes / b);
  iso.volumeBlocks = le::get<uint32_t>(pvd + kVolumeBlocksAt);
  if (iso.volumeBlocks % iso.blocksPerSector != 0) return EINVAL;
  iso.volumeSectors = iso.volumeBlocks / iso.blocksPerSector;
  if (limit < iso.volumeSectors || uint64_t{limit} * iso.blocksPerSector > UINT32_MAX)
    return EINVAL;
  iso.maxSectors = limit;
  iso.maxBlocks = limit * iso.blocksPerSector;
  const uint32_t pathL = le::get<uint32_t>(pvd + kPathTableLAt);
  const uint32_t pathM = be::get<uint32_t>(pvd + kPathTableMAt);
  iso.pathTableLSector = pathL / iso.blocksPerSector;
  iso.pathTableMSector = pathM / iso.blocksPerSector;
  iso.pathTableLOffset = pathL % iso.blocksPerSector * b;
  iso.pathTableMOffset = pathM % iso.blocksPerSector * b;
  // A table claimed inside the descriptors would have them patched, one
  // claimed past the source the caller's data.
  for (uint32_t table : {iso.pathTableLSector, iso.pathTableMSector})
    if (table < kFirstFreeSector || table >= iso.volumeSectors) return EINVAL;
  iso.bottom = iso.volumeBlocks;
  iso.top = iso.maxBlocks;
  iso.rootReserve = 0;
  if (!IsDescriptor(d.data() + kBlockBytes, 0) || !IsDescriptor(d.data() + 2 * kBlockBytes, 255))
    return EINVAL;
  return LoadRoot(iso, pvd);
}

struct Range {
  uint64_t first, end;  // sectors [first, end)
  bool Holds(uint64_t s) const { return s >= first && s < end; }
};

void PatchDescriptor(const winpe_iso& iso, uint8_t* s, bool moved, uint32_t rootBlock) {
  PutTime(s + kModifiedAt, std::time(nullptr));
  if (moved) PutBoth32(s + kRootExtentAt, rootBlock);
  PutBoth32(s + kRootLengthAt, iso.rootSectors * kBlockBytes);
  // The volume reaches as far as what was added: the top when anything
  // was placed there, else the end of the bottom files and a moved root.
  uint32_t end = std::max(iso.volumeBlocks, AlignedBottom(iso) + iso.rootReserve);
  if (iso.top < iso.maxBlocks) end = iso.maxBlocks;
  PutBoth32(s + kVolumeBlocksAt, end);
}

void PatchRootSectors(const winpe_iso& iso, uint8_t* buffer, const Range& range, uint32_t r) {
  for (uint32_t i = 0; i < iso.rootSectors; ++i)
    if (range.Holds(uint64_t{r} + i))
      std::memset(buffer + (uint64_t{r} + i - range.first) * kBlockBytes, 0, kBlockBytes);
  LayOut(iso.records, [&](size_t index, uint32_t sector, uint32_t offset) {
    const uint64_t s = uint64_t{r} + sector;
    if (!range.Holds(s)) return;
    const std::vector<uint8_t>& rec = iso.records[index];
    std::memcpy(buffer + (s - range.first) * kBlockBytes + offset, rec.data(), rec.size());
  });
}

// The ".." of a folder below the root: the record after the folder's
// first, both checked to lie inside the sector before anything is written.
void PatchParent(const winpe_iso& iso, uint8_t* sector, uint32_t offset, uint32_t rootBlock) {
  isorecord::Record self, parent;
  if (!isorecord::ParseRecord(sector, offset, self)) return;
  if (!isorecord::ParseRecord(sector, offset + self.recordLength, parent)) return;
  uint8_t* p = sector + offset + self.recordLength;
  PutBoth32(p + isorecord::kExtentAt, rootBlock);
  PutBoth32(p + isorecord::kLengthAt, iso.rootSectors * kBlockBytes);
}

}  // namespace

int8_t GmtOffsetQuarters(const std::tm& local) {
  const long quarters = local.tm_gmtoff / 900;
  return quarters < -48 || quarters > 52 ? 0 : static_cast<int8_t>(quarters);
}

}  // namespace isopatcher

int winpe_open(const char* path, winpe_iso* iso, uint32_t limitSectors) {
  if (!iso) return EINVAL;
  *iso = winpe_iso{};
  if (!path) return EINVAL;
  errno = 0;
  iso->imageFile = utf8_open(path, O_RDONLY | O_CLOEXEC);
  if (iso->imageFile < 0) return errno != 0 ? errno : EIO;
  int rc;
  try {
    rc = isopatcher::Open(*iso, limitSectors);
  } catch (const std::bad_alloc&) {
    rc = ENOMEM;
  }
  if (rc != 0) winpe_close(iso);
  return rc;
}

void winpe_close(winpe_iso* iso) {
  if (!iso) return;
  if (iso->imageFile >= 0) utf8_close(iso->imageFile);
  *iso = winpe_iso{};
}

uint32_t winpe_get_free_ls_count(const winpe_iso* iso) {
  return iso ? static_cast<uint32_t>(isopatcher::FreeBytes(*iso) / kIsoSectorBytes) : 0;
}

namespace isopatcher {
namespace {

int AddFromBottom(winpe_iso* iso, const char* name, uint32_t* size, uint32_t* start,
                  bool mayShorten) {
  if (!iso || iso->imageFile < 0 || !size) return EINVAL;
  Addition a{name, CeilDiv(iso->bottom, iso->blocksPerSector), *size, mayShorten};
  if (int rc = AddFile(*iso, a)) return rc;
  *size = a.size;
  const uint32_t first = a.startSector * iso->blocksPerSector;
  iso->bottom = first + CeilDiv(a.size, iso->blockSize);
  if (start) *start = first;
  return 0;
}

}  // namespace
}  // namespace isopatcher

int winpe_add_archive_file(winpe_iso* iso, const char* name, uint32_t* size, uint32_t* start) {
  return isopatcher::AddFromBottom(iso, name, size, start, true);
}

int winpe_add_memory_file(winpe_iso* iso, const char* name, uint32_t size, uint32_t* start) {
  return isopatcher::AddFromBottom(iso, name, &size, start, false);
}

int winpe_add_onclose_file(winpe_iso* iso, const char* name, uint32_t size, uint32_t* start) {
  using namespace isopatcher;
  if (!iso || iso->imageFile < 0) return EINVAL;
  const uint32_t blocks = CeilDiv(size, kIsoSectorBytes) * iso->blocksPerSector;
  if (uint64_t{blocks} * iso->blockSize > FreeBytes(*iso)) return ENOMEM;
  Addition a{name, (iso->top - blocks) / iso->blocksPerSector, size, false};
  if (int rc = AddFile(*iso, a)) return rc;
  if (start) *start = a.startSector * iso->blocksPerSector;
  iso->top -= blocks;
  return 0;
}

int winpe_read(winpe_iso* iso, void* buffer, uint32_t first, uint32_t count) {
  using namespace isopatcher;
  if (!iso || iso->imageFile < 0 || (!buffer && count > 0)) return EINVAL;
  auto* out = static_cast<uint8_t*>(buffer);
  const Range range{first, uint64_t{first} + count};
  const bool moved = iso->rootReserve != 0;
  const uint32_t r = moved ? CeilDiv(iso->bottom, iso->blocksPerSector) : iso->rootSector;
  const uint32_t rootBlock = r * iso->blocksPerSector;
  if (moved)
    for (size_t i = 0; i < 2; ++i) PutBoth32(&iso->records[i][isorecord::kExtentAt], rootBlock);
  int result = 0;
  if (first < iso->volumeSectors) {
    const uint64_t end = std::min<uint64_t>(range.end, iso->volumeSectors);
    result = ReadSectors(iso->imageFile, first, out, end - first);
    if (range.Holds(kDescriptorSector))
      PatchDescriptor(*iso, out + (kDescriptorSector - first) * kBlockBytes, moved, rootBlock);
    if (range.Holds(iso->pathTableLSector))
      le::put<uint32_t>(out + (iso->pathTableLSector - first) * kBlockBytes +
                            iso->pathTableLOffset + kPathTableExtentAt,
                        rootBlock);
    if (range.Holds(iso->pathTableMSector))
      be::put<uint32_t>(out + (iso->pathTableMSector - first) * kBlockBytes +
                            iso->pathTableMOffset + kPathTableExtentAt,
                        rootBlock);
  }
  const Range root{r, uint64_t{r} + iso->rootSectors};
  if (range.first < root.end && root.first < range.end) PatchRootSectors(*iso, out, range, r);
  for (uint32_t extent : iso->dirExtents) {
    const uint32_t d = extent / iso->blocksPerSector;
    if (!range.Holds(d) || d < kFirstFreeSector || d >= iso->volumeSectors || root.Holds(d))
      continue;
    if (moved && d == iso->rootSector) continue;
    const uint32_t offset = extent % iso->blocksPerSector * iso->blockSize;
    PatchParent(*iso, out + (uint64_t{d} - first) * kBlockBytes, offset, rootBlock);
  }
  return result;
}
