// SPDX-License-Identifier: GPL-2.0-or-later
// The old excludes file of a container archive in a temporary folder: the
// file beside the archive split into mask items or a text block, the
// library copy in the state folder taken first for removable media only,
// and the paths that would reach outside the restored volume dropped.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "engine/base/enginestate.h"
#include "engine/base/progressrwstat.h"
#include "engine/stub1/arc/newarchive.h"
#include "engine/stub1/model/part/maskitem.h"
#include "engine/stub1/tests/arc/archive_double.h"
#include "mirel/errorcodes.h"
#include "polder/hdarchive.h"
#include "polder/imgref.h"
#include "polder/tests/archive_support.h"
#include "prim/byteorder.h"
#include "prim/ptrslist.h"
#include "testsupport/files.h"
#include "testsupport/tempdir.h"

namespace excludestest {

using Paths = std::vector<std::string>;

class OldExcludesFile : public testing::Test {
 protected:
  void SetUp() override {
    savedDir_ = g_currentDirectory;
    state_ = dir_.file("state") + "/";
    std::filesystem::create_directories(state_);
    g_currentDirectory = state_.data();
    archive_ = dir_.file("disk.qbf");
    auto arc = vxarc::NewArchiveAt(archive_);
    polder::archprms_ p{};
    arc->FillContainerParams(&p);
    const archtest::Bytes header = archtest::MakeHeader({});
    ASSERT_EQ(arc->CreateArchive(&p, reinterpret_cast<const polder::IMGHDR*>(header.data()),
                                 nullptr, nullptr, nullptr),
              JRV_OK);
    std::vector<archtest::SourceBlock> blocks = archtest::SourceBlocks(1);
    _PROGRESS_RW_STATISTIC stat{};
    ASSERT_EQ(arc->SequenceWriteBlock(&blocks[0].h, nullptr, blocks[0].data.data(), &stat, nullptr),
              JRV_OK);
    EXPECT_EQ(arc->Close(0), 0u);
  }
  void TearDown() override { g_currentDirectory = savedDir_; }

  // The archive opened, its reference of the given type.
  std::unique_ptr<CNewArchive> Opened(uint8_t kind) {
    auto arc = vxarc::NewArchiveAt(archive_);
    EXPECT_EQ(arc->Open(0, 0), JRV_OK);
    const polder::imgref_* ref = arc->GetArchiveRef();
    std::vector<uint8_t> copy(reinterpret_cast<const uint8_t*>(ref),
                              reinterpret_cast<const uint8_t*>(ref) + uint16_t{ref->size});
    reinterpret_cast<polder::imgref_*>(copy.data())->kind = kind;
    EXPECT_NE(arc->SetArchiveRef(reinterpret_cast<const polder::imgref_*>(copy.data())), nullptr);
    return arc;
  }
  // The library copy named independently of the engine: the archive GUID
  // words of the raw header, low + (high << 16), in a private folder.
  std::string LibraryCopy(CNewArchive* arc, mode_t mode = 0700) {
    const std::string folder = state_ + "QfmLibr";
    std::filesystem::create_directories(folder);
    ::chmod(folder.c_str(), mode);
    const auto* raw = reinterpret_cast<const uint8_t*>(arc->GetArchiveHandle()->GetRawHeader());
    char name[16];
    std::snprintf(name, sizeof name, "%08x.qem", le::u32(raw + 216) + (le::u32(raw + 220) << 16));
    return folder + "/" + name;
  }
  std::string Beside() const { return dir_.file("disk.qem"); }

  static Paths Masks(CNewArchive* arc) {
    PtrsList<MaskItem> list;
    EXPECT_EQ(arc->OldExcludesCompatibility_LoadExcludesFile(&list), 0u);
    Paths out;
    for (auto it = list.begin(); it.get(); it++) {
      EXPECT_EQ(it->recursive, 0);
      out.push_back(it->text);
    }
    return out;
  }
  static Paths Text(CNewArchive* arc) {
    char* text = arc->LoadOldExcludesText();
    if (!text) return {"(null)"};
    Paths out;
    for (const char* s = text; *s; s += std::strlen(s) + 1) out.emplace_back(s);
    std::free(text);
    return out;
  }

