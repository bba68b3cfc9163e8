// SPDX-License-Identifier: GPL-2.0-or-later
// The disc information text (INFO.TXT) and the disc labels of a partition
// archive written onto optical discs: the texts byte by byte, their CR LF
// line ends, the fixed 2,048 bytes they must fit, and the label record's
// fields at their offsets.
#include "engine/stub1/arc/partarchivedisc.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <regex>
#include <string>
#include <vector>

#include "engine/stub1/arc/arcinfo.h"
#include "engine/stub1/arc/obrsessions.h"
#include "engine/stub1/tests/arc/archive_double.h"
#include "mirel/mirel.h"
#include "polder/archguid.h"

namespace partarchivedisc_test {
namespace {

// The session identifier of the disc backup for the life of the object.
class Session {
 public:
  Session(uint32_t low, uint32_t high) {
    polder::ARCHIV_GUID guid{};
    guid.low = low;
    guid.high = high;
    naSetSessionGuid(&guid);
    OBR_ResetCurrentDiskNumber();
  }
  ~Session() {
    naSetSessionGuid(nullptr);
    OBR_ResetCurrentDiskNumber();
  }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;
};

std::string HostName() {
  char full[HOST_NAME_MAX + 1] = {};
  gethostname(full, sizeof full - 1);
  return std::string(full).substr(0, 51);
}

// The text and its lines, each checked to end in CR LF; the buffer's bytes
// behind the text must be zero.
struct Text {
  std::string whole;
  std::vector<std::string> lines;
};
Text Form(CArchive* arc) {
  std::vector<char> buffer(kInfoTxtBytes, 'x');
  EXPECT_EQ(PartArchiveFormInfoTXT(arc, buffer.data()), buffer.data());
  Text t;
  t.whole.assign(buffer.data(), strnlen(buffer.data(), buffer.size()));
  EXPECT_LT(t.whole.size(), kInfoTxtBytes);
  for (size_t i = t.whole.size(); i < buffer.size(); ++i) EXPECT_EQ(buffer[i], 0) << i;
  size_t at = 0;
  while (at < t.whole.size()) {
    const size_t end = t.whole.find("\r\n", at);
    EXPECT_NE(end, std::string::npos) << "a line without CR LF at " << at;
    if (end == std::string::npos) break;
    t.lines.push_back(t.whole.substr(at, end - at));
    at = end + 2;
  }
  // No bare line feed or carriage return inside a line.
  for (const std::string& line : t.lines) EXPECT_EQ(line.find_first_of("\r\n"), std::string::npos);
  return t;
}

TEST(InfoTxt, WithoutOwnerOrNameHasFiveLinesAndTheSessionsIdentifierHighHalfFirst) {
  Session session(1, 2);
  vxarc::TestArchive arc;
  const Text t = Form(&arc);
  ASSERT_EQ(t.lines.size(), 5u);
  EXPECT_EQ(t.lines[0], "DiskId: 00000002:00000001:1");
  EXPECT_EQ(t.lines[1], "Archive of the Partition #0:0 ");
  EXPECT_EQ(t.lines[2], "Computer name: " + HostName());
  EXPECT_TRUE(std::regex_match(t.lines[3], std::regex("CD creation time:  \\d\\d\\.\\d\\d\\.\\d{4} "
                                                      "\\d\\d:\\d\\d:\\d\\d")))
      << t.lines[3];
  EXPECT_EQ(t.lines[4], "CD Disk #1");
}

TEST(InfoTxt, TheArchiveFileNameIsTheThirdLineWithoutItsCredentials) {
  Session session(0xdeadbeef, 0x0badf00d);
  struct Case {
    const char* name;
    const char* line;
  };
  const std::vector<Case> cases = {
      {"/backups/disc.qbf", "Archive file name: /backups/disc.qbf "},
      {"ftp://user:secret@example.org/b/disc.qbf",
       "Archive file name: ftp://example.org/b/disc.qbf "},
  };
  for (const Case& c : cases) {
    auto arc = vxarc::NewArchiveAt(c.name);
    const Text t = Form(arc.get());
    ASSERT_EQ(t.lines.size(), 6u) << c.name;
    EXPECT_EQ(t.lines[0], "DiskId: 0badf00d:deadbeef:1");
    EXPECT_EQ(t.lines[2], c.line);
    EXPECT_EQ(t.whole.find("secret"), std::string::npos);
    EXPECT_EQ(t.lines[5], "CD Disk #1");
  }
}

TEST(InfoTxt, TheDiscNumberFollowsTheFinishedDiscs) {
  Session session(1, 2);
  OBR_CountFinishedDisc();
  OBR_CountFinishedDisc();
  vxarc::TestArchive arc;
  const Text t = Form(&arc);
  ASSERT_EQ(t.lines.size(), 5u);
  EXPECT_EQ(t.lines[0], "DiskId: 00000002:00000001:3");
  EXPECT_EQ(t.lines[4], "CD Disk #3");
}

TEST(InfoTxt, ANameTooLongForTheFileIsCutSoThatEveryLineStays) {
  Session session(1, 2);
  const std::string name = "/" + std::string(3000, 'n') + ".qbf";
  auto arc = vxarc::NewArchiveAt(name);
  ASSERT_NE(arc->GetArchiveName(), nullptr);
  ASSERT_GT(std::strlen(arc->GetArchiveName()), kInfoTxtBytes);
  const Text t = Form(arc.get());
  ASSERT_EQ(t.lines.size(), 6u);
  EXPECT_EQ(t.whole.size(), kInfoTxtBytes - 1);
  EXPECT_EQ(t.lines[2].rfind("Archive file name: /nnn", 0), 0u);
  EXPECT_EQ(t.lines[2].back(), ' ');
  EXPECT_EQ(t.lines[5], "CD Disk #1");
}

TEST(DiscLabel, HoldsTheDiscTheCutHostTheDiskAndThePartition) {
  OBR_Label_tag label;
  std::memset(&label, 0x7F, sizeof label);
  DiscLabelFields fields;
  fields.disc = 1;
  fields.host = "alphabetagamma";
  fields.disk = 0;
  fields.partition = 2;
  fields.sessionHigh = 2;
  fields.sessionLow = 1;
  FormDiscLabel(fields, &label);
  const auto* bytes = reinterpret_cast<const char*>(&label);
  EXPECT_STREQ(bytes + 0, "CD1:alphabetag:0:2 ");
  EXPECT_STREQ(bytes + 32, "00000002:00000001:1");
  EXPECT_STREQ(bytes + 160, getMessage(57));
  EXPECT_STREQ(bytes + 288, "INFO.TXT");
  // Zero behind each text to the end of its field.
  for (size_t i = std::strlen(bytes); i < 32; ++i) EXPECT_EQ(bytes[i], 0) << i;
  for (size_t i = 288 + 8; i < sizeof label; ++i) EXPECT_EQ(bytes[i], 0) << i;
}

// An archive that has no owner but knows the disk its partition was on.
class StoredDiskArchive : public vxarc::TestArchive {
 public:
  JRV_STATUS GetInfo(_GET_ARCHIVE_INFO* info, int mode) override {
    modes.push_back(mode);
    if (info) info->source.part.diskNumber = 3;
    return JRV_OK;
  }
  std::vector<int> modes;
};

TEST(DiscCallback, LabelsWithoutAnOwnerTakeTheStoredDiskNumberAndTheOtherEventsNeedNothing) {
  Session session(5, 6);
  StoredDiskArchive arc;
  OBR_Label_tag label{};
  EXPECT_EQ(PartArchiveObrCB(5, &arc, &label, nullptr), 0);
  EXPECT_EQ(arc.modes, std::vector<int>{1});
  const std::string expected = "CD1:" + HostName().substr(0, 10) + ":0:3 ";
  EXPECT_EQ(std::string(label.volumeId, strnlen(label.volumeId, sizeof label.volumeId)),
            expected.substr(0, 31));
  EXPECT_STREQ(label.volumeSetId, "00000006:00000005:1");
  for (const uint8_t event : {3, 4, 8})
    EXPECT_EQ(PartArchiveObrCB(event, &arc, nullptr, nullptr), 0);
  EXPECT_EQ(PartArchiveObrCB(5, &arc, nullptr, nullptr), 0);  // no record: nothing to fill
}

}  // namespace
}  // namespace partarchivedisc_test
