// SPDX-License-Identifier: GPL-2.0-or-later
// Container descriptions: the engine's record to the image library's
// format mask and record and back, for every container type; the
// asymmetric cases the tables give; images created from a description and
// written through the sector layers, judged by qemu-img and described
// again from the file.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/VM/src/migrate/vmmigrate.h"
#include "engine/api/imagemgm/vimerrors.h"
#include "engine/imagemgm/src/base/im.h"
#include "engine/imagemgm/src/qvhd/qvhddiskinfo.h"
#include "engine/imagemgm/src/vdi/vdiformat.h"
#include "engine/imagemgm/src/vhd/vhdformat.h"
#include "engine/imagemgm/src/vhdx/vhdxdisk.h"
#include "engine/imagemgm/src/vmdk/vmdkdesc.h"
#include "engine/imagemgm/src/vmdk/vmdkformat.h"
#include "engine/platform/omvl/hostservices.h"
#include "engine/qbfrwb/src/bitmaprwblock.h"
#include "engine/qbfrwb/src/qbfrwb.h"
#include "engine/qbfrwb/src/vimrw.h"
#include "engine/stub1/vdrive/vddescription.h"
#include "testsupport/command.h"
#include "testsupport/files.h"
#include "testsupport/needs.h"
#include "testsupport/tempdir.h"

