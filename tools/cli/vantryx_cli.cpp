// SPDX-License-Identifier: GPL-2.0-or-later
// vantryx-cli: the main job from a shell, through the helper's engine
// driver and nothing else. It scans the disks of VANTRYX_DISKS, says what
// it found on each (the Mac and the Windows partition with their sizes and
// limits, or why a disk is not offered), and runs a redistribution or a
// layout repair on one of them, printing the progress and answering the
// engine's questions as the flags say: --yes forces the unmount of a busy
// volume and finishes an operation that a crash interrupted, --no (the
// default) cancels and leaves such an operation waiting on its disk.
//
//   vantryx-cli [--yes|--no] [--logs DIR] [--verbose] scan
//   vantryx-cli [--yes|--no] [--logs DIR] [--verbose] redistribute DISK MAC_SIZE
//   vantryx-cli [--yes|--no] [--logs DIR] [--verbose] fix-layout DISK
//
// DISK is the disk number a scan prints; MAC_SIZE is in bytes, or with a
// K, M, G or T suffix (powers of 1024; KiB, MiB, GiB, TiB too). The engine
// keeps its settings in the state folder ($XDG_STATE_HOME/vantryx, else
// /var/lib/vantryx as root and ~/.local/state/vantryx otherwise); the
// driver's own diagnostic lines and the engine's logs go to the logs folder
// (the state folder unless --logs says otherwise), or to standard error
// with --verbose. Exit status: 0 done, 1 the work failed or was refused
// (the reason on standard error), 2 bad usage.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "compat/question/questiondesk.h"
#include "helper/stub/stub.h"
#include "mirel/errorcodes.h"
#include "tools/cli/interruptedadvice.h"
#include "tools/cli/progressprinter.h"

