// SPDX-License-Identifier: GPL-2.0-or-later
// The corrections of a Windows installation's records on the demo disk
// with an installed Windows (make_fixture.sh --windows-install): the
// search finds it, and a correction of its volume from its place to
// another brings \MountedDevices, the device key and the BCD store along.
// A process killed (SIGKILL) before a write of the correction leaves each
// hive readable by hivex with all its old values or all its new ones; the
// correction started again finishes the work.
//
// The crash points are sampled (VX_CORRECTION_EVERY_CUT=1: every write of
// the volume; see README).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "compat/disks/disktesthooks.h"
#include "engine/api/diskinfo.h"
#include "engine/base/handles.h"
#include "engine/stub1/actions/actdispatch.h"
#include "engine/stub1/model/table/tablecommit.h"
#include "engine/stub1/tests/scan_fixture.h"
#include "engine/stub1/tests/windemo.h"
#include "engine/stub1/winrecords/ntsearch.h"
#include "testsupport/filedigest.h"
#include "testsupport/filerange.h"
#include "testsupport/treepaths.h"

namespace {

using vxscan::MakeWindowsDemo;
using vxscan::Sh;

// A command made of its pieces, appended in place.
std::string Cat(std::initializer_list<std::string_view> pieces) {
  std::string out;
  for (std::string_view piece : pieces) out.append(piece);
  return out;
}

constexpr uint64_t kMoved = 0x1F00000;  // the volume's byte offset the correction gives it
constexpr char kLoader[] = "{6b3c7d2e-1f4a-11ef-9a3b-0123456789ab}";
constexpr char kBootMgr[] = "{9dea862c-5cdd-4e70-acc1-f32b344d4795}";

class WindowsRecords : public vxscan::ScanTest {
 protected:
  void SetUp() override {
    ScanTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    VX_NEED_TOOLS("hivexget", "hivexregedit", "ntfscat", "ntfscp", "mkntfs", "flock");
    image_ = dir_ / "disk.img";
    ASSERT_EQ(MakeWindowsDemo(FixtureOptions(), image_), "");
    const vxscan::WindowsPlace place = vxscan::ReadWindowsPlace(image_);
    first_ = place.first;
    last_ = place.last;
    signature_ = place.signature;
    ASSERT_GT(last_, first_);
  }
  // The options of make_fixture.sh beside --windows-install.
  virtual std::string FixtureOptions() const { return ""; }

  void TearDown() override {
    compat::disks::testhooks::ClearAll();
    CBaseObj::m_writeEnable = 0;
    ScanTest::TearDown();
  }

  CPartition* Windows() {
    CDisk* d = Disk(0);
    return d ? d->GetPartByStart(first_) : nullptr;
  }

  // The record of the correction: the volume from its place to kMoved.
  __ChangeRefItem Record() {
    __ChangeRefItem r;
    std::memset(&r, 0, sizeof r);
    r.Src.diskMbrID = signature_;
    r.Dst.diskMbrID = signature_;
    r.Src.partStartBytes = first_ * 512;
    r.Dst.partStartBytes = kMoved;
    r.Src.partLengthBytes = r.Dst.partLengthBytes = (last_ - first_ + 1) * 512;
    return r;
  }

  // What a correction answered: the registry's and the BCD store's
  // results, and the records it counted as left.
  struct Corrected {
    int reg = 0, bcd = 0;
    uint32_t left = 0;
  };
  // Searches the disk and corrects registry and BCD store.
  Corrected Correct() {
    Scan({image_}, false);
    CBaseObj::m_writeEnable = 1;
    NTSearcher searcher(0);
    EXPECT_EQ(searcher.SearchForNTs(Disk(0), NtSearchOptions{.skipAccessCheck = true}), 1u);
    __ChangeRefItem record = Record();
    Corrected out;
    out.reg = searcher.Reg_CorrectForPart(Windows(), &record, RegFixTarget{});
    NTSearcher::BcdRequest request;
    request.AddBootType = 1;
    out.bcd = searcher.Bcd_CorrectForPart(Windows(), &record, request);
    out.left = searcher.RecordsLeft();
    CBaseObj::m_writeEnable = 0;
    Close();
    return out;
  }

  // What hivex reads in each hive: "old", "new", or what is wrong.
  struct Seen {
    std::string system, bcd;
  };
  Seen Look() {
    const std::string part = dir_ / "windows.part";
    EXPECT_TRUE(vxtest::ExtractRange(image_, first_ * 512, (last_ - first_ + 1) * 512, part));
    Sh("ntfscat '" + part + "' Windows/system32/config/system > '" + part + ".system'");
    Sh("ntfscat '" + part + "' Boot/BCD > '" + part + ".bcd'");
    auto form = [&](uint64_t offset) {
      std::string f(12, '\0');
      le::put<uint32_t>(reinterpret_cast<uint8_t*>(f.data()), signature_);
      le::put<uint64_t>(reinterpret_cast<uint8_t*>(f.data()) + 4, offset);
      return f;
    };
    Seen seen;
    std::set<std::string> states;
    for (const char* value :
         {"\\DosDevices\\C:", "\\??\\Volume{4c1b2a3d-5e6f-11ef-8a9b-806e6f6e6963}"}) {
      std::string data;
      vxtest::RunCommand("hivexget '" + part + ".system' '\\MountedDevices' '" + value + "'",
                         &data);
      states.insert(data == form(first_ * 512) ? "old" : data == form(kMoved) ? "new" : "bad");
    }
    seen.system = states.size() == 1 ? *states.begin() : "mixed";
    states.clear();
    for (const auto& [object, element] :
         {std::pair{kLoader, "11000001"}, std::pair{kLoader, "21000001"},
          std::pair{kBootMgr, "11000001"}}) {
      std::string data;
      vxtest::RunCommand("hivexget '" + part + ".bcd' '\\Objects\\" + object + "\\Elements\\" +
                             element + "' Element",
                         &data);
      const uint64_t offset =
          data.size() == 88 ? le::u64(reinterpret_cast<const uint8_t*>(data.data()) + 32) : 0;
      states.insert(offset == first_ * 512 ? "old" : offset == kMoved ? "new" : "bad");
    }
    seen.bcd = states.size() == 1 ? *states.begin() : "mixed";
    return seen;
  }

