// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/stub1/dedup/dedupfolder.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <memory>

#include "compat/omvl/services/omvl_fileio.h"
#include "engine/base/handles.h"
#include "engine/base/stubmanbase.h"
#include "engine/platform/omvl/fileservices.h"
#include "engine/platform/omvl/partfiles.h"
#include "engine/stub1/dedup/dedupvolumebase.h"
#include "prim/byteorder.h"

namespace DEDUP {
namespace {

// Lists, copies and deletes data files in one of two ways: by system calls when the places lie on
// the host, or through the engine's file objects and file service when a volume is involved. Both
// listing helpers fill the vector that ListDedupFolder empties first and sorts last. A copy must
// know that the target's name was free before it cleans up a failure, because the cleanup deletes
// by name.
constexpr uint8_t kEightBitNames = 1, kSixteenBitNames = 2;
constexpr uint32_t kFolderAttribute = 0x10;
constexpr uint32_t kCopyChunk = 1u << 20;

JRV_STATUS ListHostFolder(const std::string& folder, std::vector<std::string>* names) {
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return JRV_E_FILE_IO;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    struct stat st {};
    // lstat reports a link as a link, not as the file it leads to, so links fail the S_ISREG test.
    // An entry that vanished since readdir is left out too.
    if (::lstat(JoinDedupPath(folder, name).c_str(), &st) == 0 && S_ISREG(st.st_mode))
      names->push_back(name);
  }
  ::closedir(dir);
  return JRV_OK;
}

// The entry's name; empty for one the store cannot have written (a data
// file's name is plain ASCII), which is then skipped.
std::string EntryName(const _FILE_INFO& entry) {
  // strnlen stops at the field's end, so a name that fills it without a terminating zero is still
  // read inside the record.
  if (entry.nameType != kSixteenBitNames) {
    const auto* name = reinterpret_cast<const char*>(entry.name);
    return std::string(name, strnlen(name, sizeof entry.name));
  }
  std::string name;
  // Two bytes make one character, low byte first: 64 00 65 00 00 00 gives "de". The bound keeps
  // the last pair inside the field.
  for (size_t at = 0; at + 1 < sizeof entry.name; at += 2) {
    const uint16_t unit = le::get<uint16_t>(entry.name + at);
    if (unit == 0) break;
    if (unit >= 0x80) return std::string();
    name.push_back(static_cast<char>(unit));
  }
  return name;
}

JRV_STATUS ListVolumeFolder(const DedupPlace& folder, std::vector<std::string>* names) {
  CStubManBase* man = CStubManBase::Root();
  CBaseObj* partition = man ? man->GetObjByID(&folder.Partition(), 1, nullptr) : nullptr;
  if (!partition) return JRV_E_BAD_PARTITION_ID;
  const uint64_t handle = HandleOf(partition);
  const std::string mask = JoinDedupPath(folder.Path(), "*");
  auto entry = std::make_unique<_FILE_INFO>();
  void* find = nullptr;
  if (FindFirstOMVL(handle, kEightBitNames, mask.c_str(), entry.get(), &find) != 0)
    return JRV_E_FILE_IO;
  // FindFirstOMVL has already filled the entry, so it is handled before the next one is asked for.
  do {
    const std::string name = EntryName(*entry);
    if ((entry->attributes & kFolderAttribute) == 0 && !name.empty() && name != "." && name != "..")
      names->push_back(name);
  } while (FindNextOMVL(find, entry.get()) == 0);
  FindCloseOMVL(handle, find);
  return JRV_OK;
}

// The bytes of one file into a new one through the engine's file service,
// which reaches both the host and the volumes of the model.
JRV_STATUS CopyThroughFileService(const std::string& from, const std::string& to) {
  OMVL::IFileIo* io = OMVL_GetFileIo();
  OMVL::IFile* source = nullptr;
  if (io->OpenCreate(from.c_str(), OMVL::FILEIO_READ, OMVL::FILEIO_OPEN_EXISTING, &source) != 0)
    return JRV_E_FILE_IO;
  OMVL::IFile* target = nullptr;
  if (io->OpenCreate(to.c_str(), OMVL::FILEIO_READ | OMVL::FILEIO_WRITE, OMVL::FILEIO_CREATE,
                     &target) != 0) {
    source->Close();
    return JRV_E_FILE_IO;
  }
  uint64_t size = 0;
  bool ok = source->GetSize(&size) == 0;
  std::vector<uint8_t> chunk(kCopyChunk);
  for (uint64_t at = 0; ok && at < size; at += kCopyChunk) {
    // The last piece is cut to what remains: a file of 2621440 bytes is copied as 1048576, 1048576
    // and 524288.
    const auto n = static_cast<uint32_t>(std::min<uint64_t>(kCopyChunk, size - at));
    ok =
        source->ReadBytes(at, chunk.data(), n) == 0 && target->WriteBytes(at, chunk.data(), n) == 0;
  }
  ok = ok && target->Flush() == 0;
  source->Close();
  // Close stands before ok in the expression so that it runs after a failed copy too, and its own
  // failure also fails the copy.
  ok = target->Close() == 0 && ok;
  return ok ? JRV_OK : JRV_E_FILE_IO;
}

}  // namespace

JRV_STATUS ListDedupFolder(const DedupPlace& folder, std::vector<std::string>* names) {
  names->clear();
  const JRV_STATUS rc =
      folder.IsOnVolume() ? ListVolumeFolder(folder, names) : ListHostFolder(folder.Path(), names);
  std::sort(names->begin(), names->end());
  return rc;
}

JRV_STATUS CopyDedupFile(const DedupPlace& from, const DedupPlace& to) {
  if (!from.IsOnVolume() && !to.IsOnVolume()) {
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(to.Path()).parent_path(), ec);
    if (std::filesystem::copy_file(from.Path(), to.Path(), std::filesystem::copy_options::none, ec))
      return JRV_OK;
    // Only a copy this call began is removed, never a file already there.
    if (ec != std::errc::file_exists) ::unlink(to.Path().c_str());
    return JRV_E_FILE_IO;
  }
  // This check must come before the copy: once it has passed, whatever lies at the target after a
  // failure is taken for this call's own remains and deleted.
  const bool exists =
      to.IsOnVolume() ? DedupVolumeFileExists(to) : std::filesystem::exists(to.Path());
  if (exists) return JRV_E_FILE_IO;
  const JRV_STATUS rc = CopyThroughFileService(from.Connection(), to.Connection());
  if (rc != JRV_OK) DeleteDedupFile(to);
  return rc;
}

void DeleteDedupFile(const DedupPlace& file) {
  if (file.IsOnVolume())
    OMVL_GetFileIo()->Delete(file.Connection().c_str());
  else
    ::unlink(file.Path().c_str());
}

}  // namespace DEDUP