  vxtest::TempDir dir_;
  std::string state_, archive_;
  char* savedDir_ = nullptr;
};

TEST_F(OldExcludesFile, TheFileBesideTheArchiveGivesItsLines) {
  const std::string codePage =
      "Gr\xF6\xDF"
      "e";
  const struct {
    const char* name;
    std::string file;
    Paths masks;
    Paths text;  // the text block holds the lines as read
  } cases[] = {
      {"CR LF", "a\r\nb\r\nc", {"a", "b", "c"}, {"a", "b", "c"}},
      {"empty lines vanish", "a\n\n\r\nb\n", {"a", "b"}, {"a", "b"}},
      {"a leading line end: no paths", "\r\na\nb", {}, {}},
      {"control characters dropped",
       "Temp\x01/x\n\x02pagefile.sys\n",
       {"Temp/x", "pagefile.sys"},
       {"Temp/x", "pagefile.sys"}},
      {"UTF-8 kept",
       "Gr\xC3\xB6\xC3\x9F"
       "e/\xE2\x82\xAC\n",
       {"Gr\xC3\xB6\xC3\x9F"
        "e/\xE2\x82\xAC"},
       {"Gr\xC3\xB6\xC3\x9F"
        "e/\xE2\x82\xAC"}},
      // The host's multibyte text is UTF-8 here: a code page line does not
      // convert and becomes no mask, rather than one of bytes no volume
      // path has.
      {"code page line", codePage + "\nkeep\n", {"keep"}, {codePage, "keep"}},
      {"unsafe lines dropped",
       "/etc/passwd\nC:\\boot.ini\n..\\up\na/../../b\n\\\\srv\\s\nkeep/me\n",
       {"keep/me"},
       {"keep/me"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(vxtest::WriteFileBytes(Beside(), c.file));
    const auto arc = Opened(ARCREF_HOST_FILE);
    EXPECT_EQ(Masks(arc.get()), c.masks);
    EXPECT_EQ(Text(arc.get()), c.text);
  }
}

TEST_F(OldExcludesFile, RemovableMediaTakeTheLibraryCopyFirst) {
  ASSERT_TRUE(vxtest::WriteFileBytes(Beside(), "beside\n"));
  const struct {
    const char* name;
    uint8_t kind;
    bool library;
    mode_t mode;
    Paths paths;
  } cases[] = {
      {"removable with a library copy", ARCREF_REMOVABLE, true, 0700, {"library"}},
      {"second removable type", ARCREF_REMOVABLE2, true, 0700, {"library"}},
      {"removable without one", ARCREF_REMOVABLE, false, 0700, {"beside"}},
      {"a host file never reads the library", ARCREF_HOST_FILE, true, 0700, {"beside"}},
      // A library folder others can write is not the engine's.
      {"library folder open to others", ARCREF_REMOVABLE, true, 0777, {"beside"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto arc = Opened(c.kind);
    const std::string copy = LibraryCopy(arc.get(), c.mode);
    std::filesystem::remove(copy);
    if (c.library) {
      ASSERT_TRUE(vxtest::WriteFileBytes(copy, "library\r\n"));
    }
    EXPECT_EQ(Masks(arc.get()), c.paths);
  }
}

TEST_F(OldExcludesFile, NoFileNoReferenceNoPaths) {
  const auto arc = Opened(ARCREF_REMOVABLE);
  PtrsList<MaskItem> list;
  list.addToTail(new MaskItem("there", 5, 1));
  EXPECT_EQ(arc->OldExcludesCompatibility_LoadExcludesFile(&list), 0u);
  EXPECT_EQ(list.getCount(), 1u) << "the list is left as it was";
  EXPECT_EQ(arc->LoadOldExcludesText(), nullptr);
  EXPECT_EQ(arc->OldExcludesCompatibility_LoadExcludesFile(nullptr), 0u);

  CNewArchive bare;
  ASSERT_TRUE(vxtest::WriteFileBytes(Beside(), "a\n"));
  EXPECT_EQ(bare.LoadOldExcludesText(), nullptr);
  EXPECT_EQ(bare.OldExcludesCompatibility_LoadExcludesFile(&list), 0u);
  EXPECT_EQ(list.getCount(), 1u);
}

}  // namespace excludestest