  // The Windows volume copied to 1 MiB of the disk image `other` (MBR
  // signature 0x12345678), read out with outside tools: its mount entries
  // and its boot store name that disk at 1 MiB, and ntfsfix finds it sound.
  void ExpectNamedAtOneMiBOf(const std::string& other, uint64_t sectors) {
    const std::string got = dir_ / "got.part";
    ASSERT_TRUE(vxtest::ExtractRange(other, 2048 * 512, sectors * 512, got));
    Sh(Cat({"ntfscat '", got, "' Windows/system32/config/system > '", got, ".system'"}));
    Sh(Cat({"ntfscat '", got, "' Boot/BCD > '", got, ".bcd'"}));
    std::string expected(12, '\0');
    le::put<uint32_t>(reinterpret_cast<uint8_t*>(expected.data()), 0x12345678u);
    le::put<uint64_t>(reinterpret_cast<uint8_t*>(expected.data()) + 4, 0x100000u);
    for (const char* value :
         {"\\DosDevices\\C:", "\\??\\Volume{4c1b2a3d-5e6f-11ef-8a9b-806e6f6e6963}"}) {
      std::string data;
      EXPECT_EQ(vxtest::RunCommand(
                    "hivexget '" + got + ".system' '\\MountedDevices' '" + value + "'", &data),
                0);
      EXPECT_EQ(data, expected) << value;
    }
    for (const auto& [object, element] :
         {std::pair{kLoader, "11000001"}, std::pair{kLoader, "21000001"},
          std::pair{kBootMgr, "11000001"}}) {
      std::string data;
      EXPECT_EQ(vxtest::RunCommand("hivexget '" + got + ".bcd' '\\Objects\\" + std::string(object) +
                                       "\\Elements\\" + element + "' Element",
                                   &data),
                0);
      ASSERT_EQ(data.size(), 88u);
      EXPECT_EQ(le::u64(reinterpret_cast<const uint8_t*>(data.data()) + 32), 0x100000u)
          << object << element;
      EXPECT_EQ(le::u32(reinterpret_cast<const uint8_t*>(data.data()) + 56), 0x12345678u)
          << object << element;
    }
    EXPECT_EQ(vxtest::RunCommand("ntfsfix -n '" + got + "' >/dev/null"), 0);
  }

  // A child corrects and is killed before the n-th write of the image
  // (never when n is 0); the writes it made when it was not killed.
  int CutCorrection(int n) {
    const pid_t child = fork();
    if (child < 0) return -1;
    if (child == 0) {
      int writes = 0;
      compat::disks::testhooks::ObserveTransfers(image_, [&](bool write, uint64_t, uint64_t) {
        if (write && ++writes == n) ::kill(::getpid(), SIGKILL);
      });
      Correct();
      _exit(writes > 250 ? 250 : writes);
    }
    int status = 0;
    if (waitpid(child, &status, 0) != child) return -1;
    if (n > 0) {
      EXPECT_TRUE(WIFSIGNALED(status)) << "cut at write " << n;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 0;
  }

  std::string image_;
  uint64_t first_ = 0, last_ = 0;
  uint32_t signature_ = 0;
  std::string guid_;  // the Windows partition's GUID as sgdisk shows it
};

TEST_F(WindowsRecords, TheSearchFindsTheInstallationAndItsStore) {
  Scan({image_}, false);
  NTSearcher searcher(0);
  ASSERT_EQ(searcher.SearchForNTs(Disk(0), NtSearchOptions{.skipAccessCheck = true}), 1u);
  _NT_SEARCH_ITEM* item = nullptr;
  ASSERT_TRUE(searcher.HasNTRoot(Windows(), &item));
  EXPECT_STREQ(item->nt_root_name, "Windows");
  EXPECT_EQ(item->has_bcd, 1u);
  EXPECT_STREQ(item->nt_bcd_path, "/Boot/BCD");  // a hybrid disk starts in BIOS mode
  EXPECT_EQ(item->has_boot_ini, 0u);
  EXPECT_FALSE(NTSearcher::IsDiskRegGuid(Disk(0)));
  EXPECT_FALSE(NTSearcher::IsDiskBcdGuid(Disk(0)));
  EXPECT_TRUE(NTSearcher::DoesPartHasObj(Windows(), NtMarker::kBcd));
  EXPECT_FALSE(NTSearcher::DoesPartHasObj(Windows(), NtMarker::kEfiBcd));
  // Only the Windows volume holds anything: the EFI and Mac volumes none.
  CPartition* efi = Disk(0)->GetPartByStart(2048);
  ASSERT_NE(efi, nullptr);
  EXPECT_FALSE(searcher.HasBcd(efi));
}

TEST_F(WindowsRecords, ACorrectionWithWritesOffChangesNothing) {
  const std::string before = vxtest::FileDigest(image_);
  Scan({image_}, false);
  CBaseObj::m_writeEnable = 0;
  Reg_Correct_PartMovRsz(Windows(), 0x100000, (last_ - first_ + 1) * 512, nullptr, 0);
  Close();
  EXPECT_EQ(vxtest::FileDigest(image_), before);
}

// LONG: killed before sampled writes, then started again.
TEST_F(WindowsRecords, AKilledCorrectionLeavesOldOrNewHivesAndTheNextRunFinishes) {
  const std::string pristine = dir_ / "pristine.img";
  Sh("cp --sparse=always '" + image_ + "' '" + pristine + "'");
  // The whole correction once, counting its writes.
  const int total = CutCorrection(0);
  ASSERT_GT(total, 2);
  ASSERT_LT(total, 250);
  Seen done = Look();
  EXPECT_EQ(done.system, "new");
  EXPECT_EQ(done.bcd, "new");
  std::set<int> cuts = {1, total / 3, (2 * total) / 3, total - 1, total};
  if (const char* every = std::getenv("VX_CORRECTION_EVERY_CUT");
      every && std::string(every) == "1")
    for (int n = 1; n <= total; ++n) cuts.insert(n);
  for (int n : cuts) {
    SCOPED_TRACE("killed before write " + std::to_string(n) + " of " + std::to_string(total));
    Sh("cp --sparse=always '" + pristine + "' '" + image_ + "'");
    CutCorrection(n);
    const Seen cut = Look();
    EXPECT_TRUE(cut.system == "old" || cut.system == "new") << cut.system;
    EXPECT_TRUE(cut.bcd == "old" || cut.bcd == "new") << cut.bcd;
    // Started again: the work is finished.
    Correct();
    const Seen again = Look();
    EXPECT_EQ(again.system, "new");
    EXPECT_EQ(again.bcd, "new");
    int st = 0;
    const std::string fix = Sh("ntfsfix -n '" + dir_ / "windows.part" + "'", &st);
    EXPECT_EQ(st, 0) << fix;
  }
}

}  // namespace

namespace {

// A hive of the volume changed by a Python body that sees its bytes as `b`
// and two helpers: nk(name), the hive offset of the first key of that
// name; list_under(parent, key), the parent's first subkey entry made to
// name the key.
const char kHivePatch[] = R"(
import struct, sys
path = sys.argv[1]
b = bytearray(open(path, "rb").read())
def nk(name):
    off = 4096
    while off + 32 <= len(b) and b[off:off + 4] == b"hbin":
        size = struct.unpack_from("<I", b, off + 8)[0]
        at = off + 32
        while at + 8 <= off + size:
            c = struct.unpack_from("<i", b, at)[0]
            if abs(c) < 8:
                break
            n = struct.unpack_from("<H", b, at + 4 + 0x48)[0]
            if c < 0 and b[at + 4:at + 6] == b"nk" and bytes(b[at + 0x50:at + 0x50 + n]) == name:
                return at - 4096
            at += abs(c)
        off += size
    sys.exit("no key " + name.decode())
def list_under(parent, key):
    leaf = struct.unpack_from("<I", b, 4096 + nk(parent) + 4 + 0x1C)[0]
    struct.pack_into("<I", b, 4096 + leaf + 8, nk(key))
def checksum():
    s = 0
    for i in range(127):
        s ^= struct.unpack_from("<I", b, 4 * i)[0]
    struct.pack_into("<I", b, 0x1FC, 1 if s == 0 else 0xFFFFFFFE if s == 0xFFFFFFFF else s)
)";

struct LeftCase {
  const char* what;
  const char* hive;   // in the volume
  const char* patch;  // Python, after kHivePatch
  bool system;        // the SYSTEM hive (else the BCD store)
};

}  // namespace

