// SPDX-License-Identifier: GPL-2.0-or-later
// The container's records as a reader meets them: headers, reference areas,
// block headers and block layouts from untrusted bytes, chunk coding and the
// byte-run coding, and block check values against zlib's own CRC-32.
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "polder/imgblk.h"
#include "polder/imgchunk.h"
#include "polder/imghdr.h"
#include "polder/imgref.h"

// Declared at global scope, ahead of the namespaces: the same line inside records_test would
// declare a different function and fail to link.
uint32_t ZlibCrc32(const uint8_t* data, size_t length);

namespace records_test {

namespace {

using namespace polder;  // NOLINT(google-build-using-namespace)
using Bytes = std::vector<uint8_t>;

// Builds a header whose areas are all zero bytes. `headerSize` must be at least the size of
// IMGHDR, or the copy below would run past the vector. The areas may be given sizes that do not
// fit.
Bytes Header(uint32_t headerSize, uint32_t hdl, uint32_t cmt) {
  Bytes b(headerSize, 0);
  IMGHDR h{};
  std::memcpy(h.magic, "QImg", 4);
  h.version = kArchiveVersion;
  h.header_size = headerSize;
  h.hdl_size = hdl;
  h.cmt_size = cmt;
  std::memcpy(b.data(), &h, sizeof h);
  return b;
}

// A view into the vector's own bytes, valid only until the vector is resized.
IMGHDR& As(Bytes& b) { return *reinterpret_cast<IMGHDR*>(b.data()); }

TEST(ImgHdr, CheckBoundsEverySize) {
  struct Case {
    const char* name;
    void (*edit)(Bytes&);
    size_t length;  // bytes read; 0: the whole header
    JRV_STATUS want;
  };
  // Each case changes one thing in a good header of 3048 bytes. The fixed part takes 1240 of them,
  // which leaves 1808 for the three areas; 1239 bytes are therefore one too few to read.
  const Case cases[] = {
      {"plain", [](Bytes&) {}, 0, JRV_OK},
      {"wrong magic", [](Bytes& b) { b[0] = 'X'; }, 0, JRV_E_INVALID_ARCHIVE},
      {"shorter than the fixed part", [](Bytes&) {}, 1239, JRV_E_INVALID_ARCHIVE},
      {"last readable version", [](Bytes& b) { As(b).version = 0x3FFFF; }, 0, JRV_OK},
      {"first unreadable version", [](Bytes& b) { As(b).version = 0x40000; }, 0,
       JRV_E_ARCHIVE_VERSION},
      {"header size below the fixed part", [](Bytes& b) { As(b).header_size = 1000; }, 0,
       JRV_E_INVALID_ARCHIVE},
      {"header size past the bytes read", [](Bytes& b) { As(b).header_size = 5000; }, 0,
       JRV_E_INVALID_ARCHIVE},
      {"header size past the limit", [](Bytes& b) { As(b).header_size = kMaxHeaderBytes + 1; }, 0,
       JRV_E_INVALID_ARCHIVE},
      {"handle area past the header", [](Bytes& b) { As(b).hdl_size = 0xFFFFFFFF; }, 0,
       JRV_E_INVALID_ARCHIVE},
      {"areas overlapping",
       [](Bytes& b) {
         // In 32 bits these two sizes add up to 299, which would seem to fit in the 1808 bytes.
         // The sum has to be taken in a wider type to be refused.
         As(b).hdl_size = 400;
         As(b).cmt_size = 0xFFFFFFFF - 100;
       },
       0, JRV_E_INVALID_ARCHIVE},
      {"areas filling the header exactly",
       [](Bytes& b) {
         // 1000 and 808 use up all 1808 bytes. The reference area is then empty, which is allowed.
         As(b).hdl_size = 1000;
         As(b).cmt_size = 808;
       },
       0, JRV_OK},
      {"sector shift 12", [](Bytes& b) { As(b).sector_shift = 12; }, 0, JRV_OK},
      {"sector shift past 32 KiB", [](Bytes& b) { As(b).sector_shift = 16; }, 0,
       JRV_E_INVALID_ARCHIVE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes b = Header(3048, 100, 8);
    c.edit(b);
    EXPECT_EQ(CheckHeader(b.data(), c.length ? c.length : b.size()), c.want);
  }
}

TEST(ImgHdr, AccessorsFindAreasSectorsAndStart) {
  // The handle area follows the 1240 fixed bytes, and the comment area is the last 60 bytes of the
  // 2000. The reference area is what lies between: from 1340 to 1940, 600 bytes.
  Bytes b = Header(2000, 100, 60);
  IMGHDR& h = As(b);
  EXPECT_EQ(h.GetHdlArea(), b.data() + 1240);
  EXPECT_EQ(h.GetRefArea(), b.data() + 1340);
  EXPECT_EQ(h.GetRefSize(), 600);
  EXPECT_EQ(h.GetCmtArea(), b.data() + 1940);
  h.buf_sectors = 128;
  // A shift of 0 stands for 512-byte sectors, not for sectors of one byte.
  EXPECT_EQ(h.GetSectorSize(), 512u);
  EXPECT_EQ(h.GetBufSizeBytes(), 128u * 512);
  h.sector_shift = 12;
  EXPECT_EQ(h.GetSectorSize(), 4096u);
  EXPECT_EQ(h.GetBufSizeBytes(), 128u * 4096);

  struct Start {
    uint32_t version;
    uint32_t s32;
    uint64_t s64;
    uint64_t start;
    bool updatable;
  };
  // Up to version 0x20010 the start sector is in the 32-bit field, from 0x20011 in the 64-bit one.
  // All ones in the field that counts means it cannot be updated. The last row has only the low 32
  // bits set in the 64-bit field, which is an ordinary sector number.
  const Start starts[] = {
      {0x20010, 77, 99, 77, true},
      {0x20010, 0xFFFFFFFF, 0, 0xFFFFFFFF, false},
      {0x20011, 77, 99, 99, true},
      {0x30001, 0, ~uint64_t{0}, ~uint64_t{0}, false},
      {0x30001, 0, 0xFFFFFFFF, 0xFFFFFFFF, true},
  };
  for (const Start& s : starts) {
    h.version = s.version;
    h.start_sector32 = s.s32;
    h.start_sector = s.s64;
    EXPECT_EQ(h.GetStartSector(), s.start) << std::hex << s.version;
    EXPECT_EQ(h.CanUpdateStartSector(), s.updatable) << std::hex << s.version;
  }
  // Chunk headers change their length between these two neighbouring versions.
  h.version = 0x1FFFF;
  EXPECT_EQ(h.ChunkHeaderSize(), kOldChunkHeaderBytes);
  h.version = 0x20000;
  EXPECT_EQ(h.ChunkHeaderSize(), kChunkHeaderBytes);
}

// Builds one reference record: the fixed part, then the strings with a NUL after each, then `pad`
// zero bytes.
Bytes Ref(uint8_t role, const std::vector<std::string>& strings, size_t pad = 0) {
  Bytes r(kRefFixedBytes, 0);
  for (const std::string& s : strings) {
    r.insert(r.end(), s.begin(), s.end());
    r.push_back(0);
  }
  r.resize(r.size() + pad, 0);
  // Written last, because the size at offset 0 covers the strings and the padding too. It has 16
  // bits, so a record must stay below 65536 bytes.
  le::put<uint16_t>(r.data(), static_cast<uint16_t>(r.size()));
  r[2] = role;
  return r;
}

TEST(ImgRef, WalkStopsAtTheCountOrAtDamage) {
  Bytes area;
  for (const Bytes& r : {Ref(0x80 | 0, {"", "/a/first.qbf", "/a/first.qfi"}),
                         Ref(1, {"x", "/a/next.qbf", ""}, 3), Ref(10, {"", "/b/base.qbf", ""})})
    area.insert(area.end(), r.begin(), r.end());
  // With a count of 4 the walker finds a record size of 0 here. That tests a bad record inside the
  // area rather than simply the end of the area.
  area.resize(area.size() + 40, 0);  // room after the last record

  struct Case {
    const char* name;
    uint32_t count;
    void (*edit)(Bytes&);
    size_t walked;
    bool damaged;
  };
  const Case cases[] = {
      {"all three", 3, [](Bytes&) {}, 3, false},
      {"count below the records", 2, [](Bytes&) {}, 2, false},
      {"count past the records", 4, [](Bytes&) {}, 3, true},
      {"record shorter than its fixed part", 3, [](Bytes& a) { le::put<uint16_t>(a.data(), 10); },
       0, true},
      {"record of size 0", 3, [](Bytes& a) { le::put<uint16_t>(a.data(), 0); }, 0, true},
      {"record past the area", 3, [](Bytes& a) { le::put<uint16_t>(a.data(), 0xFFFF); }, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh copy for each case, since the edits break the first record.
    Bytes a = area;
    c.edit(a);
    RefWalker walk(a.data(), static_cast<int64_t>(a.size()), c.count);
    const uint8_t* rec = nullptr;
    size_t size = 0;
    size_t n = 0;
    std::vector<std::string> names;
    while (walk.Next(&rec, &size)) {
      ++n;
      names.emplace_back(GetRefStrings(rec, size).fileName);
    }
    EXPECT_EQ(n, c.walked);
    // Stopping early is not damage in itself: a count of 2 ends the walk with a record left over
    // and is no error, while a count of 4 with three records is.
    EXPECT_EQ(walk.Damaged(), c.damaged);
    if (c.walked == 3) {
      EXPECT_EQ(names, (std::vector<std::string>{"/a/first.qbf", "/a/next.qbf", "/b/base.qbf"}));
    }
  }
  // A negative area size (overlapping areas) walks nothing.
  RefWalker none(area.data(), -5, 3);
  const uint8_t* rec = nullptr;
  size_t size = 0;
  // The size is signed for this case. Taken as unsigned, -5 would be an enormous length and the
  // walk would start.
  EXPECT_FALSE(none.Next(&rec, &size));
}

TEST(ImgRef, StringsStopAtTheRecordEnd) {
  Bytes r = Ref(1, {"skip", "/x/name.qbf", "/x/name.qfi"});
  const imgref_& ref = *reinterpret_cast<const imgref_*>(r.data());
  EXPECT_TRUE(ref.HasRole(RefRole::kNextPart));
  RefStrings s = GetRefStrings(r.data(), r.size());
  EXPECT_EQ(s.first, "skip");
  EXPECT_EQ(s.fileName, "/x/name.qbf");
  EXPECT_EQ(s.indexName, "/x/name.qfi");
  // Cut inside the file name, without its NUL.
  s = GetRefStrings(r.data(), kRefFixedBytes + 5 + 4);
  // After the fixed part, 5 bytes hold "skip" and its NUL, so 4 bytes of the name are left. The
  // string ends at the record's limit although no NUL was found.
  EXPECT_EQ(s.fileName, "/x/n");
  EXPECT_TRUE(s.indexName.empty());
  s = GetRefStrings(r.data(), kRefFixedBytes);
  EXPECT_TRUE(s.first.empty() && s.fileName.empty() && s.indexName.empty());
}

// Fields not named here stay 0, among them both cluster sizes, the start sectors and the check
// value; tests set them afterwards where they matter.
imgblk_ Block(uint8_t kindFlags, BlockType type, uint32_t clusters, uint32_t dataSize) {
  imgblk_ h{};
  h.signature[0] = 'Q';
  h.signature[1] = 'B';
  h.kind_flags = kindFlags;
  h.SetType(type);
  h.clusters = clusters;
  h.data_size = dataSize;
  return h;
}

TEST(ImgBlk, HeaderFieldsAsReadersSeeThem) {
  imgblk_ h = Block(0, BlockType::kData, 4, 2048);
  Bytes b(kBlockHeaderBytes);
  std::memcpy(b.data(), &h, sizeof h);
  imgblk_ r{};
  ASSERT_EQ(ReadBlockHeader(b.data(), b.size(), &r), JRV_OK);
  EXPECT_EQ(r.GetClusterSize(), 1u) << "both cluster sizes 0 give 1-sector clusters";
  EXPECT_EQ(ReadBlockHeader(b.data(), b.size() - 1, &r), JRV_E_SYSTEM);
  b[1] = 'X';
  EXPECT_EQ(ReadBlockHeader(b.data(), b.size(), &r), JRV_E_SYSTEM);

  // From here on the fields of `h` itself are tested, as `r` held the copy read from bytes. The
  // 8-bit cluster size counts only while the other field is 0: with 8 and 16 set, 16 wins.
  h.cluster_sectors8 = 8;
  EXPECT_EQ(h.GetClusterSize(), 8u);
  h.cluster_sectors = 16;
  EXPECT_EQ(h.GetClusterSize(), 16u);
  // The two start fields get different values, so the result shows which was read. The flag alone
  // decides, whatever the fields hold.
  h.start_sct32 = 5;
  h.start_sct = 0x100000000ull;
  EXPECT_EQ(h.GetStartSct(), 5u);
  h.kind_flags |= kBlk64BitStart;
  EXPECT_EQ(h.GetStartSct(), 0x100000000ull);
  EXPECT_EQ(h.Type(), BlockType::kData);
  h.kind_flags |= kBlkBitmap;
  EXPECT_TRUE(h.IsBitmap());
  h.clusters = 0;
  EXPECT_FALSE(h.IsBitmap()) << "a bitmap needs clusters";
  EXPECT_TRUE(Block(0, BlockType::kEnd, 0, 0).IsEndBlock());
  // One bit for each cluster, rounded up to whole bytes. Adding 7 to 0xFFFFFFFF in 32 bits would
  // wrap to 6 and give a bitmap of 0 bytes.
  EXPECT_EQ(GetBitmapSize(0xFFFFFFFF), 0x20000000u);
}

// A chunk header and `storedLen` stored bytes.
void PutChunk(Bytes* b, uint32_t storedLen, uint32_t code, uint32_t headerSize) {
  const size_t at = b->size();
  // The header is zeroed first, so the ninth byte of the old, longer form has a known value.
  b->resize(at + headerSize, 0);
  le::put<uint32_t>(b->data() + at, storedLen);
  le::put<uint32_t>(b->data() + at + 4, code);
  b->resize(b->size() + storedLen, 0x5A);
}

TEST(ImgBlk, LayoutOfEveryBlockShape) {
  struct Case {
    const char* name;
    imgblk_ h;
    BlockContext ctx;
    std::vector<uint32_t> chunks;  // stored lengths of chunks after the header
    uint64_t rawBody;              // raw bytes after the header
    uint64_t size;                 // expected on-disk size, 0: refused
  };
  // Without a bitmap this delta block is its header alone: 95 bytes on disk although it names 8
  // clusters.
  imgblk_ delta = Block(kBlk64BitStart, BlockType::kData, 8, 0);
  delta.flags2 = kBlkDelta;
  // 16 clusters need 2 bitmap bytes, and the payload follows them.
  imgblk_ deltaBitmap = Block(kBlkBitmap, BlockType::kData, 16, 1024);
  deltaBitmap.flags2 = kBlkDelta;
  // A block header takes 95 bytes, and 20 clusters need a 3-byte bitmap, or 6 bytes with the
  // extended one. An empty context means 8-byte chunk headers and no increment. The largest data
  // size is there for its sum: 95 + 0xFFFFFFFF wraps to 94 in 32 bits, which would seem to fit in
  // the 105 bytes given.
  const Case cases[] = {
      {"raw data block", Block(0, BlockType::kData, 4, 2048), {}, {}, 2048, 95 + 2048},
      {"raw with bitmap",
       Block(kBlkBitmap, BlockType::kData, 20, 1536),
       {},
       {},
       3 + 1536,
       95 + 3 + 1536},
      {"ext bitmap in an increment",
       Block(kBlkBitmap | kBlkExtBitmap, BlockType::kData, 20, 512),
       {8, true},
       {},
       6 + 512,
       95 + 6 + 512},
      {"ext bitmap outside an increment is not read",
       Block(kBlkBitmap | kBlkExtBitmap, BlockType::kData, 20, 512),
       {8, false},
       {},
       3 + 512,
       95 + 3 + 512},
      {"delta without bitmap", delta, {}, {}, 0, 95},
      {"delta with bitmap", deltaBitmap, {}, {}, 2 + 1024, 95 + 2 + 1024},
      {"compressed with bitmap",
       Block(kBlkCompressed | kBlkBitmap, BlockType::kData, 20, 4096),
       {},
       {2, 100},
       0,
       95 + 8 + 2 + 8 + 100},
      {"compressed, old chunk headers",
       Block(kBlkCompressed, BlockType::kData, 4, 2048),
       {9, false},
       {300},
       0,
       95 + 9 + 300},
      {"compressed part switch is raw",
       Block(kBlkCompressed, BlockType::kPartSwitch, 0, 200),
       {},
       {},
       200,
       95 + 200},
      {"filler", Block(kBlk64BitStart, BlockType::kFiller, 0, 5000), {}, {}, 5000, 95 + 5000},
      {"end", Block(kBlk64BitStart, BlockType::kEnd, 0, 0), {}, {}, 0, 95},
      {"raw payload past the bytes", Block(0, BlockType::kData, 4, 2048), {}, {}, 2047, 0},
      {"data size at its largest", Block(0, BlockType::kData, 4, 0xFFFFFFFF), {}, {}, 10, 0},
      {"chunk past the bytes",
       Block(kBlkCompressed, BlockType::kData, 4, 2048),
       {},
       {0xFFFFFFF0},
       0,
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes b(kBlockHeaderBytes, 0);
    std::memcpy(b.data(), &c.h, sizeof c.h);
    Bytes body;
    for (uint32_t len : c.chunks) {
      // A damaged chunk length: its header claims more than follows.
      PutChunk(&body, len < 0x10000 ? len : 4, 0, c.ctx.chunkHeaderSize);
      // Puts the claimed length into the chunk header; for ordinary chunks this writes the same
      // value again. The damaged one claims 0xFFFFFFF0 with 4 bytes present. In 32 bits, 95 + 8 +
      // 0xFFFFFFF0 wraps to 87, less than the 107 bytes there are, so a narrow sum would accept
      // it.
      le::put<uint32_t>(
          body.data() + body.size() - (len < 0x10000 ? len : 4) - c.ctx.chunkHeaderSize, len);
    }
    b.insert(b.end(), body.begin(), body.end());
    // Added after the chunks, so a case may have either or both. The refused raw cases give fewer
    // bytes here than the block header promises.
    b.resize(b.size() + c.rawBody, 0x11);
    BlockLayout layout;
    const JRV_STATUS rc = LayOutBlock(c.h, b.data(), b.size(), c.ctx, &layout);
    if (c.size == 0) {
      EXPECT_EQ(rc, JRV_E_SYSTEM);
      continue;
    }
    ASSERT_EQ(rc, JRV_OK);
    EXPECT_EQ(layout.size, c.size);
    EXPECT_LE(layout.payload.offset + layout.payload.length, b.size());
    if (!c.chunks.empty()) {
      EXPECT_TRUE(layout.payload.chunk);
      // The bitmap's chunk comes first when there is one, so the last chunk is the payload.
      EXPECT_EQ(layout.payload.length, c.chunks.back());
    }
  }
}

TEST(ByteRun, CodesRunsAndGivesUpUnlessShorter) {
  struct Case {
    Bytes in;
    bool coded;
    Bytes out;
  };
  Bytes long300(300, 'z');
  long300.push_back('y');
  // A run is its byte twice and then a count of the whole run, those two included. "AAAAB" shrinks
  // from 5 bytes to 4, but "AAAB" would stay at 4 and is given up. A count stops at 255, so 300
  // becomes 255 and 45, and 256 becomes a run of 255 and one plain byte.
  const Case cases[] = {
      {{'A', 'A', 'A', 'A', 'B'}, true, {'A', 'A', 4, 'B'}},
      {{'A', 'A', 'A', 'B'}, false, {}},
      {{}, false, {}},
      {{'A', 'B', 'C', 'D'}, false, {}},
      {long300, true, {'z', 'z', 255, 'z', 'z', 45, 'y'}},
      {Bytes(256, 7), true, {7, 7, 255, 7}},
  };
  for (const Case& c : cases) {
    // The coder gets room for the input's length and no more. The extra byte is checked even when
    // coding is given up, since output may have been written before that.
    Bytes out(c.in.size() + 1, 0xEE);  // one guard byte past the input's length
    uint32_t len = 0;
    const bool ok = fastCompress(c.in.data(), static_cast<uint32_t>(c.in.size()), out.data(), &len);
    EXPECT_EQ(out.back(), 0xEE) << "written past the input's length";
    ASSERT_EQ(ok, c.coded) << c.in.size();
    if (!ok) continue;
    out.resize(len);
    EXPECT_EQ(out, c.out);
    Bytes back(c.in.size());
    uint32_t backLen = 0;
    ASSERT_TRUE(
        fastUncompress(out.data(), len, back.data(), static_cast<uint32_t>(back.size()), &backLen));
    EXPECT_EQ(backLen, c.in.size());
    EXPECT_EQ(back, c.in);
  }
}

TEST(ByteRun, DecodingRefusesOverflowAndCutRuns) {
  Bytes out(8, 0);
  uint32_t len = 0;
  // The count covers the two bytes before it, so this run decodes to 9 bytes, not 11.
  const Bytes run = {'A', 'A', 9};
  EXPECT_FALSE(fastUncompress(run.data(), 3, out.data(), 8, &len)) << "9 bytes into 8";
  const Bytes cut = {'B', 'A', 'A'};
  EXPECT_FALSE(fastUncompress(cut.data(), 3, out.data(), 8, &len)) << "a run without its count";
  // A count of 0 makes the whole run vanish, its two leading bytes included, so only the 'C' comes
  // out.
  const Bytes zero = {'A', 'A', 0, 'C'};
  ASSERT_TRUE(fastUncompress(zero.data(), 4, out.data(), 8, &len));
  EXPECT_EQ(len, 1u);
  EXPECT_EQ(out[0], 'C');
  // Plain bytes are held to the output's limit just as runs are: three do not fit in 2.
  const Bytes literals = {1, 2, 3};
  EXPECT_FALSE(fastUncompress(literals.data(), 3, out.data(), 2, &len));
  // A chunk of empty runs decodes into no buffer at all (a sanitizer build
  // sees any write through it).
  const Bytes none = {'A', 'A', 0};
  ASSERT_TRUE(fastUncompress(none.data(), 3, nullptr, 0, &len));
  EXPECT_EQ(len, 0u);
}

TEST(Chunk, EveryMethodRoundTripsWithinItsCapacity) {
  Bytes text(20000);
  // No two neighbouring bytes of this 13-byte pattern are equal, not even where it repeats. The
  // byte-run method finds nothing to shorten and stores the text as is, while the others find the
  // repeats.
  for (size_t i = 0; i < text.size(); ++i) text[i] = static_cast<uint8_t>("abcabcabd xyz"[i % 13]);
  // The fixed seed gives the same noise on every run.
  std::mt19937 rng(5);
  Bytes noise(3000);
  for (auto& x : noise) x = static_cast<uint8_t>(rng());
  struct Method {
    uint8_t method;
    uint32_t codeOfText;  // 0xFFFFFFFF: a zlib code
  };
  // Method 6 codes with zlib, and the unknown method 200 is not an error: its data is stored
  // unchanged with code 0.
  const Method methods[] = {
      {kMethodNone, 0}, {kMethodByteRun, 0}, {kMethodLzrw3, 2}, {6, 0xFFFFFFFF}, {200, 0}};
  Bytes runs(5000, 0);
  for (const Method& m : methods) {
    for (const Bytes* in : {&text, &noise, &runs}) {
      SCOPED_TRACE(testing::Message() << "method " << int{m.method} << " length " << in->size());
      // Sized for the worst case, because the coded form may be longer than the input before the
      // encoder falls back to storing it.
      Bytes stored(MaxChunkBytes(static_cast<uint32_t>(in->size())));
      uint32_t len = 0;
      uint32_t code = 0;
      ASSERT_EQ(EncodeChunk(m.method, in->data(), static_cast<uint32_t>(in->size()), stored.data(),
                            &len, &code),
                JRV_OK);
      if (in == &noise || m.method == kMethodNone || m.method == 200) {
        EXPECT_EQ(code, 0u) << "not smaller: stored as is";
        EXPECT_EQ(len, in->size());
      } else if (in == &text) {
        if (m.codeOfText == 0xFFFFFFFF) {
          // A zlib chunk has no fixed code: the code is the stored length plus the 8 bytes of the
          // chunk header. 500 stored bytes, for example, would get code 508.
          EXPECT_EQ(code, len + kChunkHeaderBytes);
        } else {
          EXPECT_EQ(code, m.codeOfText);
        }
        if (code != 0) {
          EXPECT_LT(len, in->size());
        }
      } else if (m.method == kMethodByteRun) {
        EXPECT_EQ(code, 1u) << "runs code shorter";
      }
      Bytes back(in->size());
      uint32_t backLen = 0;
      ASSERT_EQ(DecodeChunk(code, stored.data(), len, back.data(),
                            static_cast<uint32_t>(back.size()), &backLen),
                JRV_OK);
      EXPECT_EQ(backLen, in->size());
      EXPECT_EQ(back, *in);
      // Done last, since this call may write into `back`, which has already been compared. The
      // capacity is one byte less than the data needs, and every code has to notice.
      const JRV_STATUS tight = DecodeChunk(code, stored.data(), len, back.data(),
                                           static_cast<uint32_t>(back.size() - 1), &backLen);
      EXPECT_NE(tight, JRV_OK) << "one byte short of the decoded length";
    }
  }
}

TEST(Chunk, DamagedChunksAreRefusedByCode) {
  Bytes out(64);
  uint32_t len = 0;
  const Bytes garbage = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  // Code 40 is handed to zlib, and its refusal comes back as JRV_E_INTERNAL. The two checks below
  // fail in the library's own decoding and give JRV_E_INVALID_ARCHIVE.
  EXPECT_EQ(DecodeChunk(40, garbage.data(), 9, out.data(), 64, &len), JRV_E_INTERNAL)
      << "zlib refuses";
  // Stored bytes are copied as they are, so 9 of them cannot go into a capacity of 8.
  EXPECT_EQ(DecodeChunk(0, garbage.data(), 9, out.data(), 8, &len), JRV_E_INVALID_ARCHIVE);
  // Three bytes are too few for an LZRW3 chunk, although the output has plenty of room.
  EXPECT_EQ(DecodeChunk(2, garbage.data(), 3, out.data(), 64, &len), JRV_E_INVALID_ARCHIVE);
}

// The block check value is zlib's CRC-32 from a seed of 0.
TEST(ImgBlk, CheckValueIsZlibsCrc) {
  Bytes data(4096);
  // 31 is odd, so each stretch of 256 bytes takes on all 256 values.
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 31 + 7);
  imgblk_ h = Block(0, BlockType::kData, 8, 4096);
  h.SetCrc32(ZlibCrc32(data.data(), data.size()));
  EXPECT_TRUE(PayloadCrcMatches(h, data.data(), data.size()));
  // A CRC-32 changes with any single flipped bit, so this mismatch is certain and not a matter of
  // chance.
  data[100] ^= 1;
  EXPECT_FALSE(PayloadCrcMatches(h, data.data(), data.size()));
}

}  // namespace

}  // namespace records_test
