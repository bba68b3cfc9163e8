// SPDX-License-Identifier: GPL-2.0-or-later
// What the index record tests share: archive records made in memory with
// sound lengths, raw records appended as another program would have
// written them, a log kept in memory, and the outside reader
// (vdindex_reader.py) of what landed in the file.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "compat/omvl/omvl_indexfile.h"
#include "engine/base/logfile.h"
#include "engine/stub1/tests/capturelog.h"
#include "engine/stub1/tests/tempdir.h"
#include "engine/stub1/vdarc/vdarchv.h"
#include "engine/stub1/vdarc/vdarcindex.h"
#include "testsupport/command.h"
#include "testsupport/needs.h"
#include "testsupport/treepaths.h"

namespace vdindextest {

using vxtest::CaptureLog;

struct FreeBlock {
  void operator()(void* p) const { std::free(p); }
};
using HeldArc = std::unique_ptr<VD_Arc::VDArc, FreeBlock>;
using HvBlock = std::unique_ptr<VD_Arc::VDArcHv, FreeBlock>;

// What an archive record in a test says of itself.
struct ArcSpec {
  uint64_t guid = 0x1111222233334444ull;
  uint64_t parentGuid = 0;
  std::string path = "/arcs/base/base.qfi";
  std::string parentPath;
  uint16_t flags = 0;
  uint32_t incr = 0;
  uint32_t parentIncr = 0xFFFFFFFFu;
  std::string name = "base";
  std::string comment = "a comment";
  int64_t created = 1700000000;
  std::vector<uint32_t> partsPerDisk = {2};
  std::string maskList1;  // as stored, with its zero bytes
};

// A sound archive record: fixed part, mask lists, disks with partitions.
inline HeldArc MakeArc(const ArcSpec& s) {
  using namespace VD_Arc;
  size_t total = kVDArcFixedSize + s.maskList1.size();
  for (uint32_t parts : s.partsPerDisk) total += kVDArcDiskFixedSize + parts * kVDArcPartFixedSize;
  auto* bytes = static_cast<uint8_t*>(std::calloc(total, 1));
  HeldArc arc(reinterpret_cast<VDArc*>(bytes));
  arc->length = static_cast<uint32_t>(total);
  arc->flags = s.flags;
  arc->ownId.guid.Set(s.guid);
  std::strncpy(arc->ownId.path, s.path.c_str(), sizeof arc->ownId.path - 1);
  arc->parentId.guid.Set(s.parentGuid);
  std::strncpy(arc->parentId.path, s.parentPath.c_str(), sizeof arc->parentId.path - 1);
  arc->baseId = arc->ownId;
  std::strncpy(arc->name, s.name.c_str(), sizeof arc->name - 1);
  std::strncpy(arc->comment, s.comment.c_str(), sizeof arc->comment - 1);
  arc->createTime = s.created;
  arc->incrNumber = s.incr;
  arc->parentIncrNumber = s.parentIncr;
  arc->maskListLength1 = static_cast<uint32_t>(s.maskList1.size());
  arc->diskCount = static_cast<uint32_t>(s.partsPerDisk.size());
  uint8_t* at = bytes + kVDArcFixedSize;
  std::memcpy(at, s.maskList1.data(), s.maskList1.size());
  at += s.maskList1.size();
  for (uint32_t parts : s.partsPerDisk) {
    auto* disk = reinterpret_cast<_VDArcDisk*>(at);
    disk->length = kVDArcDiskFixedSize + parts * kVDArcPartFixedSize;
    disk->partCount = parts;
    at += kVDArcDiskFixedSize;
    for (uint32_t p = 0; p < parts; ++p) {
      reinterpret_cast<_VDArcPart*>(at)->length = kVDArcPartFixedSize;
      at += kVDArcPartFixedSize;
    }
  }
  return arc;
}

inline std::vector<uint8_t> BytesOf(const void* p, size_t n) {
  const auto* b = static_cast<const uint8_t*>(p);
  return std::vector<uint8_t>(b, b + n);
}

// A record as another program wrote it: tag, head and the format version
// at versionAt, the rest as given.
inline std::vector<uint8_t> RawRecord(const char* tag, size_t length, size_t versionAt,
                                      uint32_t version) {
  std::vector<uint8_t> r(length, 0);
  std::memcpy(r.data(), tag, std::min<size_t>(4, length));
  if (length >= 32) {
    le::put<uint32_t>(r.data() + 8, 1);
    le::put<uint32_t>(r.data() + 16, static_cast<uint32_t>(length - 32));
  }
  if (length >= 36 && versionAt == 32) le::put<uint32_t>(r.data() + 32, version);
  if (length >= 40 && versionAt == 36) le::put<uint32_t>(r.data() + 36, version);
  return r;
}

// Appends records whole, as the library stores any record.
inline void AppendRaw(const std::string& path, const std::vector<std::vector<uint8_t>>& records) {
  VD_Arc::VDIndexFile file;
  ASSERT_EQ(file.Open(nullptr, nullptr, path.c_str(), nullptr, IF_Stub::IF_WRITE), JRV_OK) << path;
  for (const auto& r : records)
    ASSERT_EQ(file.Append(r.data(), static_cast<uint32_t>(r.size())), JRV_OK);
}

// The outside reader's fields of the file, by "<record>.<field>".
inline std::map<std::string, std::string> Oracle(const std::string& path) {
  std::map<std::string, std::string> fields;
  const std::string script = vxtest::SourceDir() + "/engine/stub1/tests/vdarc/vdindex_reader.py";
  int code = -1;
  const std::string out = vxtest::RunShell(
      "python3 " + vxtest::ShellQuote(script) + " " + vxtest::ShellQuote(path), &code);
  EXPECT_EQ(code, 0) << out;
  std::istringstream lines(out);
  std::string line;
  while (std::getline(lines, line)) {
    const size_t eq = line.find('=');
    if (eq != std::string::npos) fields[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return fields;
}

}  // namespace vdindextest
