// SPDX-License-Identifier: GPL-2.0-or-later
// The script file, the writing of one piece, and the selections and paths
// that the statement writers share.
#include "engine/scriptgen/genscript.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

#include "engine/fdisk/guid2string.h"
#include "engine/scriptgen/scriptmodel.h"
#include "engine/scripttext/scripttext.h"
#include "mirel/mirel.h"
#include "prim/guid.h"

CGenScript::CGenScript(ScriptModel* m, const _STUB1_GENERATE_SCRIPT* req, uint32_t length)
    : model(m), request(req) {
  if (!req || length <= kGenerateScriptPathAt) return;
  const char* path = reinterpret_cast<const char*>(req) + kGenerateScriptPathAt;
  scriptPath_.assign(path, strnlen(path, length - kGenerateScriptPathAt));
}

CGenScript::~CGenScript() { Close(false); }

namespace {

// A volume group member's UUID is a text of fixed width, all zero when the
// disk is no member.
bool IsEmptyUuid(const char (&uuid)[sizeof ObjID_tag::vgMemberUuid]) {
  return std::all_of(uuid, uuid + sizeof uuid, [](char c) { return c == 0; });
}

// The folder of a path with its separator ("" for a bare name), and the
// name.
std::string FolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string NameOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool WriteAll(int fd, const char* data, size_t length) {
  while (length > 0) {
    const ssize_t n = ::write(fd, data, length);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    length -= static_cast<size_t>(n);
  }
  return true;
}

// The rename is lasting only once the folder that holds the name is.
void SyncFolder(const std::string& folder) {
  const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

}  // namespace

JRV_STATUS CGenScript::Open() {
  if (!request) return JRV_E_BAD_PARAMETER;
  if (request->partitionHandle != 0) return OpenOnVolume();
  const std::string name = NameOf(scriptPath_);
  if (Writing() || name.empty() || name == "." || name == "..") return JRV_E_FILE_IO;
  std::string temp = FolderOf(scriptPath_) + "." + name + ".XXXXXX";
  std::vector<char> buffer(temp.begin(), temp.end());
  buffer.push_back('\0');
  // mkstemp creates the file new, owner-only (0600), refusing one that
  // exists, so nobody else can read or swap it while it is written.
  const int fd = ::mkostemp(buffer.data(), O_CLOEXEC);
  if (fd < 0) return JRV_E_FILE_IO;
  ::fchmod(fd, 0600);
  fd_ = fd;
  tempPath_ = buffer.data();
  return JRV_OK;
}

JRV_STATUS CGenScript::Close(bool keep) {
  if (volumeFile_) return CloseOnVolume(keep);
  if (fd_ < 0) return JRV_OK;
  bool ok = keep && ::fsync(fd_) == 0;
  ok = (::close(fd_) == 0) && ok;
  fd_ = -1;
  if (ok) ok = ::rename(tempPath_.c_str(), scriptPath_.c_str()) == 0;
  if (!ok)
    ::unlink(tempPath_.c_str());
  else
    SyncFolder(FolderOf(scriptPath_));
  tempPath_.clear();
  return ok || !keep ? JRV_OK : JRV_E_FILE_IO;
}

JRV_STATUS CGenScript::WriteBytes(const std::string& piece) {
  if (volumeFile_) {
    volumeText_ += piece;
    return JRV_OK;
  }
  if (fd_ < 0) return JRV_OK;
  return WriteAll(fd_, piece.data(), piece.size()) ? JRV_OK : JRV_E_SYSTEM;
}

JRV_STATUS CGenScript::Write(const char* format, ...) {
  if (!Writing()) return JRV_OK;
  std::vector<char> buffer(ScriptText::kMaxPiece * 4 + 1, '\0');
  va_list ap;
  va_start(ap, format);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  const int n = std::vsnprintf(buffer.data(), buffer.size(), format, ap);
#pragma GCC diagnostic pop
  va_end(ap);
  std::string piece(buffer.data(), n < 0 ? strnlen(buffer.data(), buffer.size())
                                         : std::min(static_cast<size_t>(n), buffer.size() - 1));
  // The check comes before the cut: a cut must not hide what a value
  // brought.
  if (!ScriptText::ValuesAreInert(format, piece)) return JRV_E_BAD_PARAMETER;
  ScriptText::CutToPiece(&piece);
  ScriptText::ApplySlashRule(&piece);
  return WriteBytes(piece);
}

JRV_STATUS CGenScript::WriteLiteral(const char* text) { return WriteBytes(text ? text : ""); }

JRV_STATUS CGenScript::WriteMessage(uint32_t id) {
  const char* text = getMessage(id);
  return WriteBytes(text ? text : "");
}

JRV_STATUS CGenScript::PutActCode(int32_t code) {
  if (code == 0) return JRV_OK;
  const char* name = getActCodeComment(static_cast<uint32_t>(code));
  if (!name || !*name) return JRV_OK;
  return Write("// %s\r\nprint \"%s\"\r\nprint \"\"\r\n", name, name);
}

JRV_STATUS CGenScript::WriteDiskByID(const ObjID_tag& id) {
  if (!IsGenerateSelectDiskByID()) return Write("%u", static_cast<uint32_t>(id.diskNumber));
  if (!prim::IsEmptyGUID(&id.diskGuid)) {
    char text[40] = {};
    if (Guid2String(&id.diskGuid, text, sizeof text, GUID2STRING_UPPER) == 0)
      return JRV_E_BAD_PARAMETER;
    return Write("\"%s\"", text);
  }
  if (!IsEmptyUuid(id.vgMemberUuid))
    return Write("\"%.*s\"", static_cast<int>(sizeof id.vgMemberUuid), id.vgMemberUuid);
  const uint32_t signature = id.mbrId;
  if (signature != 0) {
    uint8_t b[4];
    std::memcpy(b, &id.mbrId, 4);
    return Write("\"%02X%02X%02X%02X\"", b[0], b[1], b[2], b[3]);
  }
  return Write("%u", static_cast<uint32_t>(id.diskNumber));
}

JRV_STATUS CGenScript::PutDiskOperation(int32_t code, const ObjID_tag& id, bool copy) {
  JRV_STATUS rc = PutActCode(code);
  if (rc == JRV_OK) rc = Write("select %sdisk ", copy ? "copy " : "");
  if (rc == JRV_OK) rc = WriteDiskByID(id);
  if (rc == JRV_OK) rc = Write("\r\n");
  return rc;
}

JRV_STATUS CGenScript::PutPartOperation(int32_t code, const ObjID_tag& id, bool copy) {
  JRV_STATUS rc = PutDiskOperation(code, id, copy);
  if (rc == JRV_OK) rc = Write("select %spartition ", copy ? "copy " : "");
  if (rc != JRV_OK) return rc;
  const unsigned long long start = id.GetPartStart();
  if (start != 0)
    rc = Write("offset %llu", start);
  else
    rc = Write("%s %u", (id.partFlags & OBJID_PRIMARY) ? "primary" : "logical",
               static_cast<uint32_t>(id.partNumber));
  return rc == JRV_OK ? Write("\r\n") : rc;
}

// Names the volume by its name and group, so the selection holds only
// when no other volume of the computer has both.
JRV_STATUS CGenScript::PutVolumeOperation(int32_t code, const ObjID_tag& id) {
  if (!model) return JRV_E_EXTENDED_NOT_FOUND;
  std::string name;
  std::string group;
  JRV_STATUS rc = model->UniqueDynamicVolume(id, &name, &group);
  if (rc != JRV_OK) return rc;
  if (name.empty() || group.empty()) return JRV_E_INCOMPATIBLE_DATA;
  rc = PutActCode(code);
  if (rc == JRV_OK) rc = Write("select volume \"%s\" group \"%s\"", name.c_str(), group.c_str());
  return rc == JRV_OK ? Write("\r\n") : rc;
}

JRV_STATUS CGenScript::PutSimplePath(const char* name, bool onVolume, const ObjID_tag* id,
                                     const char* path, bool lineEnd, bool dateSuffix) {
  std::string p = path ? path : "";
  if (dateSuffix) p = ScriptText::WithDateSuffix(p);
  // The name's leading tabs are the writer's own layout, written as such:
  // a value may not bring control bytes.
  JRV_STATUS rc = JRV_OK;
  while (name && *name == '\t' && rc == JRV_OK) {
    rc = Write("\t");
    ++name;
  }
  if (rc != JRV_OK) return rc;
  if (onVolume && id && id->objType != 0) {
    rc = Write("%s = \"omvl://hard%u/", name, static_cast<uint32_t>(id->diskNumber));
    const unsigned long long start = id->GetPartStart();
    if (rc == JRV_OK) {
      if (start != 0)
        rc = Write("partstart%llu%s\"", start, p.c_str());
      else
        rc = Write("%s%u%s\"", (id->partFlags & OBJID_PRIMARY) ? "primary" : "logical",
                   static_cast<uint32_t>(id->partNumber), p.c_str());
    }
  } else {
    rc = Write("%s = \"%s\"", name, p.c_str());
  }
  if (rc == JRV_OK && lineEnd) rc = Write("\r\n");
  return rc;
}