// A hive the engine will not write (Windows did not finish writing it, it
// is newer than the engine writes, or its key tree is damaged) is left as
// it was byte for byte: its records are not said to be updated, they are
// counted as left, and the other hive is corrected as usual.
TEST_F(WindowsRecords, AHiveTheEngineWillNotWriteIsLeftAsItWasAndCountedAsLeft) {
  const LeftCase cases[] = {
      {"unequal sequence numbers", "Windows/system32/config/system",
       "struct.pack_into('<I', b, 4, struct.unpack_from('<I', b, 8)[0] + 1); checksum()", true},
      {"minor version 6", "Windows/system32/config/system",
       "struct.pack_into('<I', b, 0x18, 6); checksum()", true},
      {"a subkey loop", "Windows/system32/config/system",
       "list_under(b'services', b'ControlSet001')", true},
      {"Elements listing the Objects key", "Boot/BCD", "list_under(b'Elements', b'Objects')",
       false},
  };
  const std::string pristine = dir_ / "pristine.img";
  Sh("cp --sparse=always '" + image_ + "' '" + pristine + "'");
  const std::string vol = dir_ / "windows.part";
  const std::string hive = dir_ / "hive";
  const std::string script = dir_ / "patch.py";
  for (const LeftCase& c : cases) {
    SCOPED_TRACE(c.what);
    Sh("cp --sparse=always '" + pristine + "' '" + image_ + "'");
    ASSERT_TRUE(vxtest::ExtractRange(image_, first_ * 512, (last_ - first_ + 1) * 512, vol));
    Sh(Cat({"ntfscat '", vol, "' ", c.hive, " > '", hive, "'"}));
    ASSERT_TRUE(vxtest::WriteFileBytes(
        script, std::string(kHivePatch) + c.patch + "\nopen(path, 'wb').write(b)\n"));
    ASSERT_EQ(vxtest::RunCommand(Cat({"python3 '", script, "' '", hive, "'"})), 0);
    Sh(Cat({"ntfscp -q -f '", vol, "' '", hive, "' ", c.hive}));
    ASSERT_TRUE(vxtest::PutFileAt(vol, image_, first_ * 512));
    const std::string damaged = vxtest::FileDigest(hive);

    const Corrected done = Correct();
    EXPECT_EQ(done.left, 1u);
    EXPECT_EQ(c.system ? done.reg : done.bcd, 0) << "the records were said to be updated";
    EXPECT_EQ(c.system ? done.bcd : done.reg, 1) << "the other hive was not corrected";
    const Seen seen = Look();
    Sh(Cat({"ntfscat '", vol, "' ", c.hive, " > '", hive, "'"}));
    EXPECT_EQ(vxtest::FileDigest(hive), damaged) << "the hive was written";
    if (c.system) {
      EXPECT_EQ(seen.bcd, "new");
    } else {
      EXPECT_EQ(seen.system, "new");
    }
  }
}

