// SPDX-License-Identifier: GPL-2.0-or-later
#include "installer/protocol/installermessages.h"

#include "compat/ipc/service.h"
#include "prim/byteorder.h"

namespace vxinstall {

namespace {

using vxipc::Frame;
constexpr uint32_t kHeader = vxipc::kFrameHeaderSize;
constexpr int kTimeoutMs = 5000;
// An installation copies a few files and starts a unit: give it time.
constexpr int kInstallTimeoutMs = 120000;

int32_t ReplyId(int32_t id) {
  return static_cast<int32_t>(static_cast<uint32_t>(id) +
                              static_cast<uint32_t>(kInstallerReplyOffset));
}

// Appends little-endian fields and texts to a frame, then fixes its size.
class Writer {
 public:
  explicit Writer(int32_t id) {
    U32(0);
    I32(id);
  }
  void U32(uint32_t v) {
    uint8_t b[4];
    le::put<uint32_t>(b, v);
    bytes_.insert(bytes_.end(), b, b + 4);
  }
  void I32(int32_t v) { U32(static_cast<uint32_t>(v)); }
  void Text(const std::string& t) {
    U32(static_cast<uint32_t>(t.size()));
    bytes_.insert(bytes_.end(), t.begin(), t.end());
  }
  std::vector<uint8_t> Done() {
    le::put<uint32_t>(bytes_.data(), static_cast<uint32_t>(bytes_.size()));
    return std::move(bytes_);
  }

 private:
  std::vector<uint8_t> bytes_;
};

// Reads fields from a frame's body; every read checks the frame's end.
class Reader {
 public:
  explicit Reader(const std::vector<uint8_t>& bytes) : bytes_(bytes), at_(kHeader) {}
  bool U32(uint32_t* v) {
    if (bytes_.size() - at_ < 4) return false;
    *v = le::get<uint32_t>(bytes_.data() + at_);
    at_ += 4;
    return true;
  }
  bool I32(int32_t* v) {
    uint32_t u = 0;
    if (!U32(&u)) return false;
    *v = static_cast<int32_t>(u);
    return true;
  }
  bool Text(uint32_t most, std::string* t) {
    uint32_t n = 0;
    if (!U32(&n) || n > most || bytes_.size() - at_ < n) return false;
    t->assign(reinterpret_cast<const char*>(bytes_.data() + at_), n);
    at_ += n;
    return true;
  }
  bool AtEnd() const { return at_ == bytes_.size(); }

