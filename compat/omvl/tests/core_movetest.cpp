// SPDX-License-Identifier: GPL-2.0-or-later
#include "compat/omvl/tests/core_movetest.h"

#include <cstring>
#include <random>

#include "prim/byteorder.h"

namespace movetest {

using omvltest::Quote;

namespace {

// Builds a disk file with a volume at a byte offset and judges that volume after a move. Build has
// to run first, since it sets the paths, sizes and file list the other methods read. A shift is a
// signed byte distance from the built start: Extract uses it to cut the volume out of the disk,
// and Verify to work out the sector number the boot sectors must record. Extract and SameAsBuilt
// share one scratch buffer, so its contents last only until the next of these calls.
std::string MakeLocalFile(const std::string& path, size_t size, uint32_t seed) {
  std::vector<uint8_t> data(size);
  std::mt19937 rng(seed);
  for (auto& b : data) b = static_cast<uint8_t>(rng());
  omvltest::MakeSparseFile(path, 0);
  omvltest::WriteFileRange(path, 0, data.data(), data.size());
  return path;
}

bool IsNtfs(const std::string& fs) { return fs == "ntfs"; }
bool IsExfat(const std::string& fs) { return fs == "exfat"; }

// Byte offset and width of the position field in a boot sector.
uint64_t PositionField(const std::string& fs) { return IsExfat(fs) ? 64 : 0x1C; }
uint32_t PositionWidth(const std::string& fs) { return IsExfat(fs) ? 8 : 4; }

// Byte offsets of the boot sectors that record the volume's position.
std::vector<uint64_t> BootCopies(const std::string& fs, const std::vector<uint8_t>& boot) {
  // Sector 0 counts for every kind, and FAT12 and FAT16 have no other copy. FAT32 names its backup
  // sector at byte 50: sector 6 with 512-byte sectors gives byte 3072. NTFS keeps its copy in the
  // sector right after the count stored at 0x28.
  std::vector<uint64_t> at = {0};
  if (IsExfat(fs)) at.push_back(12 * 512);  // the backup boot region
  if (fs == "fat32") at.push_back(uint64_t(le::u16(&boot[50])) * le::u16(&boot[11]));
  if (IsNtfs(fs)) at.push_back(le::u64(&boot[0x28]) * le::u16(&boot[11]));
  return at;
}

}  // namespace

std::string MoveDisk::Build(const std::string& kind, uint64_t volumeBytes, uint64_t startByte,
                            uint64_t total) {
  fs = kind;
  // Makes SameAsBuilt read the new volume; a second Build of the same size would otherwise be
  // compared with the old one.
  built_.clear();
  bytes = volumeBytes;
  start = startByte;
  diskBytes = total;
  volume = dir.file("volume.img");
  disk = dir.file("disk.img");
  if (!omvltest::MakeSparseFile(volume, bytes)) return "no volume file";
  std::string out;
  // Positions are recorded in 512-byte sectors: a start of 1 MiB gives 2048.
  const std::string hidden = std::to_string(start / 512);
  std::string make;
  if (IsExfat(fs)) {
    // mkfs.exfat records no position for a volume made in a file: the
    // volume says it starts at sector 0 wherever it is put.
    make = "mkfs.exfat -L MOVED " + Quote(volume);
  } else if (IsNtfs(fs)) {
    make = "mkntfs -F -Q -L Moved -c 4096 -H 255 -S 63 -p " + hidden + " " + Quote(volume);
  } else {
    std::string bits = fs.substr(3);
    make = "mkfs.fat -F " + bits +
           (bits == "32"   ? " -s 1"
            : bits == "16" ? " -s 2"
                           : "") +
           " -n MOVED -h " + hidden + " " + Quote(volume);
  }
  if (omvltest::Run(make, &out) != 0) return make + ": " + out;
  // A few files of several sizes, one in a folder (no tool here writes
  // into an exFAT image).
  if (!IsExfat(fs))
    files = {{"ONE.BIN", MakeLocalFile(dir.file("one.bin"), 300000, 1)},
             {"TWO.BIN", MakeLocalFile(dir.file("two.bin"), bytes / 8, 2)},
             {"SMALL.TXT", MakeLocalFile(dir.file("small.txt"), 17, 3)}};
  for (auto& f : files) {
    std::string cmd = IsNtfs(fs)
                          ? "ntfscp -q " + Quote(volume) + " " + Quote(f.second) + " " + f.first
                          : "MTOOLS_SKIP_CHECK=1 mcopy -i " + Quote(volume) + " " +
                                Quote(f.second) + " ::/" + f.first;
    if (omvltest::Run(cmd, &out) != 0) {
      cmd += ": ";
      cmd += out;
      return cmd;
    }
  }
  // The disk: a pattern everywhere, then the volume.
  if (!omvltest::MakeSparseFile(disk, diskBytes)) return "no disk file";
  // The pattern has to go down before the volume, which it would otherwise overwrite. Around the
  // volume it gives HashOutside contents in which a stray write shows.
  if (!omvltest::FillPattern(disk, 0, diskBytes, 99)) return "no pattern";
  std::vector<uint8_t> v;
  if (!omvltest::ReadFileRange(volume, 0, bytes, &v)) return "volume unreadable";
  if (!omvltest::WriteFileRange(disk, start, v.data(), v.size())) return "disk unwritable";
  return "";
}

std::string MoveDisk::Extract(int64_t shift) {
  // Each call reuses this name, so a path returned earlier then shows the newer contents.
  std::string out = dir.file("moved.img");
  std::vector<uint8_t>& v = scratch_;
  omvltest::ReadFileRange(disk, start + shift, bytes, &v);
  // A sparse copy: the volume's empty blocks stay holes.
  omvltest::MakeSparseFile(out, 0);
  omvltest::MakeSparseFile(out, v.size());
  omvltest::WriteChangedRange(out, 0, v.data(), v.size());
  return out;
}

std::string MoveDisk::Verify(const std::string& image, int64_t shift) {
  std::vector<uint8_t> boot;
  omvltest::ReadFileRange(image, 0, 512, &boot);
  const uint64_t field = PositionField(fs);
  for (uint64_t at : BootCopies(fs, boot)) {
    std::vector<uint8_t> s;
    omvltest::ReadFileRange(image, at, 512, &s);
    // A negative shift works although start is unsigned, because the sum wraps: 1048576 with a
    // shift of -524288 gives sector 1024.
    uint64_t want = (start + shift) / 512;
    uint64_t got = IsExfat(fs) ? le::u64(&s[field]) : le::u32(&s[field]);
    if (got != want)
      return "recorded position at " + std::to_string(at) + ": " + std::to_string(got) +
             " instead of " + std::to_string(want);
  }
  // The positions are checked before this shortcut, so content already judged still fails if it
  // was moved by a different shift.
  const uint64_t content = omvltest::HashFileRange(image, 0, bytes);
  if (judged.count(content)) return "";
  std::string out;
  const std::string check = IsNtfs(fs)    ? "ntfsfix -n "
                            : IsExfat(fs) ? "fsck.exfat -n "
                                          : "fsck.fat -n ";
  if (omvltest::Run(check + Quote(image), &out) != 0) return "check: " + out;
  for (auto& f : files) {
    std::string cmd = IsNtfs(fs)
                          ? "ntfscat " + Quote(image) + " " + f.first
                          : "MTOOLS_SKIP_CHECK=1 mtype -i " + Quote(image) + " ::/" + f.first;
    // The pipe's exit status is that of cmp, which is nonzero for differing or missing bytes.
    if (omvltest::Run(cmd + " | cmp -s - " + Quote(f.second)) != 0) return f.first + " differs";
  }
  // Reached only when every check passed, so a failing image is judged again next time.
  judged.insert(content);
  return "";
}

bool MoveDisk::SameAsBuilt(const std::string& image) {
  if (built_.size() != bytes && !omvltest::ReadFileRange(volume, 0, bytes, &built_)) {
    built_.clear();
    return false;
  }
  std::vector<uint8_t>& a = scratch_;
  const std::vector<uint8_t>& b = built_;
  if (!omvltest::ReadFileRange(image, 0, bytes, &a)) return false;
  const uint64_t field = PositionField(fs);
  // The built volume's position fields are copied over the scratch buffer, never into the image
  // file. For exFAT, sector 11 of each boot region is copied too, as its checksum covers the
  // position.
  for (uint64_t at : BootCopies(fs, b)) {
    if (at + field + PositionWidth(fs) <= bytes)
      std::memcpy(&a[at + field], &b[at + field], PositionWidth(fs));
    // exFAT's checksum sector follows the field.
    if (IsExfat(fs)) std::memcpy(&a[at + 11 * 512], &b[at + 11 * 512], 512);
  }
  return a == b;
}

uint64_t MoveDisk::HashOutside(uint64_t lo, uint64_t hi) {
  // The factor makes the two hashes count differently, so swapping them changes the sum. hi must
  // not exceed diskBytes, or the length wraps.
  return omvltest::HashFileRange(disk, 0, lo) * 31 +
         omvltest::HashFileRange(disk, hi, diskBytes - hi);
}

}  // namespace movetest
