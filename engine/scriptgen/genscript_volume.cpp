// SPDX-License-Identifier: GPL-2.0-or-later
// A script inside a partition's volume, written through the volume's file
// access: the text is gathered while the statements are written and goes
// to the volume whole when the script is closed.
//
// Crash invariant: at every write the script's path holds the old script
// or nothing, never part of a script. The new text goes to a temporary
// file beside it ("<name>.tmp") and is flushed and read back; only then is the old script
// deleted and the new file renamed into its place (a volume's rename does
// not replace a file). A cut before the delete leaves the old script and a
// leftover, a cut after it the complete new file under its temporary
// name; the next request removes the leftover before it writes its own.
#include <cstring>
#include <string>
#include <vector>

#include "engine/scriptgen/genscript.h"
#include "engine/scriptgen/scriptmodel.h"
#include "polder/cnafile.h"
#include "polder/nafilequery.h"

namespace {

// The temporary names beside the script: "<name>.tmp", then
// "<name>.1.tmp" and on.
constexpr int kTempNames = 4;

std::string TempName(const std::string& path, int i) {
  return i == 0 ? path + ".tmp" : path + "." + std::to_string(i) + ".tmp";
}

// The path inside the volume with '/' separators and a leading one; empty
// when it names no file or climbs out of the folders it names.
std::string VolumePath(const std::string& asked) {
  std::string path = asked;
  for (char& c : path)
    if (c == '\\') c = '/';
  if (path.empty() || path.back() == '/') return {};
  if (path.front() != '/') path.insert(path.begin(), '/');
  for (size_t at = 1; at <= path.size();) {
    size_t end = path.find('/', at);
    if (end == std::string::npos) end = path.size();
    const std::string part = path.substr(at, end - at);
    if (part.empty() || part == "." || part == "..") return {};
    at = end + 1;
  }
  return path;
}

// Whether the file at `path` holds exactly `text`.
bool SameText(CNAFile* file, const std::string& path, const std::string& text) {
  const auto length = static_cast<uint32_t>(text.size());
  if (file->OpenCreateFile(path.c_str(), NAFILE_OPEN_EXISTING, NAFILE_READ, 0) != 0) return false;
  std::vector<char> back(text.size());
  const bool same = file->GetFileSize() == text.size() &&
                    (length == 0 || file->ReadFile(back.data(), length) == 0) &&
                    std::memcmp(back.data(), text.data(), text.size()) == 0;
  file->CloseFile();
  return same;
}

// Writes the text to a new file at `path`, flushed, and reads it back.
bool WriteWhole(CNAFile* file, const std::string& path, const std::string& text) {
  if (file->OpenCreateFile(path.c_str(), NAFILE_CREATE_ALWAYS, NAFILE_READ | NAFILE_WRITE, 0) != 0)
    return false;
  const auto length = static_cast<uint32_t>(text.size());
  uint32_t rc = length ? file->WriteFile(text.data(), length) : 0;
  if (rc == 0) rc = file->Flush();
  if (file->CloseFile() != 0 || rc != 0) return false;
  return SameText(file, path, text);
}

// Removes the leftovers of cut requests; false when one cannot go.
bool RemoveLeftovers(CNAFile* file, const std::string& path) {
  for (int i = 0; i < kTempNames; ++i) {
    const std::string temp = TempName(path, i);
    if (!NaFileExists(file, temp)) continue;
    // A rename cut between its two folder entries may leave a leftover on
    // the script's own clusters: deleting it would free the script's.
    const uint64_t place = NaFilePlace(file, temp);
    if (place != 0 && place == NaFilePlace(file, path)) return false;
    if (file->DeleteFile(temp.c_str()) != 0) return false;
  }
  return true;
}

}  // namespace

JRV_STATUS CGenScript::OpenOnVolume() {
  if (Writing()) return JRV_E_FILE_IO;
  const std::string path = VolumePath(scriptPath_);
  if (!model || path.empty()) return JRV_E_FILE_IO;
  CNAFile* file = model->OpenVolumeFiles(request->partitionHandle).release();
  if (!file) return JRV_E_FILE_IO;
  if (file->IsReadOnly() || !RemoveLeftovers(file, path) ||
      file->MakeDirForFile(path.c_str()) != 0) {
    delete file;
    return JRV_E_FILE_IO;
  }
  // Creating the temporary file now tells at once whether the script can
  // be written at all. A name that a cut file creation left behind
  // without its file can be neither opened nor made again: the next name
  // is taken.
  for (int i = 0; i < kTempNames && tempPath_.empty(); ++i) {
    const std::string temp = TempName(path, i);
    if (file->OpenCreateFile(temp.c_str(), NAFILE_CREATE_ALWAYS, NAFILE_READ | NAFILE_WRITE, 0) ==
        0) {
      file->CloseFile();
      tempPath_ = temp;
    }
  }
  if (tempPath_.empty()) {
    delete file;
    return JRV_E_FILE_IO;
  }
  scriptPath_ = path;
  volumeFile_ = file;
  volumeText_.clear();
  return JRV_OK;
}

JRV_STATUS CGenScript::CloseOnVolume(bool keep) {
  CNAFile* file = volumeFile_;
  volumeFile_ = nullptr;
  bool written = keep && WriteWhole(file, tempPath_, volumeText_);
  bool ok = written;
  if (ok && NaFileExists(file, scriptPath_)) ok = file->DeleteFile(scriptPath_.c_str()) == 0;
  // The volume's rename answers success when the target exists: the old
  // script must be gone for the new one to take its name.
  const bool oldGone = ok && !NaFileExists(file, scriptPath_);
  // A name that a cut rename left on the old script's record goes with
  // it on NTFS, and may take the new file's entry along: the new file is
  // written again when it is no longer found whole.
  if (oldGone && !SameText(file, tempPath_, volumeText_))
    written = WriteWhole(file, tempPath_, volumeText_);
  ok = oldGone && written && file->Rename(tempPath_.c_str(), scriptPath_.c_str()) == 0;
  if (ok) ok = SameText(file, scriptPath_, volumeText_) && !NaFileExists(file, tempPath_);
  // A new file that is complete stays when the old script is gone and
  // the rename failed: it is then the only copy.
  if (!ok && !(written && oldGone) && NaFileExists(file, tempPath_))
    file->DeleteFile(tempPath_.c_str());
  delete file;
  volumeText_.clear();
  tempPath_.clear();
  return ok || !keep ? JRV_OK : JRV_E_FILE_IO;
}