namespace vddescription_test {

using VDRIVE::Disk2VimInfo;
using VDRIVE::Vim2DiskInfo;

// The record starts value-initialised, so fields the caller does not set are zero. The round-trip
// test compares whole records with memcmp and relies on this.
_VIRTUAL_DRIVE_BASIC_INFO Desc(uint32_t type, uint32_t flags) {
  _VIRTUAL_DRIVE_BASIC_INFO d{};
  d.containerType = type;
  d.flags = flags;
  return d;
}

// For VHDX the block size in MiB lies little-endian in the first four bytes of label. It is copied
// out with memcpy, as label is a plain byte field with no promise of alignment. A QVHD description
// keeps its text in the same bytes, so there the result is just its first letters read as a
// number.
uint32_t VhdxMiB(const _VIRTUAL_DRIVE_BASIC_INFO& d) {
  le::U32 mib{};
  std::memcpy(&mib, d.label, sizeof mib);
  return mib;
}
void SetVhdxMiB(_VIRTUAL_DRIVE_BASIC_INFO* d, uint32_t mib) {
  le::U32 v{};
  v = mib;
  std::memcpy(d->label, &v, sizeof v);
}

// Copies the start of the opaque format bytes into the typed record T. T has to be trivially
// copyable and no larger than f.bytes. The caller must pick the T that matches the mask, because
// nothing here checks it.
template <typename T>
T Fields(const VIM::FormatInfo& f) {
  T t{};
  std::memcpy(&t, f.bytes, sizeof t);
  return t;
}

// The fields a description carries, as text: a failing case shows all.
std::string Show(const _VIRTUAL_DRIVE_BASIC_INFO& d) {
  // snprintf cuts the text off at 255 characters, and %.8s reads at most eight label bytes, so an
  // unterminated label does no harm. The guid is not printed: two records with the same text can
  // still differ there or later in the label.
  char text[256];
  std::snprintf(text, sizeof text,
                "type %u flags %#x bus %u model %u target %u/%u mib %u part %llu sector %u "
                "block %u qflags %u comp %u/%u cipher %u label %.8s",
                uint32_t(d.containerType), uint32_t(d.flags), uint32_t(d.vmdkBus),
                uint32_t(d.vmdkModel), uint32_t(d.vmdkTargetKind), uint32_t(d.vmdkTargetIndex),
                VhdxMiB(d), static_cast<unsigned long long>(d.qvhdPartSize),
                uint32_t(d.qvhdSectorSize), uint32_t(d.qvhdBlockSize), uint32_t(d.qvhdFlags),
                uint32_t(d.qvhdCompression), uint32_t(d.qvhdCompression2), uint32_t(d.qvhdCipher),
                reinterpret_cast<const char*>(d.label));
  return text;
}

// One case: `in` is converted to a mask and a format record, and those two are converted back.
// `back` differs from `in` wherever a format cannot hold what was asked. Its guid stays zero here
// and is filled in by the test.
struct RoundTrip {
  const char* name;
  _VIRTUAL_DRIVE_BASIC_INFO in;
  uint32_t mask;
  _VIRTUAL_DRIVE_BASIC_INFO back;  // what reading the format record gives
};

// Without kind and index the description names no target product, and the hardware version is then
// left out of the format record's valid flags.
_VIRTUAL_DRIVE_BASIC_INFO Vmdk(uint32_t flags, uint32_t bus, uint32_t model, uint32_t kind = 0,
                               uint32_t index = 0) {
  _VIRTUAL_DRIVE_BASIC_INFO d = Desc(VD_CONTAINER_VMDK, flags);
  d.vmdkBus = bus;
  d.vmdkModel = model;
  d.vmdkTargetKind = kind;
  d.vmdkTargetIndex = index;
  return d;
}

// The fixed fields get non-zero values, and the two compression fields differ (2 and 5), so that a
// dropped or swapped field shows up in the comparison. The copy takes the twelve letters of the
// label without a terminator; what follows in the record is still zero from Desc.
_VIRTUAL_DRIVE_BASIC_INFO Qvhd(uint32_t flags, uint32_t cipher, uint32_t qflags) {
  _VIRTUAL_DRIVE_BASIC_INFO d = Desc(VD_CONTAINER_QVHD, flags);
  d.qvhdPartSize = 1ull << 32;
  d.qvhdSectorSize = 4096;
  d.qvhdBlockSize = 128;
  d.qvhdFlags = qflags;
  d.qvhdCompression = 2;
  d.qvhdCompression2 = 5;
  d.qvhdCipher = cipher;
  std::memcpy(d.label, "backup label", 12);
  return d;
}

// Both sides of a round trip are built here: 32 MiB is expected back as 32, while a size out of
// range such as 300 is expected back as 0.
_VIRTUAL_DRIVE_BASIC_INFO Vhdx(uint32_t flags, uint32_t mib) {
  _VIRTUAL_DRIVE_BASIC_INFO d = Desc(VD_CONTAINER_VHDX, flags);
  SetVhdxMiB(&d, mib);
  return d;
}

// Add a row here to cover a new container type or flag. Some rows record a deliberate loss or
// gain: VMDK flag 0x8 comes back as 0x9, so the flat bit is added, VDI drops the 0x1 it was given,
// and a flat image gains 0x1. QVHD keeps two flag bits, so 0x7 comes back as 0x3.
std::vector<RoundTrip> RoundTrips() {
  // Expected back from VMDK, VHD, QVHD and VHDX, whose records carry details of their own. Flat,
  // HDD and VDI rows come back without it.
  constexpr uint32_t F = VD_FLAG_FORMAT_FIELDS;
  return {
      {"unknown", Desc(VD_CONTAINER_UNKNOWN, 0), 0, Desc(VD_CONTAINER_UNKNOWN, 0)},
      {"flat", Desc(VD_CONTAINER_FLAT, 0), VIM::VIM_FORMAT_RAW, Desc(VD_CONTAINER_FLAT, 0x1)},
      {"vmdk sparse ide", Vmdk(0, 4, 0), VIM::VIM_FORMAT_VMDK, Vmdk(F, 4, 0)},
      {"vmdk flat buslogic", Vmdk(0x1, 8, 1), VIM::VIM_FORMAT_VMDK, Vmdk(F | 0x1, 8, 1)},
      {"vmdk split sparse", Vmdk(0x2, 8, 2), VIM::VIM_FORMAT_VMDK, Vmdk(F | 0x2, 8, 2)},
      {"vmdk split flat", Vmdk(0x3, 8, 2), VIM::VIM_FORMAT_VMDK, Vmdk(F | 0x3, 8, 2)},
      {"vmdk vmfs", Vmdk(0x8, 4, 0), VIM::VIM_FORMAT_VMDK, Vmdk(F | 0x9, 4, 0)},
      {"vmdk stream", Vmdk(0x14, 4, 0), VIM::VIM_FORMAT_VMDK, Vmdk(F | 0x14, 4, 0)},
      // Every LSI Logic model reads back as the first LSI Logic row.
      {"vmdk sas", Vmdk(0, 8, 4), VIM::VIM_FORMAT_VMDK, Vmdk(F, 8, 2)},
      // A model no row has: IDE.
      {"vmdk unknown model", Vmdk(0, 8, 3), VIM::VIM_FORMAT_VMDK, Vmdk(F, 4, 0)},
      {"vmdk workstation target", Vmdk(0, 4, 0, VM::kTargetVmwareWorkstation, 7),
       VIM::VIM_FORMAT_VMDK, Vmdk(F, 4, 0, VM::kTargetVmwareWorkstation, 7)},
      {"vhd dynamic", Desc(VD_CONTAINER_VHD, 0), VIM::VIM_FORMAT_VHD, Desc(VD_CONTAINER_VHD, F)},
      {"vhd fixed", Desc(VD_CONTAINER_VHD, 0x1), VIM::VIM_FORMAT_VHD,
       Desc(VD_CONTAINER_VHD, F | 0x1)},
      {"vhd virtual pc", Desc(VD_CONTAINER_VHD, 0x40), VIM::VIM_FORMAT_VHD,
       Desc(VD_CONTAINER_VHD, F | 0x40)},
      // Two families named: the later row wins.
      {"vhd pc and server", Desc(VD_CONTAINER_VHD, 0xC0), VIM::VIM_FORMAT_VHD,
       Desc(VD_CONTAINER_VHD, F | 0x80)},
      {"vhd hyper-v", Desc(VD_CONTAINER_VHD, 0x101), VIM::VIM_FORMAT_VHD,
       Desc(VD_CONTAINER_VHD, F | 0x101)},
      {"vhd vista archive", Desc(VD_CONTAINER_VHD, 0x20), VIM::VIM_FORMAT_VHD,
       Desc(VD_CONTAINER_VHD, F | 0x20)},
      {"hdd plain", Desc(VD_CONTAINER_HDD, 0x1), VIM::VIM_FORMAT_HDD, Desc(VD_CONTAINER_HDD, 0x1)},
      {"hdd expanding", Desc(VD_CONTAINER_HDD, 0), VIM::VIM_FORMAT_HDD, Desc(VD_CONTAINER_HDD, 0)},
      {"vdi", Desc(VD_CONTAINER_VDI, 0x1), VIM::VIM_FORMAT_VDI, Desc(VD_CONTAINER_VDI, 0)},
      {"qvhd", Qvhd(0, 3, 0x3), VIM::VIM_FORMAT_QVHD, Qvhd(F, 3, 0x3)},
      // A cipher type out of range: on, but none of the four.
      {"qvhd cipher 7", Qvhd(0, 7, 0x1), VIM::VIM_FORMAT_QVHD, Qvhd(F, 0, 0x1)},
      {"qvhd extra flag bits", Qvhd(0, 0, 0x7), VIM::VIM_FORMAT_QVHD, Qvhd(F, 0, 0x3)},
      {"vhdx dynamic 32 MiB", Vhdx(0, 32), VIM::VIM_FORMAT_VHDX, Vhdx(F, 32)},
      {"vhdx fixed 256 MiB", Vhdx(0x1, 256), VIM::VIM_FORMAT_VHDX, Vhdx(F | 0x1, 256)},
      // Out of range: the library's default, unknown here.
      {"vhdx 300 MiB", Vhdx(0, 300), VIM::VIM_FORMAT_VHDX, Vhdx(F, 0)},
      {"vhdx 0 MiB", Vhdx(0, 0), VIM::VIM_FORMAT_VHDX, Vhdx(F, 0)},
  };
}

// The mask and record from the first conversion feed the second, so a wrong mask also spoils the
// description that comes back.
TEST(VdDescription, EveryContainerTypeGoesToItsFormatAndBack) {
  for (const RoundTrip& c : RoundTrips()) {
    SCOPED_TRACE(c.name);
    // The outputs start as junk: a mask left unwritten stays 0xDEAD, and a record field left
    // unwritten reads as 0xCC bytes instead of passing as zero.
    uint32_t mask = 0xDEAD;
    VIM::FormatInfo format{};
    std::memset(format.bytes, 0xCC, sizeof format.bytes);
    Disk2VimInfo(&c.in, &mask, &format);
    EXPECT_EQ(mask, c.mask);
    _VIRTUAL_DRIVE_BASIC_INFO back{};
    _GUID id{};
    // The guid gets the bytes 1 to 16, all different, so a partial or reordered copy is noticed.
    for (size_t k = 0; k < sizeof id; ++k)
      reinterpret_cast<uint8_t*>(&id)[k] = static_cast<uint8_t>(k + 1);
    Vim2DiskInfo(mask, &id, &format, &back);
    // The table knows nothing of the guid handed to Vim2DiskInfo, so it is added to the expected
    // record before comparing.
    _VIRTUAL_DRIVE_BASIC_INFO expected = c.back;
    std::memcpy(expected.guid, &id, sizeof expected.guid);
    EXPECT_EQ(Show(back), Show(expected));
    // The text comparison above gives a readable failure; this one covers the whole record,
    // including the guid and the label past its eighth byte.
    EXPECT_EQ(0, std::memcmp(&back, &expected, sizeof back));
  }
}

// Checks the typed records themselves, which a round trip cannot do: two conversions wrong in the
// same way would cancel out. One mask and one format record serve for the whole test, so an
// expected zero also shows that nothing from the previous conversion was left behind.
TEST(VdDescription, FormatRecordsHoldWhatTheLibraryReads) {
  VIM::FormatInfo format{};
  uint32_t mask = 0;
  // Flat, split and stream-optimized together: the last rule wins.
  _VIRTUAL_DRIVE_BASIC_INFO d = Vmdk(0x13, 8, 2);
  Disk2VimInfo(&d, &mask, &format);
  auto vmdk = Fields<VIM::VmdkFormatInfo>(format);
  EXPECT_EQ(uint32_t(vmdk.createType), uint32_t(VIM::VMDK_CT_STREAM_OPTIMIZED));
  EXPECT_EQ(uint32_t(vmdk.adapterType), uint32_t(VIM::VMDK_ADAPTER_LSILOGIC));
  // Compared for equality, not by mask: with no target product given, the hardware version bit
  // must be absent.
  EXPECT_EQ(uint32_t(vmdk.validFlags), VIM::VMDK_DESC_CREATE_TYPE | VIM::VMDK_DESC_ADAPTER);
  // Workstation 7 as the target becomes virtual hardware version 10, and the flag that marks the
  // version as valid must come with it.
  d = Vmdk(0, 4, 0, VM::kTargetVmwareWorkstation, 7);
  Disk2VimInfo(&d, &mask, &format);
  vmdk = Fields<VIM::VmdkFormatInfo>(format);
  EXPECT_EQ(uint32_t(vmdk.virtualHWVersion), 10u);
  EXPECT_EQ(uint32_t(vmdk.validFlags) & VIM::VMDK_DESC_HW_VERSION, VIM::VMDK_DESC_HW_VERSION);

  d = Desc(VD_CONTAINER_VHD, 0x100);
  Disk2VimInfo(&d, &mask, &format);
  const auto vhd = Fields<VIM::VhdFormatInfo>(format);
  EXPECT_EQ(vhd.creatorApplication, VIM::VhdCode("wsv "));
  EXPECT_EQ(vhd.creatorVersion, 0x00010000u);
  EXPECT_EQ(vhd.creatorHostOS, VIM::kVhdWi2k);
  // Flag 0x1 is clear, and VHD answers with kind 1. VHDX further down gives kind 1 when that flag
  // is set, so kind numbers cannot be carried from one format to another.
  EXPECT_EQ(vhd.kind, 1u);

  // A cipher in range is stored with bit 0x10000 beside it: cipher 2 gives 0x10002.
  d = Qvhd(0, 2, 0);
  Disk2VimInfo(&d, &mask, &format);
  auto qvhd = Fields<VIM::QvhdFormatInfo>(format);
  EXPECT_EQ(uint32_t(qvhd.CryptType), 0x10002u);
  EXPECT_EQ(uint32_t(qvhd.MediaType), 0u);
  EXPECT_EQ(uint32_t(qvhd.AppVer), 0u);
  // With cipher 0 the whole field is zero, the 0x10000 bit included, although the record held
  // 0x10002 just before.
  d = Qvhd(0, 0, 0);
  Disk2VimInfo(&d, &mask, &format);
  qvhd = Fields<VIM::QvhdFormatInfo>(format);
  EXPECT_EQ(uint32_t(qvhd.CryptType), 0u);

  // The description counts MiB but the library's record counts bytes: 32 becomes 32 << 20, which
  // is 33554432.
  d = Vhdx(0x1, 32);
  Disk2VimInfo(&d, &mask, &format);
  const auto vhdx = Fields<VIM::VhdxFormatInfo>(format);
  EXPECT_EQ(uint32_t(vhdx.blockSize), 32u << 20);
  EXPECT_EQ(uint32_t(vhdx.kind), 1u);

  d = Desc(VD_CONTAINER_VDI, 0);
  Disk2VimInfo(&d, &mask, &format);
  const auto vdi = Fields<VIM::VdiFormatInfo>(format);
  EXPECT_EQ(vdi.version, 1u);
  EXPECT_EQ(vdi.kind, 0u);
}

// Covers both directions for input no table row matches: the outputs must be cleared, not left as
// they were.
TEST(VdDescription, TypesAndMasksNoRowHoldsAnswerNothing) {
  const VIM::FormatInfo clear{};
  for (uint32_t type : {1u, 33u, 34u, 35u, 99u}) {
    SCOPED_TRACE(type);
    _VIRTUAL_DRIVE_BASIC_INFO d = Desc(type, 0x1);
    VIM::FormatInfo format{};
    std::memset(format.bytes, 0xCC, sizeof format.bytes);
    uint32_t mask = 0xDEAD;
    Disk2VimInfo(&d, &mask, &format);
    EXPECT_EQ(mask, 0u);
    // The record was filled with 0xCC, so equality with the zeroed one proves that the whole of it
    // is wiped for an unknown type.
    EXPECT_EQ(0, std::memcmp(&format, &clear, sizeof format));
  }
  // The DVHD store and an unknown bit have no container type.
  for (uint32_t mask : {uint32_t{VIM::VIM_FORMAT_DVHD}, 0x40u, 0xFFFFFFFFu}) {
    // Starts from type 7 and flags 7, so leaving either one untouched would fail the comparison.
    _VIRTUAL_DRIVE_BASIC_INFO d = Desc(7, 7);
    const VIM::FormatInfo format{};
    // The guid pointer may be null. A mask with all bits set contains the known format bits too,
    // yet it must not be taken for one of them.
    Vim2DiskInfo(mask, nullptr, &format, &d);
    EXPECT_EQ(Show(d), Show(Desc(VD_CONTAINER_UNKNOWN, 0)));
  }
  // A VHD of this engine's own making names no creator family.
  VIM::FormatInfo format{};
  VIM::VhdFormatInfo vhd{};
  vhd.kind = 1;
  vhd.creatorApplication = VIM::kVhdOwnCreator;
  std::memcpy(format.bytes, &vhd, sizeof vhd);
  _VIRTUAL_DRIVE_BASIC_INFO d{};
  Vim2DiskInfo(VIM::VIM_FORMAT_VHD, nullptr, &format, &d);
  // Kind 1 adds no fixed flag and the engine's own creator code adds no family flag, which leaves
  // only the mark that format fields are present.
  EXPECT_EQ(uint32_t(d.flags), uint32_t{VD_FLAG_FORMAT_FIELDS});
  // Null outputs are ignored.
  Vim2DiskInfo(VIM::VIM_FORMAT_VHD, nullptr, &format, nullptr);
  // Nothing is asserted for these calls: the test passes if they return without touching the null
  // pointers.
  Disk2VimInfo(&d, nullptr, nullptr);
  VDRIVE::Update2Diff(nullptr);
  VDRIVE::UpdateVirtualDiskInfo(nullptr, nullptr, false, nullptr);
}

// Turns a record of each format into that of a difference image. The first four bytes are written
// and read raw, so the cases depend on the kind or create type being the first little-endian field
// of its record. For VMDK a split flat type becomes monolithic sparse; for VDI the 7 is an
// arbitrary value that must survive unchanged.
TEST(VdDescription, DifferencesOfEachFormat) {
  struct Case {
    uint32_t vendor;
    uint32_t before, after;
  } cases[] = {{VIM::VIM_FORMAT_VHDX, 2, 3},
               {VIM::VIM_FORMAT_VHD, 1, 2},
               {VIM::VIM_FORMAT_VMDK, VIM::VMDK_CT_TWOGB_FLAT, VIM::VMDK_CT_MONOLITHIC_SPARSE},
               {VIM::VIM_FORMAT_VDI, 7, 7}};
  for (const Case& c : cases) {
    VIM::VimInfo info{};
    info.vendor = c.vendor;
    const le::U32 before = [&] {
      le::U32 v{};
      v = c.before;
      return v;
    }();
    std::memcpy(info.formatInfo.bytes, &before, sizeof before);
    VDRIVE::Update2Diff(&info);
    le::U32 after{};
    std::memcpy(&after, info.formatInfo.bytes, sizeof after);
    EXPECT_EQ(uint32_t(after), c.after) << std::hex << c.vendor;
  }
}

// An archive set of a fixed size whose block size its owner set.
class FakeArchive final : public QBF::QbfRWBlock {
 public:
  // Reports success without filling the buffer: the tests use the set's size and block size, not
  // its contents.
  uint32_t ReadBlocks(const uint64_t&, void*, uint32_t) override { return 0; }
  uint32_t WriteBlocks(const uint64_t&, const void*, uint32_t) override {
    return OMVL::OMVL_E_ACCESS_DENIED;
  }
  uint32_t GetBlockSize() override { return m_blockSize; }
  void SetBlockSize(uint32_t size) override { m_blockSize = size; }
  // Follows the current block size: 3 GiB is 49152 blocks of 65536 bytes, or 6291456 of 512. Code
  // that changes the block size to count sectors therefore has to restore it. The size is a
  // divisor and must not be zero.
  uint64_t GetNumberOfBlocks() override { return kBytes / m_blockSize; }
  bool IsReadOnly() const override { return true; }
  // Nothing to free, as the test keeps the archive on its stack.
  void Destroy() override {}
  void SetReadWriteMode(bool) override {}
  uint32_t IoCtl(FDISK::DISKRW_IOCONTROL, const void*, uint32_t, void*, uint32_t,
                 uint32_t*) override {
    return OMVL::OMVL_E_NOT_SUPPORTED;
  }
  uint32_t GetNumberOfParts() override { return 0; }
  void GetPartLayout(uint32_t, QBF::QbfArcLayout*) override {}
  uint32_t Export(OMVL::IFile*) override { return 0; }

