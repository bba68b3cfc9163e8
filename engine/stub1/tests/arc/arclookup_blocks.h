// SPDX-License-Identifier: GPL-2.0-or-later
// What the tests of the archive handles share: small real containers
// written as a backup leaves them with their index files, and the
// look-up block of actions 278, 312 and 324 filled with an archive's names.
#pragma once
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "engine/api/actblocks_arcquery.h"
#include "engine/api/stubfileinfo.h"
#include "engine/backupindex/backupindexblock.h"
#include "engine/base/handles.h"
#include "engine/base/progressrwstat.h"
#include "engine/stub1/arc/arclist.h"
#include "engine/stub1/arc/backupindexhost_stub.h"
#include "engine/stub1/arc/newarchive.h"
#include "engine/stub1/manager/stubentry.h"
#include "engine/stub1/manager/stubman.h"
#include "engine/stub1/model/comp.h"
#include "engine/stub1/model/part/blockfield.h"
#include "engine/stub1/tests/arc/archive_double.h"
#include "engine/stub1/tests/stubact_fixture.h"
#include "polder/tests/archive_support.h"

namespace vxarclist {

// Writes a small container at `path`, as a backup leaves it: closed. With
// `base`, the container is an increment of that open archive.
inline void MakeContainer(const std::string& path, const char* password = nullptr,
                          CNewArchive* base = nullptr) {
  auto arc = vxarc::NewArchiveAt(path, password);
  polder::archprms_ p{};
  arc->FillContainerParams(&p);
  p.PartSectors = polder::kNoPartLimit;
  archtest::HeaderShape shape;
  shape.refBytes = 8192;  // room for a base's reference
  const archtest::Bytes header = archtest::MakeHeader(shape);
  ASSERT_EQ(arc->CreateArchive(&p, reinterpret_cast<const polder::IMGHDR*>(header.data()), nullptr,
                               base ? base->GetArchiveHandle() : nullptr, nullptr),
            JRV_OK);
  explicit_bzero(p.Password, sizeof p.Password);
  _PROGRESS_RW_STATISTIC stat{};
  for (archtest::SourceBlock& b : archtest::SourceBlocks(2))
    ASSERT_EQ(arc->SequenceWriteBlock(&b.h, b.bitmap.empty() ? nullptr : b.bitmap.data(),
                                      b.data.data(), &stat, nullptr),
              JRV_OK);
  EXPECT_EQ(arc->Close(1), 0u);
}

// A look-up block with the two names and, when given, a password.
inline std::vector<uint8_t> LookUp(const std::string& index, const std::string& file,
                                   const char* password = nullptr, uint64_t guid = 0) {
  const size_t at = offsetof(_GET_ARCHIVE_HANDLE, names);
  std::vector<uint8_t> block(at + index.size() + 1 + file.size() + 1, 0);
  blockfield::Put<uint32_t>(block.data(), 0, static_cast<uint32_t>(block.size()));
  if (password)
    std::strncpy(reinterpret_cast<char*>(block.data()) + offsetof(_GET_ARCHIVE_HANDLE, password),
                 password, 256);
  blockfield::Put<uint64_t>(block.data(), offsetof(_GET_ARCHIVE_HANDLE, guid), guid);
  std::memcpy(block.data() + at, index.c_str(), index.size() + 1);
  std::memcpy(block.data() + at + index.size() + 1, file.c_str(), file.size() + 1);
  return block;
}

inline uint32_t Act(int32_t code, std::vector<uint8_t>& block) {
  return stubAct(0, code, block.data(), static_cast<uint32_t>(block.size()));
}

inline uint64_t HandleIn(const std::vector<uint8_t>& block) {
  return blockfield::Get<uint64_t>(block.data(), 4);
}

inline CNewArchive* ArchiveOf(uint64_t handle) {
  CBaseObj* obj = ObjectFromHandle(handle);
  return CNewArchive::Valid(obj) ? static_cast<CNewArchive*>(obj) : nullptr;
}

// The GUID an index file written by MakeIndex records.
inline constexpr uint32_t kIndexGuidLow = 0x1234, kIndexGuidHigh = 0x5678;

// Writes an index file whose info block records `type` for an archive
// at `archivePath`, its merge entry naming the partition `ondiskPart`.
inline void MakeIndex(const std::string& path, const std::string& archivePath, uint32_t type,
                      uint32_t ondiskPart = 2) {
  _STUB_FILE_INFO file{};
  std::strncpy(file.path, path.c_str(), sizeof file.path - 1);
  polder::ARCHIV_GUID guid{}, none{};
  guid.low = kIndexGuidLow;
  guid.high = kIndexGuidHigh;
  auto* computer = static_cast<CComputer*>(CStubMan::m_pMan->GetComputer());
  StubBackupInfoIndex::CBackupIndexBlock w(IndexFileHostOf(computer), file);
  ASSERT_EQ(w.Open(StubBackupInfoIndex::OPEN_UPDATE), JRV_OK);
  ASSERT_EQ(w.WriteBackupUUID(), JRV_OK);
  ASSERT_EQ(w.CreateMergeBlock(1), JRV_OK);
  ASSERT_EQ(w.AddMergedArchiveEx(archivePath.c_str(), guid, none, ondiskPart), JRV_OK);
  ASSERT_EQ(w.WriteMergeBlock(), JRV_OK);
  ASSERT_EQ(w.Init(), JRV_OK);
  w.SetArchiveGuid(guid.low, guid.high);
  w.SetArchivePath(archivePath.c_str());
  w.SetArchiveType(type);
  ASSERT_EQ(w.Save(), JRV_OK);
}

// An engine started without disks, and its list of open archives.
class OpenArchivesTest : public vxstub::EngineTest {
 protected:
  void SetUp() override {
    vxstub::EngineTest::SetUp();
    if (IsSkipped()) return;
    ASSERT_EQ(Start("", STUBINIT_NO_DISKS), 0u);
  }
  static CArcList& List() { return *CStubMan::m_pArcList; }
};

}  // namespace vxarclist
