// SPDX-License-Identifier: GPL-2.0-or-later
// Any frame through the installer's demultiplexer and the client's reply
// checks. Besides crashes and reads past the frame, it checks what must
// hold: every frame gets a reply whose size field is true, a request the
// handler sees encodes back to the very bytes that came, and a reply the
// client takes encodes back to itself.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "installer/protocol/installermessages.h"
#include "prim/byteorder.h"

namespace {

using namespace vxinstall;

void Check(bool ok) {
  if (!ok) std::abort();
}

struct Requests : InstallerRequests {
  const std::vector<uint8_t>* frame = nullptr;
  int32_t version(int32_t* v) override { return *v = kInstallerCurrentVersion, 0; }
  std::optional<InstallError> installComponents(const std::vector<std::string>& names,
                                                const std::string& from) override {
    Check(EncodeInstallRequest(names, from) == *frame);
    return InstallError{"POSIX", 2, from};
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  vxipc::Frame f;
  f.bytes.assign(data + 1, data + size);
  if (data[0] & 1) {
    Requests r;
    r.frame = &f.bytes;
    std::vector<uint8_t> reply;
    installer_server(f, r, &reply);
    Check(reply.size() >= 12 && le::get<uint32_t>(reply.data()) == reply.size());
  } else {
    std::optional<InstallError> error;
    if (DecodeInstallReply(f, &error) == 0) Check(EncodeInstallReply(error) == f.bytes);
    int32_t version = 0;
    if (DecodeVersionReply(f, &version) == 0) Check(EncodeVersionReply(0, version) == f.bytes);
  }
  return 0;
}
