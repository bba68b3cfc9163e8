// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/stub1/p2v/p2cabfiles.h"

#include <strings.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "engine/base/operstatistic.h"
#include "engine/boot/bifind.h"
#include "engine/boot/zvrfiles.h"
#include "engine/cabpack/extractfilefromcab.h"
#include "engine/p2action/p2texts.h"
#include "engine/stub1/p2v/p2driverquestion.h"
#include "engine/stub1/services/breakcheck.h"

namespace p2cabfiles {
namespace {

// clang-format off
constexpr const char* kP2CabArchs[] = {"i386", "amd64", "ia64"};
// clang-format on
constexpr int kP2CabFirstServicePack = 4;
constexpr uint32_t kP2CabMsgSearching = 750;   // "Searching for %s ..."
constexpr uint32_t kP2CabMsgExtracting = 751;  // "Extracting %s from %s ..."
constexpr uint32_t kP2CabMsgCannot = 755;      // "Error: Can not extract %s to %s."
constexpr uint32_t kP2CabMsgNotFound = 40;     // File "%s" has not been found ...
constexpr size_t kP2CabTeletypeBytes = 1024;
constexpr size_t kP2CabQuestionBytes = 512;

// The user is asked through the host's path question unless a caller put
// its own question in place.
int AskHost(const char* text, char* path) {
  return P2_GetDriverCritAns(text, path, kP2CabPathBytes, nullptr, nullptr);
}
const char* DescribeVersion(WINVER_FLAGS version) { return getWinDescription(&version); }
const P2CabQuestion kP2CabHostQuestion{&g_bIgnoreAskWinCab, &AskHost, &DescribeVersion};
const P2CabQuestion* g_p2CabQuestion = nullptr;
// The architecture folder of the path proposed to the user: 1 i386,
// 2 amd64, 3 ia64. It follows the user's last choice for the process.
int g_p2CabPlatform = 1;

template <typename... Args>
void SendTeletype(uint32_t message, Args... args) {
  COperStatistic* stat = g_pOperStat;
  if (!stat) return;
  const std::string text = P2FormatMessage(message, kP2CabTeletypeBytes, args...);
  stat->Teletype(text.c_str());
}

bool CopyOut(char* buffer, const std::string& text) {
  if (!buffer || text.size() >= kP2CabPathBytes) return false;
  std::memcpy(buffer, text.c_str(), text.size() + 1);
  return true;
}

// What the search of one place and the extraction that follows found.
enum class P2CabOutcome { kNotFound, kFoundNotExtracted, kExtracted };

struct P2CabRequest {
  WINVER_FLAGS version;
  OMVL::CRWBlock* targetVolume;
  const char* targetFolder;
  const char* fileName;
  const char* newName;
  int* cabFound;
  char* cabPath;
  int* fileFound;
  uint32_t* status;
};

// The archives of one place in search order.
std::string ArchivePath(const char* folder, const char* arch, int servicePack) {
  char name[32];
  if (servicePack > 0)
    std::snprintf(name, sizeof name, "/sp%d.cab", servicePack);
  else
    std::snprintf(name, sizeof name, "/driver.cab");
  return std::string(folder) + arch + name;
}

// The first archive of the place that holds the file; empty when none.
std::string FindArchive(OMVL::CRWBlock* volume, const char* folder, const P2CabRequest& request,
                        bool& cabFound) {
  for (const char* arch : kP2CabArchs) {
    for (int servicePack = kP2CabFirstServicePack; servicePack >= 0; --servicePack) {
      std::string path = ArchivePath(folder, arch, servicePack);
      if (path.size() >= kP2CabPathBytes || !ZVR_FileExists(path.c_str(), volume)) continue;
      cabFound = true;
      if (ExtractFileFromCab(volume, path.c_str(), request.targetVolume, nullptr, request.fileName,
                             nullptr) == 0)
        return path;
    }
  }
  return {};
}

P2CabOutcome SearchPlace(OMVL::CRWBlock* volume, const char* folder, const P2CabRequest& request) {
  bool cabFound = false;
  const std::string archive = FindArchive(volume, folder, request, cabFound);
  P2CabOutcome outcome = P2CabOutcome::kNotFound;
  if (!archive.empty()) {
    SendTeletype(kP2CabMsgExtracting, request.fileName, archive.c_str());
    const uint32_t status =
        ExtractFileFromCab(volume, archive.c_str(), request.targetVolume, request.targetFolder,
                           request.fileName, request.newName, &SyncCheckBreak);
    if (status == 0) {
      CopyOut(request.cabPath, archive);
      outcome = P2CabOutcome::kExtracted;
    } else {
      SendTeletype(kP2CabMsgCannot, request.fileName, request.targetFolder);
      if (request.status) *request.status = status;
      outcome = P2CabOutcome::kFoundNotExtracted;
    }
  }
  if (cabFound && request.cabFound) *request.cabFound = 1;
  if (!archive.empty() && request.fileFound) *request.fileFound = 1;
  return outcome;
}

bool HasDriveLetter(const char* path) {
  return std::isalpha(static_cast<unsigned char>(path[0])) && path[1] == ':';
}

// A path the user chose names a CAB archive inside an architecture
// folder: the folder above that becomes the host CAB folder, and the
// architecture folder the one proposed next time. A drive-letter path is
// taken as such; so is an absolute path of this host, which is the only
// kind a user here can give (without it the question would come back
// until the user gave up).
bool TakeChosenFolder(const char* chosen, char* hostCabFolder) {
  if (!HasDriveLetter(chosen) && chosen[0] != '/') return false;
  std::string path = chosen;
  size_t slash = path.find_last_of("/\\");
  if (slash == std::string::npos) return false;
  path.resize(slash);  // the archive's name
  slash = path.find_last_of("/\\");
  const std::string arch = slash == std::string::npos ? path : path.substr(slash + 1);
  g_p2CabPlatform = strcasecmp(arch.c_str(), "amd64") == 0  ? 2
                    : strcasecmp(arch.c_str(), "ia64") == 0 ? 3
                                                            : 1;
  path.resize(slash == std::string::npos ? 0 : slash);
  if (path.empty() || (path.back() != '/' && path.back() != '\\')) path += '/';
  return CopyOut(hostCabFolder, path);
}

// Asks for another place until a search there finds the file or the user
// stops asking; the outcome of the last search.
P2CabOutcome AskForPlace(char* hostCabFolder, const P2CabRequest& request) {
  const P2CabQuestion* question = g_p2CabQuestion ? g_p2CabQuestion : &kP2CabHostQuestion;
  if (!question->ask) return P2CabOutcome::kNotFound;
  while (true) {
    if (question->ignoreAll && *question->ignoreAll) return P2CabOutcome::kNotFound;
    char path[kP2CabPathBytes] = {};
    const std::string proposed =
        std::string(hostCabFolder) + kP2CabArchs[g_p2CabPlatform - 1] + "/" + "driver.cab";
    CopyOut(path, proposed);
    const char* description = question->describe ? question->describe(request.version) : "";
    const std::string text =
        P2FormatMessage(kP2CabMsgNotFound, kP2CabQuestionBytes, request.fileName, description);
    const int answer = question->ask(text.c_str(), path);
    if (answer == 2) {
      if (question->ignoreAll) *question->ignoreAll = true;
      return P2CabOutcome::kNotFound;
    }
    if (answer != 1) return P2CabOutcome::kNotFound;
    path[kP2CabPathBytes - 1] = '\0';
    TakeChosenFolder(path, hostCabFolder);
    const P2CabOutcome outcome = SearchPlace(nullptr, hostCabFolder, request);
    if (outcome != P2CabOutcome::kNotFound) return outcome;
  }
}

bool IsDotEntry(const char* name) {
  return std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0;
}

}  // namespace
}  // namespace p2cabfiles

