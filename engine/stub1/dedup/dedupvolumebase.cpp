// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/stub1/dedup/dedupvolumebase.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "engine/platform/omvl/fileservices.h"
#include "polder/cnafile.h"
#include "polder/nafilequery.h"

namespace DEDUP {
namespace {

constexpr const char* kVolumeTempName = "$dedup_base_tmp.bin";
// The file object reads and writes at most this much at once.
constexpr uint32_t kVolumeChunk = 1u << 20;

std::string VolumeTempPath(const std::string& basePath) {
  const size_t slash = basePath.find_last_of('/');
  if (slash == std::string::npos) return kVolumeTempName;
  return basePath.substr(0, slash + 1) + kVolumeTempName;
}

bool ReadWhole(CNAFile* file, const std::string& path, std::vector<uint8_t>* bytes) {
  if (file->OpenCreateFile(path.c_str(), NAFILE_OPEN_EXISTING, NAFILE_READ, 0) != 0) return false;
  const uint64_t size = file->GetFileSize();
  bool ok = size <= SIZE_MAX;
  if (ok) bytes->resize(static_cast<size_t>(size));
  for (uint64_t at = 0; ok && at < size; at += kVolumeChunk) {
    const auto n = static_cast<uint32_t>(std::min<uint64_t>(kVolumeChunk, size - at));
    ok = file->ReadFile(bytes->data() + at, n) == 0;
  }
  file->CloseFile();
  return ok;
}

bool HoldsExactly(CNAFile* file, const std::string& path, const std::vector<uint8_t>& bytes) {
  std::vector<uint8_t> back;
  return ReadWhole(file, path, &back) && back == bytes;
}

// A new file at `path` holding `bytes`, hidden while it is not the base,
// flushed and read back.
bool WriteWhole(CNAFile* file, const std::string& path, const std::vector<uint8_t>& bytes) {
  if (file->MakeDirForFile(path.c_str()) != 0) return false;
  if (file->OpenCreateFile(path.c_str(), NAFILE_CREATE_ALWAYS, NAFILE_READ | NAFILE_WRITE, 0) != 0)
    return false;
  uint32_t rc = 0;
  for (size_t at = 0; rc == 0 && at < bytes.size(); at += kVolumeChunk) {
    const auto n = static_cast<uint32_t>(std::min<size_t>(kVolumeChunk, bytes.size() - at));
    rc = file->WriteFile(bytes.data() + at, n);
  }
  if (rc == 0) rc = file->Flush();
  if (file->CloseFile() != 0 || rc != 0) return false;
  file->SetFileAttributes(path.c_str(), NAFILE_ATTR_HIDDEN);
  return HoldsExactly(file, path, bytes);
}

// A leftover of a cut save removed. One that a rename cut between its two
// folder entries left on the base's own clusters is never deleted: that
// would free the base's.
bool RemoveLeftover(CNAFile* file, const std::string& temp, const std::string& basePath) {
  if (!NaFileExists(file, temp)) return true;
  const uint64_t place = NaFilePlace(file, temp);
  if (place != 0 && place == NaFilePlace(file, basePath)) return false;
  return file->DeleteFile(temp.c_str()) == 0 && !NaFileExists(file, temp);
}

}  // namespace

JRV_STATUS OpenDedupVolumeFile(const DedupPlace& place, bool forWriting, DedupVolumeFile* out) {
  const std::string connection = place.Connection();
  if (connection.empty()) return JRV_E_BAD_PARAMETER;
  CNAFile* file = nullptr;
  char* path = nullptr;
  // The engine's file service: the partition's volume block and a file
  // object on it, the partition locked while the object lives.
  auto* service = static_cast<OMVL_FileIo*>(OMVL_GetFileIo());
  if (const uint32_t rc = service->ParsePath(connection.c_str(), forWriting ? 1 : 0, &file, &path))
    return rc;
  out->file.reset(file);
  out->path = path;
  delete[] path;
  return JRV_OK;
}

JRV_STATUS LoadDedupBaseFromVolume(const DedupPlace& place, bool adopt, DedupBase* base,
                                   DedupBaseFound* found, DedupBaseProgress progress) {
  *found = DedupBaseFound::missing;
  DedupVolumeFile at;
  if (const JRV_STATUS rc = OpenDedupVolumeFile(place, adopt, &at)) return rc;
  CNAFile* file = at.file.get();
  std::vector<uint8_t> bytes;
  if (NaFileExists(file, at.path)) {
    if (!ReadWhole(file, at.path, &bytes)) return JRV_E_FILE_IO;
    *found = DedupBaseFound::loaded;
    return ParseDedupBase(bytes.data(), bytes.size(), base, progress);
  }
  // A save cut between the old base's delete and the rename leaves the
  // new base whole under the temporary name, and only there. One that
  // does not parse whole is a save cut earlier, when no base was there
  // before it either.
  const std::string temp = VolumeTempPath(at.path);
  if (!ReadWhole(file, temp, &bytes) ||
      ParseDedupBase(bytes.data(), bytes.size(), base) != JRV_OK) {
    *base = DedupBase{};
    return JRV_OK;
  }
  *found = DedupBaseFound::loaded;
  if (adopt &&
      (file->Rename(temp.c_str(), at.path.c_str()) != 0 || !HoldsExactly(file, at.path, bytes)))
    return JRV_E_FILE_IO;
  if (adopt) file->SetFileAttributes(at.path.c_str(), 0);
  return ParseDedupBase(bytes.data(), bytes.size(), base, progress);
}

JRV_STATUS SaveDedupBaseToVolume(const DedupPlace& place, const DedupBase& base,
                                 DedupBaseProgress progress) {
  DedupVolumeFile at;
  if (const JRV_STATUS rc = OpenDedupVolumeFile(place, true, &at)) return rc;
  CNAFile* file = at.file.get();
  const std::string temp = VolumeTempPath(at.path);
  if (!RemoveLeftover(file, temp, at.path)) return JRV_E_FILE_IO;
  const std::vector<uint8_t> bytes = SerializeDedupBase(base, progress);
  if (!WriteWhole(file, temp, bytes)) {
    file->DeleteFile(temp.c_str());
    return JRV_E_WRITE_FILE;
  }
  if (NaFileExists(file, at.path) &&
      (file->DeleteFile(at.path.c_str()) != 0 || NaFileExists(file, at.path))) {
    file->DeleteFile(temp.c_str());
    return JRV_E_WRITE_FILE;
  }
  // From here the new base under the temporary name is the only one: it
  // stays whatever fails, and the next load takes it.
  if (file->Rename(temp.c_str(), at.path.c_str()) != 0 || !HoldsExactly(file, at.path, bytes) ||
      NaFileExists(file, temp))
    return JRV_E_WRITE_FILE;
  file->SetFileAttributes(at.path.c_str(), 0);
  return JRV_OK;
}

JRV_STATUS ProbeDedupBaseOnVolume(const DedupPlace& place) {
  DedupVolumeFile at;
  if (const JRV_STATUS rc = OpenDedupVolumeFile(place, true, &at)) return rc;
  CNAFile* file = at.file.get();
  const std::string temp = VolumeTempPath(at.path);
  if (!RemoveLeftover(file, temp, at.path) || file->MakeDirForFile(temp.c_str()) != 0 ||
      file->OpenCreateFile(temp.c_str(), NAFILE_CREATE_ALWAYS, NAFILE_READ | NAFILE_WRITE, 0) != 0)
    return JRV_E_FILE_IO;
  file->CloseFile();
  file->DeleteFile(temp.c_str());
  return JRV_OK;
}

bool DedupVolumeFileExists(const DedupPlace& place) {
  DedupVolumeFile at;
  return OpenDedupVolumeFile(place, false, &at) == JRV_OK && NaFileExists(at.file.get(), at.path);
}

JRV_STATUS MakeDedupVolumeFolder(const DedupPlace& folder) {
  DedupVolumeFile at;
  if (const JRV_STATUS rc = OpenDedupVolumeFile(folder, true, &at)) return rc;
  if (at.file->MakeDirForFile(at.path.c_str()) != 0) return JRV_E_FILE_IO;
  return at.file->MakeDir(at.path.c_str()) == 0 ? JRV_OK : JRV_E_FILE_IO;
}

}  // namespace DEDUP
