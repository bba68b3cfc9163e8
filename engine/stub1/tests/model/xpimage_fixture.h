// SPDX-License-Identifier: GPL-2.0-or-later
// A disk image that holds a Windows XP-like installation, as the adaptation
// to new hardware meets one: an MBR disk whose one partition starts at
// sector 63 and runs to the end of the disk, an NTFS volume (or FAT16 on
// request) with boot.ini, NTLDR and NTDETECT.COM at its root, boot.ini
// naming the installation, and under
// "WINDOWS":
//   system32/config/system     the SYSTEM hive (hivex), with a processor
//                              class, an ACPI processor and keyboard, the
//                              i8042prt service and the critical device
//                              database as XP leaves them
//   system32/config/software   the SOFTWARE hive of make_hives.py
//   system32/ntoskrnl.exe      a PE file whose version resource names the
//                              Windows version, for the installation search
//   system32/hal.dll           the installed HAL
//   Driver Cache/i386/driver.cab and sp2.cab (gcab), each holding
//                              i8042prt.sys and the kernels and HALs
// Every file's bytes are small and distinct (XpFileBytes), so a test can
// tell which archive a file came from. The volume's outside tools need the
// volume as a file of its own: ExtractVolume cuts it out of the disk.
//
// The helpers that make hives and archives serve the adaptation tests that
// work on a bare volume too.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "prim/byteorder.h"
#include "testsupport/command.h"
#include "testsupport/filedigest.h"
#include "testsupport/filerange.h"
#include "testsupport/files.h"
#include "testsupport/treepaths.h"