  static constexpr uint64_t kBytes = 3ull << 30;
  uint32_t m_blockSize = 65536;
};

// A bare archive set is described as QBF; the same set with the difference argument true is
// described as the VHD that would lie over it. No image is passed in either call.
TEST(VdDescription, ArchiveSetsAndDifferencesOverThem) {
  FakeArchive archive;
  _VIRTUAL_DRIVE_BASIC_INFO d{};
  VDRIVE::UpdateVirtualDiskInfo(nullptr, &archive, false, &d);
  EXPECT_EQ(Show(d), Show(Desc(VD_CONTAINER_QBF, 0x204)));

  // The same record is used again, so the QBF type and flags of the first call must be
  // overwritten.
  VDRIVE::UpdateVirtualDiskInfo(nullptr, &archive, true, &d);
  EXPECT_EQ(Show(d), Show(Desc(VD_CONTAINER_VHD, VD_FLAG_FORMAT_FIELDS)));

  uint32_t mask = 0;
  VIM::VimCreationInfo creation{};
  VDRIVE::CreateQbfDiffCreationInfo(&archive, &mask, &creation);
  EXPECT_EQ(mask, VIM::VIM_FORMAT_VHD);
  // The creation size counts 512-byte sectors, not the archive's 64 KiB blocks: 3 GiB / 512 =
  // 6291456.
  EXPECT_EQ(creation.size, FakeArchive::kBytes / 512);
  EXPECT_EQ(archive.m_blockSize, 65536u) << "the owner's block size is put back";
  const auto vhd = Fields<VIM::VhdFormatInfo>(creation.formatInfo);
  // Kind 2 is also what Update2Diff puts into a VHD record.
  EXPECT_EQ(vhd.kind, 2u);
  EXPECT_EQ(vhd.creatorApplication, VIM::kVhdOwnCreator);
  EXPECT_EQ(vhd.creatorVersion, 0u);
  EXPECT_EQ(vhd.creatorHostOS, 0u);
}

// Host files straight through POSIX, as the image library asks of a host:
// its paths may use either separator.
class PosixFiles final : public OMVL::IFileIo {
 public:
  class File final : public OMVL::IFile {
   public:
    explicit File(int fd) : m_fd(fd) {}
    // Ends the object's life along with the descriptor, so the pointer must not be used after
    // Close. The private destructor keeps others from deleting a File or placing one on the stack.
    uint32_t Close() override {
      ::close(m_fd);
      delete this;
      return 0;
    }
    uint32_t Flush() override { return ::fsync(m_fd) == 0 ? 0 : kFailure; }
    uint32_t GetSize(uint64_t* size) override {
      struct stat st {};
      if (::fstat(m_fd, &st) != 0) return kFailure;
      *size = static_cast<uint64_t>(st.st_size);
      return 0;
    }
    uint32_t SetSize(uint64_t size) override {
      // Works both ways: a larger size extends the file with zero bytes, a smaller one cuts it.
      return ::ftruncate(m_fd, static_cast<off_t>(size)) == 0 ? 0 : kFailure;
    }
    uint32_t ReadBytes(uint64_t offset, void* buffer, uint32_t length) override {
      // A short read counts as failure, so reading across the end of the file fails even though
      // part of the buffer was filled. The length is cast to the signed type so that the -1 of a
      // failed pread compares properly.
      return ::pread(m_fd, buffer, length, static_cast<off_t>(offset)) == ssize_t(length)
                 ? 0
                 : kFailure;
    }
    uint32_t WriteBytes(uint64_t offset, const void* buffer, uint32_t length) override {
      return ::pwrite(m_fd, buffer, length, static_cast<off_t>(offset)) == ssize_t(length)
                 ? 0
                 : kFailure;
    }
    uint32_t GetTimes(uint64_t*, uint64_t*, uint64_t*) override { return 0; }

