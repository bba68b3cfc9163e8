// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/platform/hfs/checkhfs.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <strings.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <utility>

#include "engine/base/guarded.h"
#include "engine/platform/disks/biotrace.h"
#include "engine/platform/volumes/mountvolume.h"
#include "engine/platform/volumes/sysvol.h"
#include "mirel/errorcodes.h"

// Runs the HFS+ checker as a child process and turns its output into callbacks and its exit into
// an error code. BIO_CheckHFS finds the device and calls RunChecker, which starts the program with
// pid_open, lets ReadMessages split the pipe into property lists and deliver them, drains what is
// left and reaps the child. The order matters: the stream is drained and closed before the wait,
// and the wait takes place even when reading failed. HfsRepairAdvice stands apart and only builds
// text for the user.
extern char** environ;

namespace {

constexpr size_t kDocumentBuffer = 1024;
constexpr size_t kMessageBuffer = 1024;
constexpr uint32_t kFsckFailed = JRV_E_FS_ALLOCATION;

struct TypeName {
  const char* name;
  uint32_t type;
};
const TypeName kTypes[] = {
    {"VERIFY", FSCK_MSG_VERIFY},
    {"PROGRESS", FSCK_MSG_PROGRESS},
    {"INFORMATION", FSCK_MSG_INFORMATION},
    {"ERROR", FSCK_MSG_ERROR},
    {"FAIL", FSCK_MSG_FAIL},
    {"SUCCESS", FSCK_MSG_SUCCESS},
};

// The result points into haystack, so ReadPropertyList can work out the offset of the match by
// subtraction.
const char* FindNoCase(const char* haystack, const char* needle) {
  const size_t n = std::strlen(needle);
  for (const char* p = haystack; *p; ++p)
    if (strncasecmp(p, needle, n) == 0) return p;
  return nullptr;
}

// Cuts UTF-8 text to at most max bytes without splitting a character.
std::string CutUtf8(const std::string& s, size_t max) {
  if (s.size() <= max) return s;
  // s[end] is the first byte left out. While it is a continuation byte the cut moves back, so with
  // max 1,023 a three-byte character starting at byte 1,022 is dropped whole.
  size_t end = max;
  while (end > 0 && (static_cast<unsigned char>(s[end]) & 0xC0) == 0x80) --end;
  return s.substr(0, end);
}

// The text of a VERIFY, INFORMATION, ERROR, FAIL or SUCCESS message.
std::string MessageText(const PlistValue& message) {
  const PlistValue* format = message.Find("fsck_msg_string");
  if (!format || format->kind != PlistValue::String) return {};
  // The unformatted string is the fallback, shown when there are no parameters or when one of them
  // has no text.
  std::string text = format->text;
  const PlistValue* params = message.Find("parameters");
  if (params && params->kind == PlistValue::Array && !params->items.empty()) {
    std::string formatted;
    if (FsckFormatMessage(format->text, *params, &formatted))
      text = formatted;
    else
      _BIOTrace("BIO_CheckHFS: can not format message: %s\n", format->text.c_str());
  }
  return CutUtf8(text, kMessageBuffer - 1);
}

void Deliver(const PlistValue& message, uint32_t type, HFSCheckProgress progress,
             HFSCheckMessage onMessage, void* context) {
  if (type == FSCK_MSG_PROGRESS) {
    const PlistValue* params = message.Find("parameters");
    // Progress is taken from the first parameter alone, and a message without a usable one is
    // dropped. A string goes through atoi, so "42%" gives 42 and a text without leading digits
    // gives 0.
    if (!params || params->kind != PlistValue::Array || params->items.empty()) return;
    const PlistValue& first = params->items[0];
    int value = 0;
    if (first.kind == PlistValue::Integer)
      value = static_cast<int>(first.integer);
    else if (first.kind == PlistValue::Real)
      value = static_cast<int>(first.real);
    else if (first.kind == PlistValue::String)
      value = std::atoi(first.text.c_str());
    else
      return;
    if (progress) progress(context, value);
    return;
  }
  const std::string text = MessageText(message);
  if (!text.empty() && onMessage) onMessage(context, text.c_str());
}

// Reads and hands on the checker's messages until its output ends or
// holds something that is not a message.
void ReadMessages(FILE* stream, HFSCheckProgress progress, HFSCheckMessage onMessage,
                  void* context) {
  std::string document;
  while (ReadPropertyList(stream, &document)) {
    PlistValue message;
    if (!ParsePropertyList(document.data(), document.size(), &message)) {
      _BIOTrace("BIO_CheckHFS error: plist open error\n");
      return;
    }
    uint32_t type = 0;
    int verbosity = 0;
    if (!FsckGetPlistType(message, &type, &verbosity)) {
      _BIOTrace("BIO_CheckHFS error: plist read error\n");
      return;
    }
    // Unlike the two failures above, a message of non-zero verbosity or unknown type does not end
    // the reading; the loop goes on to the next document.
    if (verbosity != 0 || type == FSCK_MSG_UNKNOWN) continue;
    Deliver(message, type, progress, onMessage, context);
  }
}

// Waits for the checker and turns its end into a result.
uint32_t Reap(pid_t pid) {
  int status = 0;
  // WUNTRACED makes the wait return for a stopped child as well; without it this call would keep
  // waiting for as long as the child stays stopped. An interrupted wait is simply repeated.
  while (waitpid(pid, &status, WUNTRACED) < 0) {
    if (errno != EINTR) return JRV_E_INTERNAL;
  }
  _BIOTrace("BIO_CheckHFS fsck_hfs exited with status = %d (0x%08X)\n", status,
            static_cast<unsigned>(status));
  if (WIFSTOPPED(status)) {
    // A stopped checker would never end on its own: end it, and leave no
    // child behind.
    kill(pid, SIGKILL);
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return kFsckFailed;
  }
  if (WIFSIGNALED(status)) return JRV_E_INTERNAL;
  // An exit code of 8, for instance, arrives as status 0x0800 and gives kFsckFailed.
  return WIFEXITED(status) && WEXITSTATUS(status) != 0 ? kFsckFailed : JRV_OK;
}

// The checker named by the environment, else ours, which is installed in
// the folder of the library that holds this code. Only absolute paths:
// the engine runs as root and must not start what a relative name finds.
std::string CheckerPath() {
  // A relative or empty value yields an empty path, which RunChecker reports as a checker not
  // found. It does not fall back to our own.
  if (const char* named = std::getenv(kHfsCheckerEnv)) return named[0] == '/' ? named : "";
  Dl_info self{};
  if (!dladdr(reinterpret_cast<const void*>(&BIO_CheckHFS), &self) || !self.dli_fname) return {};
  const std::string library = self.dli_fname;
  const size_t slash = library.rfind('/');
  if (library[0] != '/' || slash == std::string::npos) return {};
  // The slash is kept: "/opt/x/lib.so" gives "/opt/x/" followed by the checker's name.
  return library.substr(0, slash + 1) + kHfsCheckerName;
}

uint32_t RunChecker(const std::string& device, HFSCheckProgress progress, HFSCheckMessage onMessage,
                    void* context) {
  const std::string checker = CheckerPath();
  pid_t pid = -1;
  FILE* stream = nullptr;
  if (!checker.empty()) {
    // The array borrows the character pointers of checker and device, so both strings must outlive
    // the pid_open call.
    const char* const argv[] = {checker.c_str(), "-fn", "-l", "-x", device.c_str(), nullptr};
    stream = pid_open(argv, &pid);
  }
  if (!stream) {
    _BIOTrace("BIO_CheckHFS error: fsck_hfs not found\n");
    return JRV_E_INTERNAL;
  }
  // Messages that cannot be read for want of memory end the reading; the
  // checker is still drained and reaped.
  const uint32_t read = Guarded(JRV_E_NO_MEMORY, JRV_E_INTERNAL, [&]() -> uint32_t {
    ReadMessages(stream, progress, onMessage, context);
    return JRV_OK;
  });
  // The checker must not block on a full pipe before it can end.
  char sink[4096];
  while (std::fread(sink, 1, sizeof sink, stream) > 0) {
  }
  std::fclose(stream);
  const uint32_t reaped = Reap(pid);
  // An error caught by the guard takes precedence over the checker's own result. ReadMessages
  // returning early on a malformed document is not such an error, and the exit status then
  // decides.
  return read != JRV_OK ? read : reaped;
}

}  // namespace

