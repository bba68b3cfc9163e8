// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/platform/tests/recording_volume.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "compat/omvl/omvl_volume.h"

namespace recvol {

// Test doubles for COMVL's member functions that take the place of the library's own definitions
// inside the test program. Each wrapper looks up the library's function by its linker name on
// first use, keeps the pointer, and passes its arguments on to it. The name-taking and flush
// wrappers also append to one shared recorder through Record, which does nothing while the
// recorder is disarmed. Most write the call down before forwarding it, while Open forwards first
// because the handle exists only afterwards. Tests then read the recorder through Of and Sequence.
Recorder recorder;

// Returns copies, so the result stays usable after the recorder is cleared. The match is exact and
// case-sensitive, and a name that was not recorded gives an empty vector.
std::vector<Call> Recorder::Of(const std::string& what) const {
  std::vector<Call> out;
  for (const Call& c : calls)
    if (c.what == what) out.push_back(c);
  return out;
}

std::vector<std::string> Recorder::Sequence() const {
  std::vector<std::string> out;
  for (const Call& c : calls) out.push_back(c.what);
  return out;
}

}  // namespace recvol

namespace {

using recvol::recorder;

// The library's own definition of a volume call, by its linker name. The
// names are those of the member functions declared in omvl_volume.h; a
// missing one stops the test program at once rather than recording nothing.
template <typename Fn>
Fn Library(const char* symbol) {
  // RTLD_NEXT searches the objects loaded after the one holding this code, so it finds the
  // library's definition. A default lookup could return the wrapper itself, which would then call
  // itself without end.
  void* p = ::dlsym(RTLD_NEXT, symbol);
  if (!p) {
    std::fprintf(stderr, "recording volume: %s not found in the library\n", symbol);
    std::abort();
  }
  // The member function is called as a free function whose first parameter is the object pointer,
  // which is how the Itanium C++ ABI passes it. Fn must therefore list the parameters exactly as
  // the symbol's signature has them, since nothing checks the cast.
  return reinterpret_cast<Fn>(p);
}

// Copies the name, so the record outlives the caller's buffer. Type 2 is read as UTF-16 up to its
// terminator and other types as bytes; a null name leaves both strings empty.
void TakeName(uint32_t type, const void* name, std::string* bytes, std::u16string* utf16) {
  if (!name) return;
  if (type == 2)
    *utf16 = static_cast<const char16_t*>(name);
  else
    *bytes = static_cast<const char*>(name);
}

void Record(const char* what, uint32_t type = 0, const void* name = nullptr,
            const void* second = nullptr, const void* handle = nullptr) {
  if (!recorder.armed) return;
  recvol::Call c;
  c.what = what;
  c.type = type;
  TakeName(type, name, &c.bytes, &c.utf16);
  TakeName(type, second, &c.bytes2, &c.utf16b);
  // The handle is kept as a plain pointer value to compare with; it may belong to a closed volume
  // by the time a test looks at it.
  c.handle = handle;
  recorder.calls.push_back(std::move(c));
}

}  // namespace