namespace {

// The entries of the store after the test's own setup, from hivex: the
// byte offsets its loader objects' 11000001 elements name.
std::multiset<uint64_t> LoaderOffsets(const std::string& bcd) {
  std::multiset<uint64_t> out;
  const std::string reg =
      vxtest::RunShell("hivexregedit --export '" + bcd + "' '\\Objects' 2>/dev/null");
  for (size_t at = reg.find("\\Elements\\11000001]"); at != std::string::npos;
       at = reg.find("\\Elements\\11000001]", at + 1)) {
    const size_t name = reg.rfind("\\Objects\\", at) + 9;
    const std::string object = reg.substr(name, 38);
    if (object == kBootMgr) continue;
    const std::string data = vxtest::RunShell(
        Cat({"hivexget '", bcd, "' '\\Objects\\", object, "\\Elements\\11000001' Element"}));
    if (data.size() == 88) out.insert(le::u64(reinterpret_cast<const uint8_t*>(data.data()) + 32));
  }
  return out;
}

// The store of the fixture's Windows given an entry for a partition no
// disk has (at 0x12345000 of the Windows' disk).
class WindowsRecordsInvalidEntry : public WindowsRecords {
 protected:
  void AddEntryOfAMissingPartition() {
    Scan({image_}, false);
    CBaseObj::m_writeEnable = 1;
    {
      NTSearcher searcher(0);
      ASSERT_EQ(searcher.SearchForNTs(Disk(0), NtSearchOptions{.skipAccessCheck = true}), 1u);
      __ChangeRefItem record;
      std::memset(&record, 0, sizeof record);
      record.Dst.diskMbrID = signature_;
      record.Dst.partStartBytes = 0x12345000;
      NTSearcher::BcdRequest add;
      add.bAddEntry = 1;
      add.AddBootType = 3;
      ASSERT_EQ(searcher.Bcd_CorrectForPart(Windows(), &record, add), 1);
      // Added once: a second add finds it.
      EXPECT_EQ(searcher.Bcd_CorrectForPart(Windows(), &record, add), 0);
      EXPECT_TRUE(searcher.IsPartInBcd(Windows(), Windows()));
    }
    Close();
    Look();
    ASSERT_EQ(LoaderOffsets(dir_ / "windows.part.bcd"),
              (std::multiset<uint64_t>{first_ * 512, 0x12345000}));
  }
};

TEST_F(WindowsRecordsInvalidEntry, InvalidEntriesAreRemovedAndTheValidOneStays) {
  ASSERT_NO_FATAL_FAILURE(AddEntryOfAMissingPartition());
  Scan({image_}, false);
  CBaseObj::m_writeEnable = 1;
  // The fixture's Windows has no kernel: no entry is added for it, and
  // the entry of the missing partition goes.
  EXPECT_EQ(Bcd_Correct_Obj(nullptr, Disk(0), nullptr, BcdFixOptions{.removeInvalid = true}), 1);
  CBaseObj::m_writeEnable = 0;
  Close();
  Look();
  EXPECT_EQ(LoaderOffsets(dir_ / "windows.part.bcd"), std::multiset<uint64_t>{first_ * 512});
}

// The boot-store action as a host sends it: naming another disk it
// leaves this disk's store alone; naming none (handle 0 and an identifier
// that names nothing) it corrects the stores of every disk.
TEST_F(WindowsRecordsInvalidEntry, TheBcdActionWithoutADiskCorrectsEveryDisksStore) {
  ASSERT_NO_FATAL_FAILURE(AddEntryOfAMissingPartition());
  const std::string other = dir_ / "other.img";
  Sh("truncate -s 16M '" + other + "' && echo 'start=2048, type=83' | sfdisk -q '" + other + "'");
  auto correct = [&](bool namesOther) {
    Scan({image_, other}, false);
    EXPECT_NE(Disk(1), nullptr);
    std::vector<uint8_t> b(sizeof(_DISK_INFO), 0);
    std::memset(b.data() + offsetof(_DISK_INFO, id), 0xEE, sizeof(ObjID_tag));
    if (namesOther) le::put<uint64_t>(b.data() + offsetof(_DISK_INFO, handle), HandleOf(Disk(1)));
    CBaseObj::m_writeEnable = 1;
    EXPECT_EQ(actdispatch::FindHandler(static_cast<int32_t>(ActCode::correctBcd))(
                  man_, b.data(), static_cast<uint32_t>(b.size()), nullptr),
              0u);
    CBaseObj::m_writeEnable = 0;
    Close();
    Look();
    return LoaderOffsets(dir_ / "windows.part.bcd");
  };
  EXPECT_EQ(correct(true), (std::multiset<uint64_t>{first_ * 512, 0x12345000}));
  EXPECT_EQ(correct(false), std::multiset<uint64_t>{first_ * 512});
}

TEST_F(WindowsRecords, OnAGptDiskTheMountEntriesKeepTheGuidAndTheBcdIsRewritten) {
  // The records in their GPT form, put in place with ntfscp.
  const std::string disk = "11111111-2222-3333-4444-555555555555";
  const std::string part = "aaaaaaaa-bbbb-cccc-dddd-eeeeeeeeeeee";
  const std::string hives = dir_ / "gpt";
  ASSERT_EQ(vxtest::RunCommand("/usr/bin/python3 '" + vxtest::SourceDir() +
                               "/tools/fixtures/make_hives.py' '" + hives + "' --gpt " + disk +
                               " " + part),
            0);
  const std::string vol = dir_ / "windows.part";
  ASSERT_TRUE(vxtest::ExtractRange(image_, first_ * 512, (last_ - first_ + 1) * 512, vol));
  for (const auto& [from, to] :
       {std::pair{"SYSTEM", "Windows/system32/config/system"}, std::pair{"BCD", "Boot/BCD"}})
    ASSERT_EQ(vxtest::RunCommand(Cat({"ntfscp -q -f '", vol, "' '", hives, "/", from, "' ", to})),
              0);
  ASSERT_TRUE(vxtest::PutFileAt(vol, image_, first_ * 512));
  const std::string mountedBefore =
      vxtest::RunShell("hivexget '" + hives + "/SYSTEM' '\\MountedDevices'");

  Scan({image_}, false);
  CBaseObj::m_writeEnable = 1;
  NTSearcher searcher(0);
  ASSERT_EQ(searcher.SearchForNTs(Disk(0), NtSearchOptions{.skipAccessCheck = true}), 1u);
  // The GUID record of a move: same GUIDs, another offset.
  __ChangeRefItem record;
  std::memset(&record, 0, sizeof record);
  unsigned b[16];
  auto guid = [&](const std::string& text) {
    std::sscanf(text.c_str(), "%2x%2x%2x%2x-%2x%2x-%2x%2x-%2x%2x-%2x%2x%2x%2x%2x%2x", &b[3], &b[2],
                &b[1], &b[0], &b[5], &b[4], &b[7], &b[6], &b[8], &b[9], &b[10], &b[11], &b[12],
                &b[13], &b[14], &b[15]);
    _GUID g;
    for (int i = 0; i < 16; ++i) reinterpret_cast<uint8_t*>(&g)[i] = static_cast<uint8_t>(b[i]);
    return g;
  };
  record.Src.bGuidRef = record.Dst.bGuidRef = 1;
  record.Src.diskGuid = record.Dst.diskGuid = guid(disk);
  record.Src.partGuid = record.Dst.partGuid = guid(part);
  record.Src.partStartBytes = first_ * 512;
  record.Dst.partStartBytes = kMoved;
  EXPECT_EQ(searcher.Reg_CorrectForPart(Windows(), &record, RegFixTarget{}), 0);
  NTSearcher::BcdRequest request;
  request.AddBootType = 1;
  EXPECT_EQ(searcher.Bcd_CorrectForPart(Windows(), &record, request), 1);
  CBaseObj::m_writeEnable = 0;
  Close();
  Look();
  EXPECT_EQ(vxtest::RunShell("hivexget '" + vol + ".system' '\\MountedDevices'"), mountedBefore);
  const std::string d = vxtest::RunShell("hivexget '" + vol + ".bcd' '\\Objects\\" +
                                         std::string(kLoader) + "\\Elements\\21000001' Element");
  ASSERT_EQ(d.size(), 88u);
  const _GUID pg = guid(part), dg = guid(disk);
  EXPECT_EQ(std::memcmp(d.data() + 32, &pg, 16), 0);
  EXPECT_EQ(std::memcmp(d.data() + 56, &dg, 16), 0);
}

}  // namespace

