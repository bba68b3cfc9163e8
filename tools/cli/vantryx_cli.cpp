// SPDX-License-Identifier: GPL-2.0-or-later
// vantryx-cli: the main job from a shell, through the helper's engine
// driver and nothing else. It scans the disks of VANTRYX_DISKS, prints the
// driver's disk records, and runs a redistribution or a layout repair on
// one of them, printing the progress and answering the engine's questions
// as the flags say: --yes forces the unmount of a busy volume and finishes
// an operation that a crash interrupted, --no (the default) cancels and
// leaves such an operation waiting on its disk.
//
//   vantryx-cli [--yes|--no] [--logs DIR] [--verbose] scan
//   vantryx-cli [--yes|--no] [--logs DIR] [--verbose] redistribute DISK MAC_SIZE
//   vantryx-cli [--yes|--no] [--logs DIR] [--verbose] fix-layout DISK
//
// DISK is the engine disk number a scan prints; MAC_SIZE is in bytes, or
// with a K, M, G or T suffix (powers of 1024). The driver's own diagnostic
// lines go to "vantryx-cli.log" in the logs folder (the working folder by
// default), or to standard error with --verbose. Exit status: 0 done, 1 the
// engine failed (its text on standard error), 2 bad usage.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include "compat/question/questiondesk.h"
#include "helper/stub/stub.h"

namespace {

// The command's own output, kept apart from the driver's diagnostics.
FILE* g_out = stdout;
FILE* g_err = stderr;

int Usage() {
  std::fprintf(g_err,
               "usage: vantryx-cli [--yes|--no] [--logs DIR] [--verbose] scan\n"
               "       vantryx-cli [--yes|--no] [--logs DIR] [--verbose] redistribute DISK MAC_SIZE\n"
               "       vantryx-cli [--yes|--no] [--logs DIR] [--verbose] fix-layout DISK\n");
  return 2;
}

std::optional<uint64_t> ParseNumber(const std::string& text, bool allowSuffix) {
  if (text.empty() || !std::isdigit(static_cast<unsigned char>(text[0]))) return std::nullopt;
  errno = 0;
  char* end = nullptr;
  const unsigned long long v = std::strtoull(text.c_str(), &end, 10);
  if (errno != 0) return std::nullopt;
  unsigned shift = 0;
  const std::string rest = end;
  if (!rest.empty()) {
    if (!allowSuffix) return std::nullopt;
    static const char* const kSuffixes[] = {"K", "M", "G", "T"};
    for (unsigned i = 0; i < 4; ++i)
      if (rest == kSuffixes[i] || rest == std::string(kSuffixes[i]) + "iB") shift = 10 * (i + 1);
    if (shift == 0) return std::nullopt;
  }
  if (shift && v > (UINT64_MAX >> shift)) return std::nullopt;
  return static_cast<uint64_t>(v) << shift;
}

std::string FlagNames(uint32_t flags) {
  std::string s;
  const struct { uint32_t bit; const char* name; } names[] = {
      {DISK_FLAG_CORESTORAGE, "coreStorage"},
      {DISK_FLAG_BAD_LAYOUT, "badLayout"},
      {DISK_FLAG_MSR_TYPE, "windowsReservedType"},
      {DISK_FLAG_PENDING, "interruptedOperation"}};
  for (const auto& n : names)
    if (flags & n.bit) s += (s.empty() ? "" : ",") + std::string(n.name);
  return s.empty() ? "none" : s;
}

void PrintRecords() {
  uint32_t count = 0;
  std::unique_ptr<DiskRecord[]> records = stub_copy_dual_disks(&count);
  std::fprintf(g_out, "%u disk(s) with a Mac and a Windows partition\n", count);
  for (uint32_t i = 0; i < count; ++i) {
    const DiskRecord& r = records[i];
    std::fprintf(g_out, "disk %u \"%.79s\" size=%" PRIu64 "\n", uint32_t(r.number), r.name,
                 uint64_t(r.size));
    std::fprintf(g_out, "  flags=0x%x (%s)\n", uint32_t(r.flags), FlagNames(r.flags).c_str());
    std::fprintf(g_out, "  left label=\"%.127s\" size=%" PRIu64 " min=%" PRIu64 " max=%" PRIu64 "\n",
                 r.leftLabel, uint64_t(r.leftSize), uint64_t(r.leftMinSize), uint64_t(r.leftMaxSize));
    std::fprintf(g_out, "  right label=\"%.127s\" size=%" PRIu64 "\n", r.rightLabel, uint64_t(r.rightSize));
    if (r.flags & DISK_FLAG_CORESTORAGE)
      std::fprintf(g_out, "  logical volume on disk %u\n", uint32_t(r.lvDiskNumber));
    if (r.flags & DISK_FLAG_PENDING)
      std::fprintf(g_out, "  an interrupted operation is waiting on this disk; "
                          "`vantryx-cli --yes scan` finishes it\n");
  }
  std::fflush(g_out);
}

void Scan() {
  std::promise<void> done;
  stub_async([&] {
    stub_reload();
    done.set_value();
  });
  done.get_future().wait();
}

const char* InterruptedName(const StubInterrupted& w) {
  if (w.redistribution) return "redistribution";
  switch (w.kind) {
    case RESTART_KIND_MOVE: return "partition move";
    case RESTART_KIND_RESIZE: return "file-system resize";
    case RESTART_KIND_ENTRY: return "partition table update";
    default: return "operation";
  }
}

// An operation a crash cut off, found while the engine starts: --yes
// finishes it, anything else leaves it on the disk and says how to finish
// it.
void AnswerInterrupted(bool finish) {
  stub_set_interrupted_handler([finish](const StubInterrupted& w) {
    std::fprintf(g_out, "disk %u: an interrupted %s was found; %s\n", w.disk, InterruptedName(w),
                 finish ? "finishing it" : "it is left as it is (`vantryx-cli --yes scan` finishes it)");
    return finish ? 1 : 2;
  });
}

const char* StageName(int stage) {
  switch (stage) {
    case 0: return "checking the Mac volume";
    case 1: return "checking the Windows volume";
    case 2: return "moving the boundary";
    default: return "working";
  }
}

struct Outcome {
  uint32_t code = 0;
  std::string text;
};

// Runs an operation and waits for its one result.
template <class Start>
Outcome RunOperation(Start start) {
  std::promise<Outcome> result;
  start([&result](uint32_t code, const std::string& text) { result.set_value({code, text}); });
  return result.get_future().get();
}

// The driver writes its diagnostics to the standard streams: they go to a
// log file (or to standard error), the command's own lines to the real
// standard output.
bool SeparateDiagnostics(const std::string& logs, bool verbose) {
  const int out = ::dup(1), err = ::dup(2);
  if (out < 0 || err < 0) return false;
  g_out = ::fdopen(out, "w");
  g_err = ::fdopen(err, "w");
  if (!g_out || !g_err) return false;
  int target = 2;
  if (!verbose) {
    const std::string path = logs + "vantryx-cli.log";
    target = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (target < 0) {
      std::fprintf(g_err, "vantryx-cli: cannot open %s: %s\n", path.c_str(), std::strerror(errno));
      return false;
    }
    ::dup2(target, 2);
  }
  ::dup2(target, 1);
  std::setvbuf(g_out, nullptr, _IOLBF, 0);
  return true;
}

int Finish(const Outcome& o, const char* what) {
  if (o.code != 0) {
    std::fprintf(g_err, "vantryx-cli: %s failed: 0x%08X %s\n", what, o.code, o.text.c_str());
    return 1;
  }
  std::fprintf(g_out, "%s done\n", what);
  // The disks changed: a new scan shows them as they are now.
  Scan();
  PrintRecords();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::optional<int> answer;
  std::string logs = "./";
  bool verbose = false;
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--yes") answer = 1;
    else if (a == "--no") answer = 0;
    else if (a == "--verbose") verbose = true;
    else if (a == "--logs" && i + 1 < argc) logs = argv[++i];
    else if (a.rfind("--", 0) == 0) return Usage();
    else args.push_back(a);
  }
  if (args.empty()) return Usage();
  if (logs.back() != '/') logs += '/';
  const std::string& command = args[0];
  std::optional<uint64_t> disk, size;
  if (command == "scan") {
    if (args.size() != 1) return Usage();
  } else if (command == "redistribute") {
    if (args.size() != 3 || !(disk = ParseNumber(args[1], false)) || !(size = ParseNumber(args[2], true)))
      return Usage();
  } else if (command == "fix-layout") {
    if (args.size() != 2 || !(disk = ParseNumber(args[1], false))) return Usage();
  } else {
    return Usage();
  }
  if (disk && *disk > UINT32_MAX) return Usage();
  if (!SeparateDiagnostics(logs, verbose)) return 1;
  stub_set_log_folder(logs);
  AnswerInterrupted(answer.value_or(0) == 1);

