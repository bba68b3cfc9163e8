// SPDX-License-Identifier: GPL-2.0-or-later
// Which generic nodes count as optical drives (against a fake sysfs tree),
// and how one SG_IO request is laid out and its answer read back, with
// answers that claim more than the buffers hold.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "compat/scsi/sgcommand.h"
#include "compat/scsi/sgdrives.h"
#include "testsupport/files.h"
#include "testsupport/tempdir.h"

namespace fs = std::filesystem;
using namespace compat::scsi;

namespace {

// Checks drive discovery and SG_IO header handling without a real drive. Listing is tested on
// device folders that AddNode builds under a temporary root, which is passed in place of sysfs.
// The command tests fill headers, put invented answers in them and read those back; only the last
// one issues an ioctl, on a plain file.
void AddNode(const vxtest::TempDir& root, const std::string& name, const std::string& type) {
  const fs::path dir = fs::path(root.path()) / "class/scsi_generic" / name / "device";
  fs::create_directories(dir);
  vxtest::WriteFileBytes((dir / "type").string(), type);
}

TEST(ScsiDrives, OpticalNodesInNumberOrder) {
  vxtest::TempDir sys;
  AddNode(sys, "sg0", "0\n");  // a disk
  AddNode(sys, "sg10", "5\n");
  AddNode(sys, "sg2", "5\n");
  AddNode(sys, "sg3", "1\n");  // a tape
  // Without a newline the type still counts, since the number may end where the text ends.
  AddNode(sys, "sg9", "5");
  // The type is optical here, so only the name can keep this entry out.
  AddNode(sys, "sgx", "5\n");   // not a node name
  AddNode(sys, "sg4", "5x\n");  // not a number
  AddNode(sys, "sg5", "");      // empty
  uint32_t numbers[8] = {};
  ASSERT_EQ(ListGenericNodes(sys.path(), kTypeOptical, numbers, 8), 3u);
  EXPECT_EQ(numbers[0], 2u);
  EXPECT_EQ(numbers[1], 9u);
  EXPECT_EQ(numbers[2], 10u);  // numeric, not text order

  EXPECT_EQ(OpticalDrivePath(sys.path(), "/dev", 0), "/dev/sg2");
  EXPECT_EQ(OpticalDrivePath(sys.path(), "/dev", 2), "/dev/sg10");
  EXPECT_EQ(OpticalDrivePath(sys.path(), "/dev", 3), "");
}

// The result counts all four matches although two fit. Taken in the order written, 7 and 1 fill
// the room, 5 replaces 7, then 3 replaces 5, and sorting gives 1 and 3; another folder order ends
// the same way.
TEST(ScsiDrives, ShortRoomKeepsTheSmallestNumbers) {
  vxtest::TempDir sys;
  for (const char* n : {"sg7", "sg1", "sg5", "sg3"}) AddNode(sys, n, "5\n");
  uint32_t numbers[2] = {};
  ASSERT_EQ(ListGenericNodes(sys.path(), kTypeOptical, numbers, 2), 4u);
  EXPECT_EQ(numbers[0], 1u);
  EXPECT_EQ(numbers[1], 3u);
}

TEST(ScsiDrives, NoSysfsFolderMeansNoDrive) {
  vxtest::TempDir sys;
  uint32_t numbers[4];
  EXPECT_EQ(ListGenericNodes(sys.path() + "/missing", kTypeOptical, numbers, 4), 0u);
  EXPECT_EQ(OpticalDrivePath(sys.path() + "/missing", "/dev", 0), "");
}

TEST(ScsiDrives, ExplicitDiskTableHidesTheMachinesDrives) {
  const char* saved = ::getenv("VANTRYX_DISKS");
  // A copy is kept because setenv may invalidate the pointer that getenv returned.
  const std::string keep = saved ? saved : "";
  ::setenv("VANTRYX_DISKS", "/nonexistent.img", 1);
  // Starts as a value other than -1, so the check below shows that the call itself reset it.
  int fd = 7;
  EXPECT_EQ(OpenOpticalDrive(0, &fd), ENOENT);
  EXPECT_EQ(fd, -1);
  // A variable that was unset must be removed again, as its mere presence, even when empty, hides
  // the drives.
  saved ? ::setenv("VANTRYX_DISKS", keep.c_str(), 1) : ::unsetenv("VANTRYX_DISKS");
}

TEST(ScsiCommand, RequestCarriesDirectionAndLengths) {
  uint8_t cdb[10] = {0x2A};
  uint8_t data[64];
  uint8_t sense[32];
  struct Case {
    void* data;
    uint32_t length;
    bool toDevice;
    int direction;
  } cases[] = {
      {data, sizeof data, true, SG_DXFER_TO_DEV},
      {data, sizeof data, false, SG_DXFER_FROM_DEV},
      {data, 0, true, SG_DXFER_NONE},
      {nullptr, 64, false, SG_DXFER_NONE},  // no buffer: nothing is moved
  };
  for (const Case& c : cases) {
    Command cmd;
    cmd.cdb = cdb;
    cmd.cdbLength = sizeof cdb;
    cmd.data = c.data;
    cmd.dataLength = c.length;
    cmd.toDevice = c.toDevice;
    cmd.sense = sense;
    cmd.senseLength = sizeof sense;
    sg_io_hdr_t hdr;
    FillRequest(cmd, &hdr);
    EXPECT_EQ(hdr.interface_id, 'S');
    // A zero length or a missing buffer overrides toDevice, so the third row expects no direction
    // although it asks to send.
    EXPECT_EQ(hdr.dxfer_direction, c.direction);
    EXPECT_EQ(hdr.dxfer_len, c.data ? c.length : 0u);
    EXPECT_EQ(hdr.cmd_len, 10);
    EXPECT_EQ(hdr.mx_sb_len, 32);
    EXPECT_EQ(hdr.timeout, kCommandTimeoutMs);
  }
}

TEST(ScsiCommand, AnswersAreBoundedByTheBuffers) {
  uint8_t cdb[6] = {};
  uint8_t data[128];
  uint8_t sense[32];
  Command cmd;
  cmd.cdb = cdb;
  cmd.cdbLength = 6;
  cmd.data = data;
  cmd.dataLength = sizeof data;
  cmd.sense = sense;
  cmd.senseLength = sizeof sense;

  // The data buffer holds 128 bytes and the sense buffer 32. A residual of 28 leaves 100 moved,
  // 4096 leaves 0, and -5 counts as none, giving 128; 252 sense bytes are cut to 32. Driver value
  // 0x08 alone is no fault, so the initiator status stays 0 in those rows.
  struct Case {
    const char* what;
    unsigned info, status, host, driver, senseWritten;
    int resid;
    int result;
    uint8_t initiator, target, senseBytes;
    uint32_t transferred;
  } cases[] = {
      {"clean", SG_INFO_OK, 0, 0, 0, 0, 28, 0, 0, 0, 0, 100},
      {"check condition", SG_INFO_CHECK, 2, 0, 0x08, 18, 128, kCommandFailed, 0, 2, 18, 0},
      {"sense beyond room", SG_INFO_CHECK, 2, 0, 0x08, 252, 0, kCommandFailed, 0, 2, 32, 128},
      {"busy", SG_INFO_CHECK, 8, 0, 0, 0, 0, kCommandFailed, 0, 8, 0, 128},
      {"host error", SG_INFO_CHECK, 0, 7, 0, 0, 0, kCommandFailed, 7, 0, 0, 128},
      {"driver timeout", SG_INFO_CHECK, 0, 0, 6, 0, 0, kCommandFailed, 6, 0, 0, 128},
      {"residual beyond room", SG_INFO_OK, 0, 0, 0, 0, 4096, 0, 0, 0, 0, 0},
      {"negative residual", SG_INFO_OK, 0, 0, 0, 0, -5, 0, 0, 0, 0, 128},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    sg_io_hdr_t hdr;
    // Filling zeroes the whole header first, so each row starts without the previous row's answer.
    FillRequest(cmd, &hdr);
    hdr.info = c.info;
    hdr.status = static_cast<unsigned char>(c.status);
    hdr.host_status = static_cast<unsigned short>(c.host);
    hdr.driver_status = static_cast<unsigned short>(c.driver);
    hdr.sb_len_wr = static_cast<unsigned char>(c.senseWritten);
    hdr.resid = c.resid;
    Outcome out;
    EXPECT_EQ(ReadOutcome(hdr, cmd, &out), c.result);
    EXPECT_EQ(out.initiatorStatus, c.initiator);
    EXPECT_EQ(out.targetStatus, c.target);
    EXPECT_EQ(out.senseBytes, c.senseBytes);
    EXPECT_EQ(out.transferred, c.transferred);
  }
}

TEST(ScsiCommand, ExecuteOnSomethingThatIsNoGenericNode) {
  vxtest::TempDir dir;
  vxtest::WriteFileBytes(dir.file("plain"), std::string("x"));
  const int fd = ::open(dir.file("plain").c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  uint8_t cdb[6] = {};
  Command cmd;
  cmd.cdb = cdb;
  cmd.cdbLength = 6;
  Outcome out;
  // The ioctl fails on a regular file, so Execute returns its errno without reading the header.
  EXPECT_NE(Execute(fd, cmd, &out), 0);
  EXPECT_EQ(out.targetStatus, 0);
  ::close(fd);
}

}  // namespace