   private:
    ~File() = default;
    int m_fd;
  };

  uint32_t OpenCreate(const char* path, uint32_t access, uint32_t disposition,
                      OMVL::IFile** file) override {
    // Only FILEIO_CREATE makes a file, and it empties one that already exists. With other
    // dispositions a missing file is a failure.
    const bool create = disposition == OMVL::FILEIO_CREATE;
    // A created file is opened for reading as well, whatever access was asked for, so its creator
    // can read back what it wrote.
    const int mode = create || (access & OMVL::FILEIO_WRITE) ? O_RDWR : O_RDONLY;
    const int fd =
        ::open(Host(path).c_str(), mode | O_CLOEXEC | (create ? O_CREAT | O_TRUNC : 0), 0644);
    if (fd < 0) return kFailure;
    *file = new File(fd);
    return 0;
  }
  uint32_t Delete(const char* path) override {
    return ::unlink(Host(path).c_str()) == 0 ? 0 : kFailure;
  }
  // The call itself succeeds either way; the answer is in *exists. A path that cannot be reached
  // counts as absent.
  uint32_t Exists(const char* path, int* exists) override {
    *exists = ::access(Host(path).c_str(), F_OK) == 0 ? 1 : 0;
    return 0;
  }
  uint32_t MkDir(const char* path) override {
    return ::mkdir(Host(path).c_str(), 0755) == 0 ? 0 : kFailure;
  }