 private:
  const std::vector<uint8_t>& bytes_;
  size_t at_;
};

// The checks every reply passes first; 0 when its own come next.
int32_t CheckEnvelope(int32_t requestId, const Frame& r) {
  if (r.truncated || r.complex() || r.bytes.size() < kHeader + 4 ||
      le::get<uint32_t>(r.bytes.data()) != r.bytes.size())
    return IPC_TYPE_ERROR;
  if (le::get<int32_t>(r.bytes.data() + 4) != ReplyId(requestId)) return IPC_REPLY_MISMATCH;
  return 0;
}

int32_t Call(const std::string& socket, const std::vector<uint8_t>& request, int timeoutMs,
             Frame* reply) {
  vxipc::UniqueFd fd;
  if (const int32_t rc = vxipc::Connect(socket, &fd)) return rc;
  if (const int32_t rc = vxipc::SendFrame(fd.get(), request.data(), request.size(), -1, kTimeoutMs))
    return rc;
  return vxipc::ReceiveFrame(fd.get(), kInstallReplyMax, timeoutMs, reply);
}

}  // namespace

int32_t RequestId(const Frame& request) {
  return request.bytes.size() >= kHeader ? le::get<int32_t>(request.bytes.data() + 4) : 0;
}

std::vector<uint8_t> EncodeVersionRequest() { return Writer(kInstallerVersion).Done(); }

std::vector<uint8_t> EncodeInstallRequest(const std::vector<std::string>& names,
                                          const std::string& from) {
  Writer w(kInstallerInstall);
  w.U32(static_cast<uint32_t>(names.size()));
  for (const std::string& n : names) w.Text(n);
  w.Text(from);
  return w.Done();
}

bool DecodeInstallRequest(const Frame& request, std::vector<std::string>* names,
                          std::string* from) {
  if (request.truncated || request.bytes.size() < kHeader ||
      request.bytes.size() > kInstallRequestMax ||
      le::get<uint32_t>(request.bytes.data()) != request.bytes.size())
    return false;
  Reader r(request.bytes);
  uint32_t count = 0;
  if (!r.U32(&count) || count > kNamesMax) return false;
  names->assign(count, std::string());
  for (std::string& n : *names)
    if (!r.Text(kNameMax, &n)) return false;
  return r.Text(kFolderMax, from) && r.AtEnd();
}

std::vector<uint8_t> EncodeCodeReply(int32_t requestId, int32_t code) {
  Writer w(ReplyId(requestId));
  w.I32(code);
  return w.Done();
}

std::vector<uint8_t> EncodeVersionReply(int32_t code, int32_t version) {
  if (code != 0) return EncodeCodeReply(kInstallerVersion, code);
  Writer w(ReplyId(kInstallerVersion));
  w.I32(0);
  w.I32(version);
  return w.Done();
}

std::vector<uint8_t> EncodeInstallReply(const std::optional<InstallError>& error) {
  Writer w(ReplyId(kInstallerInstall));
  w.I32(0);
  w.U32(error ? 1 : 0);
  if (error) {
    // Texts longer than a reply can carry are cut: the reply must go.
    w.I32(error->code);
    w.Text(error->domain.substr(0, 256));
    w.Text(error->description.substr(0, 2048));
  }
  return w.Done();
}

int32_t DecodeVersionReply(const Frame& reply, int32_t* version) {
  if (const int32_t rc = CheckEnvelope(kInstallerVersion, reply)) return rc;
  Reader r(reply.bytes);
  int32_t code = 0;
  r.I32(&code);
  if (code != 0) return r.AtEnd() ? code : IPC_TYPE_ERROR;
  if (!r.I32(version) || !r.AtEnd()) return IPC_TYPE_ERROR;
  return 0;
}

int32_t DecodeInstallReply(const Frame& reply, std::optional<InstallError>* error) {
  if (const int32_t rc = CheckEnvelope(kInstallerInstall, reply)) return rc;
  Reader r(reply.bytes);
  int32_t code = 0;
  r.I32(&code);
  if (code != 0) return r.AtEnd() ? code : IPC_TYPE_ERROR;
  uint32_t has = 0;
  if (!r.U32(&has) || has > 1) return IPC_TYPE_ERROR;
  error->reset();
  if (has == 1) {
    InstallError e;
    if (!r.I32(&e.code) || !r.Text(256, &e.domain) || !r.Text(2048, &e.description))
      return IPC_TYPE_ERROR;
    *error = std::move(e);
  }
  return r.AtEnd() ? 0 : IPC_TYPE_ERROR;
}

int32_t installer_version(const std::string& socket, int32_t* version) {
  Frame reply;
  if (const int32_t rc = Call(socket, EncodeVersionRequest(), kTimeoutMs, &reply)) return rc;
  return DecodeVersionReply(reply, version);
}

int32_t installer_install_components(const std::string& socket,
                                     const std::vector<std::string>& names, const std::string& from,
                                     std::optional<InstallError>* error) {
  Frame reply;
  if (const int32_t rc = Call(socket, EncodeInstallRequest(names, from), kInstallTimeoutMs, &reply))
    return rc;
  return DecodeInstallReply(reply, error);
}

namespace {

void Serve(const Frame& request, InstallerRequests& handlers, std::vector<uint8_t>* reply) {
  const int32_t id = RequestId(request);
  if (id != kInstallerVersion && id != kInstallerInstall) {
    *reply = EncodeCodeReply(id, IPC_BAD_ID);
    return;
  }
  if (request.complex()) {
    *reply = EncodeCodeReply(id, IPC_TYPE_ERROR);
    return;
  }
  if (id == kInstallerVersion) {
    if (request.truncated || request.bytes.size() != kHeader ||
        le::get<uint32_t>(request.bytes.data()) != kHeader) {
      *reply = EncodeCodeReply(id, IPC_BAD_ARGUMENTS);
      return;
    }
    int32_t version = 0;
    const int32_t code = handlers.version(&version);
    *reply = EncodeVersionReply(code, version);
    return;
  }
  std::vector<std::string> names;
  std::string from;
  if (!DecodeInstallRequest(request, &names, &from)) {
    *reply = EncodeCodeReply(id, IPC_BAD_ARGUMENTS);
    return;
  }
  *reply = EncodeInstallReply(handlers.installComponents(names, from));
}

}  // namespace

void installer_server(const Frame& request, InstallerRequests& handlers,
                      std::vector<uint8_t>* reply) {
  try {
    Serve(request, handlers, reply);
  } catch (...) {
    // Out of memory: no reply; the caller sees the connection close.
    reply->clear();
  }
}

}  // namespace vxinstall
