// SPDX-License-Identifier: GPL-2.0-or-later
// The reference records' functions: names, identifier suffixes and editing
// the header's reference area, on headers built here byte by byte.
#include "polder/refarea.h"

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "polder/archguid.h"

namespace refarea_test {

namespace {

using namespace polder;  // NOLINT(google-build-using-namespace)
using Bytes = std::vector<uint8_t>;

// A record of `size` bytes (at least its strings) with role, first
// string, file name and index name.
Bytes Record(uint8_t role, const std::string& name, const std::string& index = "", size_t size = 0,
             const std::string& first = "") {
  // The three strings follow the fixed part in the order first, name, index, with a zero after
  // each. Record(0, "a") is kRefFixedBytes + 4 bytes long: one for the empty first string, two for
  // "a", one for the empty index.
  Bytes r(kRefFixedBytes);
  r[2] = role;
  for (const std::string* s : {&first, &name, &index}) {
    r.insert(r.end(), s->begin(), s->end());
    r.push_back(0);
  }
  if (r.size() < size) r.resize(size, 0);
  le::put<uint16_t>(r.data(), static_cast<uint16_t>(r.size()));
  return r;
}

// The result points into `b` and lasts no longer than that vector. A temporary Record passed this
// way lives until the call it is an argument of has returned.
const imgref_* AsRef(const Bytes& b) { return reinterpret_cast<const imgref_*>(b.data()); }

// A header with an area of `refBytes` bytes between a handle area and a
// comment.
struct Header {
  // No field set here gives the area's size: it is what header_size leaves after the fixed part,
  // 16 handle bytes and 8 comment bytes. The 0xEE filling makes stray writes visible; zeroing the
  // fixed part starts ref_count at 0.
  explicit Header(uint32_t refBytes) : bytes(kHeaderFixedBytes + 16 + refBytes + 8, 0xEE) {
    std::memset(bytes.data(), 0, kHeaderFixedBytes);
    h()->header_size = static_cast<uint32_t>(bytes.size());
    h()->hdl_size = 16;
    h()->cmt_size = 8;
  }
  IMGHDR* h() { return reinterpret_cast<IMGHDR*>(bytes.data()); }
  std::vector<std::string> Names() {
    std::vector<std::string> out;
    // Walks by ref_count, as the bytes behind the last record are mere filling. A record without a
    // readable file name would hand std::string a null pointer, so this suits areas with sound
    // records.
    imgref_* r = naGetFirstRef(h());
    for (uint32_t i = 0; i < naGetRefCnt(h()); ++i, r = naGetNextRef(r))
      out.emplace_back(imgRef_GetFileName(r));
    return out;
  }
  Bytes bytes;
};

TEST(RefNames, FileAndIndexNamesSkipTheFirstString) {
  const Bytes r = Record(0, "/a/b.qi", "/a/b.idx", 0, "skipped");
  EXPECT_STREQ(imgRef_GetFileName(AsRef(r)), "/a/b.qi");
  EXPECT_STREQ(imgRef_GetIdxFName(AsRef(r)), "/a/b.idx");
  EXPECT_EQ(imgRef_GetFileName(nullptr), nullptr);
  // A name whose zero lies past the record is not handed out.
  Bytes cut = Record(0, "/a/long-name");
  // Five bytes behind the fixed part are the zero of the empty first string and "/a/l". The size
  // field is cut to match, so the name has no zero inside the record.
  cut.resize(kRefFixedBytes + 5);
  le::put<uint16_t>(cut.data(), static_cast<uint16_t>(cut.size()));
  EXPECT_EQ(imgRef_GetFileName(AsRef(cut)), nullptr);
}

TEST(RefNames, TargetKindsByPrefixInAnyCase) {
  struct Case {
    const char* name;
    const char* index;
    int pipe, ftp, sftp, smb;
  };
  // The index name counts as well as the file name, as the FTP row with an empty name shows. The
  // prefix has to open the string: "sftp:" is not also "ftp:", and "ftp:" inside a path means
  // nothing.
  const Case cases[] = {
      {"pipe:/x", "", 1, 0, 0, 0},      {"PIPE:/x", "", 1, 0, 0, 0},
      {"ftp:/host/x", "", 0, 1, 0, 0},  {"", "FTP:/host/x", 0, 1, 0, 0},
      {"sftp:/host", "", 0, 0, 1, 0},   {"\\\\server\\x", "", 0, 0, 0, 1},
      {"/home/ftp:/x", "", 0, 0, 0, 0}, {"", "", 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    const Bytes r = Record(0, c.name, c.index);
    EXPECT_EQ(imgRef_IsFileNamePipe(AsRef(r)), c.pipe) << c.name << c.index;
    EXPECT_EQ(imgRef_IsFileNameFtp(AsRef(r)), c.ftp) << c.name << c.index;
    EXPECT_EQ(imgRef_IsFileNameSFtp(AsRef(r)), c.sftp) << c.name << c.index;
    EXPECT_EQ(imgRef_IsFileNameSmb(AsRef(r)), c.smb) << c.name << c.index;
  }
}

TEST(RefGuid, TheSuffixIsWrittenOverItselfOrByForce) {
  // Low half first, each half little-endian: 78 56 34 12 is 0x12345678 and EF CD AB 90 is
  // 0x90ABCDEF.
  const uint8_t guid[8] = {0x78, 0x56, 0x34, 0x12, 0xEF, 0xCD, 0xAB, 0x90};
  Bytes r = Record(0, "/a/b.qi", "", 300);
  const Bytes before = r;
  EXPECT_EQ(imgRef_GetGUID(AsRef(r)), 0u);
  EXPECT_EQ(imgRef_SetGUID(reinterpret_cast<imgref_*>(r.data()), guid, 0), 0);
  EXPECT_EQ(r, before) << "no suffix stood there";
  EXPECT_EQ(imgRef_SetGUID(reinterpret_cast<imgref_*>(r.data()), guid, 1), 1);
  // The text has 34 characters and starts 36 bytes before the record's end, which leaves two
  // bytes, the first of them its zero.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(r.data()) + 300 - 36),
            "?LGUID=0x12345678&HGUID=0x90abcdef");
  EXPECT_EQ(imgRef_GetGUID(AsRef(r)), 0x90ABCDEF12345678u);
  const uint8_t other[8] = {1, 0, 0, 0, 2, 0, 0, 0};
  // Without force the write goes through now, because a suffix already stands there.
  EXPECT_EQ(imgRef_SetGUID(reinterpret_cast<imgref_*>(r.data()), other, 0), 1);
  EXPECT_EQ(imgRef_GetGUID(AsRef(r)), 0x0000000200000001u);
  EXPECT_STREQ(imgRef_GetFileName(AsRef(r)), "/a/b.qi");
}

TEST(RefGuid, RecordsOf36BytesOrLessHoldNone) {
  // The size field alone decides: such records are shorter than a fixed part.
  Bytes r(40, 0);
  le::put<uint16_t>(r.data(), 36);
  const uint8_t guid[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  EXPECT_EQ(imgRef_GetGUID(AsRef(r)), 0u);
  EXPECT_EQ(imgRef_SetGUID(reinterpret_cast<imgref_*>(r.data()), guid, 1), 0);
  // A suffix placed 36 bytes before the end would begin at byte 0 and put the "I" of "?LGUID" at
  // byte 4, so the zero shows that force did not get past the size check.
  EXPECT_EQ(r[4], 0);
}

TEST(RefArea, InsertAppendAndRemoveKeepTheRecordsBackToBack) {
  Header hd(1000);
  const Bytes a = Record(0, "a"), b = Record(1, "bb"), c = Record(10, "ccc");
  EXPECT_EQ(naGetLastRef(hd.h()), naGetFirstRef(hd.h())) << "no records yet";
  // With a count of 0, an `after` anywhere inserts at the start.
  imgref_* ra = naInsertRef(hd.h(), AsRef(a), naGetFirstRef(hd.h()));
  ASSERT_EQ(ra, naGetFirstRef(hd.h()));
  // Both records go directly behind `ra`, so the later "bb" pushes "ccc" on. `ra` itself stays
  // valid, as an insertion moves the bytes after it and not those before.
  ASSERT_NE(naInsertRef(hd.h(), AsRef(c), ra), nullptr);
  ASSERT_NE(naInsertRef(hd.h(), AsRef(b), ra), nullptr);
  EXPECT_EQ(hd.Names(), (std::vector<std::string>{"a", "bb", "ccc"}));
  imgref_* second = naGetNextRef(naGetFirstRef(hd.h()));
  EXPECT_EQ(naRemoveRef(hd.h(), second), second);
  EXPECT_EQ(naGetRefCnt(hd.h()), 2u);
  EXPECT_EQ(hd.Names(), (std::vector<std::string>{"a", "ccc"}));
  EXPECT_STREQ(imgRef_GetFileName(second), "ccc") << "the third moved to the second's place";
  ASSERT_NE(naInsertFirstRef(hd.h(), AsRef(b)), nullptr);
  EXPECT_EQ(hd.Names(), (std::vector<std::string>{"bb", "a", "ccc"}));
  // naGetLastRef gives the position behind the last record, not its start: the distance covers all
  // three sizes. That is why it equals naGetFirstRef while the area is empty.
  EXPECT_EQ(reinterpret_cast<uint8_t*>(naGetLastRef(hd.h())) -
                reinterpret_cast<uint8_t*>(naGetFirstRef(hd.h())),
            static_cast<ptrdiff_t>(a.size() + b.size() + c.size()));
  // The comment after the area is never touched.
  EXPECT_EQ(hd.bytes.back(), 0xEE);
}

TEST(RefArea, RefusalsLeaveTheHeaderAlone) {
  Header hd(400);
  const Bytes big = Record(0, "big", "", 300);
  ASSERT_NE(naInsertFirstRef(hd.h(), AsRef(big)), nullptr);
  const Bytes before = hd.bytes;
  const Bytes small = Record(0, "x");
  Bytes tiny(kRefFixedBytes, 0);
  le::put<uint16_t>(tiny.data(), 100);
  struct Case {
    const char* what;
    imgref_* result;
  };
  imgref_* first = naGetFirstRef(hd.h());
  // The seven calls run while this array is built, on the same header. The loop then looks at the
  // results, and the comparison after it would catch a change made by one of them.
  const Case cases[] = {
      {"no room", naInsertFirstRef(hd.h(), AsRef(big))},
      {"null record", naInsertFirstRef(hd.h(), nullptr)},
      {"null header", naInsertFirstRef(nullptr, AsRef(small))},
      {"shorter than the fixed part", naInsertFirstRef(hd.h(), AsRef(tiny))},
      {"after inside a record",
       naInsertRef(hd.h(), AsRef(small),
                   reinterpret_cast<imgref_*>(reinterpret_cast<uint8_t*>(first) + 4))},
      {"after before the area",
       naInsertRef(hd.h(), AsRef(small),
                   reinterpret_cast<imgref_*>(reinterpret_cast<uint8_t*>(first) - 200))},
      {"remove a position that is no record",
       naRemoveRef(hd.h(), reinterpret_cast<imgref_*>(reinterpret_cast<uint8_t*>(first) + 300))},
  };
  for (const Case& c : cases) EXPECT_EQ(c.result, nullptr) << c.what;
  EXPECT_EQ(hd.bytes, before);
}

TEST(RefArea, ADamagedAreaFromAFileIsNotEdited) {
  Header hd(400);
  ASSERT_NE(naInsertFirstRef(hd.h(), AsRef(Record(0, "a"))), nullptr);
  hd.h()->ref_count = 3;  // counts records the area does not hold
  // The first record now claims 5000 bytes in an area of 400, so a walk by record sizes would run
  // out of the area.
  le::put<uint16_t>(hd.h()->GetRefArea(), 5000);
  EXPECT_EQ(naGetLastRef(hd.h()), nullptr);
  EXPECT_EQ(naInsertFirstRef(hd.h(), AsRef(Record(0, "b"))), nullptr);
  hd.h()->cmt_size = 100000;  // areas that overlap
  EXPECT_EQ(naGetFirstRef(hd.h()), nullptr);
}

TEST(ArchiveGuid, NewIdentifiersDifferAndTheSessionKeepsACopy) {
  ARCHIV_GUID a{}, b{};
  EXPECT_EQ(naGetNewGUID(&a), 1);
  EXPECT_EQ(naGetNewGUID(&b), 1);
  EXPECT_NE(a.Value(), b.Value());
  naSetSessionGuid(&a);
  // Changing the original after the call tells a copy from a kept pointer: the session's low half
  // stays one behind.
  a.low = a.low + 1;
  ASSERT_NE(naGetSessionGuid(), nullptr);
  EXPECT_EQ(static_cast<uint32_t>(naGetSessionGuid()->low + 1), uint32_t{a.low});
  naSetSessionGuid(nullptr);
  EXPECT_EQ(naGetSessionGuid(), nullptr);
}

// ---- Rewriting names in place --------------------------------------------

Bytes WithSuffix(const std::string& name, const std::string& index, size_t size) {
  // `size` has to leave room for the suffix behind the strings, because the suffix is written at
  // the record's end.
  Bytes r = Record(0, name, index, size);
  const uint8_t guid[8] = {1, 0, 0, 0, 2, 0, 0, 0};
  EXPECT_EQ(imgRef_SetGUID(reinterpret_cast<imgref_*>(r.data()), guid, 1), 1);
  return r;
}

TEST(RefRewrite, FileNameChangesAndTheIndexNameAndSuffixStay) {
  struct Case {
    const char* name;
    bool fits;
  } cases[] = {
      {"/a/b.qbf", true},            // same length
      {"/a.001", true},              // shorter: the index name moves back
      {"/longer/path/b.001", true},  // longer: it moves on
      {"", true},
      {"/a/much/longer/name/than/there/is/room/for/here.qbf", false},
  };
  for (const Case& c : cases) {
    // The 40 bytes before the suffix hold three strings. With "/longer/path/b.001" they take 1 +
    // 19 + 9 = 29; the last name has 51 characters and cannot fit even alone.
    Bytes r = WithSuffix("/a/b.qbf", "/a/b.qfi", kRefFixedBytes + 40 + kRefGuidSuffixBytes);
    const Bytes before = r;
    auto* ref = reinterpret_cast<imgref_*>(r.data());
    EXPECT_EQ(ReplaceRefFileName(ref, c.name), c.fits) << c.name;
    if (!c.fits) {
      EXPECT_EQ(r, before) << c.name;
      continue;
    }
    EXPECT_STREQ(imgRef_GetFileName(ref), c.name);
    EXPECT_STREQ(imgRef_GetIdxFName(ref), "/a/b.qfi") << c.name;
    EXPECT_EQ(imgRef_GetGUID(ref), (uint64_t{2} << 32) | 1) << c.name;
  }
}

TEST(RefRewrite, UnterminatedOrShortRecordsAreLeftAlone) {
  Bytes open = Record(0, "", "", kRefFixedBytes + 8);
  std::memset(open.data() + kRefFixedBytes, 'x', 8);  // no zero anywhere
  const Bytes before = open;
  EXPECT_FALSE(ReplaceRefFileName(reinterpret_cast<imgref_*>(open.data()), "a"));
  EXPECT_EQ(open, before);
  Bytes fixedOnly(kRefFixedBytes, 0);
  le::put<uint16_t>(fixedOnly.data(), kRefFixedBytes);
  // Even empty strings are refused here, since there is no byte behind the fixed part for a zero.
  EXPECT_FALSE(ReplaceRefFileName(reinterpret_cast<imgref_*>(fixedOnly.data()), ""));
  EXPECT_FALSE(PutRefStrings(reinterpret_cast<imgref_*>(fixedOnly.data()), "", "", ""));
  EXPECT_FALSE(ReplaceRefFileName(nullptr, "a"));
}

TEST(RefRewrite, PutStringsStopsBeforeTheSuffix) {
  Bytes r = WithSuffix("", "", kRefFixedBytes + 10 + kRefGuidSuffixBytes);
  auto* ref = reinterpret_cast<imgref_*>(r.data());
  // Ten bytes of room before the suffix.
  EXPECT_FALSE(PutRefStrings(ref, "", "/abcdefgh", ""));
  // The empty first string takes one byte and "/abcdefg" nine, which fills the ten; one character
  // more made eleven above.
  EXPECT_TRUE(PutRefStrings(ref, "", "/abcdefg", ""));  // the empty index name needs no zero
  EXPECT_EQ(imgRef_GetGUID(ref), (uint64_t{2} << 32) | 1);
  EXPECT_FALSE(PutRefStrings(ref, "", "/abcdef", "/x"));
  // 1 + 7 bytes up to the end of the file name and 2 for "/" with its zero fill the ten again,
  // right up to the suffix.
  EXPECT_TRUE(PutRefStrings(ref, "", "/abcde", "/"));
  EXPECT_EQ(imgRef_GetGUID(ref), (uint64_t{2} << 32) | 1);
  EXPECT_STREQ(imgRef_GetIdxFName(ref), "/");
}

}  // namespace

}  // namespace refarea_test