namespace {

// The two mount entries as hivex reads them; both the same, else "".
std::string MountValue(const std::string& system) {
  std::string c, v;
  vxtest::RunCommand("hivexget '" + system + "' '\\MountedDevices' '\\DosDevices\\C:'", &c);
  vxtest::RunCommand(
      "hivexget '" + system +
          "' '\\MountedDevices' '\\??\\Volume{4c1b2a3d-5e6f-11ef-8a9b-806e6f6e6963}'",
      &v);
  return c == v ? c : std::string();
}

// LONG: the disk through MBR, GPT and hybrid again, judged after each.
TEST_F(WindowsRecords, AStyleConversionChangesTheMountEntriesForm) {
  auto convert = [&](const char* what, auto step) {
    SCOPED_TRACE(what);
    Scan({image_}, false);
    CBaseObj::m_writeEnable = 1;
    ASSERT_EQ(step(Disk(0)), JRV_OK);
    CBaseObj::m_writeEnable = 0;
    Close();
    const vxscan::WindowsPlace place = vxscan::ReadWindowsPlace(image_);
    first_ = place.first;
    last_ = place.last;
    guid_ = place.guid;
    signature_ = place.signature;
  };
  // Hybrid to MBR: the signature and the offsets stay, so do the entries.
  convert("to MBR", [](CDisk* d) { return d->ConvertToBasicMbr(4, 1); });
  Look();
  std::string mbr(12, '\0');
  const uint64_t offset = first_ * 512;
  {
    const std::string value = MountValue(dir_ / "windows.part.system");
    ASSERT_EQ(value.size(), 12u);
    EXPECT_EQ(le::u64(reinterpret_cast<const uint8_t*>(value.data()) + 4), offset);
    mbr = value;
  }
  // MBR to GPT: the 24-byte form with the Windows partition's GUID.
  convert("to GPT", [](CDisk* d) { return d->ConvertToBasicGpt(1); });
  Look();
  {
    const std::string value = MountValue(dir_ / "windows.part.system");
    ASSERT_EQ(value.size(), 24u) << "the entries did not take the GUID form; signature now "
                                 << std::hex << signature_;
    EXPECT_EQ(value.substr(0, 8), "DMIO:ID:");
    char text[37];
    _GUID g;
    std::memcpy(&g, value.data() + 8, 16);
    GUIDtoString(&g, text, sizeof text);
    std::string upper = text;
    for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    EXPECT_EQ(upper, guid_);
  }
  // GPT to hybrid: back to the 12-byte form with the hybrid MBR's signature.
  convert("to hybrid", [](CDisk* d) { return d->Retain(1); });
  Look();
  {
    const std::string value = MountValue(dir_ / "windows.part.system");
    ASSERT_EQ(value.size(), 12u) << "the entries did not take the MBR form";
    EXPECT_EQ(le::u32(reinterpret_cast<const uint8_t*>(value.data())), signature_);
    EXPECT_EQ(le::u64(reinterpret_cast<const uint8_t*>(value.data()) + 4), first_ * 512);
  }
}

}  // namespace

namespace {

// LONG: two disks with Windows (a clone: the same signature), both
// naming the Windows volume at an older offset; the correction after the
// move of disk 0's volume changes disk 0's records only.
TEST_F(WindowsRecords, OnlyTheMovedDisksInstallationIsChanged) {
  const uint64_t old = 0x2000000;
  const std::string hives = dir_ / "old";
  ASSERT_EQ(vxtest::RunCommand("/usr/bin/python3 '" + vxtest::SourceDir() +
                               "/tools/fixtures/make_hives.py' '" + hives + "' --mbr " +
                               std::to_string(signature_) + " " + std::to_string(old) + " " +
                               std::to_string((last_ - first_ + 1) * 512)),
            0);
  const std::string vol = dir_ / "windows.part";
  ASSERT_TRUE(vxtest::ExtractRange(image_, first_ * 512, (last_ - first_ + 1) * 512, vol));
  for (const auto& [from, to] :
       {std::pair{"SYSTEM", "Windows/system32/config/system"}, std::pair{"BCD", "Boot/BCD"}})
    ASSERT_EQ(vxtest::RunCommand(Cat({"ntfscp -q -f '", vol, "' '", hives, "/", from, "' ", to})),
              0);
  ASSERT_TRUE(vxtest::PutFileAt(vol, image_, first_ * 512));
  const std::string other = dir_ / "other.img";
  Sh("cp --sparse=always '" + image_ + "' '" + other + "'");
  const std::string otherBefore = vxtest::FileDigest(other);

  Scan({image_, other}, false);
  ASSERT_NE(Disk(1), nullptr);
  CBaseObj::m_writeEnable = 1;
  Reg_Correct_PartMovRsz(Windows(), old, (last_ - first_ + 1) * 512, nullptr, 0);
  CBaseObj::m_writeEnable = 0;
  Close();
  const Seen seen = Look();
  EXPECT_EQ(seen.system, "old") << "disk 0's records now name the volume's place";
  EXPECT_EQ(seen.bcd, "old");
  EXPECT_EQ(vxtest::FileDigest(other), otherBefore) << "the other disk's Windows was changed";
}

}  // namespace

namespace {

// The Windows volume copied (or restored) onto a second disk, an MBR disk
// with another signature at 1 MiB: the copy's registry and its own boot
// store name the copy; the source disk is left as it is.
TEST_F(WindowsRecords, ACopyOrRestoreOntoAnotherDiskNamesTheCopy) {
  const uint64_t sectors = last_ - first_ + 1;
  const std::string other = dir_ / "other.img";
  const std::string part = dir_ / "copy.part";
  ASSERT_TRUE(vxtest::ExtractRange(image_, first_ * 512, sectors * 512, part));
  for (const char* how : {"copy", "restore"}) {
    SCOPED_TRACE(how);
    g_postChRefItemList.clear();
    Sh(Cat({"rm -f '", other, "' && truncate -s ", std::to_string((sectors + 4096) * 512), " '",
            other, "'"}));
    Sh("printf 'label: dos\\nlabel-id: 0x12345678\\nstart=2048, size=" + std::to_string(sectors) +
       ", type=7\\n' | sfdisk -q '" + other + "'");
    ASSERT_TRUE(vxtest::PutFileAt(part, other, 2048 * 512));
    const std::string sourceBefore = vxtest::FileDigest(image_);
    Scan({image_, other}, false);
    ASSERT_NE(Disk(1), nullptr);
    CPartition* copy = Disk(1)->GetPartByStart(2048);
    ASSERT_NE(copy, nullptr);
    CBaseObj::m_writeEnable = 1;
    if (std::string(how) == "copy")
      Reg_Correct_PartCop(Windows(), copy, StoreScope::AllStores);
    else
      Reg_Correct_PartRst(copy, signature_, first_ * 512, sectors * 512, RestoredIdentity{},
                          nullptr, nullptr, nullptr, StoreScope::AllStores);
    CBaseObj::m_writeEnable = 0;
    Close();
    EXPECT_EQ(vxtest::FileDigest(image_), sourceBefore) << "the source disk was changed";
    // The installation's version is unknown to the search (no kernel
    // file): no store gets an entry and nothing waits on the pending list.
    EXPECT_TRUE(g_postChRefItemList.isEmpty());
    ExpectNamedAtOneMiBOf(other, sectors);
  }
}

TEST(PendingList, EqualRecordsAreKeptOnce) {
  g_postChRefItemList.clear();
  __ChangeRefItem a;
  std::memset(&a, 0, sizeof a);
  a.Dst.diskMbrID = 0x12345678;
  a.Dst.partStartBytes = 0x100000;
  __ChangeRefItem b = a;
  b.Dst.partStartBytes = 0x200000;
  EXPECT_EQ(AddPostChRefItemToList(nullptr), 0);
  EXPECT_EQ(AddPostChRefItemToList(&a), 1);
  EXPECT_EQ(AddPostChRefItemToList(&a), 0);
  EXPECT_EQ(AddPostChRefItemToList(&b), 1);
  EXPECT_EQ(g_postChRefItemList.getCount(), 2u);
  a.Dst.partStartBytes = 0x200000;  // the list holds copies
  EXPECT_EQ(g_postChRefItemList.begin()->Dst.partStartBytes, 0x100000u);
  g_postChRefItemList.clear();
}

}  // namespace