namespace vxxp {

using vxtest::ShellQuote;

inline std::string Sh(const std::string& cmd, int* status = nullptr) {
  return vxtest::RunShell(cmd, status);
}

// A REG_MULTI_SZ value as hivexregedit reads it.
inline std::string MultiSz(const std::vector<std::u16string>& strings) {
  std::string out = "hex(7):";
  char byte[8];
  auto put = [&](char16_t u) {
    std::snprintf(byte, sizeof byte, "%02x,%02x,", u & 0xFF, u >> 8);
    out += byte;
  };
  for (const auto& s : strings) {
    for (char16_t u : s) put(u);
    put(0);
  }
  put(0);
  out.pop_back();
  return out;
}

// A REG_EXPAND_SZ value as hivexregedit reads it.
inline std::string ExpandSz(const std::string& text) {
  std::string out = "hex(2):";
  char byte[8];
  for (char c : text) {
    std::snprintf(byte, sizeof byte, "%02x,00,", static_cast<unsigned char>(c));
    out += byte;
  }
  return out + "00,00";
}

// The keys and values of `reg` (a .reg text whose keys are written below
// the hive's root, "[\\ControlSet001\\...]") merged into `hive`. Empty on
// success, else what hivexregedit said.
inline std::string MergeReg(const std::string& hive, const std::string& reg,
                            const std::string& scratch) {
  {
    std::ofstream out(scratch, std::ios::binary | std::ios::trunc);
    out << "Windows Registry Editor Version 5.00\n\n" << reg << "\n";
    if (!out) return "cannot write " + scratch;
  }
  int st = 0;
  const std::string said = Sh("hivexregedit --merge --prefix 'HKEY_LOCAL_MACHINE\\SYSTEM' " +
                                  ShellQuote(hive) + " " + ShellQuote(scratch) + " 2>&1",
                              &st);
  return st == 0 ? std::string() : said;
}

// DIR/SYSTEM, DIR/SOFTWARE and DIR/BCD of make_hives.py for an MBR volume
// (disk signature, byte offset and length), with `reg` merged into SYSTEM.
inline std::string MakeHives(const std::string& dir, uint32_t signature, uint64_t offset,
                             uint64_t length, const std::string& reg = {}) {
  int st = 0;
  std::string said =
      Sh("python3 " + ShellQuote(vxtest::SourceDir() + "/tools/fixtures/make_hives.py") + " " +
             ShellQuote(dir) + " --mbr " + std::to_string(signature) + " " +
             std::to_string(offset) + " " + std::to_string(length) + " 2>&1",
         &st);
  if (st != 0) return said;
  return reg.empty() ? std::string() : MergeReg(dir + "/SYSTEM", reg, dir + "/system.reg");
}

// An MSZIP archive `cab` of the files (name, bytes), made by gcab in the
// folder `scratch`. Empty on success, else what went wrong.
inline std::string MakeCab(const std::string& scratch, const std::string& cab,
                           const std::vector<std::pair<std::string, std::string>>& files) {
  Sh("rm -rf " + ShellQuote(scratch) + " && mkdir -p " + ShellQuote(scratch));
  std::string names;
  for (const auto& [name, bytes] : files) {
    std::string path = scratch;
    path.append("/").append(name);
    if (!vxtest::WriteFileBytes(path, std::string_view(bytes))) return "cannot write " + name;
    names += " " + ShellQuote(name);
  }
  int st = 0;
  const std::string said =
      Sh("cd " + ShellQuote(scratch) + " && gcab -c -z " + ShellQuote(cab) + names + " 2>&1", &st);
  return st == 0 ? std::string() : said;
}

inline constexpr char kXpRoot[] = "WINDOWS";
inline constexpr uint32_t kXpDiskSignature = 0x5EED0A17;
inline constexpr uint64_t kXpStartSector = 63;
inline constexpr uint64_t kXpDiskBytes = 24ull << 20;
inline constexpr char kXpCabFolder[] = "WINDOWS/Driver Cache/i386";
inline constexpr char kProcessorClass[] = "{50127DC3-0F36-415E-A6CC-4CB3BE910B65}";

// The kernel and HAL files the archives hold, and the PS/2 port driver.
inline const std::vector<std::string>& XpCabFileNames() {
  static const std::vector<std::string> names = {
      "i8042prt.sys", "ntoskrnl.exe", "ntkrnlpa.exe", "ntkrnlmp.exe", "ntkrpamp.exe",
      "hal.dll",      "halacpi.dll",  "halaacpi.dll", "halmacpi.dll", "halapic.dll"};
  return names;
}

// The bytes of `name` as the fixture puts it in `where` ("driver.cab",
// "sp2.cab" or "system32"): a few KiB, distinct for every pair.
inline std::string XpFileBytes(const std::string& where, const std::string& name) {
  const std::string line = "XP fixture " + where + " " + name + "\n";
  std::string out;
  uint32_t x = 2166136261u;
  for (char c : line) x = (x ^ static_cast<unsigned char>(c)) * 16777619u;
  while (out.size() < 3000) {
    out += line;
    for (int i = 0; i < 32; ++i) {
      x = x * 1103515245u + 12345u;
      out += static_cast<char>(x >> 24);
    }
  }
  return out;
}

// The bytes of `name` in the archive `cab` of an image whose kernel is
// `kernel`: a kernel is that PE file (its version resource is what the
// installation search reads, as it reads a real kernel's once one is
// swapped in) with the distinct bytes after it; every other file as
// XpFileBytes.
inline bool IsXpKernelName(const std::string& name) {
  return name.rfind("ntk", 0) == 0 || name == "ntoskrnl.exe";
}

inline std::string XpCabFileBytes(const std::string& kernel, const std::string& cab,
                                  const std::string& name) {
  return IsXpKernelName(name) ? kernel + XpFileBytes(cab, name) : XpFileBytes(cab, name);
}

struct XpImageOptions {
  bool fat = false;                       // FAT16 (mtools) instead of NTFS
  bool x64 = false;                       // the kernel is an x64 PE file
  std::string version = "5.1.2600.5512";  // the kernel's version resource
  std::string root = kXpRoot;             // the Windows folder
  bool driverCache = true;                // the "Driver Cache" archives
  uint32_t i8042Start = 3;                // the i8042prt service's Start; 0: no service key
  bool i8042Installed = false;            // system32/drivers/i8042prt.sys already there
  std::string extraReg;                   // more .reg text merged into SYSTEM
  // More files: the volume path (from its root) and the bytes.
  std::vector<std::pair<std::string, std::string>> extraFiles;
};

struct XpImage {
  std::string disk;              // the disk image
  std::string tree;              // the folder whose tree was put on the volume
  std::string hive;              // the SYSTEM hive as put (tree/<root>/system32/config/system)
  std::string driverCab, spCab;  // the archives as put
  uint64_t startSector = kXpStartSector;
  uint64_t volumeBytes = 0;
  bool fat = false;
};

// The SYSTEM hive's keys and values of the fixture (besides the
// make_hives.py ones): the processor class with two driver instances and
// its "Properties", an ACPI processor bound to intelppm, an ACPI keyboard
// of another class, the PS/2 port service and one critical device entry
// as an old installation leaves them.
inline std::string XpSystemReg(const XpImageOptions& options) {
  const std::string cls = std::string("[\\ControlSet001\\Control\\Class\\") + kProcessorClass;
  std::string reg = "[\\ControlSet001\\Control]\n\n[\\ControlSet001\\Control\\Class]\n\n" + cls +
                    "]\n\"Class\"=\"Processor\"\n\n" + cls +
                    "\\0000]\n\"DriverDesc\"=\"Processor\"\n\n" + cls +
                    "\\0001]\n\"DriverDesc\"=\"Processor\"\n\n" + cls +
                    "\\Properties]\n\"Security\"=hex:01,00\n\n"
                    "[\\ControlSet001\\Enum]\n\n[\\ControlSet001\\Enum\\ACPI]\n\n"
                    "[\\ControlSet001\\Enum\\ACPI\\GenuineIntel_-_x86_Family_6_Model_15]\n\n"
                    "[\\ControlSet001\\Enum\\ACPI\\GenuineIntel_-_x86_Family_6_Model_15\\_0]\n"
                    "\"ClassGUID\"=\"{50127dc3-0f36-415e-a6cc-4cb3be910b65}\"\n"
                    "\"Service\"=\"intelppm\"\n\n"
                    "[\\ControlSet001\\Enum\\ACPI\\PNP0303]\n\n"
                    "[\\ControlSet001\\Enum\\ACPI\\PNP0303\\4&1d401fb5&0]\n"
                    "\"ClassGUID\"=\"{4D36E96B-E325-11CE-BFC1-08002BE10318}\"\n"
                    "\"Service\"=\"i8042prt\"\n\n"
                    "[\\ControlSet001\\Services]\n\n"
                    "[\\ControlSet001\\Services\\intelppm]\n\"Start\"=dword:00000001\n\"Type\"="
                    "dword:00000001\n\n"
                    "[\\ControlSet001\\Control\\CriticalDeviceDatabase]\n\n"
                    "[\\ControlSet001\\Control\\CriticalDeviceDatabase\\USB#ROOT_HUB]\n"
                    "\"ClassGUID\"=\"{36FC9E60-C465-11CF-8056-444553540000}\"\n"
                    "\"Service\"=\"oldhub\"\n\n";
  if (options.i8042Start != 0) {
    char start[16];
    std::snprintf(start, sizeof start, "%08x", options.i8042Start);
    reg += "[\\ControlSet001\\Services\\i8042prt]\n\"Start\"=dword:" + std::string(start) +
           "\n\"ImagePath\"=" + ExpandSz("system32\\DRIVERS\\i8042prt.sys") +
           "\n\"Group\"=\"Keyboard Port\"\n\n";
  }
  return reg + options.extraReg;
}

// A PE kernel file whose version resource says `version` (a.b.c.d):
// i386 unless x64. Empty on success, else what went wrong.
inline std::string MakeKernel(const std::string& scratch, const std::string& version, bool x64,
                              const std::string& out) {
  std::string commas = version;
  for (char& c : commas)
    if (c == '.') c = ',';
  const std::string rc = scratch + "/kernel.rc", obj = scratch + "/kernel.o";
  if (!vxtest::WriteFileBytes(rc, "1 VERSIONINFO\nFILEVERSION " + commas + "\nPRODUCTVERSION " +
                                      commas + "\nFILEOS 0x40004\nFILETYPE 1\nBEGIN\nEND\n"))
    return "cannot write " + rc;
  int st = 0;
  std::string said =
      Sh("x86_64-w64-mingw32-windres --preprocessor=cpp " + ShellQuote(rc) + " -O coff -o " +
             ShellQuote(obj) + " 2>&1 && x86_64-w64-mingw32-ld -o " + ShellQuote(out) + " " +
             ShellQuote(obj) + " -e 0 2>&1",
         &st);
  if (st != 0) return said;
  if (x64) return {};
  // The 32-bit kernel: only the file header's machine word tells a probe
  // the architecture, so the x64 file is marked i386 (0x14C).
  std::fstream f(out, std::ios::binary | std::ios::in | std::ios::out);
  uint8_t at[4] = {};
  f.seekg(0x3C).read(reinterpret_cast<char*>(at), 4);
  const uint32_t pe = at[0] | at[1] << 8 | at[2] << 16 | static_cast<uint32_t>(at[3]) << 24;
  const char machine[2] = {0x4C, 0x01};
  f.seekp(pe + 4).write(machine, 2);
  return f ? std::string() : "cannot mark " + out;
}

// Writes `bytes` to tree + "/" + path, making its folders.
inline std::string PutInTree(const std::string& tree, const std::string& path,
                             const std::string& bytes) {
  const std::string full = tree + "/" + path;
  Sh("mkdir -p " + ShellQuote(full.substr(0, full.rfind('/'))));
  return vxtest::WriteFileBytes(full, std::string_view(bytes)) ? std::string()
                                                               : "cannot write " + full;
}

// The folders of `tree` (parents first) and its files, relative.
inline std::vector<std::string> TreeList(const std::string& tree, const char* type) {
  std::vector<std::string> out;
  const std::string listed = Sh("cd " + ShellQuote(tree) + " && find . -mindepth 1 -type " + type +
                                " | sed 's|^\\./||' | sort");
  size_t from = 0;
  while (from < listed.size()) {
    const size_t nl = listed.find('\n', from);
    out.push_back(listed.substr(from, nl - from));
    from = nl == std::string::npos ? listed.size() : nl + 1;
  }
  return out;
}

// Makes the image in `dir` (image->disk = dir/xp.img). Empty on success,
// else what went wrong.
inline std::string MakeXpImage(const std::string& dir, const XpImageOptions& options,
                               XpImage* image) {
  XpImage made;
  made.fat = options.fat;
  made.disk = dir + "/xp.img";
  made.tree = dir + "/xptree";
  const uint64_t sectors = kXpDiskBytes / 512 - kXpStartSector;
  made.volumeBytes = sectors * 512;
  const std::string scratch = dir + "/xpscratch";
  Sh("rm -rf " + ShellQuote(made.tree) + " " + ShellQuote(scratch) + " && mkdir -p " +
     ShellQuote(made.tree) + " " + ShellQuote(scratch));
  const std::string win = options.root;
  const std::string config = win + "/system32/config";
  std::string err = MakeHives(scratch, kXpDiskSignature, kXpStartSector * 512, made.volumeBytes,
                              XpSystemReg(options));
  if (!err.empty()) return "hives: " + err;
  Sh("mkdir -p " + ShellQuote(made.tree + "/" + config) + " " +
     ShellQuote(made.tree + "/" + win + "/system32/drivers") + " && cp " +
     ShellQuote(scratch + "/SYSTEM") + " " + ShellQuote(made.tree + "/" + config + "/system") +
     " && cp " + ShellQuote(scratch + "/SOFTWARE") + " " +
     ShellQuote(made.tree + "/" + config + "/software"));
  made.hive = made.tree + "/" + config + "/system";
  err = MakeKernel(scratch, options.version, options.x64,
                   made.tree + "/" + win + "/system32/ntoskrnl.exe");
  if (!err.empty()) return "kernel: " + err;
  err = PutInTree(made.tree, win + "/system32/hal.dll", XpFileBytes("system32", "hal.dll"));
  if (options.driverCache) {
    const std::string cabs = made.tree + "/" + win + "/Driver Cache/i386";
    Sh("mkdir -p " + ShellQuote(cabs));
    made.driverCab = cabs + "/driver.cab";
    made.spCab = cabs + "/sp2.cab";
    const std::vector<uint8_t> pe =
        vxtest::ReadFileBytes(made.tree + "/" + win + "/system32/ntoskrnl.exe");
    const std::string kernel(pe.begin(), pe.end());
    for (const auto& [cab, path] :
         {std::pair<std::string, std::string>{"driver.cab", made.driverCab},
          std::pair<std::string, std::string>{"sp2.cab", made.spCab}}) {
      std::vector<std::pair<std::string, std::string>> files;
      for (const std::string& name : XpCabFileNames())
        files.emplace_back(name, XpCabFileBytes(kernel, cab, name));
      std::string folder = scratch;
      folder.append("/").append(cab).append(".d");
      err = MakeCab(folder, path, files);
      if (!err.empty()) return std::string(cab).append(": ").append(err);
    }
  }
  if (options.i8042Installed)
    PutInTree(made.tree, win + "/system32/drivers/i8042prt.sys",
              XpFileBytes("system32", "i8042prt.sys"));
  const std::string arc = "multi(0)disk(0)rdisk(0)partition(1)\\" + win;
  PutInTree(made.tree, "boot.ini",
            "[boot loader]\r\ntimeout=30\r\ndefault=" + arc + "\r\n[operating systems]\r\n" + arc +
                "=\"Microsoft Windows XP Professional\" /noexecute=optin /fastdetect\r\n");
  // The loader files beside boot.ini, of the sizes of XP's own: without
  // them boot.ini is no loader's and is not read.
  std::string ntldr(250048, '\0'), ntdetect(47564, '\0');
  ntldr.replace(0, 16, "XP fixture NTLDR");
  ntdetect.replace(0, 23, "XP fixture NTDETECT.COM");
  PutInTree(made.tree, "NTLDR", ntldr);
  PutInTree(made.tree, "NTDETECT.COM", ntdetect);
  for (const auto& [path, bytes] : options.extraFiles) {
    err = PutInTree(made.tree, path, bytes);
    if (!err.empty()) return err;
  }

  // The volume, made apart and put into the disk at its place.
  const std::string vol = scratch + "/volume";
  int st = 0;
  std::string said;
  if (options.fat) {
    said = Sh("truncate -s " + std::to_string(made.volumeBytes) + " " + ShellQuote(vol) +
                  " && mkfs.fat -F 16 -h " + std::to_string(kXpStartSector) + " -n XPVOL " +
                  ShellQuote(vol) + " >/dev/null 2>&1 && cd " + ShellQuote(made.tree) +
                  " && MTOOLS_SKIP_CHECK=1 mcopy -s -i " + ShellQuote(vol) + " ./* ::/ 2>&1",
              &st);
  } else {
    const std::string tool = vxtest::BinaryDir() + "/tools/fixtures/vantryx-mkfixture";
    said = Sh("truncate -s " + std::to_string(made.volumeBytes) + " " + ShellQuote(vol) +
                  " && mkntfs -F -Q -q -s 512 -c 4096 -p " + std::to_string(kXpStartSector) +
                  " -H 255 -S 63 -L XPVOL " + ShellQuote(vol) + " 2>&1",
              &st);
    if (st == 0) {
      std::string folders, files;
      for (const std::string& d : TreeList(made.tree, "d")) folders += " " + ShellQuote(d);
      for (const std::string& f : TreeList(made.tree, "f")) files += " " + ShellQuote(f);
      said = Sh(ShellQuote(tool) + " ntfs-mkdir " + ShellQuote(vol) + folders + " 2>&1 && " +
                    ShellQuote(tool) + " ntfs-put " + ShellQuote(vol) + " " +
                    ShellQuote(made.tree) + files + " 2>&1",
                &st);
    }
  }
  if (st != 0) return "volume: " + said;
  char id[16];
  std::snprintf(id, sizeof id, "0x%08x", kXpDiskSignature);
  said = Sh("truncate -s " + std::to_string(kXpDiskBytes) + " " + ShellQuote(made.disk) +
                " && printf 'label: dos\\nlabel-id: " + id + "\\nstart=" +
                std::to_string(kXpStartSector) + ", type=" + (options.fat ? "6" : "7") +
                ", bootable\\n' | sfdisk -q --no-reread " + ShellQuote(made.disk) +
                " 2>&1 && dd if=" + ShellQuote(vol) + " of=" + ShellQuote(made.disk) +
                " bs=1M oflag=seek_bytes seek=" + std::to_string(kXpStartSector * 512) +
                " conv=notrunc,sparse status=none 2>&1",
            &st);
  if (st != 0) return "disk: " + said;
  *image = made;
  return {};
}

// The volume of `image` cut out into `out` (sparse), for the volume's
// own tools.
inline void ExtractVolume(const XpImage& image, const std::string& out) {
  EXPECT_TRUE(vxtest::ExtractRange(image.disk, image.startSector * 512, image.volumeBytes, out))
      << image.disk;
}

// A file of the volume of `image` (path from the volume's root), read with
// ntfscat or mtype; *status 0 when it was there.
inline std::string XpCat(const XpImage& image, const std::string& path, int* status = nullptr) {
  if (image.fat)
    return Sh("MTOOLS_SKIP_CHECK=1 mtype -i " +
                  ShellQuote(image.disk + "@@" + std::to_string(image.startSector * 512)) + " " +
                  ShellQuote("::/" + path) + " 2>/dev/null",
              status);
  const std::string vol = image.disk + ".vol";
  ExtractVolume(image, vol);
  std::string out =
      Sh("ntfscat " + ShellQuote(vol) + " " + ShellQuote("/" + path) + " 2>/dev/null", status);
  Sh("rm -f " + ShellQuote(vol));
  return out;
}

// Which of a run's writes (first sector, count, in their order) is the
// first to $MFTMirr's first record of the NTFS volume of `image` (its
// boot sector names the cluster); writes.size() when none is.
inline size_t FirstMirrorWrite(const XpImage& image,
                               const std::vector<std::pair<uint64_t, uint32_t>>& writes) {
  uint8_t boot[512] = {};
  std::ifstream in(image.disk, std::ios::binary);
  in.seekg(static_cast<std::streamoff>(image.startSector * 512));
  in.read(reinterpret_cast<char*>(boot), sizeof boot);
  constexpr size_t kSectorsPerCluster = 0x0D, kMirrorLcn = 0x38;
  const uint64_t mirror =
      image.startSector + le::u64(boot + kMirrorLcn) * uint64_t{boot[kSectorsPerCluster]};
  for (size_t i = 0; i < writes.size(); ++i)
    if (writes[i].first <= mirror && mirror < writes[i].first + writes[i].second) return i;
  return writes.size();
}

}  // namespace vxxp
