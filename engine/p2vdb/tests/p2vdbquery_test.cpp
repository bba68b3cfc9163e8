// SPDX-License-Identifier: GPL-2.0-or-later
// The database's queries over the sample database: the lazy load and its
// retry, the whole-database queries, the queries of one hypervisor version
// with their warnings and failures, the disk location on host files, and
// the texts the answers name by id.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/api/p2vvalues.h"
#include "engine/p2vdb/p2vdb.h"
#include "engine/p2vdb/tests/p2vdbtest.h"
#include "mirel/errorcodes.h"
#include "testsupport/tempdir.h"

namespace {

using p2vdbtest::LoggedTest;

// The database is given back through Destroy() and not with delete. As the deleter of DbPtr it
// also runs when a failed ASSERT leaves a test early.
struct DbDeleter {
  void operator()(TwlP2VDB* db) const { db->Destroy(); }
};
using DbPtr = std::unique_ptr<TwlP2VDB, DbDeleter>;

// Each test gets a fresh database over the sample file, so what one test loads or holds is not
// seen by the next. Creating the database does not read the file; the first query that needs it
// does.
class P2vQuery : public LoggedTest {
 protected:
  void SetUp() override {
    LoggedTest::SetUp();
    db_.reset(CreateP2vDbOverXml(p2vdbtest::SamplePath().c_str(), nullptr));
    // A fatal failure in SetUp keeps the test body from running, so the tests use db_ without
    // checking it.
    ASSERT_TRUE(db_);
  }
  // Building a std::string from null is undefined, so an unresolved id becomes "(none)". That also
  // keeps it apart from an id whose text is empty.
  std::string Text(P2vTextId id) {
    const char* t = db_->GetText(id);
    return t ? t : "(none)";
  }
  DbPtr db_;
};

// ---- the lazy load -----------------------------------------------------

TEST_F(P2vQuery, AMissingFileIsReadOnceItIsWrittenAndNeverAfterItWasRead) {
  // Nothing is written at this path yet, so the first load has to fail. The same database object
  // is then used for all the steps, since the point is what it remembers between them.
  vxtest::TempDir dir;
  const std::string path = dir.file("p2vdb.xml");
  DbPtr db(CreateP2vDbOverXml(path.c_str(), nullptr));
  // GetOses returns the mask itself and no status, so a failed load shows only as 0 and in the
  // log.
  EXPECT_EQ(db->GetOses(), 0u);
  EXPECT_NE(Lines().find("Error in p2v DB. GetOses failed. Can't extract p2v DB from XML. Code = "
                         "1100a."),
            std::string::npos)
      << Lines();
  EXPECT_NE(Lines().find("Error in p2v DB. ReadXmlConfig failed. Code = 1100a."),
            std::string::npos);
  // A damaged file fails the same way and keeps nothing.
  p2vdbtest::WriteText(path, "<P2vParameters><P2vOses>");
  // The unclosed document makes the second load attempt fail too. The value 0x55 is a marker that
  // shows whether a failing query writes its output.
  _VIRTUAL_MACHINE_TARGETS t{};
  t.wizardTargets = VIRTUAL_MACHINE_TARGETS_P2VCOPY;
  t.targets = 0x55;
  EXPECT_EQ(db->GetTargets(&t), JRV_E_BAD_PARAMETER);
  EXPECT_EQ(uint32_t{t.targets}, 0x55u);  // left as it was
  p2vdbtest::WriteText(path, p2vdbtest::ReadText(p2vdbtest::SamplePath()));
  // The union of the OS ids that the sample lists.
  const uint32_t all =
      VIRTUAL_MACHINE_OS_NONE | VIRTUAL_MACHINE_OS_WINXP | VIRTUAL_MACHINE_OS_WIN7_64;
  // Two failed loads came before this one, so the right answer proves that a failure is not
  // remembered and the file is tried again.
  EXPECT_EQ(db->GetOses(), all);
  // Loaded once: a later change of the file is not seen.
  std::remove(path.c_str());
  // With the file gone, another read would give 0 as in the first step. The full mask can only
  // come from what was loaded.
  EXPECT_EQ(db->GetOses(), all);
}

// A well-formed file with an empty OS list is a successful load. The answer is 0 just as after a
// failure, and only the log tells the two apart.
TEST_F(P2vQuery, AFileWithoutOsesAnswersNone) {
  vxtest::TempDir dir;
  const std::string path = dir.file("p2vdb.xml");
  p2vdbtest::WriteText(
      path, "<P2vParameters><P2vOses/><VirtualDisksTemplates/><Hypervisors/></P2vParameters>");
  DbPtr db(CreateP2vDbOverXml(path.c_str(), nullptr));
  EXPECT_EQ(db->GetOses(), 0u);
  EXPECT_EQ(Lines().find("Error"), std::string::npos) << Lines();
}

// Of 400 characters 255 are kept, and the longer path is cut without the creation failing. A null
// path is accepted as well and reads back as the empty text.
TEST_F(P2vQuery, APathIsKeptToItsLimit) {
  const std::string longPath(400, 'a');
  DbPtr db(CreateP2vDbOverXml(longPath.c_str(), nullptr));
  EXPECT_EQ(std::strlen(db->GetPath()), 255u);
  DbPtr none(CreateP2vDbOverXml(nullptr, nullptr));
  EXPECT_STREQ(none->GetPath(), "");
}

// ---- whole-database queries --------------------------------------------

TEST_F(P2vQuery, TargetsAreThoseOfferingAnyWizardTarget) {
  // Each case pairs a mask of wizard targets with the hypervisors expected for it. One shared bit
  // is enough: asking for CREATEVD and P2VADJUST together gives VMware, which does not answer to
  // P2VADJUST alone. A mask that nothing matches gives 0 and still succeeds.
  struct {
    uint32_t wizard, targets;
  } const cases[] = {
      {0, 0},
      {VIRTUAL_MACHINE_TARGETS_P2VCOPY,
       VIRTUAL_MACHINE_TARGET_VMWARE | VIRTUAL_MACHINE_TARGET_VBOX},
      {VIRTUAL_MACHINE_TARGETS_P2VADJUST, VIRTUAL_MACHINE_TARGET_HYPERV_2012},
      {VIRTUAL_MACHINE_TARGETS_CREATEVD | VIRTUAL_MACHINE_TARGETS_P2VADJUST,
       VIRTUAL_MACHINE_TARGET_VMWARE | VIRTUAL_MACHINE_TARGET_HYPERV_2012},
      {VIRTUAL_MACHINE_TARGETS_P2VRESTORE, 0},
  };
  for (const auto& c : cases) {
    _VIRTUAL_MACHINE_TARGETS t{};
    t.wizardTargets = c.wizard;
    // Filled with ones so that the cases expecting 0 prove the field was written and not just left
    // alone.
    t.targets = 0xFFFF;
    EXPECT_EQ(db_->GetTargets(&t), JRV_OK);
    EXPECT_EQ(uint32_t{t.targets}, c.targets) << c.wizard;
  }
  // The log keeps the lines of all calls in the loop, so one search after it is enough.
  EXPECT_NE(Lines().find("TwlP2VImplOverXml::GetTargets. Params: tlist=8"), std::string::npos);
  EXPECT_EQ(db_->GetTargets(nullptr), JRV_E_BAD_PARAMETER);
  EXPECT_NE(Lines().find("Error in p2v DB. GetTargets failed. Code = 1100a."), std::string::npos);
}

// The OS id is the input field of the same record that takes the answer, which lets one record
// serve several queries in a row.
TEST_F(P2vQuery, OsInfoGivesTheMessageAndTheMemorySizes) {
  _VIRTUAL_MACHINE_OS_INFO r{};
  r.os = VIRTUAL_MACHINE_OS_WINXP;
  ASSERT_EQ(db_->GetOSInfo(&r), JRV_OK);
  EXPECT_EQ(Text(r.displayName), "Windows XP");
  EXPECT_EQ(uint32_t{r.minMemory}, 256u);
  EXPECT_EQ(uint32_t{r.recMemory}, 512u);
  EXPECT_EQ(uint32_t{r.maxMemory}, 512u);
  // The "no OS" id is a listed entry like the others and has a display text of its own.
  r.os = VIRTUAL_MACHINE_OS_NONE;
  ASSERT_EQ(db_->GetOSInfo(&r), JRV_OK);
  EXPECT_EQ(Text(r.displayName), "Unknown");
  // Two bits name no OS; the outputs stay.
  r.os = 0x6;
  // The value 0x6 is 2 + 4, and 4 alone is Windows XP, so a search testing bits instead of
  // equality would wrongly find an entry. The 9 is a marker that must survive the failure.
  r.minMemory = 9;
  EXPECT_EQ(db_->GetOSInfo(&r), JRV_E_BAD_PARAMETER);
  EXPECT_EQ(uint32_t{r.minMemory}, 9u);
  // The log prints the id in hex, so a test on another id has to spell it that way too.
  EXPECT_NE(Lines().find("Error in p2v DB. GetOSInfo failed. Os id==6, Code = 1100a."),
            std::string::npos)
      << Lines();
  // Known to the engine but not listed in the file.
  r.os = VIRTUAL_MACHINE_OS_WIN10;
  EXPECT_EQ(db_->GetOSInfo(&r), JRV_E_BAD_PARAMETER);
}

// The answer is a range: the first version that lists the OS, and the number of versions from
// there to the last one. With OS 0 the range covers all versions.
TEST_F(P2vQuery, TargetInfoDescribesTheVersionsFromTheFirstThatListsTheOs) {
  struct {
    uint32_t target, os;
    // For Windows 7 x64 on VMware the first of five versions to list it is 2, which leaves 5 - 2 =
    // 3. The recommended version 1 lies before that range, so 2 is expected instead. For Windows
    // 10 no version matches: the query succeeds with count 0 and the recommendation stays 1.
    uint32_t status, first, count, recommended;
  } const cases[] = {
      {VIRTUAL_MACHINE_TARGET_VMWARE, 0, JRV_OK, 0, 5, 1},
      {VIRTUAL_MACHINE_TARGET_VMWARE, VIRTUAL_MACHINE_OS_WINXP, JRV_OK, 0, 5, 1},
      // Versions 0 and 1 do not list it, version 2 does.
      {VIRTUAL_MACHINE_TARGET_VMWARE, VIRTUAL_MACHINE_OS_WIN7_64, JRV_OK, 2, 3, 2},
      {VIRTUAL_MACHINE_TARGET_VMWARE, VIRTUAL_MACHINE_OS_WIN10, JRV_OK, 0, 0, 1},
      {VIRTUAL_MACHINE_TARGET_HYPERV_2012, VIRTUAL_MACHINE_OS_WIN7_64, JRV_OK, 0, 1, 0},
      {VIRTUAL_MACHINE_TARGET_ESX, 0, JRV_E_BAD_PARAMETER, 7, 7, 7},
  };
  for (const auto& c : cases) {
    _VIRTUAL_MACHINE_TARGET_INFO r{};
    r.target = c.target;
    r.os = c.os;
    // The 7 is a marker. The ESX case expects 7 in all three fields, because a target that the
    // file lacks must leave the outputs untouched.
    r.firstVersion = r.versionCount = r.recommendedVersion = 7;
    EXPECT_EQ(db_->GetTargetInfo(&r), c.status) << c.target << " " << c.os;
    EXPECT_EQ(uint32_t{r.firstVersion}, c.first) << c.target << " " << c.os;
    EXPECT_EQ(uint32_t{r.versionCount}, c.count) << c.target << " " << c.os;
    EXPECT_EQ(uint32_t{r.recommendedVersion}, c.recommended) << c.target << " " << c.os;
    // The display name is checked only after success, since the record was zeroed and a failed
    // query promises no text.
    if (c.status == JRV_OK) {
      EXPECT_NE(Text(r.displayName), "");
    }
  }
  EXPECT_NE(
      Lines().find("Error in p2v DB. GetTargetInfo failed. Target ID=2, OSID=0. Code = 1100a."),
      std::string::npos);
}

// Subtype names come from the tables in the engine, so this query must work even when the database
// file cannot be opened.
TEST_F(P2vQuery, SubtypeNamesNeedNoFile) {
  DbPtr db(CreateP2vDbOverXml("/nonexistent/p2vdb.xml", nullptr));
  // The expected name has two empty forms. An empty string means that the subtype is known but its
  // row has no message; null means that no row matches, be it an unknown subtype, a type without
  // subtypes or an unknown type.
  struct {
    uint32_t device, subtype;
    const char* name;
  } const cases[] = {
      {VIRTUAL_MACHINE_DEVICE_NETWORK, VIRTUAL_MACHINE_DEVICE_NETWORK_E1000, ""},  // no message
      {VIRTUAL_MACHINE_DEVICE_SCSI, 0x10, nullptr},
      {VIRTUAL_MACHINE_DEVICE_MEMORY, 1, nullptr},
      {VIRTUAL_MACHINE_DEVICE_SCSI, VIRTUAL_MACHINE_DEVICE_SCSI_LSILOGIC, "LSI Logic"},
      {0x400, 1, nullptr},
  };
  for (const auto& c : cases) {
    _VIRTUAL_MACHINE_DEVICE_SUBTYPE_INFO r{};
    r.deviceType = c.device;
    r.subtype = c.subtype;
    // An arbitrary id, so that a query which forgets to set the name does not pass for one that
    // answers "none".
    r.displayName = 0x1234;
    // An unknown subtype is not an error here: the status is JRV_OK in every case, and the answer
    // lies in the text id.
    EXPECT_EQ(db->GetDeviceSubtypeInfo(&r), JRV_OK);
    const char* name = db->GetText(r.displayName);
    if (c.name) {
      ASSERT_NE(name, nullptr) << c.device;
      EXPECT_STREQ(name, c.name);
    } else {
      EXPECT_EQ(uint32_t{r.displayName}, kP2vTextNone) << c.device;
    }
  }
  // Proves that the file was not even tried, as a failed attempt would have logged this name.
  EXPECT_EQ(Lines().find("ReadXmlConfig"), std::string::npos) << "the file was never read";
}

// ---- one hypervisor version --------------------------------------------

_VIRTUAL_MACHINE_TARGET_VERSION_INFO VersionQuery(uint32_t target, uint32_t version, uint32_t os) {
  _VIRTUAL_MACHINE_TARGET_VERSION_INFO r;
  std::memset(&r, 0xAB, sizeof r);
  r.target = target;
  r.version = version;
  r.os = os;
  return r;
}

// Version 2 is the first VMware version in the sample to list this OS, and its entry is complete,
// so every output has a real value to check.
TEST_F(P2vQuery, TargetVersionInfoOfAVersionThatListsTheOs) {
  auto r = VersionQuery(VIRTUAL_MACHINE_TARGET_VMWARE, 2, VIRTUAL_MACHINE_OS_WIN7_64);
  ASSERT_EQ(db_->GetTargetVersionInfo(&r), JRV_OK) << Lines();
  EXPECT_EQ(Text(r.versionName), "Workstation 7");
  EXPECT_EQ(uint32_t{r.minMemory}, 512u);
  EXPECT_EQ(uint32_t{r.maxMemory}, 0x8000u);
  // The same figure comes back as the maximal quantity when the processor device of this version
  // is queried.
  EXPECT_EQ(uint32_t{r.maxProcessors}, 8u);
  EXPECT_EQ(uint32_t{r.machineFlags}, VIRTUAL_MACHINE_FLAG_EFI | VIRTUAL_MACHINE_FLAG_BIOS);
  EXPECT_EQ(uint32_t{r.configFormats}, VIRTUAL_MACHINE_VMX | VIRTUAL_MACHINE_OVF_10);
  // One format out of the mask checked before it; the mask tells what may be chosen, this field
  // what is suggested.
  EXPECT_EQ(uint32_t{r.recommendedConfigFormat}, VIRTUAL_MACHINE_VMX);
  // Only the OS entry's own bits, whatever the fields held before.
  EXPECT_EQ(uint32_t{r.deviceTypes}, 0xBFu);
  EXPECT_EQ(uint32_t{r.defaultDeviceTypes}, VIRTUAL_MACHINE_DEVICE_PROCESSOR |
                                                VIRTUAL_MACHINE_DEVICE_MEMORY |
                                                VIRTUAL_MACHINE_DEVICE_SCSI);
  // IDE (not default), SCSI (default), SATA (not default).
  EXPECT_EQ(uint32_t{r.bootDiskController}, VIRTUAL_MACHINE_DEVICE_SCSI);
  EXPECT_EQ(uint32_t{r.networkTypes},
            VIRTUAL_MACHINE_NETWORK_BRIDGED | VIRTUAL_MACHINE_NETWORK_NAT);
  EXPECT_EQ(uint32_t{r.recommendedNetworkType}, VIRTUAL_MACHINE_NETWORK_NAT);
  EXPECT_EQ(uint32_t{r.diskTemplate1}, VIRTUAL_MACHINE_TARGET_VENDOR_VMWARE_VMDK);
  EXPECT_EQ(uint32_t{r.diskTemplate2}, VIRTUAL_MACHINE_TARGET_VENDOR_VMWARE_VMDK);
  // Warnings are logged when an entry lacks memory or processor data, so a complete entry must
  // leave none.
  EXPECT_EQ(Lines().find("Warning"), std::string::npos) << Lines();
}

// A missing memory or processor device is not a failure: the limits become 0, a warning is logged
// for each, and the rest of the answer is still filled in.
TEST_F(P2vQuery, TargetVersionInfoWithoutMemoryOrProcessorWarnsAndGoesOn) {
  auto r = VersionQuery(VIRTUAL_MACHINE_TARGET_HYPERV_2012, 0, VIRTUAL_MACHINE_OS_WIN7_64);
  ASSERT_EQ(db_->GetTargetVersionInfo(&r), JRV_OK);
  EXPECT_EQ(uint32_t{r.minMemory}, 0u);
  EXPECT_EQ(uint32_t{r.maxMemory}, 0u);
  EXPECT_EQ(uint32_t{r.maxProcessors}, 0u);
  // SATA, IDE, neither default: the last controller.
  EXPECT_EQ(uint32_t{r.bootDiskController}, VIRTUAL_MACHINE_DEVICE_IDE);
  // The ids in the text are hex: target 0x200, OS 0x800.
  EXPECT_NE(Lines().find("Warning in p2v DB. Os doesn't have compatible RAM device (hypervisor ID "
                         "== 200, version ID == 0, OS id ==800)."),
            std::string::npos)
      << Lines();
  EXPECT_NE(Lines().find("Warning in p2v DB. Os doesn't have compatible processor device"),
            std::string::npos);
  // An OS entry without devices: no controller.
  auto none = VersionQuery(VIRTUAL_MACHINE_TARGET_VMWARE, 3, VIRTUAL_MACHINE_OS_WIN7_64);
  // Version 3 does list the OS, only without devices, and that is enough for success. An OS that
  // is not listed fails instead.
  ASSERT_EQ(db_->GetTargetVersionInfo(&none), JRV_OK);
  EXPECT_EQ(uint32_t{none.bootDiskController}, 0u);
  EXPECT_EQ(uint32_t{none.deviceTypes}, 0u);
}

// The sample holds VMware versions 0 to 4, so 5 is the first one past the end. That case succeeds
// with an empty answer and a warning, whereas an unlisted OS or target is an error.
TEST_F(P2vQuery, TargetVersionInfoPastTheLastVersionIsEmptyButSucceeds) {
  auto r = VersionQuery(VIRTUAL_MACHINE_TARGET_VMWARE, 5, VIRTUAL_MACHINE_OS_WIN7_64);
  ASSERT_EQ(db_->GetTargetVersionInfo(&r), JRV_OK);
  EXPECT_EQ(Text(r.versionName), "");
  const auto* fields = reinterpret_cast<const uint8_t*>(&r.minMemory);
  // Checks thirteen four-byte fields in a row, starting with minMemory, as bytes. The query was
  // filled with 0xAB, so each zero was written by the database. The count has to follow if fields
  // are added to that part of the record.
  for (size_t i = 0; i < 13 * 4; ++i) EXPECT_EQ(fields[i], 0) << i;
  EXPECT_NE(Lines().find("Warning in p2v DB. GetTargetVersionInfo, there are not information about "
                         "hypervisor versions. Target ID=1, Version=5, OS ID=800."),
            std::string::npos);
  // An OS the version does not list, a target the file lacks: failures.
  auto os = VersionQuery(VIRTUAL_MACHINE_TARGET_VMWARE, 0, VIRTUAL_MACHINE_OS_WIN7_64);
  // Version 0 exists but does not list Windows 7 x64.
  EXPECT_EQ(db_->GetTargetVersionInfo(&os), JRV_E_BAD_PARAMETER);
  auto target = VersionQuery(VIRTUAL_MACHINE_TARGET_ESX, 0, VIRTUAL_MACHINE_OS_WIN7_64);
  EXPECT_EQ(db_->GetTargetVersionInfo(&target), JRV_E_BAD_PARAMETER);
  EXPECT_EQ(db_->GetTargetVersionInfo(nullptr), JRV_E_BAD_PARAMETER);
}

// The counterpart of VersionQuery for one device type, with the same 0xAB fill. The format is
// always VMX, as these tests vary only the target, version, device and OS.
_VIRTUAL_MACHINE_DEVICE_INFO DeviceQuery(uint32_t target, uint32_t version, uint32_t device,
                                         uint32_t os) {
  _VIRTUAL_MACHINE_DEVICE_INFO r;
  std::memset(&r, 0xAB, sizeof r);
  r.target = target;
  r.version = version;
  r.configFormat = VIRTUAL_MACHINE_VMX;
  r.deviceType = device;
  r.os = os;
  return r;
}

// Three devices of one OS entry cover the three ways a default subtype comes out: one is marked,
// none is marked, or the device is missing.
TEST_F(P2vQuery, DeviceInfoGivesSlotsQuantitiesAndSubtypes) {
  auto scsi = DeviceQuery(VIRTUAL_MACHINE_TARGET_VMWARE, 2, VIRTUAL_MACHINE_DEVICE_SCSI,
                          VIRTUAL_MACHINE_OS_WIN7_64);
  ASSERT_EQ(db_->GetDeviceInfo(&scsi), JRV_OK);
  EXPECT_EQ(Text(scsi.displayName), "SCSI");
  EXPECT_EQ(uint32_t{scsi.subtypes}, 0x7u);
  EXPECT_EQ(uint32_t{scsi.defaultSubtype}, 0x4u);  // the last one marked
  EXPECT_EQ(uint32_t{scsi.maximalSlots}, 15u);
  // Bits 7 and 8, that is 0x80 + 0x100.
  EXPECT_EQ(uint32_t{scsi.slots}, 0x180u);
  EXPECT_EQ(uint32_t{scsi.minimalQuantity}, 1u);
  EXPECT_EQ(uint32_t{scsi.maximalQuantity}, 1u);
  // None marked: the first subtype.
  auto ide = DeviceQuery(VIRTUAL_MACHINE_TARGET_VMWARE, 2, VIRTUAL_MACHINE_DEVICE_IDE,
                         VIRTUAL_MACHINE_OS_WIN7_64);
  ASSERT_EQ(db_->GetDeviceInfo(&ide), JRV_OK);
  EXPECT_EQ(uint32_t{ide.defaultSubtype}, VIRTUAL_MACHINE_DEVICE_IDE_PIIX3);
  // PIIX3 and PIIX4. The machine adjustment test relies on this same mask when it expects
  // "available dev=3" in the log.
  EXPECT_EQ(uint32_t{ide.subtypes}, 0x3u);
  // A type the OS entry lacks: the name only.
  auto floppy = DeviceQuery(VIRTUAL_MACHINE_TARGET_VMWARE, 2, VIRTUAL_MACHINE_DEVICE_FLOPPY,
                            VIRTUAL_MACHINE_OS_WIN7_64);
  // A device type missing from the entry is still a success, so a caller has to look at the
  // numbers to see that nothing is offered.
  ASSERT_EQ(db_->GetDeviceInfo(&floppy), JRV_OK);
  EXPECT_EQ(Text(floppy.displayName), "Floppy");
  const auto* numbers = reinterpret_cast<const uint8_t*>(&floppy.subtypes);
  // Six four-byte fields from subtypes on, each of them 0xABABABAB before the call.
  for (size_t i = 0; i < 6 * 4; ++i) EXPECT_EQ(numbers[i], 0) << i;
}

// Unlike the version query, the device query does not fail on an OS that the version does not
// list. It warns and answers from another entry.
TEST_F(P2vQuery, DeviceInfoForAnUnlistedOsUsesTheGreatestListedOne) {
  // Version 2 lists XP (4) and 7 x64 (0x800): the latter answers.
  auto r = DeviceQuery(VIRTUAL_MACHINE_TARGET_VMWARE, 2, VIRTUAL_MACHINE_DEVICE_PROCESSOR,
                       VIRTUAL_MACHINE_OS_WIN10);
  ASSERT_EQ(db_->GetDeviceInfo(&r), JRV_OK);
  // The same 8 processors that the version query reports for Windows 7 x64, which shows the entry
  // used.
  EXPECT_EQ(uint32_t{r.maximalQuantity}, 8u);
  EXPECT_NE(Lines().find("Warning in p2v DB. Current version of hypervisor does not supported "
                         "specified OS(hypervisor ID == 1, version ID == 2, OS id ==80000)."),
            std::string::npos)
      << Lines();
  // A version that lists no OS at all fails, the name already set.
  auto empty = DeviceQuery(VIRTUAL_MACHINE_TARGET_VMWARE, 4, VIRTUAL_MACHINE_DEVICE_PROCESSOR,
                           VIRTUAL_MACHINE_OS_WIN10);
  // With no entry to fall back on the query fails. The name is set before that point, so it is
  // valid even though the status is an error.
  EXPECT_EQ(db_->GetDeviceInfo(&empty), JRV_E_BAD_PARAMETER);
  EXPECT_EQ(Text(empty.displayName), "Processor");
  auto version = DeviceQuery(VIRTUAL_MACHINE_TARGET_VMWARE, 9, VIRTUAL_MACHINE_DEVICE_IDE, 0);
  // Past the last version this query fails, while GetTargetVersionInfo succeeds with an empty
  // answer.
  EXPECT_EQ(db_->GetDeviceInfo(&version), JRV_E_BAD_PARAMETER);
}

// The template id is the only input, and the rest of the record is filled from the template's
// entry in the file.
TEST_F(P2vQuery, DriveCreateParamsCopyTheTemplate) {
  _VIRTUAL_MACHINE_DRIVE_CREATE_PARAMS r{};
  r.diskTemplate = VIRTUAL_MACHINE_TARGET_VENDOR_VMWARE_VMDK;
  ASSERT_EQ(db_->GetVirtualDriveCreateParams(&r), JRV_OK);
  EXPECT_EQ(uint32_t{r.vendor}, VIRTUAL_DRIVE_VENDOR_VMDK);
  EXPECT_EQ(uint64_t{r.minimalSize}, 1u);
  // Needs more than 32 bits, hence the 64-bit comparison for the two sizes.
  EXPECT_EQ(uint64_t{r.maximalSize}, 0x7FFFFFFFFFFull);
  EXPECT_EQ(uint32_t{r.wizardOptions}, P2V_FLAG_FLAT | P2V_FLAG_SPLIT);
  EXPECT_EQ(uint32_t{r.attributes}, VIRTUAL_DRIVE_ATTRIB_FLAT);
  EXPECT_EQ(uint32_t{r.intermediaryVendor}, VIRTUAL_DRIVE_VENDOR_FLAT);
  EXPECT_EQ(uint32_t{r.intermediaryAttributes},
            VIRTUAL_DRIVE_ATTRIB_SPLIT | VIRTUAL_DRIVE_ATTRIB_ESX);
  // An unknown template clears the two masks and fails.
  r.diskTemplate = VIRTUAL_MACHINE_TARGET_VENDOR_VBOX_VDI;
  // The record still holds the masks of the successful call, so the zeros below prove that a
  // failure clears them. GetOSInfo, in contrast, leaves its outputs alone when it fails.
  EXPECT_EQ(db_->GetVirtualDriveCreateParams(&r), JRV_E_BAD_PARAMETER);
  EXPECT_EQ(uint32_t{r.wizardOptions}, 0u);
  EXPECT_EQ(uint32_t{r.attributes}, 0u);
  EXPECT_NE(Lines().find("Error in p2v DB. GetVirtualDriveCreateParams failed. Drive code=100, "
                         "Code = 1100a."),
            std::string::npos);
}

// A machine adjustment block: the head, the description right after it,
// then the devices.
struct Machine {
  // Owns the whole block. The pointer from Head() leads into this buffer and holds only as long as
  // the vector is not resized.
  std::vector<uint8_t> bytes;
  _VIRTUAL_MACHINE_VM_ADJUST_INFO* Head() {
    return reinterpret_cast<_VIRTUAL_MACHINE_VM_ADJUST_INFO*>(bytes.data());
  }
};

// Builds the variable-length block that GetVmAdjustInfo takes: one head, one machine description,
// then one record for each type and subtype pair. The quantity goes into every device, which
// matters for the processor cases.
Machine MakeMachine(uint32_t target, uint32_t version, uint32_t os,
                    std::initializer_list<std::pair<uint32_t, uint32_t>> devices,
                    uint32_t quantity = 1) {
  Machine m;
  // Sized exactly and filled with zeros. There is no slack at the end, so passing a size that is
  // one byte smaller cuts into the last record.
  m.bytes.assign(sizeof(_VIRTUAL_MACHINE_VM_ADJUST_INFO) + sizeof(_VIRTUAL_MACHINE) +
                     devices.size() * sizeof(_VIRTUAL_MACHINE_DEVICE),
                 0);
  auto* head = m.Head();
  head->target = target;
  head->version = version;
  head->configFormat = VIRTUAL_MACHINE_VMX;
  // Counted from the start of the block, so the head's own size points just behind the head.
  head->descriptionOffset = sizeof(_VIRTUAL_MACHINE_VM_ADJUST_INFO);
  auto* vm = reinterpret_cast<_VIRTUAL_MACHINE*>(m.bytes.data() + sizeof(*head));
  vm->os = os;
  vm->deviceCount = static_cast<uint32_t>(devices.size());
  // Zero goes with the devices being laid directly behind the description, where the loop below
  // writes them.
  vm->deviceOffset = 0;
  auto* d = reinterpret_cast<_VIRTUAL_MACHINE_DEVICE*>(vm + 1);
  for (const auto& [type, subtype] : devices) {
    d->type = type;
    d->subtype = subtype;
    d->value = quantity;
    ++d;
  }
  return m;
}

// A driver is needed only for a subtype that the version offers but the OS does not support.
// Offered here are PIIX3 and PIIX4 (mask 3), supported is PIIX3 (mask 1). PIIX4 is 2: it is in 3
// but not in 1, so the flag is set. PIIX3 is in both and IC6 in neither, so the flag stays 0.
TEST_F(P2vQuery, VmAdjustMarksAControllerTheOsCannotDrive) {
  struct {
    uint32_t os, subtype;
    uint8_t driver;
  } const cases[] = {
      {VIRTUAL_MACHINE_OS_WIN7_64, VIRTUAL_MACHINE_DEVICE_IDE_PIIX4, 1},  // offered, not supported
      {VIRTUAL_MACHINE_OS_WIN7_64, VIRTUAL_MACHINE_DEVICE_IDE_PIIX3, 0},  // supported
      {VIRTUAL_MACHINE_OS_WIN7_64, VIRTUAL_MACHINE_DEVICE_IDE_IC6, 0},    // not offered
  };
  for (const auto& c : cases) {
    Machine m =
        MakeMachine(VIRTUAL_MACHINE_TARGET_VMWARE, 2, c.os,
                    {{VIRTUAL_MACHINE_DEVICE_IDE, c.subtype}, {VIRTUAL_MACHINE_DEVICE_MEMORY, 0}});
    ASSERT_EQ(db_->GetVmAdjustInfo(m.Head(), static_cast<uint32_t>(m.bytes.size())), JRV_OK)
        << Lines();
    EXPECT_EQ(m.Head()->controllerNeedsDriver, c.driver) << c.subtype;
    // The types of all devices in the block are joined into one mask.
    EXPECT_EQ(uint32_t{m.Head()->deviceTypes},
              VIRTUAL_MACHINE_DEVICE_IDE | VIRTUAL_MACHINE_DEVICE_MEMORY);
    // Index 2 is the slot of the IDE row in g_P2VDevices.
    EXPECT_EQ(uint32_t{m.Head()->subtypeBySlot[2]}, c.subtype);
  }
  EXPECT_NE(Lines().find("GetVmAdjustInfo processing hdd controller. type=4, subtype=2, sup dev=1, "
                         "available dev=3."),
            std::string::npos)
      << Lines();
  // Devices are numbered from 0 in block order, so id 1 is the memory device given second.
  EXPECT_NE(Lines().find("TwlP2VImplOverXml::GetVmAdjustInfo.         Device id=1, type=2, "
                         "subtype=0, parent=0."),
            std::string::npos);
}

// The processor subtype is replaced only when two things hold: the target is VirtualBox and the
// machine has more than one processor. The first block meets both, and each of the next two drops
// one condition and must keep subtype 0x2.
TEST_F(P2vQuery, VmAdjustOfVirtualBoxProcessorsAndOfBadDevices) {
  Machine vbox = MakeMachine(VIRTUAL_MACHINE_TARGET_VBOX, 0, VIRTUAL_MACHINE_OS_WINXP,
                             {{VIRTUAL_MACHINE_DEVICE_PROCESSOR, 0x2}}, 2);
  ASSERT_EQ(db_->GetVmAdjustInfo(vbox.Head(), static_cast<uint32_t>(vbox.bytes.size())), JRV_OK);
  EXPECT_EQ(uint32_t{vbox.Head()->subtypeBySlot[0]}, VIRTUAL_MACHINE_DEVICE_PROCESSOR_APICHALMP);
  Machine one = MakeMachine(VIRTUAL_MACHINE_TARGET_VBOX, 0, VIRTUAL_MACHINE_OS_WINXP,
                            {{VIRTUAL_MACHINE_DEVICE_PROCESSOR, 0x2}}, 1);
  ASSERT_EQ(db_->GetVmAdjustInfo(one.Head(), static_cast<uint32_t>(one.bytes.size())), JRV_OK);
  EXPECT_EQ(uint32_t{one.Head()->subtypeBySlot[0]}, 0x2u);
  Machine vmware = MakeMachine(VIRTUAL_MACHINE_TARGET_VMWARE, 2, VIRTUAL_MACHINE_OS_WIN7_64,
                               {{VIRTUAL_MACHINE_DEVICE_PROCESSOR, 0x2}}, 2);
  ASSERT_EQ(db_->GetVmAdjustInfo(vmware.Head(), static_cast<uint32_t>(vmware.bytes.size())),
            JRV_OK);
  EXPECT_EQ(uint32_t{vmware.Head()->subtypeBySlot[0]}, 0x2u);

  Machine other = MakeMachine(VIRTUAL_MACHINE_TARGET_VMWARE, 2, VIRTUAL_MACHINE_OS_WIN7_64,
                              {{VIRTUAL_MACHINE_DEVICE_OTHER, 0}});
  // The "other" type does have a row in g_P2VDevices, but its slot is kP2vNoSlot, which must not
  // be used as an index into the subtype fields.
  EXPECT_EQ(db_->GetVmAdjustInfo(other.Head(), static_cast<uint32_t>(other.bytes.size())),
            JRV_E_BAD_PARAMETER);
  EXPECT_NE(Lines().find("Error in p2v DB. GetVmAdjustInfo: invalid slot ID for device ID=0. Code "
                         "= 1100a."),
            std::string::npos);
  Machine floppy = MakeMachine(VIRTUAL_MACHINE_TARGET_VMWARE, 2, VIRTUAL_MACHINE_OS_WIN7_64,
                               {{VIRTUAL_MACHINE_DEVICE_FLOPPY, 1}});
  // The floppy has a valid slot, yet the query fails, because the entry of this version lists no
  // such device.
  EXPECT_EQ(db_->GetVmAdjustInfo(floppy.Head(), static_cast<uint32_t>(floppy.bytes.size())),
            JRV_E_BAD_PARAMETER);
  Machine unknown =
      MakeMachine(VIRTUAL_MACHINE_TARGET_VMWARE, 2, VIRTUAL_MACHINE_OS_WIN7_64, {{0x200, 1}});
  EXPECT_EQ(db_->GetVmAdjustInfo(unknown.Head(), static_cast<uint32_t>(unknown.bytes.size())),
            JRV_E_BAD_PARAMETER);
}

TEST_F(P2vQuery, VmAdjustWithTheMachinesOsZeroChecksNoDriver) {
  // Version 2 lists OS 0 with an IDE controller whose PIIX4 is offered but
  // not supported: without a known OS no driver is asked for.
  Machine m = MakeMachine(VIRTUAL_MACHINE_TARGET_VMWARE, 2, 0,
                          {{VIRTUAL_MACHINE_DEVICE_IDE, VIRTUAL_MACHINE_DEVICE_IDE_PIIX4}});
  // The same controller makes the driver flag 1 when the OS is Windows 7 x64, so only the OS
  // differs between the two outcomes.
  ASSERT_EQ(db_->GetVmAdjustInfo(m.Head(), static_cast<uint32_t>(m.bytes.size())), JRV_OK)
      << Lines();
  EXPECT_EQ(m.Head()->controllerNeedsDriver, 0);
  // Skipping the driver check does not skip the rest: the subtype is still stored in its slot.
  EXPECT_EQ(uint32_t{m.Head()->subtypeBySlot[2]}, VIRTUAL_MACHINE_DEVICE_IDE_PIIX4);
  // The missing line shows that the check was not made at all, and not that it was made and
  // passed.
  EXPECT_EQ(Lines().find("processing hdd controller"), std::string::npos);
}

// Offsets and counts come from the caller, so they have to be checked against the given size
// before anything is read through them. Each step breaks one of them.
TEST_F(P2vQuery, VmAdjustRefusesADescriptionOutsideTheBlock) {
  Machine m = MakeMachine(VIRTUAL_MACHINE_TARGET_VMWARE, 2, VIRTUAL_MACHINE_OS_WIN7_64,
                          {{VIRTUAL_MACHINE_DEVICE_IDE, 1}});
  const auto size = static_cast<uint32_t>(m.bytes.size());
  // One byte short, so the last device no longer fits.
  EXPECT_EQ(db_->GetVmAdjustInfo(m.Head(), size - 1), JRV_E_BAD_PARAMETER);
  // Adding even 16 bytes to this offset wraps to 0 in 32 bits, so a plain sum would look as if it
  // lay inside the block.
  m.Head()->descriptionOffset = 0xFFFFFFF0u;
  EXPECT_EQ(db_->GetVmAdjustInfo(m.Head(), size), JRV_E_BAD_PARAMETER);
  // Put back to a good value so that the next refusal can only come from the device count.
  m.Head()->descriptionOffset = sizeof(_VIRTUAL_MACHINE_VM_ADJUST_INFO);
  reinterpret_cast<_VIRTUAL_MACHINE*>(m.bytes.data() + sizeof(_VIRTUAL_MACHINE_VM_ADJUST_INFO))
      ->deviceCount = 0x10000000;
  // The count times the record size no longer fits in 32 bits once a record has 16 bytes, so a
  // 32-bit product could seem small enough.
  EXPECT_EQ(db_->GetVmAdjustInfo(m.Head(), size), JRV_E_BAD_PARAMETER);
  EXPECT_EQ(db_->GetVmAdjustInfo(nullptr, size), JRV_E_BAD_PARAMETER);
}

// ---- disk locations ----------------------------------------------------

// An 808 block with its two texts after the record.
std::vector<uint8_t> LocationBlock(uint32_t target, uint32_t format, const std::string& folder,
                                   const std::string& name) {
  std::vector<uint8_t> b(sizeof(_VIRTUAL_MACHINE_DRIVE_LOCATION), 0);
  auto* r = reinterpret_cast<_VIRTUAL_MACHINE_DRIVE_LOCATION*>(b.data());
  r->target = target;
  r->version = 0;
  r->configFormat = format;
  // Offsets count from the start of the block, and the block is just the record at this point, so
  // the folder starts right behind it.
  r->folder = static_cast<uint32_t>(b.size());
  b.insert(b.end(), folder.begin(), folder.end());
  b.push_back(0);
  // The record is located again because the inserts above may have moved the buffer, which leaves
  // the earlier pointer dangling.
  reinterpret_cast<_VIRTUAL_MACHINE_DRIVE_LOCATION*>(b.data())->fileName =
      static_cast<uint32_t>(b.size());
  b.insert(b.end(), name.begin(), name.end());
  b.push_back(0);
  return b;
}

// Takes the address anew on every use, so no pointer is kept across a change of the vector.
_VIRTUAL_MACHINE_DRIVE_LOCATION* AsLocation(std::vector<uint8_t>& b) {
  return reinterpret_cast<_VIRTUAL_MACHINE_DRIVE_LOCATION*>(b.data());
}

// The format decides on the subfolder: the Hyper-V and EXP formats put the disk into "Virtual Hard
// Disks", the others directly into the folder. The extension does not follow the format, as VMware
// gives .vmdk with each of them.
TEST_F(P2vQuery, DriveLocationFollowsTheWriterOfTheFormat) {
  struct {
    uint32_t target, format;
    const char* folder;
    // The folders cover the joining rules. Backslashes become slashes, a trailing separator is not
    // doubled, and an empty folder gives a relative path without a leading slash.
    const char* want;
  } const cases[] = {
      {VIRTUAL_MACHINE_TARGET_HYPERV_2012, VIRTUAL_MACHINE_HYPERV, "C:\\vm",
       "C:/vm/Virtual Hard Disks/disk1.vhdx"},
      {VIRTUAL_MACHINE_TARGET_VMWARE, VIRTUAL_MACHINE_VMX, "/vm/", "/vm/disk1.vmdk"},
      {VIRTUAL_MACHINE_TARGET_VMWARE, VIRTUAL_MACHINE_EXP, "", "Virtual Hard Disks/disk1.vmdk"},
      {VIRTUAL_MACHINE_TARGET_VMWARE, 0x80, "a\\b\\", "a/b/disk1.vmdk"},
  };
  for (const auto& c : cases) {
    auto b = LocationBlock(c.target, c.format, c.folder, "disk1");
    ASSERT_EQ(db_->GetDriveLocation(AsLocation(b), static_cast<uint32_t>(b.size())), JRV_OK)
        << Lines();
    EXPECT_EQ(Text(AsLocation(b)->location), c.want);
    EXPECT_EQ(uint32_t{AsLocation(b)->flags}, 0u) << c.want;
    // Each successful query leaves a text held by the database until it is given back.
    db_->FreeDriveLocation(AsLocation(b));
  }
}

// Runs the same query before and after the file is created. Only the flag may differ in meaning;
// the path is the same, but each answer has its own id.
TEST_F(P2vQuery, DriveLocationSaysWhetherTheFileExistsAndIsReleasedOnce) {
  vxtest::TempDir dir;
  auto b = LocationBlock(VIRTUAL_MACHINE_TARGET_VMWARE, VIRTUAL_MACHINE_VMX, dir.path(), "disk1");
  const auto size = static_cast<uint32_t>(b.size());
  ASSERT_EQ(db_->GetDriveLocation(AsLocation(b), size), JRV_OK);
  EXPECT_EQ(uint32_t{AsLocation(b)->flags}, 0u);
  // Kept aside because the next query overwrites the field, and with it the only handle to the
  // first text.
  const P2vTextId first = AsLocation(b)->location;
  EXPECT_EQ(Text(first), dir.file("disk1.vmdk"));
  p2vdbtest::WriteText(dir.file("disk1.vmdk"), "x");
  ASSERT_EQ(db_->GetDriveLocation(AsLocation(b), size), JRV_OK);
  EXPECT_EQ(uint32_t{AsLocation(b)->flags}, kP2vLocationExists);
  // A new id even for an equal path, so releasing one answer cannot take away the text of another.
  EXPECT_NE(uint32_t{AsLocation(b)->location}, first);
  db_->FreeDriveLocation(AsLocation(b));
  // The release also resets the field, which is what makes the second call below harmless.
  EXPECT_EQ(uint32_t{AsLocation(b)->location}, kP2vTextNone);
  db_->FreeDriveLocation(AsLocation(b));                                // nothing left to release
  EXPECT_EQ(db_->GetText(first), std::string(dir.file("disk1.vmdk")));  // the first is still held
  EXPECT_NE(Lines().find("TwlP2VImplOverXml::FreeDriveLocation. Params: ploc:"), std::string::npos);
}

// Asks for locations without ever releasing one until the database refuses, which shows that held
// texts have a limit.
TEST_F(P2vQuery, LocationsNobodyGivesBackAreBounded) {
  auto b = LocationBlock(VIRTUAL_MACHINE_TARGET_VMWARE, VIRTUAL_MACHINE_VMX, "/nonexistent", "d");
  const auto size = static_cast<uint32_t>(b.size());
  uint32_t status = JRV_OK;
  int made = 0;
  // The 5000 only ends the loop should no limit exist. The counter also goes up after the failing
  // call, so 1025 means 1024 answers and one refusal.
  for (; made < 5000 && status == JRV_OK; ++made)
    status = db_->GetDriveLocation(AsLocation(b), size);
  EXPECT_EQ(status, JRV_E_NO_MEMORY);
  EXPECT_EQ(made, 1025);
  // One given back makes room for one more.
  ASSERT_EQ(status, JRV_E_NO_MEMORY);
  _VIRTUAL_MACHINE_DRIVE_LOCATION back{};
  // Names one of the held texts directly by its id. The release needs nothing else from the
  // record, so a blank one will do.
  back.location = kP2vTextLocation | 1;
  db_->FreeDriveLocation(&back);
  EXPECT_EQ(db_->GetDriveLocation(AsLocation(b), size), JRV_OK);
}

// The two texts are given as offsets, so each must start behind the record and end with its
// terminator inside the block.
TEST_F(P2vQuery, DriveLocationRefusesTextsOutsideTheBlockAndUnknownPartitions) {
  auto b = LocationBlock(VIRTUAL_MACHINE_TARGET_VMWARE, VIRTUAL_MACHINE_VMX, "/vm", "disk1");
  const auto size = static_cast<uint32_t>(b.size());
  // The file name without its terminator inside the block.
  EXPECT_EQ(db_->GetDriveLocation(AsLocation(b), size - 1), JRV_E_BAD_PARAMETER);
  AsLocation(b)->folder = 4;  // inside the record
  EXPECT_EQ(db_->GetDriveLocation(AsLocation(b), size), JRV_E_BAD_PARAMETER);
  // Restored, so that the partition is the only thing wrong in the next call.
  AsLocation(b)->folder = sizeof(_VIRTUAL_MACHINE_DRIVE_LOCATION);
  AsLocation(b)->partition = 0x7FFFFFF0;  // no such object
  EXPECT_EQ(db_->GetDriveLocation(AsLocation(b), size), JRV_E_BAD_PARAMETER);
  // A failed query leaves no id behind, so a caller that releases the record anyway gives back
  // nothing.
  EXPECT_EQ(uint32_t{AsLocation(b)->location}, kP2vTextNone);
  EXPECT_NE(Lines().find("Error in p2v DB. GetDriveLocation failed. Code = 1100a."),
            std::string::npos);
  // A hypervisor version whose second template the file lacks.
  auto hv = LocationBlock(VIRTUAL_MACHINE_TARGET_ESX, VIRTUAL_MACHINE_VMX, "/vm", "disk1");
  EXPECT_EQ(db_->GetDriveLocation(AsLocation(hv), static_cast<uint32_t>(hv.size())),
            JRV_E_BAD_PARAMETER);
}

// Text ids come in several kinds, and GetText tells them apart by value: version names, the empty
// text, message numbers and held locations.
TEST_F(P2vQuery, VersionNamesAndMessagesResolveAndUnknownIdsDoNot) {
  auto r = VersionQuery(VIRTUAL_MACHINE_TARGET_HYPERV_2012, 0, VIRTUAL_MACHINE_OS_WIN7_64);
  ASSERT_EQ(db_->GetTargetVersionInfo(&r), JRV_OK);
  EXPECT_EQ(Text(r.versionName), "2012 R2");
  EXPECT_EQ(Text(kP2vTextEmpty), "");
  // A plain message number is itself a text id. This one is the message of the VirtualBox row in
  // g_P2VTargets.
  EXPECT_EQ(Text(2928), "Oracle VirtualBox");
  EXPECT_EQ(db_->GetText(kP2vTextNone), nullptr);
  EXPECT_EQ(db_->GetText(kP2vTextVersionName | (7 << 12)), nullptr);
  // No location was asked for in this test, so none is held under any number.
  EXPECT_EQ(db_->GetText(kP2vTextLocation | 99), nullptr);
  EXPECT_EQ(db_->GetText(0x7F000000), nullptr);
}

}  // namespace
