// SPDX-License-Identifier: GPL-2.0-or-later
// A recording volume for the bridge's tests. The test program defines the
// volume calls that the bridge makes, so the dynamic linker binds libjrv's
// calls to these definitions. While the recorder is armed each call is
// written down (what was called, the name type and the name the library
// got, the handle) before it goes on to the library unchanged. The kind
// that control 1 answers can be replaced, to show the bridge a volume of a
// kind the library cannot mount here. Disarmed, the calls go straight on.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace recvol {

struct Call {
  std::string what;      // "Open", "Unlink", "Flush", "FlushAll", ...
  uint32_t type = 0;     // the name type the library got
  std::string bytes;     // a name of type 1 (or any type but 2), as given
  std::u16string utf16;  // a name of type 2
  std::string bytes2;    // the second name of a rename
  std::u16string utf16b;
  const void* handle = nullptr;
};

struct Recorder {
  bool armed = false;
  std::vector<Call> calls;
  uint32_t fsType = 0;  // non-zero: what control 1 answers instead

  // The calls named `what`, in order.
  std::vector<Call> Of(const std::string& what) const;
  // The names of every call, in order.
  std::vector<std::string> Sequence() const;
};

extern Recorder recorder;

// Arms a cleared recorder for one scope.
class Armed {
 public:
  explicit Armed(uint32_t fsType = 0) {
    recorder = Recorder{};
    recorder.armed = true;
    recorder.fsType = fsType;
  }
  ~Armed() { recorder = Recorder{}; }
  Armed(const Armed&) = delete;
  Armed& operator=(const Armed&) = delete;
};

}  // namespace recvol
