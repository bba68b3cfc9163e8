// SPDX-License-Identifier: GPL-2.0-or-later
// The VMDK descriptor reader and writer on texts of their own: the key and
// extent-line rules with their error counts and strictness, comments, the
// early give-up, the bounds on lines and extents, and the writer's exact
// text, round trips and short regions.
#include "engine/imagemgm/src/vmdk/vmdkdesc.h"

#include <functional>

#include "engine/imagemgm/tests/vim_test_support.h"

namespace {

using namespace VIM;
using vimtest::MemFile;

// Holds what one read hands out and frees it at scope end. A copy would carry the same pointer and
// free it a second time, so a Parsed is filled in place through Parse. info() dereferences result,
// which stays null for a rejected text or one with no descriptor, so tests that expect a result
// look at the pointer first.
struct Parsed {
  uint32_t rc = 0;
  uint32_t errors = 0;
  uint32_t count = 0;
  VMDKDescParserResult* result = nullptr;
  OMVL::CMemoryManager* mm = nullptr;
  ~Parsed() { FreeDescResult(mm, result, count); }
  const VMDKDescInfo& info() const { return result->info; }
};

// Each Parse and Write builds its own file, stream and parser, so nothing carries over between two
// texts of a test except what the memory manager holds.
class Descriptor : public vimtest::VimTest {
 protected:
  // The results go into p because ASSERT_EQ needs a function returning void. A failed assertion
  // leaves Parse alone: the calling test runs on with p.rc still 0 and p.result still null.
  void Parse(Parsed& p, const std::string& text, uint32_t mode = VMDK_READ_REPORT,
             uint32_t strictness = 1, uint32_t lineEnds = VMDK_DEFAULT_LINE_ENDS,
             const char* firstName = nullptr) {
    MemFile file(text);
    ImFileStream stream(param.memoryManager, &log);
    ASSERT_EQ(stream.Init(&file, 0, text.size(), 260), 0u);
    VMDKDescParser parser(param.memoryManager, &log);
    // Set before the read, so that the destructor has the allocator the result came from.
    p.mm = param.memoryManager;
    p.rc = parser.ReadDesc(&stream, mode, strictness, lineEnds, firstName, &p.errors, &p.count,
                           &p.result);
  }
  // The file is made exactly as large as CalcSize says. Too small a size makes WriteDesc fail at
  // the end of the region; too large a one leaves NULs at the end of the returned string, which an
  // exact text comparison notices. The checks are EXPECT because ASSERT cannot be used in a
  // function that returns a value.
  std::string Write(const VMDKDescParserResult* r, uint32_t count,
                    uint32_t lineEnds = VMDK_DEFAULT_LINE_ENDS) {
    VMDKDescParser parser(param.memoryManager, &log);
    const uint32_t size = parser.CalcSize(lineEnds, count, r);
    MemFile file(std::string(size, '\0'));
    ImFileStream stream(param.memoryManager, &log);
    EXPECT_EQ(stream.Init(&file, 0, size, 260), 0u);
    EXPECT_EQ(parser.WriteDesc(&stream, lineEnds, count, r), 0u);
    return std::string(file.data.begin(), file.data.end());
  }
};

// Eight keys (version, CID, parentCID, createType, adapter type and three geometry values) and one
// extent. The blank before the line end in the data base mark belongs to the text: a mark without
// it is taken for another vendor's.
const char kBase[] =
    "# Disk DescriptorFile\n"
    "version=1\n"
    "CID=12345678\n"
    "parentCID=ffffffff\n"
    "createType=\"monolithicSparse\"\n"
    "\n"
    "# Extent description\n"
    "RW 2097152 SPARSE \"disk.vmdk\"\n"
    "\n"
    "# The Disk Data Base \n"
    "#DDB\n"
    "\n"
    "ddb.adapterType = \"ide\"\n"
    "ddb.geometry.cylinders = \"2080\"\n"
    "ddb.geometry.heads = \"16\"\n"
    "ddb.geometry.sectors = \"63\"\n";

// Expects text with bare line feeds; a line that already ended in CR LF would get a second CR.
std::string Crlf(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

TEST_F(Descriptor, ReadsTheHeaderExtentsAndDatabase) {
  for (const std::string& text : {std::string(kBase), Crlf(kBase)}) {
    Parsed p;
    Parse(p, text);
    ASSERT_EQ(p.rc, 0u);
    ASSERT_NE(p.result, nullptr);
    EXPECT_EQ(p.errors, 0u);
    EXPECT_EQ(p.info().version, 1u);
    EXPECT_EQ(p.info().CID, 0x12345678u);
    EXPECT_EQ(p.info().parentCID, 0xFFFFFFFFu);
    EXPECT_EQ(p.info().createType, VMDK_CT_MONOLITHIC_SPARSE);
    EXPECT_EQ(p.info().adapterType, VMDK_ADAPTER_IDE);
    EXPECT_EQ(p.info().cylinders, 2080u);
    EXPECT_EQ(p.info().heads, 16u);
    EXPECT_EQ(p.info().sectors, 63u);
    // One bit for each of the eight keys, plus the mark for extent names in plain ASCII. The
    // comparison is exact, so the CR LF text must not raise any further bit.
    EXPECT_EQ(p.info().flags, 0xFFu | VMDK_DESC_ASCII_NAMES);
    ASSERT_EQ(p.count, 1u);
    EXPECT_EQ(p.result->extents[0].access, VMDK_ACCESS_RW);
    EXPECT_EQ(p.result->extents[0].size, 2097152u);
    EXPECT_EQ(p.result->extents[0].type, VMDK_EXT_SPARSE);
    EXPECT_STREQ(p.result->extents[0].fileName, "disk.vmdk");  // no \r kept anywhere
  }
}

TEST_F(Descriptor, KeyRulesErrorsAndStrictness) {
  struct Case {
    const char* text;
    // The higher the strictness, the more errors are fatal instead of counted: version=4 is
    // counted at 0 and refused at 1, while version=2 after a CID line is counted at 1 and refused
    // at 2.
    uint32_t strictness;
    uint32_t rc;
    uint32_t errors;
    std::function<void(const VMDKDescInfo&)> check;
  } cases[] = {
      {"CID = fffffffe\n", 1, 0, 0, [](auto& d) { EXPECT_EQ(d.CID, 0xFFFFFFFEu); }},
      {"CID=0x1234\n", 1, 0, 1,
       [](auto& d) {
         // A CID that cannot be taken becomes all ones and counts as one error. Its flag is still
         // set: the flag says that the key was there, not that its value was good.
         EXPECT_EQ(d.CID, 0xFFFFFFFFu);
         EXPECT_TRUE(d.flags & VMDK_DESC_CID);
       }},
      {"CID=e5069d2\n", 1, 0, 0, [](auto& d) { EXPECT_EQ(d.CID, 0xe5069d2u); }},
      {"CID=1\nversion=2\n", 1, 0, 1, [](auto& d) { EXPECT_EQ(d.version, 2u); }},
      {"CID=1\nversion=2\n", 2, VIM_E_INVALID_IMAGE, 0, nullptr},
      {"version=4\n", 1, VIM_E_INVALID_IMAGE, 0, nullptr},
      {"version=4\n", 0, 0, 1, [](auto& d) { EXPECT_EQ(d.version, 4u); }},
      {"version=-3\n", 1, 0, 0, [](auto& d) { EXPECT_EQ(d.version, 0u); }},
      {"version=1abc\n", 1, 0, 0, [](auto& d) { EXPECT_EQ(d.version, 1u); }},
      {"version=\"1\"\n", 1, 0, 1, [](auto& d) { EXPECT_EQ(d.version, 1u); }},
      {"  version=1\n", 1, 0, 1, nullptr},
      {"ddb.adapterType = \"lsilogicXYZ\"\n", 1, 0, 0,
       [](auto& d) { EXPECT_EQ(d.adapterType, 3u); }},
      {"ddb.adapterType = \"scsi\"\n", 1, 0, 0,
       [](auto& d) { EXPECT_FALSE(d.flags & VMDK_DESC_ADAPTER); }},
      {"ddb.geometry.heads = \"\"\n", 1, 0, 0,
       [](auto& d) {
         // An empty number reads as 0 without an error, and the key counts as present.
         EXPECT_EQ(d.heads, 0u);
         EXPECT_TRUE(d.flags & VMDK_DESC_HEADS);
       }},
      {"ddb.geometry.cylinders = \"5\"\nddb.geometry.cylinders = \"x\"\n", 1, 0, 0,
       [](auto& d) {
         // The later line wins even when its value is no number: 5 is replaced by the 0 that "x"
         // gives, and no error is counted.
         EXPECT_EQ(d.cylinders, 0u);
         EXPECT_TRUE(d.flags & VMDK_DESC_CYLINDERS);
       }},
      {"ddb.uuid.image = \"01234567-89ab-cdef-0123-456789abcdef\"\n"
       "ddb.uuid = \"00 11 22 33 44 55 66 77 88 99 aa bb cc dd ee ff\"\n",
       1, 0, 0,
       [](auto& d) {
         // The first kind of identifier line settles the kind. The ESX-style line that follows is
         // passed over without an error; the next case has the two lines the other way round.
         EXPECT_EQ(d.uuidKind, 1u);
         EXPECT_EQ(d.uuidMask, VMDK_UUID_IMAGE);
         EXPECT_EQ(static_cast<uint32_t>(d.imageUuid.Data1), 0x01234567u);
         EXPECT_EQ(d.imageUuid.Data4[7], 0xEF);
       }},
      {"ddb.uuid = \"00 11 22 33 44 55 66 77 88 99 aa bb cc dd ee ff\"\n"
       "ddb.uuid.image = \"01234567-89ab-cdef-0123-456789abcdef\"\n",
       1, 0, 0,
       [](auto& d) {
         EXPECT_EQ(d.uuidKind, 2u);
         const auto* b = reinterpret_cast<const uint8_t*>(&d.esxUuid);
         EXPECT_EQ(b[0], 0x00);
         EXPECT_EQ(b[15], 0xFF);
         // The sixteen bytes are stored in the order of the text, so 00 11 22 33 read as a
         // little-endian number gives 0x33221100. In the dashed form above, the first group is the
         // number itself.
         EXPECT_EQ(static_cast<uint32_t>(d.esxUuid.Data1), 0x33221100u);
       }},
      {"createType=\"fancy\"\n", 1, 0, 1,
       [](auto& d) {
         // An unknown create type is counted and leaves its flag set with type 0, unlike the
         // unknown adapter "scsi" above, which counts no error and leaves its flag clear.
         EXPECT_EQ(d.createType, 0u);
         EXPECT_TRUE(d.flags & VMDK_DESC_CREATE_TYPE);
       }},
      {"parentFileNameHint=\"a\\b.vmdk\"\nparentFileNameHint=\"c.vmdk\"\n", 1, 0, 1, nullptr},
      {"someKey=\"x\"\nCID=2\n", 1, 0, 0, [](auto& d) { EXPECT_EQ(d.CID, 2u); }},
  };
  for (const Case& c : cases) {
    Parsed p;
    Parse(p, c.text, VMDK_READ_REPORT, c.strictness);
    EXPECT_EQ(p.rc, c.rc) << c.text;
    // A rejected text is judged by its return code alone; the errors column of such a row is not
    // compared.
    if (c.rc != 0) continue;
    ASSERT_NE(p.result, nullptr) << c.text;
    EXPECT_EQ(p.errors, c.errors) << c.text;
    // A row with nullptr makes an empty std::function, and calling that would throw.
    if (c.check) c.check(p.info());
  }
  // Without report mode a fatal error means "not a descriptor".
  Parsed p;
  Parse(p, "version=4\n", 0, 1);
  EXPECT_EQ(p.rc, VIM_E_UNKNOWN_FORMAT);
  Parsed hint;
  // Read again outside the table because the hint lives in the result, not in the VMDKDescInfo
  // that the checks are given. The second line replaces the first, at the cost of the one error
  // counted above.
  Parse(hint, "parentFileNameHint=\"a\\b.vmdk\"\nparentFileNameHint=\"c.vmdk\"\n");
  EXPECT_STREQ(hint.result->parentFileNameHint, "c.vmdk");
}

TEST_F(Descriptor, ExtentLines) {
  struct Case {
    const char* text;
    uint32_t strictness;
    uint32_t rc, errors, count;
    // Takes the whole result, since the extents lie outside VMDKDescInfo.
    std::function<void(const VMDKDescParserResult&)> check;
  } cases[] = {
      {"RW 100 FLAT \"f.vmdk\" 0\n", 1, 0, 0, 1,
       [](auto& r) {
         EXPECT_EQ(r.extents[0].type, VMDK_EXT_FLAT);
         EXPECT_EQ(r.extents[0].offset, 0u);
       }},
      {"RDONLY 100 FLAT \"f.vmdk\" 2048\n", 1, 0, 0, 1,
       [](auto& r) {
         EXPECT_EQ(r.extents[0].access, VMDK_ACCESS_RDONLY);
         // The offset is kept for a FLAT extent; the 77 behind the SPARSE name in the next case is
         // dropped and reads as 0.
         EXPECT_EQ(r.extents[0].offset, 2048u);
       }},
      {"RW 100 SPARSE \"s.vmdk\" 77\n", 1, 0, 0, 1,
       [](auto& r) { EXPECT_EQ(r.extents[0].offset, 0u); }},
      {"RW 100 ZERO\n", 1, 0, 1, 1,
       [](auto& r) {
         EXPECT_EQ(r.extents[0].type, VMDK_EXT_ZERO);
         // The missing name costs one error, but the extent stays and its name is an empty string,
         // not a null pointer.
         EXPECT_STREQ(r.extents[0].fileName, "");
       }},
      {"RW 100 SPARSE \"s.vmdk\"", 1, VIM_E_INVALID_IMAGE, 0, 0, nullptr},  // ends the file
      {"RW 100 SPARSE \"s.vmdk\"", 0, 0, 1, 0, nullptr},                    // dropped
      {"RW 100 SPARSE \"s.vmdk\n", 1, 0, 0, 1,
       [](auto& r) {
         // Without the closing quote the name runs to the line end, which is not part of it. This
         // is not counted as an error but marked by a flag of its own.
         EXPECT_STREQ(r.extents[0].fileName, "s.vmdk");
         EXPECT_TRUE(r.info.flags & VMDK_DESC_OLD_LIBRARY);
       }},
      {"RW 1x0 SPARSE \"s.vmdk\"\n", 1, VIM_E_INVALID_IMAGE, 0, 0, nullptr},
      {"RW 100 MAGIC \"s.vmdk\"\n", 1, VIM_E_INVALID_IMAGE, 0, 0, nullptr},
      {"RW \"100\" SPARSE \"s.vmdk\"\n", 1, 0, 1, 1, nullptr},
      {"RW 100 SPARSE \"s\xC3\xA9.vmdk\"\n", 1, 0, 0, 1,
       [](auto& r) { EXPECT_FALSE(r.info.flags & VMDK_DESC_ASCII_NAMES); }},
  };
  for (const Case& c : cases) {
    Parsed p;
    Parse(p, c.text, VMDK_READ_REPORT, c.strictness);
    EXPECT_EQ(p.rc, c.rc) << c.text;
    if (c.rc != 0) continue;
    ASSERT_NE(p.result, nullptr) << c.text;
    EXPECT_EQ(p.errors, c.errors) << c.text;
    EXPECT_EQ(p.count, c.count) << c.text;
    if (c.check) c.check(*p.result);
  }
  Parsed renamed;
  Parse(renamed, "RW 1 SPARSE \"a\"\nRW 1 SPARSE \"b\"\n", VMDK_READ_FIRST_NAME, 1,
        VMDK_DEFAULT_LINE_ENDS, "first.vmdk");
  ASSERT_EQ(renamed.count, 2u);
  // The given name replaces that of the first extent; the second keeps the one in the text.
  EXPECT_STREQ(renamed.result->extents[0].fileName, "first.vmdk");
  EXPECT_STREQ(renamed.result->extents[1].fileName, "b");
}

TEST_F(Descriptor, CommentsPaddingAndTheEarlyGiveUp) {
  // An embedded area padded with NULs: one skipped line at the end.
  Parsed padded;
  Parse(padded, std::string(kBase) + std::string(9000, '\0'));
  ASSERT_EQ(padded.rc, 0u);
  EXPECT_EQ(padded.count, 1u);
  // A comment that ends the text without a line end ends the read normally.
  Parsed comment;
  Parse(comment, "CID=1\n# the end");
  ASSERT_EQ(comment.rc, 0u);
  EXPECT_NE(comment.result, nullptr);
  // Another vendor's tool writes the mark without its trailing blank.
  Parsed other;
  Parse(other, "# The Disk Data Base\nCID=1\n", VMDK_READ_COMMENTS);
  EXPECT_TRUE(other.info().flags & VMDK_DESC_OTHER_VENDOR);
  EXPECT_EQ(other.info().CID, 1u);
  Parsed ours;
  Parse(ours, "# The Disk Data Base \nCID=1\n", VMDK_READ_COMMENTS);
  EXPECT_FALSE(ours.info().flags & VMDK_DESC_OTHER_VENDOR);
  // After an inspected comment an indented key line is skipped; after a
  // one-word comment the next line is read normally.
  Parsed indented;
  Parse(indented, "#c\n CID=5\nparentCID=6\n", VMDK_READ_COMMENTS);
  // Just the indented line is lost; parentCID on the line after it is read.
  EXPECT_FALSE(indented.info().flags & VMDK_DESC_CID);
  EXPECT_EQ(indented.info().parentCID, 6u);
  Parsed ddb;
  Parse(ddb, "#DDB\nCID=7\n", VMDK_READ_COMMENTS);
  EXPECT_EQ(ddb.info().CID, 7u);

  // Nothing of a descriptor in the first 512 characters: no result.
  std::string junk;
  while (junk.size() < 600) junk += "unknown line of text\n";
  Parsed early;
  // The junk is 29 lines of 21 characters, so CID=1 starts at character 609, beyond the part that
  // decides.
  Parse(early, junk + "CID=1\n", VMDK_READ_GIVE_UP_EARLY);
  // Finding no descriptor is not a failure: the code is 0 and the null result carries the answer,
  // so a caller has to test both.
  EXPECT_EQ(early.rc, 0u);
  EXPECT_EQ(early.result, nullptr);
  Parsed zeros;
  Parse(zeros, std::string(100000, '\0'), VMDK_READ_GIVE_UP_EARLY);
  EXPECT_EQ(zeros.rc, 0u);
  EXPECT_EQ(zeros.result, nullptr);
  Parsed empty;
  // An empty text gives the same answer without the early give-up mode.
  Parse(empty, "");
  EXPECT_EQ(empty.rc, 0u);
  EXPECT_EQ(empty.result, nullptr);
}

TEST_F(Descriptor, BoundsOnLinesAndExtents) {
  Parsed longLine;
  Parse(longLine, "CID=1\n" + std::string(70000, 'x') + "\n");
  // A line that is too long fails the whole read, even after a good key line, whereas a short
  // unknown line is just skipped.
  EXPECT_EQ(longLine.rc, VIM_E_INVALID_IMAGE);
  std::string many = "CID=1\n";
  // The loop runs to kVmdkMaxExtents inclusive, which makes one extent more than the bound.
  for (uint32_t i = 0; i <= kVmdkMaxExtents; ++i) many += "RW 1 SPARSE \"e.vmdk\"\n";
  Parsed tooMany;
  Parse(tooMany, many);
  EXPECT_EQ(tooMany.rc, VIM_E_INVALID_IMAGE);
  Parsed asText;
  // The same text without report mode: the broken bound then means "not a descriptor".
  Parse(asText, many, 0);
  EXPECT_EQ(asText.rc, VIM_E_UNKNOWN_FORMAT);
}

// The caller owns the model and gives it back through FreeDescResult with the same count. The
// names come from the same memory manager, as they are handed over to the result.
VMDKDescParserResult* Model(OMVL::CMemoryManager* mm, uint32_t count) {
  VMDKDescParserResult* r = AllocDescResult(mm, count);
  for (uint32_t i = 0; i < count; ++i) {
    // Room for any extent number, so the name is never cut.
    constexpr size_t kNameRoom = sizeof("d-f4294967295.vmdk");
    r->extents[i].fileName = static_cast<char*>(mm->Malloc(kNameRoom));
    // Names count from 1 and have at least three digits: d-f001.vmdk for index 0, d-f1000.vmdk for
    // index 999.
    std::snprintf(r->extents[i].fileName, kNameRoom, "d-f%03u.vmdk", i + 1);
  }
  return r;
}

TEST_F(Descriptor, WriterText) {
  OMVL::CMemoryManager* mm = param.memoryManager;
  VMDKDescParser parser(mm, &log);
  VMDKDescParserResult* r = Model(mm, 0);
  // The fixed lines with their line feeds: 22 + 1 + 21 + 1 + 22 + 5 + 1 = 73.
  EXPECT_EQ(parser.CalcSize(VMDK_DEFAULT_LINE_ENDS, 0, r), 73u);
  EXPECT_EQ(Write(r, 0),
            "# Disk DescriptorFile\n\n# Extent description\n\n# The Disk Data Base \n#DDB\n\n");
  r->info.flags = VMDK_DESC_CID | VMDK_DESC_CREATE_TYPE;
  // Written as eight lower-case digits, so 0x12AB must come out as 000012ab.
  r->info.CID = 0x12AB;
  std::string text = Write(r, 0);
  EXPECT_NE(text.find("CID=000012ab\n"), std::string::npos);
  // The flag alone brings out the line: no type was set, so the quotes are empty.
  EXPECT_NE(text.find("createType=\"\"\n"), std::string::npos);
  FreeDescResult(mm, r, 0);

  r = Model(mm, 2);
  r->info.flags = VMDK_DESC_CREATE_TYPE | VMDK_DESC_ADAPTER | VMDK_DESC_CYLINDERS |
                  VMDK_DESC_HEADS | VMDK_DESC_SECTORS | VMDK_DESC_CRLF;
  r->info.createType = VMDK_CT_TWOGB_FLAT;
  r->info.adapterType = VMDK_ADAPTER_LSILOGIC;
  // The braces replace the whole extent, so the name pointer has to be put back in or the
  // allocated name would be lost.
  r->extents[0] = {VMDK_ACCESS_RW, 4192256, VMDK_EXT_FLAT, 0, r->extents[0].fileName};
  r->extents[1] = {VMDK_ACCESS_RW, 10, VMDK_EXT_SPARSE, 0, r->extents[1].fileName};
  text = Write(r, 2);
  EXPECT_NE(text.find("createType=\"twoGbMaxExtentFlat\"\n"), std::string::npos);  // L, not CRLF
  // A FLAT line ends in its offset even when that is 0; a SPARSE line ends after the name.
  EXPECT_NE(text.find("RW 4192256 FLAT \"d-f001.vmdk\" 0\n"), std::string::npos);
  EXPECT_NE(text.find("RW 10 SPARSE \"d-f002.vmdk\"\n"), std::string::npos);
  EXPECT_EQ(text.find("# The Disk Data Base"), std::string::npos);
  // CR LF applies from the #DDB line on, while the header and extent lines keep a bare line feed.
  // The cylinders were flagged but not set, hence the "0".
  EXPECT_NE(text.find("#DDB\r\nddb.geometry.cylinders = \"0\"\r\n"), std::string::npos);
  EXPECT_LT(text.find("ddb.geometry.sectors"), text.find("ddb.adapterType = \"lsilogic\""));
  // This flag is the sole change between the two texts, so the adapter type moving ahead of the
  // geometry is its doing.
  r->info.flags |= VMDK_DESC_EMBEDDED;
  text = Write(r, 2);
  EXPECT_GT(text.find("ddb.geometry.cylinders"), text.find("ddb.adapterType"));

  // A region too small: the text is cut where the region ends.
  MemFile file(std::string(50, '\0'));
  ImFileStream stream(mm, &log);
  ASSERT_EQ(stream.Init(&file, 0, 50, 260), 0u);
  EXPECT_EQ(parser.WriteDesc(&stream, VMDK_DEFAULT_LINE_ENDS, 2, r), VIM_E_END_OF_REGION);
  // What fitted before the cut is in the file: a failed write does not take back the lines already
  // written.
  EXPECT_EQ(std::string(file.data.begin(), file.data.begin() + 21), "# Disk DescriptorFile");
  FreeDescResult(mm, r, 2);
}

TEST_F(Descriptor, WrittenTextReadsBackTheSameModel) {
  OMVL::CMemoryManager* mm = param.memoryManager;
  // One round per identifier kind, as a text holding both would be read back with just the kind
  // that came first.
  for (uint32_t kind : {1u, 2u}) {
    VMDKDescParserResult* r = Model(mm, 2);
    VMDKDescInfo& d = r->info;
    // Ten bits, one for each plain field set below from version to toolsVersion.
    d.flags = 0x3FF;
    d.version = 3;
    d.CID = 0xDEADBEEF;
    d.parentCID = 7;
    d.createType = VMDK_CT_TWOGB_SPARSE;
    d.adapterType = VMDK_ADAPTER_BUSLOGIC;
    d.cylinders = 1000;
    d.heads = 255;
    d.sectors = 63;
    d.virtualHWVersion = 4;
    d.toolsVersion = 2147483647;
    d.uuidKind = kind;
    // The mask has a bit for each of the four GUIDs of kind 1; an ESX-style identifier is a single
    // one and uses no mask.
    d.uuidMask = kind == 1 ? 0xF : 0;
    _GUID g{};
    g.Data1 = 0xA1B2C3D4;
    g.Data2 = 0x1122;
    g.Data3 = 0x3344;
    // Every byte of the GUID differs from the others, so a swapped byte or group shows in the
    // comparison.
    for (int i = 0; i < 8; ++i) g.Data4[i] = static_cast<uint8_t>(0x50 + i);
    if (kind == 1)
      d.imageUuid = d.parentUuid = d.modificationUuid = d.parentModificationUuid = g;
    else
      d.esxUuid = g;
    // The hint is 14 characters and its terminator, which fits in 16 bytes.
    r->parentFileNameHint = static_cast<char*>(mm->Malloc(16));
    std::strcpy(r->parentFileNameHint, "..\\p\\base.vmdk");
    r->extents[0].size = 4192256;
    r->extents[0].type = VMDK_EXT_SPARSE;
    r->extents[1].size = 8;
    r->extents[1].type = VMDK_EXT_FLAT;
    // The offset is on the FLAT extent because a SPARSE one would read back as 0.
    r->extents[1].offset = 99;
    r->extents[1].access = VMDK_ACCESS_NOACCESS;

    Parsed p;
    Parse(p, Write(r, 2));
    ASSERT_EQ(p.rc, 0u);
    ASSERT_NE(p.result, nullptr);
    EXPECT_EQ(p.errors, 0u);
    const VMDKDescInfo& b = p.info();
    // Masked because the reader adds marks of its own, such as the one for ASCII names.
    EXPECT_EQ(b.flags & 0x3FF, 0x3FFu);
    EXPECT_EQ(b.version, 3u);
    EXPECT_EQ(b.CID, 0xDEADBEEFu);
    EXPECT_EQ(b.parentCID, 7u);
    EXPECT_EQ(b.createType, d.createType);
    EXPECT_EQ(b.adapterType, d.adapterType);
    EXPECT_EQ(b.cylinders, 1000u);
    EXPECT_EQ(b.toolsVersion, 2147483647u);
    EXPECT_EQ(b.uuidKind, kind);
    const _GUID& back = kind == 1 ? b.parentModificationUuid : b.esxUuid;
    // A GUID is 4 + 2 + 2 + 8 bytes without padding, so comparing the raw memory is exact.
    EXPECT_EQ(std::memcmp(&back, &g, sizeof g), 0);
    EXPECT_STREQ(p.result->parentFileNameHint, "..\\p\\base.vmdk");
    ASSERT_EQ(p.count, 2u);
    EXPECT_EQ(p.result->extents[1].offset, 99u);
    EXPECT_EQ(p.result->extents[1].access, VMDK_ACCESS_NOACCESS);
    EXPECT_STREQ(p.result->extents[1].fileName, "d-f002.vmdk");
    // Freed after the last comparison, since d refers into this model.
    FreeDescResult(mm, r, 2);
  }
}

}  // namespace
