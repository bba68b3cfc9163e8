// SPDX-License-Identifier: GPL-2.0-or-later
// The QBF layer's file parsers over any bytes. The first byte chooses the
// reader, the rest is the file: a data file is read to its end record; a
// template that loads has its parts sorted, apart and on the disk, and
// names without a folder step; a list or link file is read and traced; an
// archive header (as long as it says, as the container library hands it
// out) is read for the template builder. Nothing read may leak.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "engine/qbfrwb/src/qbfarcinfo.h"
#include "engine/qbfrwb/src/qbfdatafile.h"
#include "engine/qbfrwb/src/qbflayout.h"
#include "engine/qbfrwb/src/twldatafile.h"
#include "engine/qbfrwb/src/twllink.h"
#include "engine/qbfrwb/testing/qbfmemhost.h"

namespace {

void Require(bool condition) {
  if (!condition) std::abort();
}

void ReadDataFile(qbftest::TestMemory& mm, qbftest::MemFile& file) {
  QBF::QbfDataFile* df = nullptr;
  if (QBF::OpenDataFile(&mm, nullptr, &file, &df)) return;
  for (int i = 0; i < 100000 && !df->IsEOF(); ++i) {
    QBF::QbfTagData d{};
    df->GetData(&d);
    Require(d.length < file.bytes.size());
    if (df->LoadNext()) break;
  }
  df->Destroy();
}

void ReadTemplate(qbftest::TestMemory& mm, qbftest::RecordingLog& log, qbftest::MemFile& file) {
  QBF::QbfRW* store = nullptr;
  QBF::QbfLayout* layout = nullptr;
  char** names = nullptr;
  if (QBF::LoadTemplate(&mm, &log, &file, &store, &layout, &names)) {
    Require(!store && !layout && !names);
    return;
  }
  uint64_t end = 0;
  for (uint32_t i = 0; i < layout->PartCount; ++i) {
    const QBF::QbfArcLayout& e = layout->Parts[i];
    Require(e.StartSect >= end && e.StartSect + e.Size <= layout->TotalSectors);
    end = e.StartSect + e.Size;
    Require(!std::strchr(names[i], '/') && std::strcmp(names[i], "..") != 0);
  }
  uint8_t sector[512];
  Require(store->ReadBytes(0, sector, sizeof sector) == 0);
  QBF::TraceTemplate(&log, layout, names);
  store->Destroy();
  mm.Free(layout);
  QBF::FreeNames(&mm, names);
}

void ReadListFile(qbftest::TestMemory& mm, qbftest::RecordingLog& log, qbftest::MemFile& file) {
  auto* df = new (&mm) QBF::TwlDataFile(&mm, &log, nullptr);
  if (df->Open(&file) == 0) df->TraceInfo();
  df->Destroy();
}

void ReadLink(qbftest::TestMemory& mm, qbftest::RecordingLog& log, qbftest::MemFile& file) {
  auto* link = new (&mm) QBF::TwlLink(&mm, &log, nullptr);
  if (link->Open("/backups/vm/disk.vhd.ref", &file) == 0) link->TraceInfo();
  link->Destroy();
}

void ReadArchiveHeader(const uint8_t* data, size_t size) {
  // Kept in memory the header's own alignment needs, at least its fixed
  // part long.
  std::vector<uint64_t> words((std::max<size_t>(size, polder::kHeaderFixedBytes) + 7) / 8);
  std::memcpy(words.data(), data, size);
  const auto* header = reinterpret_cast<const polder::IMGHDR*>(words.data());
  if (header->header_size > words.size() * 8) return;
  QBF::ArcInfo info;
  if (QBF::GetQbfInfo(header, &info) == 0 && info.kind == QBF::kArcPartition)
    Require(info.part.sectorSize != 0 || header->Is64bit());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  qbftest::TestMemory mm;
  qbftest::RecordingLog log;
  qbftest::MemFile file;
  file.bytes.assign(data + 1, data + size);
  switch (data[0] % 5) {
    case 0:
      ReadDataFile(mm, file);
      break;
    case 1:
      ReadTemplate(mm, log, file);
      break;
    case 2:
      ReadListFile(mm, log, file);
      break;
    case 3:
      ReadLink(mm, log, file);
      break;
    default:
      ReadArchiveHeader(data + 1, size - 1);
      break;
  }
  Require(mm.live == 0);
  return 0;
}
