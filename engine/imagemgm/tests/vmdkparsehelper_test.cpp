// SPDX-License-Identifier: GPL-2.0-or-later
// The descriptor tokenizer on its own: each key's read over good and bad
// values (validity, stored value, the character it stops on), the tokens
// under both line-end forms and another convention, and the end of the
// stream inside a value.
#include "engine/imagemgm/src/vmdk/vmdkparsehelper.h"

#include <cstring>
#include <string>

#include "engine/imagemgm/src/vmdk/vmdkdesc.h"
#include "engine/imagemgm/tests/vim_test_support.h"

namespace {

using namespace VIM;
using vimtest::MemFile;

enum class Op { Version, Cid, FileName, CreateType, Adapter, Decimal, Uuid, EsxUuid };

// What one key's read gave.
struct KeyRead {
  uint32_t rc = 0;
  bool valid = false;
  uint32_t value = 0;
  _GUID uuid{};
  std::string name;
  bool atEnd = false;
  char current = 0;  // the character it stopped on, unless atEnd
};

class Tokenizer : public vimtest::VimTest {
 protected:
  // The text after a key's term, read from its first character.
  KeyRead ReadKey(Op op, const std::string& text, uint32_t lineEnds = VMDK_DEFAULT_LINE_ENDS) {
    MemFile file(text);
    ImFileStream stream(param.memoryManager, &log);
    EXPECT_EQ(stream.Init(&file, 0, text.size(), 260), 0u);
    ParseHelper p(param.memoryManager, &log, &stream, lineEnds, true);
    KeyRead r;
    char c = 0;
    EXPECT_EQ(p.Next(c), 0u);
    char name[kVmdkNameSize + 1] = {};
    uint32_t len = 0;
    switch (op) {
      case Op::Version:
        r.rc = p.ReadVersion(c, r.value, r.valid);
        break;
      case Op::Cid:
        r.rc = p.ReadCID(c, r.value, r.valid);
        break;
      case Op::FileName:
        r.rc = p.ReadFileName(c, name, len, r.valid);
        r.name.assign(name, len);
        EXPECT_EQ(name[len], '\0');
        break;
      case Op::CreateType:
        r.rc = p.ReadCreateType(c, r.value, r.valid);
        break;
      case Op::Adapter:
        r.rc = p.ReadAdapterType(c, r.value, r.valid);
        break;
      case Op::Decimal:
        r.rc = p.ReadDecimalDword(c, r.value, r.valid);
        break;
      case Op::Uuid:
        r.rc = p.ReadUuid(c, r.uuid, r.valid);
        break;
      case Op::EsxUuid:
        r.rc = p.ReadEsxUuid(c, r.uuid, r.valid);
        break;
    }
    r.atEnd = p.AtEnd();
    r.current = r.atEnd ? 0 : c;
    return r;
  }
};

constexpr uint32_t kNoValue = 0xFFFF;     // a version that could not be read
constexpr uint32_t kBadCid = 0xFFFFFFFF;  // a CID that is not valid
constexpr char kEnd = 0;                  // stopped at the end of the stream

TEST_F(Tokenizer, EachKeyReadOverGoodAndBadValues) {
  struct Case {
    Op op;
    const char* text;
    bool valid;
    uint32_t value;
    char current;
  } cases[] = {
      // version: unquoted digits up to the first non-digit.
      {Op::Version, "=1\n", true, 1, '\n'},
      {Op::Version, "  =  2  \n", true, 2, ' '},
      {Op::Version, "=-3\n", true, 0, '\n'},
      {Op::Version, "=1abc\n", true, 1, '\n'},
      {Op::Version, "=1\r\n", true, 1, '\n'},
      {Op::Version, "=\"1\"\n", false, 1, '\n'},
      {Op::Version, "=\n", false, kNoValue, '\n'},
      {Op::Version, "=x\n", false, kNoValue, '\n'},
      {Op::Version, "=99999999999\n", false, kNoValue, '\n'},
      {Op::Version, " 1\n", false, kNoValue, '\n'},  // no '=': the value is not read
      {Op::Version, "=3", true, 3, kEnd},
      // CID: 1 to 8 hexadecimal digits, balanced quotes.
      {Op::Cid, " = fffffffe\n", true, 0xFFFFFFFE, '\n'},
      {Op::Cid, "=\"e5069d2\"\n", true, 0xE5069D2, '\n'},
      {Op::Cid, "=ABCdef01\r\n", true, 0xABCDEF01, '\n'},
      {Op::Cid, "=0x1234\n", false, kBadCid, '\n'},
      {Op::Cid, "=\"e5069d2\n", false, kBadCid, '\n'},
      {Op::Cid, "=123456789\n", false, kBadCid, '\n'},
      {Op::Cid, "=\n", false, kBadCid, '\n'},
      {Op::Cid, "=1 2\n", true, 1, ' '},
      // createType: a whole word of the table, balanced quotes.
      {Op::CreateType, "=\"monolithicSparse\"\n", true, VMDK_CT_MONOLITHIC_SPARSE, '\n'},
      {Op::CreateType, "=streamOptimized\n", true, VMDK_CT_STREAM_OPTIMIZED, '\n'},
      {Op::CreateType, "=\"vmfs\n", false, VMDK_CT_VMFS, '\n'},
      {Op::CreateType, "=\"monolithic\"\n", false, VMDK_CT_NONE, '\n'},
      {Op::CreateType, "=\"MonolithicSparse\"\n", false, VMDK_CT_NONE, '\n'},
      // ddb.adapterType: begins with a word of the table.
      {Op::Adapter, " = \"lsilogicXYZ\"\n", true, VMDK_ADAPTER_LSILOGIC, '\n'},
      {Op::Adapter, "=ide\n", true, VMDK_ADAPTER_IDE, '\n'},
      {Op::Adapter, "=\"scsi\"\n", false, VMDK_ADAPTER_NONE, '\n'},
      {Op::Adapter, "=\"ide\n", false, VMDK_ADAPTER_NONE, '\n'},
      // Geometry and versions of the database: decimal, the whole value.
      {Op::Decimal, " = \"63\"\n", true, 63, '\n'},
      {Op::Decimal, "=\"\"\n", true, 0, '\n'},
      {Op::Decimal, "=\"4294967295\"\n", true, 0xFFFFFFFF, '\n'},
      {Op::Decimal, "=\"4294967296\"\n", false, 0, '\n'},
      {Op::Decimal, "=\"6x\"\n", false, 0, '\n'},
      {Op::Decimal, "=\"16\n", false, 0, '\n'},
      // No '=': the character in its place is passed over, the value not read.
      {Op::Decimal, "\"16\"\n", false, 0, '1'},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const KeyRead r = ReadKey(c.op, c.text);
    EXPECT_EQ(r.rc, 0u);
    EXPECT_EQ(r.valid, c.valid);
    EXPECT_EQ(r.value, c.value);
    EXPECT_EQ(r.atEnd, c.current == kEnd);
    EXPECT_EQ(r.current, c.current);
  }
}

TEST_F(Tokenizer, FileNamesKeepTheirBlanksAndLoseTheLineEnd) {
  struct Case {
    const char* text;
    bool valid;
    const char* name;
  } cases[] = {
      {"=\"parent.vmdk\"\n", true, "parent.vmdk"},
      {" = \"my disk.vmdk\" trailing\n", true, "my disk.vmdk"},
      {"=\"parent.vmdk\r\n", false, "parent.vmdk"},
      {"=parent.vmdk\n", false, "parent.vmdk"},
      {"\"parent.vmdk\"\n", false, ""},
      {"=\"\"\n", true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const KeyRead r = ReadKey(Op::FileName, c.text);
    EXPECT_EQ(r.rc, 0u);
    EXPECT_EQ(r.valid, c.valid);
    EXPECT_EQ(r.name, c.name);
  }
  // A name is cut at its buffer: the rest of the line is left unread.
  const std::string longName(300, 'n');
  const KeyRead r = ReadKey(Op::FileName, "=\"" + longName + "\"\n");
  EXPECT_FALSE(r.valid);
  EXPECT_EQ(r.name, longName.substr(0, kVmdkNameSize));
  EXPECT_EQ(r.current, 'n');
}

TEST_F(Tokenizer, IdentifiersInBothForms) {
  _GUID expected{};
  expected.Data1 = 0x01234567;
  expected.Data2 = 0x89AB;
  expected.Data3 = 0xCDEF;
  const uint8_t tail[8] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};
  std::memcpy(expected.Data4, tail, sizeof tail);
  struct Case {
    Op op;
    const char* text;
    bool valid;
    bool converted;  // the GUID holds `expected` (else it is zero)
  } cases[] = {
      {Op::Uuid, "=\"01234567-89ab-cdef-0123-456789abcdef\"\n", true, true},
      {Op::Uuid, "= 01234567-89AB-CDEF-0123-456789ABCDEF\r\n", true, true},
      // Longer than 36: converted over the first 36, and invalid.
      {Op::Uuid, "=\"01234567-89ab-cdef-0123-456789abcdef00\"\n", false, true},
      {Op::Uuid, "=\"01234567-89ab\"\n", false, false},
      {Op::Uuid, "\"01234567-89ab-cdef-0123-456789abcdef\"\n", false, false},
      // Sixteen bytes in storage order, one every third character.
      {Op::EsxUuid, "=\"67 45 23 01 ab 89 ef cd-01 23 45 67 89 ab cd ef\"\n", true, true},
      {Op::EsxUuid, "=\"67 45 23 01 ab\"\n", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const KeyRead r = ReadKey(c.op, c.text);
    EXPECT_EQ(r.rc, 0u);
    EXPECT_EQ(r.valid, c.valid);
    const _GUID zero{};
    EXPECT_EQ(std::memcmp(&r.uuid, c.converted ? &expected : &zero, sizeof(_GUID)), 0);
  }
  // A group cut short: invalid, and the next group starts at the
  // character that cut it, so nothing more is read.
  const KeyRead cut = ReadKey(Op::Uuid, "=\"01234567+89ab+cdef+0123+456789abcdef\"\n");
  EXPECT_FALSE(cut.valid);
  EXPECT_EQ(cut.uuid.Data1, 0x01234567u);
  EXPECT_EQ(cut.uuid.Data2, 0u);
  // 44 of 47 characters: the bytes that are there, the last one zero.
  const KeyRead r = ReadKey(Op::EsxUuid, "=\"67 45 23 01 ab 89 ef cd-01 23 45 67 89 ab cd\"\n");
  const auto* b = reinterpret_cast<const uint8_t*>(&r.uuid);
  EXPECT_EQ(b[0], 0x67);
  EXPECT_EQ(b[14], 0xCD);
  EXPECT_EQ(b[15], 0x00);
}

TEST_F(Tokenizer, TokensUnderEachLineEndConvention) {
  struct Case {
    const char* text;
    uint32_t lineEnds;
    const char* firstTerm;  // the first term of the first line
    uint32_t blanks;        // blanks after it
    char nextLineFirst;     // the first character of the second line
  } cases[] = {
      {"RW  2048\nx", VMDK_DEFAULT_LINE_ENDS, "RW", 2, 'x'},
      {"RW 2048\r\nx", VMDK_DEFAULT_LINE_ENDS, "RW", 1, 'x'},
      // The first character of a two-character line end stays in a term.
      {"RW\r\nx", VMDK_DEFAULT_LINE_ENDS, "RW\r", 0, 'x'},
      {"key=value\ny", VMDK_DEFAULT_LINE_ENDS, "key", 0, 'y'},
      // A tab is not a blank.
      {"a\tb c\nz", VMDK_DEFAULT_LINE_ENDS, "a\tb", 1, 'z'},
      // Another convention: ';' ends a line, '_' is the blank.
      {"RW__1;q", 0x0A0D5F3B, "RW", 2, 'q'},
      {"RW 1\nx;q", 0x0A0D5F3B, "RW 1\nx", 0, 'q'},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const std::string text = c.text;
    MemFile file(text);
    ImFileStream stream(param.memoryManager, &log);
    ASSERT_EQ(stream.Init(&file, 0, text.size(), 260), 0u);
    ParseHelper p(param.memoryManager, &log, &stream, c.lineEnds, true);
    char ch = 0;
    ASSERT_EQ(p.Next(ch), 0u);
    char term[kVmdkTermSize];
    uint32_t len = 0, blanks = 0, passed = 0;
    ASSERT_EQ(p.ReadTerm(ch, term, sizeof term, len), 0u);
    EXPECT_EQ(std::string(term, len), c.firstTerm);
    ASSERT_EQ(p.SkipSpaces(ch, blanks), 0u);
    EXPECT_EQ(blanks, c.blanks);
    ASSERT_EQ(p.SkipLast(ch, passed), 0u);
    ASSERT_FALSE(p.AtEnd());
    EXPECT_EQ(ch, c.nextLineFirst);
  }
}

TEST_F(Tokenizer, JunctionsAndAccessWords) {
  struct Case {
    const char* text;
    bool equals;
    uint32_t before, after;
    char current;
  } cases[] = {
      {"=v", true, 0, 0, 'v'},
      {"  =   v", true, 2, 3, 'v'},
      // Passed over whether or not it is '='.
      {" :v", false, 1, 0, 'v'},
      {" \n", false, 1, 0, kEnd},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const std::string text = c.text;
    MemFile file(text);
    ImFileStream stream(param.memoryManager, &log);
    ASSERT_EQ(stream.Init(&file, 0, text.size(), 260), 0u);
    ParseHelper p(param.memoryManager, &log, &stream, VMDK_DEFAULT_LINE_ENDS, true);
    char ch = 0;
    ASSERT_EQ(p.Next(ch), 0u);
    bool equals = !c.equals;
    uint32_t before = 99, after = 99;
    ASSERT_EQ(p.SkipJunction(ch, before, after, equals), 0u);
    EXPECT_EQ(equals, c.equals);
    EXPECT_EQ(before, c.before);
    EXPECT_EQ(after, c.after);
    EXPECT_EQ(p.AtEnd(), c.current == kEnd);
    if (!p.AtEnd()) {
      EXPECT_EQ(ch, c.current);
    }
  }

  struct Word {
    const char* term;
    bool isAccess;
    uint32_t access;
  } words[] = {
      {"RW", true, VMDK_ACCESS_RW},
      {"RDONLY", true, VMDK_ACCESS_RDONLY},
      {"NOACCESS", true, VMDK_ACCESS_NOACCESS},
      {"rw", false, 0},
      {"RWX", false, 0},
      {"R", false, 0},
  };
  for (const Word& w : words) {
    SCOPED_TRACE(w.term);
    uint32_t access = 0;
    EXPECT_EQ(
        ParseHelper::CheckExtentAccess(w.term, static_cast<uint32_t>(std::strlen(w.term)), access),
        w.isAccess);
    if (w.isAccess) {
      EXPECT_EQ(access, w.access);
    }
  }
}

// A line without a line end beyond the bound is a format error, not an
// endless read; padding NULs do not count toward it.
TEST_F(Tokenizer, AnOverLongLineEndsTheRead) {
  for (char fill : {'x', '\0'}) {
    SCOPED_TRACE(static_cast<int>(fill));
    const std::string text(kVmdkMaxLine + 10, fill);
    MemFile file(text);
    ImFileStream stream(param.memoryManager, &log);
    ASSERT_EQ(stream.Init(&file, 0, text.size(), 4096), 0u);
    ParseHelper p(param.memoryManager, &log, &stream, VMDK_DEFAULT_LINE_ENDS, true);
    char ch = 0;
    ASSERT_EQ(p.Next(ch), 0u);
    uint32_t passed = 0;
    EXPECT_EQ(p.SkipLast(ch, passed), fill == 'x' ? VIM_E_INVALID_IMAGE : 0u);
  }
}

}  // namespace