  Scan();
  PrintRecords();
  if (command == "scan") return 0;

  const uint32_t number = static_cast<uint32_t>(*disk);
  if (command == "fix-layout") {
    std::fprintf(g_out, "repairing the layout of disk %u\n", number);
    return Finish(RunOperation([&](StubResultHandler r) { stub_fixlayout(number, r); }), "fix-layout");
  }

  // A mounted volume that cannot be unmounted: --yes forces the unmount,
  // anything else cancels (the operation then stops before it changes a
  // thing).
  vxquestion::QuestionDesk desk;
  desk.SetStandingAnswer(answer.value_or(0));
  StubQuestionHandler question = [&desk](const std::string& volume) {
    const int a = desk.Ask(volume);
    std::fprintf(g_out, "question: the volume %s cannot be unmounted; answer: %s\n",
                 volume.empty() ? "(unknown)" : ("\"" + volume + "\"").c_str(),
                 a == 1 ? "force" : a == 2 ? "retry" : "cancel");
    return a;
  };
  int lastPercent = -1;
  StubProgressHandler progress = [&lastPercent](int stage, int percent) {
    if (percent < 0) {
      std::fprintf(g_out, "stage %d: %s\n", stage, StageName(stage));
      lastPercent = -1;
    } else if (percent / 10 != lastPercent / 10 || percent == 100) {
      if (percent != lastPercent) std::fprintf(g_out, "  %d%%\n", percent);
      lastPercent = percent;
    }
  };
  std::fprintf(g_out, "redistributing disk %u: Mac partition to %" PRIu64 " bytes\n", number, *size);
  return Finish(RunOperation([&](StubResultHandler r) {
                  stub_redistribute(number, *size, progress, r, question);
                }),
                "redistribute");
}