namespace {

// The whole demo disk copied onto another with its own signature: the
// copy's Windows names its volume by the new disk (the offset is the
// same); with the source disk gone, the list of its partitions stands in.
TEST_F(WindowsRecords, ADiskCopyNamesTheTargetDisk) {
  const std::string other = dir_ / "other.img";
  for (const char* how : {"disk", "list"}) {
    SCOPED_TRACE(how);
    Sh("cp --sparse=always '" + image_ + "' '" + other + "'");
    Sh("printf '\\170\\126\\064\\022' | dd of='" + other +
       "' bs=1 seek=440 conv=notrunc status=none");
    const std::string sourceBefore = vxtest::FileDigest(image_);
    Scan({image_, other}, false);
    ASSERT_NE(Disk(1), nullptr);
    CBaseObj::m_writeEnable = 1;
    if (std::string(how) == "disk") {
      Reg_Correct_DiskCop(Disk(0), Disk(1), nullptr);
    } else {
      PtrsList<CPartition> parts;
      parts.setNoDelete(true);
      for (CPartition* p = Disk(0)->GetFirstNotFreePartitionEx(); p;
           p = Disk(0)->GetNextNotFreePartitionEx(p))
        parts.addToTail(p);
      Reg_Correct_DiskCop(nullptr, Disk(1), &parts);
    }
    CBaseObj::m_writeEnable = 0;
    Close();
    EXPECT_EQ(vxtest::FileDigest(image_), sourceBefore) << "the source disk was changed";
    const std::string got = dir_ / "got.part";
    ASSERT_TRUE(vxtest::ExtractRange(other, first_ * 512, (last_ - first_ + 1) * 512, got));
    Sh(Cat({"ntfscat '", got, "' Windows/system32/config/system > '", got, ".system'"}));
    Sh(Cat({"ntfscat '", got, "' Boot/BCD > '", got, ".bcd'"}));
    std::string expected(12, '\0');
    le::put<uint32_t>(reinterpret_cast<uint8_t*>(expected.data()), 0x12345678u);
    le::put<uint64_t>(reinterpret_cast<uint8_t*>(expected.data()) + 4, first_ * 512);
    std::string data;
    EXPECT_EQ(vxtest::RunCommand(
                  "hivexget '" + got + ".system' '\\MountedDevices' '\\DosDevices\\C:'", &data),
              0);
    EXPECT_EQ(data, expected);
    EXPECT_EQ(vxtest::RunCommand("hivexget '" + got + ".bcd' '\\Objects\\" + std::string(kLoader) +
                                     "\\Elements\\21000001' Element",
                                 &data),
              0);
    ASSERT_EQ(data.size(), 88u);
    EXPECT_EQ(le::u32(reinterpret_cast<const uint8_t*>(data.data()) + 56), 0x12345678u);
    EXPECT_EQ(le::u64(reinterpret_cast<const uint8_t*>(data.data()) + 32), first_ * 512);
  }
}

// The firmware entry's refusals, before anything is searched.
TEST_F(WindowsRecords, TheFirmwareEntryRefusesDisksItCannotServe) {
  Scan({image_}, false);
  CBaseObj::m_writeEnable = 1;
  EXPECT_EQ(Bcd_Correct_DiskGptEfiNvramBootAdd(nullptr, Disk(0)), uint32_t{JRV_E_DISK_NOT_VALID});
  EXPECT_EQ(Bcd_Correct_DiskGptEfiNvramBootAdd(Disk(0), nullptr), uint32_t{JRV_E_DISK_NOT_VALID});
  // A hybrid disk starts in BIOS mode: not a disk the firmware boots.
  EXPECT_EQ(Bcd_Correct_DiskGptEfiNvramBootAdd(Disk(0), Disk(0)), uint32_t{JRV_E_DISK_NOT_VALID});
  CBaseObj::m_writeEnable = 0;
  EXPECT_EQ(Bcd_Correct_DiskGptEfiNvramBootAdd(Disk(0), Disk(0)), uint32_t{JRV_E_BAD_PARAMETER});
}

}  // namespace

namespace {

// A mount of the EFI system partition as E: gives the letter in the
// Windows partition's registry, in the 12-byte form of the hybrid disk;
// without a Windows partition nothing changes.
TEST_F(WindowsRecords, AMountWithALetterGivesItInTheRegistry) {
  Scan({image_}, false);
  CPartition* efi = Disk(0)->GetPartByStart(2048);
  ASSERT_NE(efi, nullptr);
  const uint64_t efiOffset = 2048 * 512;
  CBaseObj::m_writeEnable = 1;
  const std::string before = vxtest::FileDigest(image_);
  Reg_Correct_PartMnt(5, efi, nullptr);
  EXPECT_EQ(vxtest::FileDigest(image_), before);
  Reg_Correct_PartMnt(5, efi, Windows());
  CBaseObj::m_writeEnable = 0;
  Close();
  const std::string part = dir_ / "windows.part";
  ASSERT_TRUE(vxtest::ExtractRange(image_, first_ * 512, (last_ - first_ + 1) * 512, part));
  Sh("ntfscat '" + part + "' Windows/system32/config/system > '" + part + ".system'");
  std::string data;
  EXPECT_EQ(vxtest::RunCommand(
                "hivexget '" + part + ".system' '\\MountedDevices' '\\DosDevices\\E:'", &data),
            0);
  ASSERT_EQ(data.size(), 12u);
  EXPECT_EQ(le::u32(reinterpret_cast<const uint8_t*>(data.data())), signature_);
  EXPECT_EQ(le::u64(reinterpret_cast<const uint8_t*>(data.data()) + 4), efiOffset);
  // C: still names the Windows volume.
  EXPECT_EQ(vxtest::RunCommand(
                "hivexget '" + part + ".system' '\\MountedDevices' '\\DosDevices\\C:'", &data),
            0);
  ASSERT_EQ(data.size(), 12u);
  EXPECT_EQ(le::u64(reinterpret_cast<const uint8_t*>(data.data()) + 4), first_ * 512);
}

}  // namespace