namespace {

// The command's own output, kept apart from the driver's diagnostics.
FILE* g_out = stdout;
FILE* g_err = stderr;

const char kUsage[] =
    "usage: vantryx-cli [--yes|--no] [--logs DIR] [--verbose] scan\n"
    "       vantryx-cli [--yes|--no] [--logs DIR] [--verbose] redistribute DISK MAC_SIZE\n"
    "       vantryx-cli [--yes|--no] [--logs DIR] [--verbose] fix-layout DISK\n";

const char kHelp[] =
    "\n"
    "Moves the boundary between the Mac partition and the Windows partition next\n"
    "to it on one disk, or repairs a disk whose partition tables disagree.\n"
    "\n"
    "  scan                       lists the disks of VANTRYX_DISKS (image files or\n"
    "                             block devices, separated by ':'), each with its\n"
    "                             Mac and Windows partition and the sizes the Mac\n"
    "                             partition may take, or why it is not offered\n"
    "  redistribute DISK SIZE     makes the Mac partition of disk DISK SIZE large;\n"
    "                             the Windows partition gives or takes the\n"
    "                             difference and keeps its end. SIZE is in bytes,\n"
    "                             or with K, M, G or T (powers of 1024)\n"
    "  fix-layout DISK            repairs the layout of a disk the scan marks so\n"
    "\n"
    "  --yes                      unmount a busy volume when the engine asks\n"
    "  --no                       never unmount a busy volume (the default): the\n"
    "                             operation then stops before it changes anything\n"
    "  --logs DIR                 where the logs go (by default the state folder)\n"
    "  --verbose                  the driver's diagnostics on standard error\n"
    "  --help                     this text\n";

int Usage(const std::string& why) {
  if (!why.empty()) std::fprintf(g_err, "vantryx-cli: %s\n", why.c_str());
  std::fputs(kUsage, g_err);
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

// "75 MiB", "1.5 GiB", "512 bytes": the largest binary unit the size
// reaches, with at most two decimals and no trailing zeros.
std::string Units(uint64_t bytes) {
  static const char* const kUnits[] = {"KiB", "MiB", "GiB", "TiB"};
  if (bytes < 1024) return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
  int unit = 0;
  long double value = static_cast<long double>(bytes) / 1024;
  while (unit < 3 && value >= 1024) {
    value /= 1024;
    ++unit;
  }
  char text[40];
  std::snprintf(text, sizeof text, "%.2Lf", value);
  std::string s = text;
  while (s.back() == '0') s.pop_back();
  if (s.back() == '.') s.pop_back();
  return s + " " + kUnits[unit];
}

// "75 MiB (78643200 bytes)"
std::string Size(uint64_t bytes) {
  if (bytes < 1024) return Units(bytes);
  return Units(bytes) + " (" + std::to_string(bytes) + " bytes)";
}

// "partition 2 \"Macintosh\", HFS+"
std::string Partition(uint32_t number, const std::string& label, const std::string& fs) {
  std::string s = number ? "partition " + std::to_string(number) : std::string("partition");
  if (!label.empty()) s += " \"" + label + "\"";
  if (!fs.empty()) s += ", " + fs;
  return s;
}

std::string Label(const char* field, size_t size) {
  return std::string(field, strnlen(field, size));
}

struct Disks {
  std::vector<StubScannedDisk> seen;
  std::vector<DiskRecord> records;
  const DiskRecord* Record(uint32_t number) const {
    for (const DiskRecord& r : records)
      if (r.number == number) return &r;
    return nullptr;
  }
  const StubScannedDisk* Seen(uint32_t number) const {
    for (const StubScannedDisk& d : seen)
      if (d.number == number) return &d;
    return nullptr;
  }
};

Disks Scan() {
  std::promise<void> done;
  stub_async([&] {
    stub_reload();
    done.set_value();
  });
  done.get_future().wait();
  Disks d;
  d.seen = stub_copy_scanned_disks();
  uint32_t count = 0;
  std::unique_ptr<DiskRecord[]> records = stub_copy_dual_disks(&count);
  d.records.assign(records.get(), records.get() + count);
  return d;
}

// The operations a crash cut off that this run could not finish, by disk:
// the scan shows them on their disk and ends with a failure when --yes
// asked to finish them.
std::map<uint32_t, std::string>& Unfinishable() {
  static std::map<uint32_t, std::string> found;
  return found;
}

// An operation a crash cut off, found while the engine starts: --yes
// finishes what this program can finish, anything else is left on the
// disk with what finishes it.
void AnswerInterrupted(bool finish) {
  stub_set_interrupted_handler([finish](const StubInterrupted& w) {
    const vxcli::InterruptedAdvice a = vxcli::AdviseInterrupted(
        w.disk, w.kind, w.redistribution, w.archiveGuid, w.firstSector, w.lastSector, finish);
    std::fprintf(g_out, "%s\n", a.line.c_str());
    if (w.kind == RESTART_KIND_RESTORE && !w.redistribution)
      Unfinishable()[w.disk] = vxcli::CutRestore(w.archiveGuid, w.firstSector, w.lastSector);
    return a.answer;
  });
}

// What the layout repair changes on the disk, as the scan found it.
void PrintLayoutRepair(const StubScannedDisk& d) {
  for (const std::string& line : d.layoutRepair) std::fprintf(g_out, "    %s\n", line.c_str());
}

void PrintOffered(const StubScannedDisk& d, const DiskRecord& r) {
  std::fprintf(g_out, "Disk %u: %s, %s\n", d.number, d.name.c_str(), Size(d.size).c_str());
  const std::string mac =
      Partition(d.macPartition, Label(r.leftLabel, sizeof r.leftLabel), d.macFileSystem);
  const std::string win =
      Partition(d.windowsPartition, Label(r.rightLabel, sizeof r.rightLabel), d.windowsFileSystem);
  if (r.flags & DISK_FLAG_MSR_TYPE) {
    std::fprintf(g_out,
                 "  not ready: the Windows partition, %s, carries the Microsoft reserved type;\n"
                 "  \"vantryx-cli fix-layout %u\" gives it the basic-data type back\n",
                 win.c_str(), d.number);
    return;
  }
  if (r.flags & DISK_FLAG_PENDING) {
    const auto cut = Unfinishable().find(d.number);
    if (cut != Unfinishable().end())
      std::fprintf(g_out,
                   "  waiting: an interrupted %s is on this disk;\n"
                   "  running that restore again finishes it\n",
                   cut->second.c_str());
    else
      std::fprintf(g_out,
                   "  waiting: an interrupted operation is on this disk;\n"
                   "  \"vantryx-cli --yes scan\" finishes it\n");
    return;
  }
  if (r.flags & DISK_FLAG_BAD_LAYOUT) {
    std::fprintf(g_out,
                 "  not ready: its hybrid MBR and its GPT disagree;\n"
                 "  \"vantryx-cli fix-layout %u\" repairs the layout%s\n",
                 d.number, d.layoutRepair.empty() ? "" : ":");
    PrintLayoutRepair(d);
    return;
  }
  std::fprintf(g_out, "  Mac:     %s, %s\n", mac.c_str(), Size(r.leftSize).c_str());
  std::fprintf(g_out, "           may be %s to %s\n", Size(r.leftMinSize).c_str(),
               Size(r.leftMaxSize).c_str());
  if (r.flags & DISK_FLAG_CORESTORAGE)
    std::fprintf(g_out, "           a CoreStorage volume, its logical volume on disk %u\n",
                 uint32_t(r.lvDiskNumber));
  std::fprintf(g_out, "  Windows: %s, %s\n", win.c_str(), Size(r.rightSize).c_str());
}

// The entries of VANTRYX_DISKS the engine has no disk for: each with why.
std::vector<std::string> UnseenEntries(const Disks& disks) {
  std::vector<std::string> out;
  const char* env = std::getenv("VANTRYX_DISKS");
  if (!env) return out;
  std::string list = env;
  size_t at = 0;
  while (at <= list.size()) {
    const size_t colon = std::min(list.find(':', at), list.size());
    const std::string entry = list.substr(at, colon - at);
    at = colon + 1;
    if (entry.empty()) continue;
    const bool seen = std::any_of(disks.seen.begin(), disks.seen.end(),
                                  [&](const StubScannedDisk& d) { return d.path == entry; });
    if (seen) continue;
    struct stat st {};
    std::string why;
    if (::stat(entry.c_str(), &st) != 0)
      why = errno == ENOENT ? "it does not exist"
                            : std::string("it cannot be read: ") + std::strerror(errno);
    else if (!S_ISREG(st.st_mode) && !S_ISBLK(st.st_mode))
      why = "it is neither an image file nor a block device";
    else if (::access(entry.c_str(), R_OK) != 0)
      why = std::string("it cannot be read: ") + std::strerror(errno);
    else
      why = "the engine could not open it";
    std::string line = entry;
    line += ": not offered: ";
    line += why;
    out.push_back(std::move(line));
  }
  return out;
}

// Every disk looked at: the offered ones with their partitions, the others
// with the reason.
void PrintDisks(const Disks& disks) {
  if (!std::getenv("VANTRYX_DISKS"))
    std::fprintf(g_out, "VANTRYX_DISKS is not set: the disks the kernel lists were scanned\n");
  uint32_t offered = 0;
  for (const StubScannedDisk& d : disks.seen) {
    if (const DiskRecord* r = d.offered ? disks.Record(d.number) : nullptr) {
      PrintOffered(d, *r);
      if (!(r->flags & (DISK_FLAG_BAD_LAYOUT | DISK_FLAG_PENDING))) ++offered;
      continue;
    }
    std::fprintf(g_out, "Disk %u: %s, %s: not offered: %s\n", d.number, d.name.c_str(),
                 Units(d.size).c_str(), d.refusal.c_str());
  }
  const std::vector<std::string> unseen = UnseenEntries(disks);
  for (const std::string& line : unseen) std::fprintf(g_out, "%s\n", line.c_str());
  const size_t looked = disks.seen.size() + unseen.size();
  if (looked == 0)
    std::fprintf(g_out,
                 "No disks: set VANTRYX_DISKS to the image files or block devices to work on\n");
  else
    std::fprintf(g_out, "%u of %zu disk%s offered for a redistribution\n", offered, looked,
                 looked == 1 ? "" : "s");
  std::fflush(g_out);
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

// The folder where programs of this system keep their state.
std::string StateFolder() {
  if (const char* xdg = std::getenv("XDG_STATE_HOME"); xdg && *xdg == '/')
    return std::string(xdg) + "/vantryx/";
  if (::geteuid() == 0) return "/var/lib/vantryx/";
  const char* home = std::getenv("HOME");
  return std::string(home && *home ? home : "/") + "/.local/state/vantryx/";
}

// Makes the folder and its parents (0700 for the ones made here).
bool MakeFolder(const std::string& path) {
  for (size_t at = 1; at <= path.size(); ++at) {
    if (at < path.size() && path[at] != '/') continue;
    const std::string part = path.substr(0, at);
    if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
  }
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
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
    target = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600);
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

// disk, when given, names the disk the work was on, so that a failure on
// one of several disks is told apart.
int Failed(const char* what, const Outcome& o, const std::string& disk = std::string()) {
  std::fprintf(g_err, "vantryx-cli: %s failed: 0x%08X %s%s\n", what, o.code, o.text.c_str(),
               disk.empty() ? "" : (" (" + disk + ")").c_str());
  return 1;
}

int Finish(const Outcome& o, const char* what, const std::string& disk = std::string()) {
  if (o.code != 0) return Failed(what, o, disk);
  std::fprintf(g_out, "%s done\n", what);
  // The disks changed: a new scan shows them as they are now.
  PrintDisks(Scan());
  return 0;
}

int Redistribute(const Disks& disks, uint32_t number, uint64_t asked, std::optional<int> answer) {
  const DiskRecord* r = disks.Record(number);
  const StubScannedDisk* d = disks.Seen(number);
  if (!r || !d) {
    if (d)
      std::fprintf(g_err, "vantryx-cli: redistribute: disk %u is not offered: %s\n", number,
                   d->refusal.c_str());
    else
      std::fprintf(g_err, "vantryx-cli: redistribute: there is no disk %u (see the scan above)\n",
                   number);
    return 1;
  }
  if (r->flags & DISK_FLAG_BAD_LAYOUT) {
    std::fprintf(g_err,
                 "vantryx-cli: redistribute: disk %u needs \"vantryx-cli fix-layout %u\" first\n",
                 number, number);
    return 1;
  }
  // A disk with an interrupted operation waiting is refused by the driver
  // itself, which says why.
  const std::string disk = "disk " + std::to_string(number) + ", " + d->name;
  if (r->flags & DISK_FLAG_PENDING)
    return Failed("redistribute", RunOperation([&](StubResultHandler done) {
                    stub_redistribute(number, asked, nullptr, std::move(done), nullptr);
                  }),
                  disk);
  uint64_t made = 0;
  const uint32_t rc = stub_redistribution_size(number, asked, &made);
  if (rc == JRV_E_OUT_OF_RANGE) {
    std::fprintf(
        g_err,
        "vantryx-cli: redistribute: %s is outside the limits of disk %u: the Mac partition "
        "may be %s to %s\n",
        Size(asked).c_str(), number, Size(r->leftMinSize).c_str(), Size(r->leftMaxSize).c_str());
    return 1;
  }
  if (rc != 0) {
    std::fprintf(g_err, "vantryx-cli: redistribute: disk %u cannot be redistributed (0x%08X)\n",
                 number, rc);
    return 1;
  }
  const std::string mac =
      Partition(d->macPartition, Label(r->leftLabel, sizeof r->leftLabel), d->macFileSystem);
  const std::string win = Partition(d->windowsPartition, Label(r->rightLabel, sizeof r->rightLabel),
                                    d->windowsFileSystem);
  std::fprintf(g_out, "Disk %u: %s\n", number, d->name.c_str());
  std::fprintf(g_out, "  Mac:     %s, from %s to %s\n", mac.c_str(), Units(r->leftSize).c_str(),
               Size(made).c_str());
  if (made != asked)
    std::fprintf(g_out, "           (%s asked, rounded up to whole 4 KiB units)\n",
                 Size(asked).c_str());
  const bool grows = made > r->leftSize;
  std::fprintf(g_out, "  Windows: %s, %s, %s %s and keeps its end\n", win.c_str(),
               Units(r->rightSize).c_str(), grows ? "gives up" : "takes",
               Units(grows ? made - r->leftSize : r->leftSize - made).c_str());
  if (made == r->leftSize) {
    std::fprintf(g_out, "The Mac partition is that size already: nothing to do\n");
    return 0;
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
                 a == 1   ? "force"
                 : a == 2 ? "retry"
                          : "cancel");
    return a;
  };
  vxcli::ProgressPrinter printer(
      [](const std::string& line) { std::fprintf(g_out, "%s\n", line.c_str()); });
  StubProgressHandler progress = [&printer](int stage, int percent) { printer(stage, percent); };
  // What the engine says on the way: each volume unmounted and mounted
  // again, the steps of a move.
  stub_set_message_handler([](const std::string& line) {
    size_t b = line.find_first_not_of(" \t\r\n"), e = line.find_last_not_of(" \t\r\n");
    if (b != std::string::npos) std::fprintf(g_out, "  %s\n", line.substr(b, e - b + 1).c_str());
  });
  return Finish(RunOperation([&](StubResultHandler done) {
                  stub_redistribute(number, asked, progress, std::move(done), question);
                }),
                "redistribute", disk);
}

int FixLayout(const Disks& disks, uint32_t number) {
  const DiskRecord* r = disks.Record(number);
  const StubScannedDisk* d = disks.Seen(number);
  if (r && (r->flags & DISK_FLAG_PENDING))
    return Failed("fix-layout", RunOperation([&](StubResultHandler done) {
                    stub_fixlayout(number, std::move(done));
                  }));
  if (!r || !(r->flags & DISK_FLAG_BAD_LAYOUT)) {
    std::fprintf(
        g_err, "vantryx-cli: fix-layout: %s\n",
        !d  ? ("there is no disk " + std::to_string(number) + " (see the scan above)").c_str()
        : r ? ("the layout of disk " + std::to_string(number) + " needs no repair").c_str()
            : ("disk " + std::to_string(number) + " is not offered: " + d->refusal).c_str());
    return 1;
  }
  std::fprintf(g_out, "Repairing the layout of disk %u%s\n", number,
               d && !d->layoutRepair.empty() ? ":" : "");
  if (d) PrintLayoutRepair(*d);
  return Finish(
      RunOperation([&](StubResultHandler done) { stub_fixlayout(number, std::move(done)); }),
      "fix-layout");
}

}  // namespace

int main(int argc, char** argv) {
  std::optional<int> answer;
  std::string logs;
  bool verbose = false;
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--help" || a == "-h") {
      std::fputs(kUsage, stdout);
      std::fputs(kHelp, stdout);
      return 0;
    }
    if (a == "--yes")
      answer = 1;
    else if (a == "--no")
      answer = 0;
    else if (a == "--verbose")
      verbose = true;
    else if (a == "--logs" && i + 1 < argc)
      logs = argv[++i];
    else if (a == "--logs")
      return Usage("--logs needs a folder");
    else if (a.rfind('-', 0) == 0)
      return Usage("unknown option \"" + a + "\"");
    else
      args.push_back(a);
  }
  if (args.empty()) return Usage("no command given");
  const std::string& command = args[0];
  const size_t want = command == "scan"           ? 1
                      : command == "redistribute" ? 3
                      : command == "fix-layout"   ? 2
                                                  : 0;
  if (want == 0) return Usage("unknown command \"" + command + "\"");
  if (args.size() != want)
    return Usage(command + " takes " +
                 (want == 1   ? "no arguments"
                  : want == 2 ? "a disk number"
                              : "a disk number and a size"));
  std::optional<uint64_t> disk, size;
  if (want >= 2 && (!(disk = ParseNumber(args[1], false)) || *disk > UINT32_MAX))
    return Usage("\"" + args[1] + "\" is not a disk number");
  if (want == 3 && !(size = ParseNumber(args[2], true)))
    return Usage("\"" + args[2] +
                 "\" is not a size: give bytes, or a number with K, M, G or T (80M, 80MiB)");

  const std::string state = StateFolder();
  if (!MakeFolder(state)) {
    std::fprintf(stderr, "vantryx-cli: cannot make the state folder %s: %s\n", state.c_str(),
                 std::strerror(errno));
    return 1;
  }
  if (logs.empty()) logs = state;
  if (logs.back() != '/') logs += '/';
  if (!SeparateDiagnostics(logs, verbose)) return 1;
  stub_set_log_folder(logs);
  stub_set_state_folder(state);
  AnswerInterrupted(answer.value_or(0) == 1);

  const Disks disks = Scan();
  PrintDisks(disks);
  // Asked to finish what was cut off, a run that could not says so.
  if (answer.value_or(0) == 1 && !Unfinishable().empty()) {
    for (const auto& [number, what] : Unfinishable())
      std::fprintf(g_err, "vantryx-cli: disk %u: the interrupted %s is not finished\n", number,
                   what.c_str());
    return 1;
  }
  if (command == "scan") return 0;
  const uint32_t number = static_cast<uint32_t>(*disk);
  if (command == "fix-layout") return FixLayout(disks, number);
  return Redistribute(disks, number, *size, answer);
}
