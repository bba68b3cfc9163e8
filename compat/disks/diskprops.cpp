// SPDX-License-Identifier: GPL-2.0-or-later
#include "compat/disks/diskprops.h"

#include <dirent.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <iterator>

namespace compat::disks {
namespace {

// Narrows the range [b, e) from both ends. For "  ab\n", b stops at 2 and e at 4, giving "ab"; for
// text that is all blanks the two meet and the result is empty.
std::string Trim(std::string s) {
  size_t b = 0;
  while (b < s.size() && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
  size_t e = s.size();
  while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
  return s.substr(b, e - b);
}

// False only when the file cannot be opened, and text is then left as it was. An empty file gives
// true and empty text.
bool ReadFile(const std::string& path, std::string* text) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  // Read to the end of the stream as raw bytes, zero bytes included, which the binary VPD page
  // needs.
  text->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return true;
}

// A missing file and a blank one both give "", so callers have one test for "not told".
std::string ReadTrimmed(const std::string& path) {
  std::string text;
  return ReadFile(path, &text) ? Trim(text) : std::string();
}

bool ReadNumber(const std::string& path, uint64_t* value) {
  std::string t = ReadTrimmed(path);
  if (t.empty()) return false;
  char* end = nullptr;
  // strtoull reports overflow only through errno and never clears it, so an old error would
  // otherwise look like a bad number.
  errno = 0;
  unsigned long long v = std::strtoull(t.c_str(), &end, 10);
  // The end check refuses trailing text such as "12abc". On any failure *value stays untouched.
  if (errno != 0 || *end != '\0') return false;
  *value = v;
  return true;
}

// VPD page 0x80: a 4-byte header whose last byte is the length, then the
// serial number in ASCII, often padded with blanks.
std::string SerialFromVpd80(const std::string& page) {
  if (page.size() < 4) return {};
  // Through unsigned char, since a length of 0x80 or more would turn negative where char is signed
  // and then become a huge size_t.
  size_t len = static_cast<unsigned char>(page[3]);
  // The header may promise more than was read: with 12 bytes in the page and a length of 20, only
  // 8 are taken.
  if (len > page.size() - 4) len = page.size() - 4;
  std::string s;
  for (char c : page.substr(4, len))
    if (std::isprint(static_cast<unsigned char>(c))) s += c;
  return Trim(s);
}

std::string RealPath(const std::string& path) {
  // Given a null buffer, realpath allocates the result, which is freed here once copied.
  char* r = realpath(path.c_str(), nullptr);
  if (!r) return {};
  std::string s = r;
  free(r);
  return s;
}

std::string SysfsDirOfDevice(dev_t rdev) {
  return RealPath("/sys/dev/block/" + std::to_string(major(rdev)) + ":" +
                  std::to_string(minor(rdev)));
}

// The last part of a path: a file's or a device node's name.
std::string BaseName(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

std::string SysfsDirOf(const std::string& path) {
  struct stat st {};
  // stat follows symbolic links, so a link to a device node leads to the same folder as the node.
  if (stat(path.c_str(), &st) != 0 || !S_ISBLK(st.st_mode)) return {};
  return SysfsDirOfDevice(st.st_rdev);
}

DiskProps ReadDiskPropsFrom(const std::string& sysDir, const std::string& devicePath) {
  DiskProps p;
  p.removable = ReadTrimmed(sysDir + "/removable") == "1";

  std::string vendor = ReadTrimmed(sysDir + "/device/vendor");
  const std::string model = ReadTrimmed(sysDir + "/device/model");
  // SATA disks behind the SCSI layer all report the vendor "ATA", which
  // names the protocol, not the maker.
  if (vendor == "ATA") vendor.clear();
  if (!vendor.empty() && !model.empty())
    p.model = vendor + " " + model;
  else if (!vendor.empty())
    p.model = vendor;
  else if (!model.empty())
    p.model = model;

  std::string serial = ReadTrimmed(sysDir + "/device/serial");
  if (serial.empty()) {
    std::string page;
    if (ReadFile(sysDir + "/device/vpd_pg80", &page)) serial = SerialFromVpd80(page);
  }
  if (!serial.empty()) p.serial = serial;

  // A device that names no model is named after the file a loop device
  // reads, or else after its node ("vda"): the names its user knows it by.
  if (p.model == DiskProps{}.model && !devicePath.empty()) {
    // Without a backing file this stays empty and the node's name is used. A loop device reading
    // "/srv/a.img" becomes "a.img".
    std::string name = BaseName(ReadTrimmed(sysDir + "/loop/backing_file"));
    if (name.empty()) name = BaseName(devicePath);
    if (!name.empty()) p.model = name;
  }
  return p;
}

DiskProps ReadDiskProps(const std::string& path) {
  const std::string dir = SysfsDirOf(path);
  if (!dir.empty()) return ReadDiskPropsFrom(dir, path);
  // An image file is named after itself.
  DiskProps p;
  // A path ending in '/' has no last part and keeps the default model.
  if (const std::string name = BaseName(path); !name.empty()) p.model = name;
  return p;
}

bool PartitionOfDisk(const std::string& partPath, const std::string& diskPath, uint64_t* start512,
                     uint64_t* count512) {
  struct stat part {
  }, disk{};
  if (stat(partPath.c_str(), &part) != 0 || !S_ISBLK(part.st_mode)) return false;
  if (stat(diskPath.c_str(), &disk) != 0 || !S_ISBLK(disk.st_mode)) return false;
  const std::string dir = SysfsDirOfDevice(part.st_rdev);
  if (dir.empty()) return false;
  uint64_t number = 0, start = 0, size = 0;
  // A whole disk has no "partition" file, so passing one as partPath ends here with false.
  if (!ReadNumber(dir + "/partition", &number) || !ReadNumber(dir + "/start", &start) ||
      !ReadNumber(dir + "/size", &size))
    return false;
  // A partition's folder lies inside its disk's folder, so the parent's "dev" holds the disk's
  // "major:minor". Comparing numbers, for instance "8:0" for both, works whatever path names the
  // disk.
  const std::string parentDev = ReadTrimmed(dir + "/../dev");
  const std::string diskDev =
      std::to_string(major(disk.st_rdev)) + ":" + std::to_string(minor(disk.st_rdev));
  if (parentDev != diskDev) return false;
  *start512 = start;
  *count512 = size;
  return true;
}

std::string PartitionDevice(const std::string& diskPath, uint32_t number) {
  const std::string dir = SysfsDirOf(diskPath);
  if (dir.empty() || number == 0) return {};
  DIR* d = opendir(dir.c_str());
  if (!d) return {};
  std::string found;
  while (dirent* e = readdir(d)) {
    const std::string name = e->d_name;
    // Skipping "." matters when diskPath is itself a partition: its own "partition" file would
    // match and yield "/dev/.".
    if (name.empty() || name[0] == '.') continue;
    uint64_t n = 0;
    std::string partition = dir;
    partition.append("/").append(name).append("/partition");
    // Entries that are not partitions have no such file and fail the read. Matching the number
    // inside avoids parsing names, which differ between "sda2" and "nvme0n1p2".
    if (ReadNumber(partition, &n) && n == number) {
      found = "/dev/" + name;
      break;
    }
  }
  closedir(d);
  return found;
}

}  // namespace compat::disks
