// SPDX-License-Identifier: GPL-2.0-or-later
// The installer's interface: the application asks for its version and
// then to install the daemon's components from a folder. Frames as every
// message of the system (compat/ipc/channel.h: u32 size, i32 id, then the
// fields below, little-endian); a reply has its request's id + 100.
//
//   routine          request                              reply
//   version          8                                    16: i32 code, i32 version
//   install          12 + ...: u32 n, n texts (names),    16 or more: i32 code,
//                    one text (the source folder)         u32 error (0 none, 1 one
//                                                         follows: i32 error code,
//                                                         text domain, text
//                                                         description)
//
// A text is a u32 byte count and that many bytes of UTF-8, without NUL.
// A reply whose code is not 0 is 12 bytes (the code alone): the request
// was not served (IPC_NO_ACCESS: the peer may not ask it).
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "compat/ipc/channel.h"

namespace vxinstall {

enum : int32_t {
  kInstallerVersion = 7300,
  kInstallerInstall = 7301,
};
constexpr int32_t kInstallerReplyOffset = 100;

// The version the installer answers; an application takes only an
// installer newer than 1.
constexpr int32_t kInstallerCurrentVersion = 2;

// Limits of a request: a frame, one name, the folder.
constexpr uint32_t kInstallRequestMax = 16384;
constexpr uint32_t kNameMax = 255;
constexpr uint32_t kFolderMax = 4096;
constexpr uint32_t kNamesMax = 64;
constexpr uint32_t kInstallReplyMax = 8192;

// What went wrong in an installation, as the installer reports it.
struct InstallError {
  std::string domain;
  int32_t code = 0;
  std::string description;
  bool operator==(const InstallError&) const = default;
};

// The installer's own errors, and those of the file operations (by errno).
inline constexpr char kInstallerErrorDomain[] = "VQInstallerErrorDomain";
inline constexpr char kPosixErrorDomain[] = "POSIX";

// The frames, for the calls below, the server and their tests.
std::vector<uint8_t> EncodeVersionRequest();
std::vector<uint8_t> EncodeInstallRequest(const std::vector<std::string>& names,
                                          const std::string& from);
// The request's fields; false when the frame is not a well-formed install
// request (too short or long, a count or length past its limit or the
// frame's end, bytes left over).
bool DecodeInstallRequest(const vxipc::Frame& request, std::vector<std::string>* names,
                          std::string* from);
std::vector<uint8_t> EncodeVersionReply(int32_t code, int32_t version);
std::vector<uint8_t> EncodeInstallReply(const std::optional<InstallError>& error);
std::vector<uint8_t> EncodeCodeReply(int32_t requestId, int32_t code);
int32_t DecodeVersionReply(const vxipc::Frame& reply, int32_t* version);
int32_t DecodeInstallReply(const vxipc::Frame& reply, std::optional<InstallError>* error);

// The application's calls, one connection each. They return the reply's
// code or the transport's (IPC_SEND_INVALID_DEST: no installer there).
int32_t installer_version(const std::string& socket, int32_t* version);
int32_t installer_install_components(const std::string& socket,
                                     const std::vector<std::string>& names, const std::string& from,
                                     std::optional<InstallError>* error);

// The installer's handlers.
class InstallerRequests {
 public:
  virtual ~InstallerRequests() = default;
  virtual int32_t version(int32_t* version) = 0;
  virtual std::optional<InstallError> installComponents(const std::vector<std::string>& names,
                                                        const std::string& from) = 0;
};

// Serves one request: reply is always filled (IPC_BAD_ID for an id of no
// routine, IPC_BAD_ARGUMENTS for a malformed request, IPC_TYPE_ERROR for
// one that came with descriptors).
void installer_server(const vxipc::Frame& request, InstallerRequests& handlers,
                      std::vector<uint8_t>* reply);

// The id of a request frame, or 0 when it is shorter than a header.
int32_t RequestId(const vxipc::Frame& request);

}  // namespace vxinstall
