// SPDX-License-Identifier: GPL-2.0-or-later
#include "compat/disks/disktesthooks.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include "compat/disks/faultstate.h"

namespace compat::disks {
namespace {

using testhooks::FaultKind;
using Key = std::pair<uint64_t, uint64_t>;  // device, inode

// Keeps a process-wide table of faults and observers for files, filled by path through testhooks
// and queried by open descriptor through detail. Both sides reduce the file to its device and
// inode, so a setter and a query meet at the same entry. One mutex guards the table and the
// countdowns inside it, and an atomic flag lets queries return before the fstat call while nothing
// is set. A query that finds no entry leaves its default answer as it was.
struct Fault {
  FaultKind kind;
  uint64_t offset;
  uint64_t length;
  uint32_t passLeft;
  uint32_t failLeft;  // 0: fails for ever
  bool forever;

  bool Touches(uint64_t from, uint64_t to) const {
    // Both ranges are half-open: a fault at 4096 of length 512 does not touch [4608, 5120), since
    // 4608 > 4608 is false.
    return length && offset < to && offset + length > from;
  }
};

struct Hooks {
  uint32_t blockSize = 0;
  bool denyWritable = false;
  int openError = 0;           // errno that opens fail with, 0: none
  uint32_t openFailsLeft = 0;  // 0 with openError set: every open fails
  std::vector<Fault> faults;
  testhooks::TransferObserver observer;
  testhooks::FlushObserver flushObserver;
  bool flushFaults = false;
  Fault flushFault{};  // its range is unused
  testhooks::FlushLoss flushLoss = testhooks::FlushLoss::None;
  // The old bytes of the writes since the last flush, oldest first.
  std::vector<std::pair<uint64_t, std::vector<uint8_t>>> unflushed;
};

std::mutex g_mutex;
std::map<Key, Hooks> g_hooks;
std::atomic<bool> g_any{false};

bool KeyOfPath(const std::string& path, Key* key) {
  struct stat st {};
  // The file must exist already, since its inode is the key; otherwise the setter returns false
  // and stores nothing.
  if (stat(path.c_str(), &st) != 0) return false;
  *key = {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
  return true;
}

template <typename F>
bool Update(const std::string& path, F change) {
  Key key;
  if (!KeyOfPath(path, &key)) return false;
  std::lock_guard<std::mutex> lock(g_mutex);
  // The first setting creates the entry, which then stays until ClearAll, even if a later call
  // puts the defaults back.
  change(g_hooks[key]);
  g_any = true;
  return true;
}

// Runs f on the hooks of the file open on fd, under the lock; false when
// the file has none.
template <typename F>
bool WithHooks(int fd, F f) {
  if (!g_any) return false;
  struct stat st {};
  if (fstat(fd, &st) != 0) return false;
  // This mutex is not recursive, so f must not call a setter or another query.
  std::lock_guard<std::mutex> lock(g_mutex);
  auto it = g_hooks.find({static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)});
  if (it == g_hooks.end()) return false;
  f(it->second);
  return true;
}

// Whether the fault stops this transfer; counts the transfer.
bool Fires(Fault& f) {
  // Passes are used up first: with passLeft 2 and failLeft 1, successive calls give false, false,
  // true, then false from there on.
  if (f.passLeft) {
    --f.passLeft;
    return false;
  }
  if (f.forever) return true;
  if (!f.failLeft) return false;
  --f.failLeft;
  return true;
}

}  // namespace

namespace testhooks {

bool SetBlockSize(const std::string& path, uint32_t blockSize) {
  return Update(path, [&](Hooks& h) { h.blockSize = blockSize; });
}

bool AddFault(const std::string& path, FaultKind kind, uint64_t offset, uint64_t length,
              uint32_t passFirst, uint32_t failCount) {
  return Update(path, [&](Hooks& h) {
    // An endless fault needs its own flag, because a counted one also reaches failLeft 0 once it
    // is spent.
    h.faults.push_back({kind, offset, length, passFirst, failCount, failCount == 0});
  });
}

bool DenyWritableOpen(const std::string& path, bool deny) {
  return Update(path, [&](Hooks& h) { h.denyWritable = deny; });
}

bool FailOpens(const std::string& path, int error, uint32_t failCount) {
  return Update(path, [&](Hooks& h) {
    h.openError = error;
    h.openFailsLeft = failCount;
  });
}

bool ObserveTransfers(const std::string& path, TransferObserver observer) {
  return Update(path, [&](Hooks& h) { h.observer = std::move(observer); });
}

bool ObserveFlushes(const std::string& path, FlushObserver observer) {
  return Update(path, [&](Hooks& h) { h.flushObserver = std::move(observer); });
}

bool FailFlushes(const std::string& path, uint32_t passFirst, uint32_t failCount, FlushLoss loss) {
  return Update(path, [&](Hooks& h) {
    h.flushFaults = true;
    h.flushFault = {FaultKind::WriteError, 0, 0, passFirst, failCount, failCount == 0};
    h.flushLoss = loss;
    // Bytes kept under an earlier setting are dropped, so a failure puts back only writes recorded
    // after this call.
    h.unflushed.clear();
  });
}

void ClearAll() {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_hooks.clear();
  g_any = false;
}

}  // namespace testhooks

namespace detail {

bool Hooked(int fd) {
  return WithHooks(fd, [](Hooks&) {});
}

uint32_t HookedBlockSize(int fd) {
  uint32_t size = 0;
  WithHooks(fd, [&](Hooks& h) { size = h.blockSize; });
  return size;
}

bool WritableOpenDenied(int fd) {
  bool denied = false;
  WithHooks(fd, [&](Hooks& h) { denied = h.denyWritable; });
  return denied;
}

int OpenFault(int fd) {
  int error = 0;
  WithHooks(fd, [&](Hooks& h) {
    // Read before the countdown, so the last counted open still fails: with a count of 2, two
    // opens get the errno and the third gets 0.
    error = h.openError;
    // A counted fault goes away after its last failure.
    if (error && h.openFailsLeft && --h.openFailsLeft == 0) h.openError = 0;
  });
  return error;
}

void NoteTransfer(int fd, bool write, uint64_t offset, uint64_t length) {
  testhooks::TransferObserver observer;
  WithHooks(fd, [&](Hooks& h) { observer = h.observer; });
  // Called outside the lock: the observer may set hooks of its own.
  if (observer) observer(write, offset, length);
}

void NoteFlush(int fd) {
  testhooks::FlushObserver observer;
  WithHooks(fd, [&](Hooks& h) { observer = h.flushObserver; });
  if (observer) observer();
}

bool FlushFails(int fd) {
  bool fails = false;
  std::vector<std::pair<uint64_t, std::vector<uint8_t>>> lost;
  WithHooks(fd, [&](Hooks& h) {
    fails = h.flushFaults && Fires(h.flushFault);
    if (fails && h.flushLoss == testhooks::FlushLoss::SinceLastOne) lost.swap(h.unflushed);
    // Runs for a flush that works too: what it stored must not be undone by a later failure.
    h.unflushed.clear();
  });
  // Newest first, so that a range written twice gets the bytes it had
  // before the first write.
  for (auto it = lost.rbegin(); it != lost.rend(); ++it) {
    const auto& [offset, bytes] = *it;
    for (uint64_t done = 0; done < bytes.size();) {
      // pwrite may store less than asked, so the loop goes on from done; an error ends this record
      // only, and older ones are still put back.
      const ssize_t n =
          pwrite(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(offset + done));
      if (n <= 0) break;
      done += static_cast<uint64_t>(n);
    }
  }
  return fails;
}

bool KeepsOldBytes(int fd) {
  bool keeps = false;
  WithHooks(fd, [&](Hooks& h) {
    keeps = h.flushFaults && h.flushLoss == testhooks::FlushLoss::SinceLastOne;
  });
  return keeps;
}

void KeepOldBytes(int fd, uint64_t offset, const uint8_t* bytes, uint64_t length) {
  WithHooks(fd, [&](Hooks& h) {
    h.unflushed.emplace_back(offset, std::vector<uint8_t>(bytes, bytes + length));
  });
}

uint64_t FaultLimit(int fd, FaultKind kind, uint64_t offset, uint64_t end) {
  uint64_t limit = end;
  WithHooks(fd, [&](Hooks& h) {
    for (auto& f : h.faults) {
      // Fires must come last, as it counts the transfer and may do so only for faults of this kind
      // that the range touches.
      if (f.kind != kind || !f.Touches(offset, end) || !Fires(f)) continue;
      // The nearest fault wins: in [0, 8192), faults firing at 4096 and 6144 give 4096. One that
      // begins before offset gives offset itself, so nothing passes.
      limit = std::min(limit, std::max(f.offset, offset));
    }
  });
  return limit;
}

uint64_t LostRangeAt(int fd, uint64_t offset, uint64_t end, uint64_t* next) {
  uint64_t lostEnd = offset;
  *next = end;
  WithHooks(fd, [&](Hooks& h) {
    for (auto& f : h.faults) {
      if (f.kind != FaultKind::LostWrite || !f.Touches(offset, end)) continue;
      // Touches has ruled out ranges ending at or before offset, so this one holds it. For [0,
      // 4096) with lost ranges [0, 512) and [1024, 2048), the result is 512 and next is 1024.
      if (f.offset <= offset)
        lostEnd = std::max(lostEnd, std::min(end, f.offset + f.length));
      else
        *next = std::min(*next, f.offset);
    }
  });
  return lostEnd;
}

}  // namespace detail
}  // namespace compat::disks