namespace {

// The Windows volume restored from an archive onto another MBR disk (its
// own signature) at 1 MiB: the records of the restore name the archived
// place; the disk's Windows then names the restored one, and the records
// learn the restored lengths (a record of a place no partition has keeps
// its own).
TEST_F(WindowsRecords, ADiskRestoreNamesTheRestoredPlaces) {
  const uint64_t sectors = last_ - first_ + 1;
  const std::string other = dir_ / "other.img";
  const std::string part = dir_ / "restored.part";
  ASSERT_TRUE(vxtest::ExtractRange(image_, first_ * 512, sectors * 512, part));
  Sh("truncate -s " + std::to_string((sectors + 4096) * 512) + " '" + other + "'");
  Sh("printf 'label: dos\\nlabel-id: 0x12345678\\nstart=2048, size=" + std::to_string(sectors) +
     ", type=7\\n' | sfdisk -q '" + other + "'");
  ASSERT_TRUE(vxtest::PutFileAt(part, other, 2048 * 512));

  PtrsList<__ChangeRefItem> records;
  auto* restored = new __ChangeRefItem;
  std::memset(restored, 0, sizeof *restored);
  restored->Src.partStartBytes = first_ * 512;
  restored->Src.partLengthBytes = sectors * 512;
  restored->Dst.partStartBytes = 0x100000;
  auto* elsewhere = new __ChangeRefItem(*restored);
  elsewhere->Src.partStartBytes = 0x40000000;
  elsewhere->Dst.partStartBytes = 0x7700000;
  records.addToTail(restored);
  records.addToTail(elsewhere);

  Scan({other}, false);
  CBaseObj::m_writeEnable = 1;
  Reg_Correct_DiskRst(Disk(0), records, signature_);
  CBaseObj::m_writeEnable = 0;
  Close();
  EXPECT_EQ(restored->Dst.partLengthBytes, sectors * 512);
  EXPECT_EQ(elsewhere->Dst.partLengthBytes, 0u);

  ExpectNamedAtOneMiBOf(other, sectors);
}

// A partition GUID as sgdisk prints it, in the record's layout.
_GUID GuidOf(const std::string& text) {
  unsigned b[16] = {};
  std::sscanf(text.c_str(), "%2x%2x%2x%2x-%2x%2x-%2x%2x-%2x%2x-%2x%2x%2x%2x%2x%2x", &b[3], &b[2],
              &b[1], &b[0], &b[5], &b[4], &b[7], &b[6], &b[8], &b[9], &b[10], &b[11], &b[12],
              &b[13], &b[14], &b[15]);
  _GUID g;
  for (int i = 0; i < 16; ++i) reinterpret_cast<uint8_t*>(&g)[i] = static_cast<uint8_t>(b[i]);
  return g;
}

// The demo disk whose Windows has a kernel file of Windows 8.1 (64-bit): a
// Windows that boot stores get entries for, of its own boot type.
class WindowsRecordsWithKernel : public WindowsRecords {
 protected:
  std::string FixtureOptions() const override { return "--windows-version 6.3.9600.16384"; }

  void SetUp() override {
    WindowsRecords::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    VX_NEED_TOOLS("mkfs.fat", "mmd", "mcopy", "sfdisk");
    ::setenv("MTOOLS_SKIP_CHECK", "1", 1);
  }

  // An MBR disk (signature 0x12345678) with a FAT volume at 1 MiB (40
  // MiB) holding a BCD store made for the Windows volume at storeOffset,
  // and the Windows volume at kWindows, given a table entry or not.
  static constexpr uint64_t kEsp = 2048, kEspSectors = 81920, kWindows = kEsp + kEspSectors;
  std::string TwoVolumeDisk(uint64_t storeOffset, bool windowsEntry) {
    const uint64_t sectors = last_ - first_ + 1;
    std::string other = dir_ / "other.img";
    Sh("rm -f '" + other + "' && truncate -s " + std::to_string((kWindows + sectors + 2048) * 512) +
       " '" + other + "'");
    std::string table = "label: dos\nlabel-id: 0x12345678\nstart=" + std::to_string(kEsp) +
                        ", size=" + std::to_string(kEspSectors) + ", type=6\n";
    if (windowsEntry)
      table +=
          "start=" + std::to_string(kWindows) + ", size=" + std::to_string(sectors) + ", type=7\n";
    vxtest::WriteFileBytes(dir_ / "table.txt", table.data(), table.size());
    Sh("sfdisk -q '" + other + "' < '" + dir_ / "table.txt" + "'");
    const std::string esp = dir_ / "esp.img";
    Sh("rm -f '" + esp + "' && mkfs.fat -F 16 -C '" + esp + "' " + std::to_string(kEspSectors / 2) +
       " >/dev/null");
    const std::string hives = dir_ / "store";
    EXPECT_EQ(vxtest::RunCommand("/usr/bin/python3 '" + vxtest::SourceDir() +
                                 "/tools/fixtures/make_hives.py' '" + hives + "' --mbr " +
                                 std::to_string(0x12345678u) + " " + std::to_string(storeOffset) +
                                 " " + std::to_string(sectors * 512)),
              0);
    Sh("mmd -i '" + esp + "' ::/Boot && mcopy -i '" + esp + "' '" + hives + "/BCD' ::/Boot/BCD");
    EXPECT_TRUE(vxtest::PutFileAt(esp, other, kEsp * 512));
    const std::string windows = dir_ / "windows.copy";
    EXPECT_TRUE(vxtest::ExtractRange(image_, first_ * 512, sectors * 512, windows));
    EXPECT_TRUE(vxtest::PutFileAt(windows, other, kWindows * 512));
    Sh("rm -f '" + windows + "'");
    return other;
  }