namespace OMVL {

using Self = COMVL*;

uint32_t COMVL::Open(void** handle, uint32_t type, const void* name, uint32_t flags) {
  // The static makes the lookup run once, on the first call, whether or not the recorder is armed.
  static const auto real = Library<uint32_t (*)(Self, void**, uint32_t, const void*, uint32_t)>(
      "_ZN4OMVL5COMVL4OpenEPPvjPKvj");
  const uint32_t rc = real(this, handle, type, name, flags);
  // A failed Open is recorded as well, with whatever the library left in *handle; the return code
  // is not part of the record.
  Record("Open", type, name, nullptr, handle ? *handle : nullptr);
  return rc;
}

uint32_t COMVL::Flush(void* handle) {
  static const auto real = Library<uint32_t (*)(Self, void*)>("_ZN4OMVL5COMVL5FlushEPv");
  // Recorded before forwarding, so the entry is there even if the library's flush fails.
  Record("Flush", 0, nullptr, nullptr, handle);
  return real(this, handle);
}

uint32_t COMVL::Close(void* handle) {
  static const auto real = Library<uint32_t (*)(Self, void*)>("_ZN4OMVL5COMVL5CloseEPv");
  Record("Close", 0, nullptr, nullptr, handle);
  return real(this, handle);
}

uint32_t COMVL::FlushAll() {
  static const auto real = Library<uint32_t (*)(Self)>("_ZN4OMVL5COMVL8FlushAllEv");
  Record("FlushAll");
  return real(this);
}

uint32_t COMVL::Unlink(uint32_t type, const void* name) {
  static const auto real =
      Library<uint32_t (*)(Self, uint32_t, const void*)>("_ZN4OMVL5COMVL6UnlinkEjPKv");
  Record("Unlink", type, name);
  return real(this, type, name);
}

uint32_t COMVL::MkDir(uint32_t type, const void* name, CFsObject** folder) {
  static const auto real = Library<uint32_t (*)(Self, uint32_t, const void*, CFsObject**)>(
      "_ZN4OMVL5COMVL5MkDirEjPKvPPNS_9CFsObjectE");
  Record("MkDir", type, name);
  return real(this, type, name, folder);
}

uint32_t COMVL::RmDir(uint32_t type, const void* name) {
  static const auto real =
      Library<uint32_t (*)(Self, uint32_t, const void*)>("_ZN4OMVL5COMVL5RmDirEjPKv");
  Record("RmDir", type, name);
  return real(this, type, name);
}

uint32_t COMVL::ChDir(uint32_t type, const void* name) {
  static const auto real =
      Library<uint32_t (*)(Self, uint32_t, const void*)>("_ZN4OMVL5COMVL5ChDirEjPKv");
  Record("ChDir", type, name);
  return real(this, type, name);
}

uint32_t COMVL::Rename(uint32_t type, const void* oldName, const void* newName) {
  static const auto real = Library<uint32_t (*)(Self, uint32_t, const void*, const void*)>(
      "_ZN4OMVL5COMVL6RenameEjPKvS2_");
  // The old name lands in bytes or utf16 and the new one in bytes2 or utf16b, both chosen by the
  // one type: a type 2 rename fills utf16 and utf16b.
  Record("Rename", type, oldName, newName);
  return real(this, type, oldName, newName);
}

uint32_t COMVL::GetAttr(uint32_t type, const void* name, uint32_t* attributes,
                        uint32_t* attributes2) {
  static const auto real = Library<uint32_t (*)(Self, uint32_t, const void*, uint32_t*, uint32_t*)>(
      "_ZN4OMVL5COMVL7GetAttrEjPKvPjS3_");
  Record("GetAttr", type, name);
  return real(this, type, name, attributes, attributes2);
}

uint32_t COMVL::SetAttr(uint32_t type, const void* name, uint32_t attributes) {
  static const auto real =
      Library<uint32_t (*)(Self, uint32_t, const void*, uint32_t)>("_ZN4OMVL5COMVL7SetAttrEjPKvj");
  // The attribute value is not recorded, just the type and the name.
  Record("SetAttr", type, name);
  return real(this, type, name, attributes);
}

uint32_t COMVL::GetTimes(uint32_t type, const void* name, uint64_t* t1, uint64_t* t2,
                         uint64_t* t3) {
  static const auto real =
      Library<uint32_t (*)(Self, uint32_t, const void*, uint64_t*, uint64_t*, uint64_t*)>(
          "_ZN4OMVL5COMVL8GetTimesEjPKvPmS3_S3_");
  Record("GetTimes", type, name);
  return real(this, type, name, t1, t2, t3);
}

uint32_t COMVL::SetTimes(uint32_t type, const void* name, uint64_t t1, uint64_t t2, uint64_t t3) {
  // The symbol spells the three times as m, unsigned long, which is what uint64_t is on 64-bit
  // Linux. Where uint64_t is unsigned long long the mangled name differs and the lookup aborts.
  static const auto real =
      Library<uint32_t (*)(Self, uint32_t, const void*, uint64_t, uint64_t, uint64_t)>(
          "_ZN4OMVL5COMVL8SetTimesEjPKvmmm");
  Record("SetTimes", type, name);
  return real(this, type, name, t1, t2, t3);
}

// Leaves no entry in the call list, so controls do not show up in Sequence; it can only change the
// answer to the file-system type query.
uint32_t COMVL::FsIoControl(uint32_t code, const void* in, uint32_t inLen, void* out,
                            uint32_t outLen, uint32_t* returned) {
  static const auto real =
      Library<uint32_t (*)(Self, uint32_t, const void*, uint32_t, void*, uint32_t, uint32_t*)>(
          "_ZN4OMVL5COMVL11FsIoControlEjPKvjPvjPj");
  const uint32_t rc = real(this, code, in, inLen, out, outLen, returned);
  // The answer is replaced only after the library itself succeeded and when the buffer holds the
  // whole value. With outLen 3, or a failing control, the caller sees the library's own result.
  if (recorder.armed && recorder.fsType && code == FSCTL_GET_FS_TYPE && rc == 0 && out &&
      outLen >= sizeof recorder.fsType) {
    // memcpy, because out is an untyped buffer that need not be aligned for a uint32_t.
    std::memcpy(out, &recorder.fsType, sizeof recorder.fsType);
    if (returned) *returned = sizeof recorder.fsType;
  }
  return rc;
}

}  // namespace OMVL