FILE* pid_open(const char* const argv[], pid_t* pid) {
  if (!argv || !argv[0] || !pid) return nullptr;
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return nullptr;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The copy on standard output is the only one the child keeps.
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  pid_t child = -1;
  const int rc =
      posix_spawn(&child, argv[0], &actions, nullptr, const_cast<char* const*>(argv), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent has to give up its writing end: while it stayed open, reading fds[0] would never
  // reach the end of the file.
  close(fds[1]);
  if (rc != 0) {
    close(fds[0]);
    return nullptr;
  }
  FILE* stream = fdopen(fds[0], "r");
  if (!stream) {
    close(fds[0]);
    // The caller receives no child id on this path, so the child is ended and reaped here.
    kill(child, SIGKILL);
    while (waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
    }
    return nullptr;
  }
  *pid = child;
  return stream;
}

bool ReadPropertyList(FILE* stream, std::string* document) {
  char buf[kDocumentBuffer];
  size_t used = 0;
  bool started = false;
  // used stays 0 while lines before the document are dropped, so they do not count towards the
  // size limit. The bound leaves fgets room for at least one character and the terminating zero.
  while (used < kDocumentBuffer - 1) {
    if (!std::fgets(buf + used, static_cast<int>(kDocumentBuffer - used), stream)) return false;
    const size_t lineLen = std::strlen(buf + used);
    if (!started) {
      const char* open = FindNoCase(buf, "<plist ");
      if (!open) continue;  // dropped: before the document
      started = true;
      const size_t from = static_cast<size_t>(open - buf);
      // Moves the tag to the front of the buffer; the + 1 takes the terminating zero along.
      // lineLen is the length from buf because used is still 0 here.
      std::memmove(buf, open, lineLen - from + 1);
      used = 0;
    }
    const size_t lineStart = used;
    used += std::strlen(buf + used);
    // Only the newest line is searched, which also covers a document that opens and closes on the
    // same line.
    if (const char* close = std::strstr(buf + lineStart, "</plist>")) {
      // The extra byte keeps the newline after the tag, and the clamp below drops it again when
      // the stream ended right at the tag.
      size_t end = static_cast<size_t>(close - buf) + std::strlen("</plist>") + 1;
      if (end > used) end = used;
      document->assign(buf, end);
      return true;
    }
  }
  return false;  // too large for the buffer
}

bool FsckGetPlistType(const PlistValue& message, uint32_t* type, int* verbosity) {
  if (message.kind != PlistValue::Dict) return false;
  const PlistValue* t = message.Find("fsck_msg_type");
  // The outputs are written only past this point. A type that is not a string or not in kTypes
  // still succeeds, as FSCK_MSG_UNKNOWN, so that the reader can skip the message instead of
  // stopping.
  if (!t) return false;
  *type = FSCK_MSG_UNKNOWN;
  if (t->kind == PlistValue::String) {
    for (const TypeName& k : kTypes)
      if (strcasecmp(t->text.c_str(), k.name) == 0) *type = k.type;
  }
  *verbosity = 0;
  if (const PlistValue* v = message.Find("fsck_verbosity"); v && v->kind == PlistValue::Integer)
    *verbosity = static_cast<int>(v->integer);
  return true;
}

bool FsckFormatMessage(const std::string& format, const PlistValue& parameters, std::string* text) {
  if (parameters.kind != PlistValue::Array) return false;
  // Where each parameter goes, found in the format itself: a parameter's
  // own text is never searched for placeholders.
  std::map<size_t, std::pair<size_t, std::string>> places;  // position -> (length, text)
  for (size_t i = 1; i <= parameters.items.size(); ++i) {
    std::string value;
    // Every parameter must have a text, even one whose placeholder does not occur in the format.
    if (!PlistValueText(parameters.items[i - 1], &value)) return false;
    const std::string placeholder = "%" + std::to_string(i) + "$@";
    const size_t at = format.find(placeholder);
    if (at != std::string::npos) places[at] = {placeholder.size(), std::move(value)};
  }
  std::string out;
  size_t from = 0;
  // The map runs in order of position, whatever the parameter numbers. With "a" and "b", the
  // format "%2$@ of %1$@" has places 0 and 8, each 4 long, and becomes "b of a".
  for (const auto& [at, place] : places) {
    out.append(format, from, at - from);
    out += place.second;
    from = at + place.first;
  }
  out.append(format, from, std::string::npos);
  *text = std::move(out);
  return true;
}

std::string HfsRepairAdvice(const std::string& disk, uint64_t offset, uint64_t length,
                            const std::vector<std::string>& findings) {
  std::string text = "The Mac volume (HFS+) must be repaired before it is resized";
  constexpr size_t kShown = 4;
  // Six findings give the first four, joined by semicolons, and then "; and 2 more".
  for (size_t i = 0; i < findings.size() && i < kShown; ++i)
    text += (i ? "; " : ": ") + findings[i];
  if (findings.size() > kShown)
    text += "; and " + std::to_string(findings.size() - kShown) + " more";
  // The device in single quotes for a shell, each quote of its own written
  // as '\''.
  std::string quoted = "'";
  // A path a'b comes out as 'a'\''b', which a shell reads back as the one word a'b.
  for (char c : disk.empty() ? std::string("DEVICE") : disk) {
    if (c == '\'')
      quoted += "'\\''";
    else
      quoted += c;
  }
  quoted += "'";
  text += ".\nRepair it with: " + std::string(kHfsCheckerName) + " -y --offset " +
          std::to_string(offset) + " --length " + std::to_string(length) + " " + quoted +
          "\nthen run the operation again (README, \"Repairing the Mac volume\").";
  return text;
}

uint32_t BIO_CheckHFS(uint32_t SysDrv, HFSCheckProgress progress, HFSCheckMessage message,
                      void* context) {
  _BIOTrace("BIO_CheckHFS (%d)\n", static_cast<int>(SysDrv));
  // A frozen system volume ends the call before a device is looked up or a process started.
  if (bIsSystemFreezed) return JRV_E_RESTART_NEEDED;
  char device[256];
  PartName(SysDrv, device, sizeof device);
  struct stat st {};
  // lstat only establishes that the path exists; it does not follow a symbolic link, and the kind
  // of file is not examined.
  if (!device[0] || lstat(device, &st) != 0) return JRV_E_BAD_PARAMETER;
  // The device name becomes a std::string inside the lambda, so that allocation is under the guard
  // too.
  const uint32_t result = Guarded(JRV_E_NO_MEMORY, JRV_E_INTERNAL,
                                  [&] { return RunChecker(device, progress, message, context); });
  _BIOTrace("BIO_CheckHFS returns: 0x%08X\n", result);
  return result;
}