 private:
  // Each backslash becomes a slash, so a host file with a real backslash in its name cannot be
  // opened through this class.
  static std::string Host(const char* path) {
    std::string host(path);
    for (char& ch : host)
      if (ch == '\\') ch = '/';
    return host;
  }
  static constexpr uint32_t kFailure = OMVL::OMVL_E_FILE_ACCESS;
};

// An image made from a description, written through the sector layers in
// 4 KiB blocks, passes qemu-img's check and shows the virtual size; opened
// again, it is described as it was asked for.
TEST(VdDescription, ImagesCreatedThroughTheLayersPassQemuImg) {
  VX_NEED_TOOLS("qemu-img");
  struct Case {
    const char* file;
    const char* qemuFormat;
    bool checkable;  // qemu-img check knows the format
    _VIRTUAL_DRIVE_BASIC_INFO desc;
    uint32_t describedFlags;      // as the opened image is described
    const char* createType = "";  // VMDK: the descriptor's words
    const char* adapter = "";
  } cases[] = {
      {"flat.img", "raw", false, Desc(VD_CONTAINER_FLAT, 0), 0x1},
      {"sparse.vmdk", "vmdk", true, Vmdk(0, 8, 2), 0x200, "monolithicSparse", "lsilogic"},
      {"flat.vmdk", "vmdk", true, Vmdk(0x1, 8, 1), 0x201, "monolithicFlat", "buslogic"},
      {"split.vmdk", "vmdk", true, Vmdk(0x2, 4, 0), 0x202, "twoGbMaxExtentSparse", "ide"},
      {"dynamic.vhd", "vpc", false, Desc(VD_CONTAINER_VHD, 0), 0x200},
      {"fixed.vhd", "vpc", false, Desc(VD_CONTAINER_VHD, 0x1), 0x201},
      {"growing.vdi", "vdi", true, Desc(VD_CONTAINER_VDI, 0), 0},
      {"expanding.hdd", "parallels", true, Desc(VD_CONTAINER_HDD, 0), 0},
      {"dynamic.vhdx", "vhdx", true, Vhdx(0, 1), 0x200},
  };
  // 8192 sectors are 4 MiB; the block counts and the expected virtual size below all derive from
  // this.
  constexpr uint64_t kSectors = 8192;
  vxtest::TempDir dir;
  PosixFiles files;
  // Holds a pointer to `files`, which therefore has to outlive the images opened with it.
  VIM::VimParam param{OMVL_GetMemoryManager(), nullptr, &files, nullptr, nullptr, nullptr};
  const std::vector<uint8_t> data = vxtest::PatternBytes(kSectors * 512, 5);
  // The reference copy that qemu-img compares each image with.
  ASSERT_TRUE(vxtest::WriteFileBytes(dir.file("expected.raw"), data));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string path = dir.file(c.file);
    VIM::VimCreationInfo creation{};
    creation.size = kSectors;
    uint32_t mask = 0;
    // Writes straight into the creation record, so mask and format details handed to CreateVimDisk
    // come from the same description.
    Disk2VimInfo(&c.desc, &mask, &creation.formatInfo);
    VIM::VimDisk* image = nullptr;
    ASSERT_EQ(
        VIM::CreateVimDisk(&param, path.c_str(), nullptr, 0, mask, 0, &creation, nullptr, &image),
        0u);
    // The stack is built from the bottom up: the image, a bitmap layer over it, and the block
    // interface over that.
    VDRIVE::IBitmapRW* layer = nullptr;
    ASSERT_EQ(VDRIVE::CVimRW::Create(image, &layer), 0u);
    VDRIVE::BitmapRWBlock* block = nullptr;
    ASSERT_EQ(VDRIVE::CreateBitmapRwblock(layer, &block), 0u);
    block->SetBlockSize(4096);
    // A block is 4096 / 512 = 8 sectors, which makes 1024 blocks.
    ASSERT_EQ(block->GetNumberOfBlocks(), kSectors / 8);
    // Two halves, the second first: blocks are allocated out of order.
    const uint32_t half = kSectors / 16;
    ASSERT_EQ(block->WriteBlocks(half, data.data() + half * 4096, half), 0u);
    ASSERT_EQ(block->WriteBlocks(0, data.data(), half), 0u);
    // Top first: the block interface goes while the image under it is still open. The image is
    // closed separately, and before qemu-img reads the file, so that what the library writes on
    // closing is on disk by then.
    block->Destroy();
    ASSERT_EQ(image->Close(), 0u);

    const std::string q = vxtest::ShellQuote(path);
    // A sparse image carries its descriptor text inside a binary file, hence grep -a. Printing
    // just the matches keeps a failure message short.
    if (c.desc.containerType == VD_CONTAINER_VMDK) {
      // The descriptor names the kind and the controller asked for.
      const std::string words = vxtest::RunShell(
          "grep -a -E -o 'createType=\"[A-Za-z]+\"|ddb.adapterType *= *\"[a-z]+\"' " + q);
      EXPECT_NE(words.find(std::string("createType=\"") + c.createType + "\""), std::string::npos)
          << words;
      EXPECT_NE(words.find(std::string("\"") + c.adapter + "\""), std::string::npos) << words;
    }
    int rc = -1;
    std::string out;
    if (c.checkable) {
      out = vxtest::RunShell("qemu-img check -f " + std::string(c.qemuFormat) + " " + q + " 2>&1",
                             &rc);
      EXPECT_EQ(rc, 0) << out;
    }
    out = vxtest::RunShell(
        "qemu-img info --output=json -f " + std::string(c.qemuFormat) + " " + q + " 2>&1", &rc);
    ASSERT_EQ(rc, 0) << out;
    // Looks for the exact text qemu-img prints in its JSON, here a size of 4194304 bytes.
    EXPECT_NE(out.find("\"virtual-size\": " + std::to_string(kSectors * 512)), std::string::npos)
        << out;
    // Compares the guest's view of the contents, so halves written to the wrong place would show
    // here even if the image's structure is sound.
    out = vxtest::RunShell("qemu-img compare -f " + std::string(c.qemuFormat) + " -F raw " + q +
                               " " + vxtest::ShellQuote(dir.file("expected.raw")) + " 2>&1",
                           &rc);
    EXPECT_EQ(rc, 0) << out;

    // The library opens raw images from 20 MiB on only: this one is
    // judged by qemu-img alone.
    if (c.desc.containerType == VD_CONTAINER_FLAT) continue;
    // All formats are allowed, so the library has to recognise the file by itself; the container
    // type checked below proves that it did.
    ASSERT_EQ(VIM::OpenVimDisk(&param, VIM::VIM_FORMAT_ALL, path.c_str(), VIM::VIM_OPEN_READ_ONLY,
                               nullptr, 0, &image),
              0u);
    _VIRTUAL_DRIVE_BASIC_INFO described{};
    VDRIVE::UpdateVirtualDiskInfo(image, nullptr, false, &described);
    EXPECT_EQ(uint32_t(described.containerType), uint32_t(c.desc.containerType));
    // The whole flag word must match. The read-only bit comes from the way the image was opened,
    // not from the file, so it is added here and not in the table.
    EXPECT_EQ(uint32_t(described.flags), c.describedFlags | VD_FLAG_READ_ONLY);
    if (c.desc.containerType == VD_CONTAINER_VMDK) {
      EXPECT_EQ(uint32_t(described.vmdkBus), uint32_t(c.desc.vmdkBus));
      EXPECT_EQ(uint32_t(described.vmdkModel), uint32_t(c.desc.vmdkModel));
    }
    ASSERT_EQ(image->Close(), 0u);
  }
}

}  // namespace vddescription_test