const P2CabQuestion* SetP2CabQuestion(const P2CabQuestion* question) {
  const P2CabQuestion* before = p2cabfiles::g_p2CabQuestion;
  p2cabfiles::g_p2CabQuestion = question;
  return before;
}

int P2_ExtractFileFromCab(OMVL::CRWBlock* cabVolume, const char* cabFolder, char* hostCabFolder,
                          WINVER_FLAGS version, OMVL::CRWBlock* targetVolume,
                          const char* targetFolder, const char* fileName, const char* newName,
                          int* cabFound, char* cabPath, int* fileFound, uint32_t* status) {
  using namespace p2cabfiles;
  // Without a target folder the extraction would only check the archive
  // and be taken for done.
  if (!cabFolder || !fileName || !targetFolder || !*targetFolder) return 0;
  const P2CabRequest request{version,  targetVolume, targetFolder, fileName, newName,
                             cabFound, cabPath,      fileFound,    status};
  SendTeletype(kP2CabMsgSearching, fileName);
  P2CabOutcome outcome = SearchPlace(cabVolume, cabFolder, request);
  if (outcome == P2CabOutcome::kNotFound && hostCabFolder) {
    hostCabFolder[kP2CabPathBytes - 1] = '\0';
    if (std::strcmp(hostCabFolder, cabFolder) != 0)
      outcome = SearchPlace(nullptr, hostCabFolder, request);
    if (outcome == P2CabOutcome::kNotFound) outcome = AskForPlace(hostCabFolder, request);
  }
  return outcome == P2CabOutcome::kExtracted ? 1 : 0;
}

int getVistaRepositoryByPath(OMVL::CRWBlock* volume, const char* repository, const char* prefix,
                             const char* fileName, char* output) {
  using namespace p2cabfiles;
  if (!repository || !prefix || !fileName || !output) return 0;
  const size_t prefixLength = std::strlen(prefix);
  void* cursor = nullptr;
  tbi_FindData entry{};
  uint64_t newest = 0;
  int found = 0;
  while (BI_EnumFiles(volume, &cursor, entry, repository, nullptr)) {
    if (entry.isDirectory && !IsDotEntry(entry.name) &&
        strncasecmp(entry.name, prefix, prefixLength) == 0) {
      const std::string path = std::string(repository) + "/" + entry.name + "/" + fileName;
      tbi_FindData file{};
      if (path.size() < kP2CabPathBytes && BI_FindFile(volume, path.c_str(), file, nullptr) &&
          file.lastWriteTime > newest) {
        newest = file.lastWriteTime;
        found = CopyOut(output, path) ? 1 : found;
      }
    }
    entry = tbi_FindData{};
  }
  BI_CloseEnumFiles(volume, cursor);
  return found;
}
