// SPDX-License-Identifier: GPL-2.0-or-later
// The keystreams of enciphered containers: the keystream each byte was
// enciphered with is read as the enciphered container XOR the plain one of
// the same blocks (their layouts are the same), and no stretch of it may
// appear twice, within one container or across two of one password and
// one content. Containers enciphered the old way (every piece with the
// password from keystream position 0), made here from a plain one, still
// read.
#include <cstdint>
#include <cstdio>
#include <ostream>
#include <string>
#include <unordered_map>
#include <vector>

#include <gtest/gtest.h>

#include "polder/cryptblock.h"
#include "polder/imgchunk.h"
#include "polder/piececipher.h"
#include "polder/tests/archive_support.h"
#include "testsupport/files.h"
#include "testsupport/tempdir.h"

namespace piececipher_test {

namespace {

using namespace archtest;  // NOLINT(google-build-using-namespace)

constexpr uint32_t kSmallParts = 24;
constexpr size_t kBlocks = 10;
constexpr char kPassword[] = "secret";
// A stretch of keystream this long seen twice is no chance.
constexpr size_t kWindow = 8;

using PartFiles = std::vector<Bytes>;

// Writes the blocks into a new container and takes its part files away.
PartFiles WriteAndTake(World* w, uint8_t method, uint32_t partSectors, const char* password) {
  w->nextPart = 2;
  EXPECT_EQ(WriteArchive(w, SourceBlocks(kBlocks), method, partSectors, password), JRV_OK);
  PartFiles parts;
  for (int n = 1;; ++n) {
    const std::string name = w->PartName(n);
    Bytes bytes = vxtest::ReadFileBytes(name);
    if (bytes.empty()) break;
    parts.push_back(bytes);
    std::remove(name.c_str());
  }
  return parts;
}

// The container in the world's folder opens with the password and gives
// back every block written.
void ExpectReadsBackWhole(World* w) {
  const ReadBack r = ReadArchive(w, kPassword);
  ASSERT_EQ(r.open, JRV_OK);
  EXPECT_EQ(r.end, JRV_E_END_OF_ARCHIVE);
  const std::vector<SourceBlock> src = SourceBlocks(kBlocks);
  ASSERT_EQ(r.data.size(), src.size());
  for (size_t i = 0; i < src.size(); ++i) EXPECT_EQ(r.data[i], Expected(src[i])) << i;
}

// Where each stretch of keystream was first seen.
struct Seen {
  int container;
  size_t part;
  size_t offset;
};

// Adds the keystream of `enciphered` (its handle area and every byte after
// the header) to `seen`; false, with the place named, when a stretch was
// seen before.
bool AddKeystream(const PartFiles& enciphered, const PartFiles& plain, int container,
                  std::unordered_map<uint64_t, Seen>* seen, std::string* clash) {
  for (size_t p = 0; p < plain.size(); ++p) {
    const Bytes& c = enciphered[p];
    const Bytes& q = plain[p];
    const auto* h = reinterpret_cast<const IMGHDR*>(q.data());
    Bytes key(c.size(), 0);
    for (size_t i = 0; i < c.size(); ++i) key[i] = c[i] ^ q[i];
    // Every part's header carries the same handle area, one piece
    // enciphered once: it counts in the first part only.
    const size_t handleEnd = p == 0 ? kHeaderFixedBytes + h->hdl_size : kHeaderFixedBytes;
    const size_t ranges[2][2] = {{kHeaderFixedBytes, handleEnd}, {h->header_size, c.size()}};
    for (const auto& range : ranges) {
      for (size_t at = range[0]; at + kWindow <= range[1]; ++at) {
        uint64_t window = 0;
        std::memcpy(&window, key.data() + at, kWindow);
        const auto [it, fresh] = seen->emplace(window, Seen{container, p, at});
        if (!fresh) {
          *clash = "container " + std::to_string(container) + " part " + std::to_string(p) +
                   " at " + std::to_string(at) + " repeats container " +
                   std::to_string(it->second.container) + " part " +
                   std::to_string(it->second.part) + " at " + std::to_string(it->second.offset);
          return false;
        }
      }
    }
  }
  return true;
}

struct KeystreamCase {
  const char* name;
  uint8_t method;
  uint32_t partSectors;
};

void PrintTo(const KeystreamCase& c, std::ostream* os) { *os << c.name; }

class PieceKeystreams : public testing::TestWithParam<KeystreamCase> {
 protected:
  void SetUp() override { w.dir = tmp.path(); }
  FewKdfIterations kdf;
  vxtest::TempDir tmp;
  World w;
};

TEST_P(PieceKeystreams, NoTwoPiecesNorTwoContainersShareKeystream) {
  const KeystreamCase c = GetParam();
  const PartFiles plain = WriteAndTake(&w, c.method, c.partSectors, "");
  const PartFiles first = WriteAndTake(&w, c.method, c.partSectors, kPassword);
  const PartFiles second = WriteAndTake(&w, c.method, c.partSectors, kPassword);
  ASSERT_FALSE(plain.empty());
  for (const PartFiles* e : {&first, &second}) {
    ASSERT_EQ(e->size(), plain.size()) << "the same blocks make the same parts";
    for (size_t p = 0; p < plain.size(); ++p)
      ASSERT_EQ((*e)[p].size(), plain[p].size()) << "part " << p;
  }
  std::unordered_map<uint64_t, Seen> seen;
  std::string clash;
  EXPECT_TRUE(AddKeystream(first, plain, 1, &seen, &clash)) << clash;
  EXPECT_TRUE(AddKeystream(second, plain, 2, &seen, &clash)) << clash;

  // Both still read back whole.
  for (const PartFiles* e : {&first, &second}) {
    for (size_t p = 0; p < e->size(); ++p)
      vxtest::WriteFileBytes(w.PartName(static_cast<int>(p + 1)), (*e)[p]);
    ExpectReadsBackWhole(&w);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Containers, PieceKeystreams,
    testing::Values(KeystreamCase{"StoredOnePart", kMethodNone, kNoPartLimit},
                    KeystreamCase{"Lzrw3SmallParts", kMethodLzrw3, kSmallParts}),
    [](const testing::TestParamInfo<KeystreamCase>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- the old way

// The password as the old containers were keyed with it: the field's 13
// bytes.
struct OldKey {
  uint8_t bytes[16] = {};
  OldKey() { std::memcpy(bytes, kPassword, sizeof kPassword); }
};

void EncipherPiece(Bytes* file, uint64_t at, uint64_t length, const OldKey& key) {
  ASSERT_LE(at + length, file->size());
  olEncryptBlock(file->data() + at, static_cast<uint32_t>(length), key.bytes, 0);
}

// Enciphers a plain part file as the format before kVersionPieceKeys did:
// its key blob, its handle area, and every piece of every block on its own
// from keystream position 0.
void EncipherTheOldWay(Bytes* file) {
  const OldKey key;
  auto* h = reinterpret_cast<IMGHDR*>(file->data());
  h->version = 0x30001;
  h->flags |= kHdrEnciphered;
  olMakeKeyBlob(h->key_blob, key.bytes);
  EncipherPiece(file, kHeaderFixedBytes, h->hdl_size, key);
  uint64_t at = h->header_size;
  while (at < file->size()) {
    imgblk_ block{};
    ASSERT_EQ(ReadBlockHeader(file->data() + at, file->size() - at, &block), JRV_OK) << at;
    BlockLayout layout;
    ASSERT_EQ(LayOutBlock(block, file->data() + at, file->size() - at, BlockContext{}, &layout),
              JRV_OK)
        << at;
    EncipherPiece(file, at, kBlockHeaderBytes, key);
    for (const BlockPiece* piece : {&layout.bitmap, &layout.extBitmap, &layout.payload}) {
      if (!piece->present) continue;
      if (piece->chunk)
        EncipherPiece(file, at + piece->offset - kChunkHeaderBytes, kChunkHeaderBytes, key);
      EncipherPiece(file, at + piece->offset, piece->length, key);
    }
    at += layout.size;
  }
}

TEST(OldContainers, EncipheredTheOldWayStillRead) {
  vxtest::TempDir tmp;
  World w;
  w.dir = tmp.path();
  PartFiles parts = WriteAndTake(&w, kMethodLzrw3, kSmallParts, "");
  ASSERT_GE(parts.size(), 2u);
  for (size_t p = 0; p < parts.size(); ++p) {
    ASSERT_NO_FATAL_FAILURE(EncipherTheOldWay(&parts[p]));
    vxtest::WriteFileBytes(w.PartName(static_cast<int>(p + 1)), parts[p]);
  }
  EXPECT_EQ(ReadArchive(&w, "Secret").open, JRV_E_WRONG_PASSWORD);
  ExpectReadsBackWhole(&w);

  // The handle area comes back plain.
  Bytes ref = MakeRef(w.PartName(1));
  const archprms_ prm = Params(&w, &ref, 0, kNoPartLimit, kPassword);
  CHDArchive arc;
  IMGHDR* header = nullptr;
  ASSERT_EQ(arc.OpenArchive(&prm, &header, nullptr, nullptr, 0), JRV_OK);
  for (uint32_t i = 0; i < header->hdl_size; ++i)
    EXPECT_EQ(header->GetHdlArea()[i], static_cast<uint8_t>(i + 1)) << i;
  CHDArchive::FreeBuffer(reinterpret_cast<void**>(&header));
}

// ---------------------------------------------------------------- the key blob

// A stored key blob is untrusted: a key function or an iteration count
// this library does not write is refused before any work.
TEST(PieceKeyBlobs, PasswordsAndStoredParametersAreChecked) {
  PieceCipher made;
  PieceKeyBlob blob{};
  ASSERT_EQ(made.Create(kPassword, &blob), JRV_OK);
  EXPECT_EQ(uint32_t{blob.kdf}, static_cast<uint32_t>(PieceKdf::kPbkdf2HmacSha256));
  EXPECT_EQ(uint32_t{blob.iterations}, kPieceKdfIterations);
  PieceKeyBlob again{};
  ASSERT_EQ(PieceCipher().Create(kPassword, &again), JRV_OK);
  EXPECT_NE(std::memcmp(blob.salt, again.salt, sizeof blob.salt), 0) << "salts are drawn";

  struct Case {
    const char* what;
    const char* password;
    uint32_t kdf;
    uint32_t iterations;
    JRV_STATUS status;
  };
  const Case cases[] = {
      {"right", kPassword, 1, kPieceKdfIterations, JRV_OK},
      {"wrong", "Secret", 1, kPieceKdfIterations, JRV_E_WRONG_PASSWORD},
      {"unknown function", kPassword, 2, kPieceKdfIterations, JRV_E_INVALID_ARCHIVE},
      {"no iterations", kPassword, 1, 0, JRV_E_INVALID_ARCHIVE},
      {"endless iterations", kPassword, 1, 0xFFFFFFFFu, JRV_E_INVALID_ARCHIVE},
  };
  for (const Case& c : cases) {
    PieceKeyBlob stored = blob;
    stored.kdf = c.kdf;
    stored.iterations = c.iterations;
    PieceCipher opened;
    EXPECT_EQ(opened.Open(c.password, stored), c.status) << c.what;
  }
}

}  // namespace

}  // namespace piececipher_test
