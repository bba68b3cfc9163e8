// SPDX-License-Identifier: GPL-2.0-or-later
// A backup written through the cyclic-backup template: the template
// beside the script, its markers filled with the request's numbers and
// folder, the shutdown text put before its exit, and each options section
// replaced by the backup's own options block with the section's
// non-standard lines kept.
//
// The template is outside input (see cyclictemplate.h): it is read whole,
// bounded, and refused before anything is written when a line of it holds
// what a script line may not; the folder is checked as every quoted value.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "engine/api/stubfileinfo.h"
#include "engine/scriptgen/genscript.h"
#include "engine/scriptgen/genscriptblock.h"
#include "engine/scripttext/cyclictemplate.h"
#include "engine/scripttext/scripttext.h"
#include "mirel/mirel.h"

namespace cyclicstatement {

constexpr char kTemplateName[] = "CYCLBCKP.QSL";
// A template is a page of script; one far larger is not one.
constexpr off_t kMaxTemplateBytes = 1 << 20;
constexpr size_t kMaxQuotedFolder = 301;

// The script's folder, its separator kept; false for a bare name.
bool TemplatePath(const std::string& script, std::string* path) {
  size_t cut = script.rfind('/');
  if (cut == std::string::npos) cut = script.rfind('\\');
  if (cut == std::string::npos) return false;
  *path = script.substr(0, cut + 1) + kTemplateName;
  return true;
}

JRV_STATUS ReadTemplate(const std::string& path, std::string* text) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return JRV_E_FILE_IO;
  struct stat st {};
  JRV_STATUS rc = JRV_OK;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
    rc = JRV_E_FILE_IO;
  else if (st.st_size == 0 || st.st_size > kMaxTemplateBytes)
    rc = JRV_E_READ_FILE;
  if (rc == JRV_OK) {
    text->assign(static_cast<size_t>(st.st_size), '\0');
    size_t done = 0;
    while (done < text->size()) {
      const ssize_t n = ::read(fd, text->data() + done, text->size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    if (done != text->size()) rc = JRV_E_SYSTEM;
  }
  ::close(fd);
  return rc;
}

// The folder in quotes. One that comes quoted already keeps its quotes;
// inside them it may hold no quote, control byte or broken UTF-8, and it
// must fit whole: a cut would lose its closing quote.
bool QuotedFolder(const std::string& folder, std::string* quoted) {
  std::string inner = folder;
  if (!inner.empty() && inner.front() == '"') {
    if (inner.size() < 2 || inner.back() != '"') return false;
    inner = inner.substr(1, inner.size() - 2);
  }
  *quoted = "\"" + inner + "\"";
  return ScriptText::ValuesAreInert("\"%s\"", *quoted) && quoted->size() <= kMaxQuotedFolder;
}

}  // namespace cyclicstatement

JRV_STATUS CGenScript::PutCyclicBackup(int32_t /*code*/, const void* block, uint32_t length) {
  using namespace cyclicstatement;
  if (!request || !block || scriptPath_.empty()) return JRV_E_BAD_PARAMETER;
  if (length < sizeof(_BACKUP_INFO)) return JRV_E_BAD_PARAMETER;
  const auto& info = *static_cast<const _BACKUP_INFO*>(block);
  std::string path;
  if (!TemplatePath(scriptPath_, &path)) return JRV_E_BAD_PARAMETER;
  // Judged before the template's first line is written.
  if (!IsNetCredentialsEmpty(&info.credentials)) return JRV_E_NOT_SUPPORTED;
  // A script on a partition's own volume is not written here (Open
  // refuses it), and neither is a template read from one.
  if (request->partitionHandle != 0) return JRV_E_FILE_IO;
  std::string text;
  JRV_STATUS rc = ReadTemplate(path, &text);
  if (rc != JRV_OK) return rc;
  if (!CyclicTemplate::IsInertTemplate(text)) return JRV_E_BAD_PARAMETER;

  const struct {
    const char* marker;
    uint32_t value;
  } numbers[] = {
      {"PARAMETER(workmode)", request->workMode},    {"PARAMETER(dsk)", request->cycleDisk},
      {"PARAMETER(partn)", request->cyclePartition}, {"PARAMETER(count)", request->cycleCount},
      {"PARAMETER(size)", request->cycleSize},
  };
  for (const auto& n : numbers) CyclicTemplate::FillNumber(&text, n.marker, n.value);
  const std::string folder =
      GenScriptBlock::Field(request->cycleFolder, sizeof request->cycleFolder);
  if (!folder.empty()) {
    std::string quoted;
    if (!QuotedFolder(folder, &quoted)) return JRV_E_BAD_PARAMETER;
    CyclicTemplate::FillFolder(&text, quoted);
  }
  // Blanking after a marker runs to a slash or the line's end: inside a
  // quoted text it takes the closing quote with it.
  if (!CyclicTemplate::IsInertTemplate(text)) return JRV_E_BAD_PARAMETER;
  const char* shutdown = IsGenerateShutdown() ? getMessage(kMsgShutdown) : nullptr;
  if (shutdown && *shutdown)
    CyclicTemplate::InsertBefore(&text, "EXIT(value(v_ExitCode))", shutdown);

  size_t at = 0;
  for (size_t start = 0, end = 0; CyclicTemplate::FindOptionsSection(text, at, &start, &end);
       at = end) {
    std::string extra = CyclicTemplate::ExtractNonStandardOptions(text.substr(start, end - start));
    if (WriteBytes(text.substr(at, start - at)) != JRV_OK) return JRV_E_SYSTEM;
    if (PutBackupOptions(info, length, &extra) != JRV_OK) return JRV_E_SYSTEM;
  }
  if (WriteBytes(text.substr(at)) != JRV_OK) return JRV_E_SYSTEM;
  return JRV_OK;
}
