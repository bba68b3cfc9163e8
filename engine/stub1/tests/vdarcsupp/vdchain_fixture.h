// SPDX-License-Identifier: GPL-2.0-or-later
// A chain of archives kept in VMDK containers, laid out as backups lay it
// out, for the merge and chain tests: a base archive Base with two disks
// and two increments, each increment in a folder of its own inside the
// base folder. The containers are qemu-img's (the increments its
// difference images over their parents, by relative backing paths so that
// a copy of the chain still holds together); the archive records and the
// chain's references are written byte by byte. Beside the chain lie a
// container of no archive (hdd-9.vmdk) and a text whose name begins as
// containers' names do (hdd-notes.txt).
#pragma once
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/stub1/tests/vdarc/vdarc_builder.h"
#include "engine/stub1/tests/vdrive/vmdkchain.h"
#include "engine/stub1/vdarc/vdarcindex.h"
#include "engine/stub1/vdarc/vdarcref.h"
#include "mirel/errorcodes.h"
#include "prim/byteorder.h"
#include "testsupport/command.h"
#include "testsupport/fixturecache.h"

namespace vdchaintest {

using vdarctest::Bytes;
using vxtest::ShellQuote;
using vxtest::ShOk;

// Offsets of the archive record the chain sets.
inline constexpr size_t kType = 172, kFlags = 1202, kOwn = 1270, kParent = 2462, kBase = 3654,
                        kName = 4846, kCreated = 5438, kIncr = 5446, kParentIncr = 5450;
inline constexpr uint16_t kVmdk = 3, kIncrementFlag = 1;
inline constexpr uint64_t kGuid = 0xC000;

inline void PutId(Bytes& r, size_t at, uint64_t guid, const std::string& path) {
  le::put<uint64_t>(&r[at], guid);
  std::memcpy(&r[at + 8], path.data(), path.size());
}

struct FreeArc {
  void operator()(VD_Arc::VDArc* a) const { std::free(a); }
};
using ArcPtr = std::unique_ptr<VD_Arc::VDArc, FreeArc>;

inline ArcPtr ReadArc(const std::string& index) {
  VD_Arc::VDArc* arc = nullptr;
  EXPECT_EQ(VD_Arc::VD_Arc_ReadUpdateVDArc(nullptr, &arc, nullptr, index.c_str(), nullptr, false,
                                           nullptr),
            JRV_OK)
      << index;
  return ArcPtr(arc);
}

class Chain {
 public:
  // The chain is made in `base` on the host; its records name the files
  // as they lie below `recordBase` (a folder inside a volume the chain is
  // copied into), or below `base` when that is empty.
  explicit Chain(const std::string& base, const std::string& recordBase = {})
      : base_(base), recordBase_(recordBase.empty() ? base : recordBase) {}
  const std::string& Folder() const { return base_; }
  std::string IncFolder(uint32_t n) const { return IncFolderIn(base_, n); }
  std::string Index(uint32_t n) const { return IndexIn(base_, n); }
  // The path the records give the index of archive n.
  std::string RecordIndex(uint32_t n) const { return IndexIn(recordBase_, n); }
  std::string Container(uint32_t n, int disk) const {
    if (n == 0) return base_ + "/hdd-" + std::to_string(disk) + ".vmdk";
    return IncFolder(n) + "/hdd-" + std::to_string(disk) + "-00000" + std::to_string(n) + ".vmdk";
  }

  // The archive record: disks named `files`, increment `incr` on `parent`.
  Bytes Record(const std::vector<std::string>& files, uint32_t incr, uint32_t parent) const {
    std::vector<Bytes> disks;
    for (const std::string& f : files) {
      vdarctest::DiskSpec d;
      d.fileName = f;
      d.guid = kGuid + 0x100 * incr + disks.size();
      disks.push_back(vdarctest::DiskRecord(d));
    }
    Bytes r = vdarctest::ArcBlock(disks);
    le::put<uint16_t>(&r[kType], kVmdk);
    le::put<uint16_t>(&r[kFlags], incr ? kIncrementFlag : 0);
    PutId(r, kOwn, kGuid + incr, RecordIndex(incr));
    PutId(r, kBase, kGuid, RecordIndex(0));
    if (incr) PutId(r, kParent, kGuid + parent, RecordIndex(parent));
    std::memcpy(&r[kName], "chain", 5);
    le::put<int64_t>(&r[kCreated], 1700000000 + incr);
    le::put<uint32_t>(&r[kIncr], incr);
    le::put<uint32_t>(&r[kParentIncr], incr ? parent : 0xFFFFFFFFu);
    return r;
  }
  // The record into its own index and its reference into the base's.
  void Write(const std::string& index, Bytes record, bool pinned = false) const {
    auto* arc = reinterpret_cast<VD_Arc::VDArc*>(record.data());
    ASSERT_EQ(VD_Arc::VD_Arc_WriteVDArc(nullptr, arc, nullptr, index.c_str(), nullptr, nullptr),
              JRV_OK);
    ASSERT_EQ(VD_Arc::VD_Arc_CreateWriteVDArcRef(nullptr, arc, pinned, nullptr, Index(0).c_str(),
                                                 nullptr, nullptr),
              JRV_OK);
  }