  // The loader offsets of the FAT volume's store, and of the Windows
  // volume's own.
  std::multiset<uint64_t> EspLoaders(const std::string& disk) {
    const std::string bcd = dir_ / "esp.bcd";
    Sh("rm -f '" + bcd + "' && mcopy -i '" + disk + "@@" + std::to_string(kEsp * 512) +
       "' ::/Boot/BCD '" + bcd + "'");
    return LoaderOffsets(bcd);
  }
  std::multiset<uint64_t> WindowsLoaders(const std::string& disk) {
    const std::string vol = dir_ / "w.part", bcd = dir_ / "w.bcd";
    EXPECT_TRUE(vxtest::ExtractRange(disk, kWindows * 512, (last_ - first_ + 1) * 512, vol));
    Sh("ntfscat '" + vol + "' Boot/BCD > '" + bcd + "'");
    return LoaderOffsets(bcd);
  }
};

// A partition brought back, by the correction itself or by the model's
// undelete: the FAT volume's store (which names an older place) gains an
// entry for the Windows found there, and the Windows volume's own store
// names it alone (its entries of the demo disk's place point nowhere).
TEST_F(WindowsRecordsWithKernel, AnUndeletedWindowsGetsItsBootEntries) {
  constexpr uint64_t kOlder = 0x2000000;
  for (const bool throughTheModel : {false, true}) {
    SCOPED_TRACE(throughTheModel ? "the model's undelete" : "the correction");
    const std::string other = TwoVolumeDisk(kOlder, !throughTheModel);
    Scan({other}, false);
    CDisk* d = Disk(0);
    ASSERT_NE(d, nullptr);
    CBaseObj::m_writeEnable = 1;
    if (throughTheModel) {
      CPartition* block = d->GetPartByAddress(kWindows);
      ASSERT_NE(block, nullptr);
      CPartition* made = nullptr;
      ASSERT_EQ(d->UndeletePartition(0x07, kWindows, last_ - first_ + 1, block, &made), JRV_OK);
      ASSERT_NE(made, nullptr);
      EXPECT_EQ(CTableCommit(*d).Commit(), JRV_OK);
    } else {
      Reg_Correct_PartUnd(d->GetPartByStart(kWindows));
    }
    CBaseObj::m_writeEnable = 0;
    Close();
    EXPECT_EQ(EspLoaders(other), (std::multiset<uint64_t>{kOlder, kWindows * 512}));
    EXPECT_EQ(WindowsLoaders(other), std::multiset<uint64_t>{kWindows * 512});
    EXPECT_NE(Sh("sfdisk -d '" + other + "'").find("start=       " + std::to_string(kWindows)),
              std::string::npos);
  }
}

// The user's delete of the Windows partition, through the model, removes
// the entries other stores hold for it once the table is written; the
// engine's own deletes (ask not set: a layout repair, a copy's
// replacement) leave them.
TEST_F(WindowsRecordsWithKernel, TheUsersDeleteRemovesTheBootEntriesOfTheDeletedWindows) {
  for (const int ask : {1, 0}) {
    SCOPED_TRACE("ask " + std::to_string(ask));
    const std::string other = TwoVolumeDisk(kWindows * 512, true);
    ASSERT_EQ(EspLoaders(other), std::multiset<uint64_t>{kWindows * 512});
    Scan({other}, false);
    CDisk* d = Disk(0);
    ASSERT_NE(d, nullptr);
    CBaseObj::m_writeEnable = 1;
    ASSERT_EQ(d->DeletePartition(d->GetPartByStart(kWindows),
                                 DeleteOptions{.ask = ask != 0, .prepare = true}),
              JRV_OK);
    // Nothing before the table is written.
    EXPECT_EQ(EspLoaders(other), std::multiset<uint64_t>{kWindows * 512});
    EXPECT_EQ(CTableCommit(*d).Commit(), JRV_OK);
    CBaseObj::m_writeEnable = 0;
    Close();
    EXPECT_EQ(Sh("sfdisk -d '" + other + "'").find("type=7"), std::string::npos);
    EXPECT_EQ(EspLoaders(other),
              ask ? std::multiset<uint64_t>{} : std::multiset<uint64_t>{kWindows * 512});
  }
}

// GPT alone: the boot store is in the EFI system partition.
class WindowsRecordsGptWithKernel : public WindowsRecords {
 protected:
  std::string FixtureOptions() const override {
    return "--hybrid none --windows-version 6.3.9600.16384";
  }
  void SetUp() override {
    WindowsRecords::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    VX_NEED_TOOLS("mcopy", "sgdisk");
    ::setenv("MTOOLS_SKIP_CHECK", "1", 1);
  }
};

// The Windows partition copied onto an empty GPT disk whose EFI system
// partition holds nothing yet: no store to name the copy, so its record
// waits on the pending list; the later copy of the EFI system partition
// onto that disk applies it to the copied store (the store's own loader
// entry names the copy: no new entry stands in for it) and empties the list.
TEST_F(WindowsRecordsGptWithKernel, APendingRecordServesALaterCopyOfTheSystemPartition) {
  g_postChRefItemList.clear();
  const uint64_t sectors = last_ - first_ + 1;
  const std::string other = dir_ / "other.img";
  Sh("truncate -s " + std::to_string((2048 + 81920 + sectors + 4096) * 512) + " '" + other + "'");
  Sh("sgdisk -a 8 -n 1:2048:83967 -t 1:EF00 -n 2:83968:" + std::to_string(83968 + sectors - 1) +
     " -t 2:0700 '" + other + "' >/dev/null");
  const std::string windows = dir_ / "windows.copy";
  ASSERT_TRUE(vxtest::ExtractRange(image_, first_ * 512, sectors * 512, windows));
  ASSERT_TRUE(vxtest::PutFileAt(windows, other, 83968 * 512));
  auto field = [&](const std::string& cmd, const std::string& prefix) {
    std::istringstream in(Sh(cmd));
    for (std::string line; std::getline(in, line);)
      if (line.rfind(prefix, 0) == 0) return vxscan::Trim(line.substr(prefix.size()));
    return std::string();
  };
  const _GUID diskGuid = GuidOf(field("sgdisk -p '" + other + "'", "Disk identifier (GUID): "));
  const _GUID copyGuid = GuidOf(field("sgdisk -i 2 '" + other + "'", "Partition unique GUID: "));

  Scan({image_, other}, false);
  ASSERT_NE(Disk(1), nullptr);
  CBaseObj::m_writeEnable = 1;
  Reg_Correct_PartCop(Windows(), Disk(1)->GetPartByStart(83968), StoreScope::AllStores);
  CBaseObj::m_writeEnable = 0;
  Close();
  ASSERT_EQ(g_postChRefItemList.getCount(), 1u);
  EXPECT_EQ(std::memcmp(&g_postChRefItemList.begin()->Dst.diskGuid, &diskGuid, 16), 0);

  // The EFI system partition's copy.
  const std::string esp = dir_ / "esp.copy";
  ASSERT_TRUE(vxtest::ExtractRange(image_, 2048 * 512, 81920 * 512, esp));
  ASSERT_TRUE(vxtest::PutFileAt(esp, other, 2048 * 512));
  Scan({image_, other}, false);
  CBaseObj::m_writeEnable = 1;
  Reg_Correct_PartCop(Disk(0)->GetPartByStart(2048), Disk(1)->GetPartByStart(2048),
                      StoreScope::AllStores);
  CBaseObj::m_writeEnable = 0;
  Close();
  EXPECT_TRUE(g_postChRefItemList.isEmpty());
  const std::string bcd = dir_ / "copied.bcd";
  Sh("mcopy -i '" + other + "@@" + std::to_string(2048 * 512) + "' ::/EFI/Microsoft/Boot/BCD '" +
     bcd + "'");
  for (const char* element : {"11000001", "21000001"}) {
    const std::string d =
        vxtest::RunShell("hivexget '" + bcd + "' '\\Objects\\" + std::string(kLoader) +
                         "\\Elements\\" + element + "' Element");
    ASSERT_EQ(d.size(), 88u) << element;
    EXPECT_EQ(std::memcmp(d.data() + 32, &copyGuid, 16), 0)
        << element << ": not the copy's partition";
    EXPECT_EQ(std::memcmp(d.data() + 56, &diskGuid, 16), 0) << element << ": not the copy's disk";
  }
  g_postChRefItemList.clear();
}

}  // namespace