  // Base: disk 0 and disk 1; increment 1 on the base writes over both;
  // increment 2 on increment 1 writes disk 0 only.
  // `splitBase`: the base's containers are each a descriptor and extents
  // of their own ("hdd-0.vmdk", "hdd-0-s001.vmdk").
  void Make(bool pinFirstIncrement = false, bool splitBase = false) const {
    const std::string i1 = IncFolder(1), i2 = IncFolder(2);
    const std::string base = std::string("qemu-img create -q -f vmdk ") +
                             (splitBase ? "-o subformat=twoGbMaxExtentSparse " : "");
    ShOk("mkdir -p " + ShellQuote(i1) + " " + ShellQuote(i2));
    ShOk("cd " + ShellQuote(base_) + " && " + base + "hdd-0.vmdk 4M && " + base +
         "hdd-1.vmdk 4M"
         " && qemu-io -f vmdk -c 'write -P 0x11 0 1M' -c 'write -P 0x12 3M 64k' hdd-0.vmdk"
         " && qemu-io -f vmdk -c 'write -P 0x21 2M 512k' hdd-1.vmdk"
         " && qemu-img create -q -f vmdk hdd-9.vmdk 1M && printf 'mine\\n' > hdd-notes.txt");
    for (int d = 0; d < 2; ++d)
      ShOk("cd " + ShellQuote(i1) + " && qemu-img create -q -f vmdk -F vmdk -b ../hdd-" +
           std::to_string(d) + ".vmdk hdd-" + std::to_string(d) + "-000001.vmdk");
    ShOk("qemu-io -f vmdk -c 'write -P 0x31 512k 1M' " + ShellQuote(i1 + "/hdd-0-000001.vmdk") +
         " && qemu-io -f vmdk -c 'write -P 0x32 0 64k' -c 'write -P 0x33 2M 64k' " +
         ShellQuote(i1 + "/hdd-1-000001.vmdk"));
    for (int d = 0; d < 2; ++d)
      ShOk("cd " + ShellQuote(i2) + " && qemu-img create -q -f vmdk -F vmdk -b ../inc_1_0_1/hdd-" +
           std::to_string(d) + "-000001.vmdk hdd-" + std::to_string(d) + "-000002.vmdk");
    ShOk("qemu-io -f vmdk -c 'write -P 0x41 3M 4k' " + ShellQuote(i2 + "/hdd-0-000002.vmdk"));
    Write(Index(0), Record({"hdd-0.vmdk", "hdd-1.vmdk"}, 0, 0));
    Write(Index(1), Record({"hdd-0-000001.vmdk", "hdd-1-000001.vmdk"}, 1, 0), pinFirstIncrement);
    Write(Index(2), Record({"hdd-0-000002.vmdk", "hdd-1-000002.vmdk"}, 2, 1));
  }

 private:
  static std::string IncFolderIn(const std::string& base, uint32_t n) {
    return base + "/inc_" + std::to_string(n) + "_0_" + std::to_string(n);
  }
  static std::string IndexIn(const std::string& base, uint32_t n) {
    return n == 0 ? base + "/Base.qfi"
                  : IncFolderIn(base, n) + "/inc_" + std::to_string(n) + ".qfi";
  }

  std::string base_;
  std::string recordBase_;
};

// The engine writes a VMDK's parent hint relative to the image with
// backslashes between components, which qemu-img on this host takes as
// part of a file name. Before qemu-img judges a container the engine
// linked, the hint's separators (and nothing else of the file) become "/".
inline void HintForQemu(const std::string& container) {
  const std::string script =
      "import re, sys\n"
      "with open(sys.argv[1], 'r+b') as f:\n"
      "    head = bytearray(f.read(1 << 20))\n"
      "    m = re.search(rb'parentFileNameHint=\"([^\"]*)\"', head)\n"
      "    if m:\n"
      "        a, b = m.span(1)\n"
      "        head[a:b] = head[a:b].replace(bytes([92]), b'/')\n"
      "        f.seek(0)\n"
      "        f.write(head[:b])\n";
  ShOk("python3 -c " + ShellQuote(script) + " " + ShellQuote(container));
}

// The chains, made once for the build (testsupport/fixturecache.h):
// plain/Base, and pinned/Base whose first increment is pinned. This
// process's copy of their folder; "" when they could not be made, with the
// test's failures saying why.
inline std::string CachedChains() {
  static std::string dir;
  if (!dir.empty()) return dir;
  const vxtest::CachedFolder& made =
      vxtest::CachedFixture({"vdchain", "", {}}, [](const std::string& folder) {
        ShOk("mkdir -p " + ShellQuote(folder + "/plain") + " " + ShellQuote(folder + "/pinned"));
        Chain(folder + "/plain/Base").Make();
        Chain(folder + "/pinned/Base").Make(true);
        return ::testing::Test::HasFailure() ? std::string("the chains were not made")
                                             : std::string();
      });
  EXPECT_EQ(made.error, "");
  dir = made.path;
  return dir;
}

inline bool HaveQemu() {
  return std::system("command -v qemu-img >/dev/null && command -v qemu-io >/dev/null") == 0;
}

}  // namespace vdchaintest
