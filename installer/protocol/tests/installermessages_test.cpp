// SPDX-License-Identifier: GPL-2.0-or-later
// The installer's messages: what the application sends reaches the
// handler as sent, every malformed request is refused before a handler
// sees it, and the replies the client takes are only well-formed ones.
#include <gtest/gtest.h>

#include "installer/protocol/installermessages.h"
#include "prim/byteorder.h"

namespace {

using namespace vxinstall;

struct Recorder : InstallerRequests {
  std::vector<std::string> names;
  std::string from;
  int calls = 0;
  std::optional<InstallError> answer;
  int32_t version(int32_t* v) override { return *v = kInstallerCurrentVersion, 0; }
  std::optional<InstallError> installComponents(const std::vector<std::string>& n,
                                                const std::string& f) override {
    ++calls;
    names = n;
    from = f;
    return answer;
  }
};

vxipc::Frame FrameOf(std::vector<uint8_t> bytes) {
  vxipc::Frame f;
  f.bytes = std::move(bytes);
  return f;
}

TEST(InstallerMessages, ARequestReachesTheHandlerAsSentAndItsErrorComesBackWhole) {
  const std::vector<std::vector<std::string>> lists = {
      {}, {"vantryx-helper"}, {"libjrv.so", std::string(255, 'x'), ""}};
  for (const auto& names : lists) {
    for (const std::optional<InstallError>& answer :
         {std::optional<InstallError>(),
          std::optional<InstallError>(InstallError{"POSIX", 2, "copy x: No such file"})}) {
      Recorder r;
      r.answer = answer;
      std::vector<uint8_t> reply;
      installer_server(FrameOf(EncodeInstallRequest(names, "/usr/local/lib/vantryx/Helper")), r,
                       &reply);
      ASSERT_EQ(r.calls, 1);
      EXPECT_EQ(r.names, names);
      EXPECT_EQ(r.from, "/usr/local/lib/vantryx/Helper");
      std::optional<InstallError> got = InstallError{"stale", 1, "stale"};
      EXPECT_EQ(DecodeInstallReply(FrameOf(reply), &got), 0);
      EXPECT_EQ(got, answer);
    }
  }
  Recorder r;
  std::vector<uint8_t> reply;
  installer_server(FrameOf(EncodeVersionRequest()), r, &reply);
  int32_t version = 0;
  EXPECT_EQ(DecodeVersionReply(FrameOf(reply), &version), 0);
  EXPECT_EQ(version, 2);
}

TEST(InstallerMessages, MalformedRequestsAreRefusedBeforeAnyHandler) {
  const std::vector<uint8_t> good = EncodeInstallRequest({"libjrv.so"}, "/f");
  auto with = [&](size_t at, uint32_t value) {
    std::vector<uint8_t> b = good;
    le::put<uint32_t>(b.data() + at, value);
    return b;
  };
  auto cut = [&](size_t n) { return std::vector<uint8_t>(good.begin(), good.begin() + n); };
  std::vector<uint8_t> extra = good;
  extra.push_back(0);
  le::put<uint32_t>(extra.data(), static_cast<uint32_t>(extra.size()));
  const struct {
    const char* what;
    std::vector<uint8_t> bytes;
    int32_t code;
  } cases[] = {
      {"size field wrong", with(0, 99), IPC_BAD_ARGUMENTS},
      {"count past its limit", with(8, kNamesMax + 1), IPC_BAD_ARGUMENTS},
      {"count past the frame", with(8, 5), IPC_BAD_ARGUMENTS},
      {"name longer than a name", with(12, kNameMax + 1), IPC_BAD_ARGUMENTS},
      {"name past the frame", with(12, 0xFFFFFFFF), IPC_BAD_ARGUMENTS},
      {"cut inside the folder",
       [&] {
         std::vector<uint8_t> b = cut(good.size() - 1);
         le::put<uint32_t>(b.data(), static_cast<uint32_t>(b.size()));
         return b;
       }(),
       IPC_BAD_ARGUMENTS},
      {"bytes left over", extra, IPC_BAD_ARGUMENTS},
      {"header only",
       [] {
         std::vector<uint8_t> b(8);
         le::put<uint32_t>(b.data(), 8);
         le::put<int32_t>(b.data() + 4, kInstallerInstall);
         return b;
       }(),
       IPC_BAD_ARGUMENTS},
      {"unknown id",
       [] {
         std::vector<uint8_t> b(8);
         le::put<uint32_t>(b.data(), 8);
         le::put<int32_t>(b.data() + 4, 7302);
         return b;
       }(),
       IPC_BAD_ID},
      {"version with a body",
       [] {
         std::vector<uint8_t> b(12);
         le::put<uint32_t>(b.data(), 12);
         le::put<int32_t>(b.data() + 4, kInstallerVersion);
         return b;
       }(),
       IPC_BAD_ARGUMENTS},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Recorder r;
    std::vector<uint8_t> reply;
    installer_server(FrameOf(c.bytes), r, &reply);
    EXPECT_EQ(r.calls, 0);
    ASSERT_EQ(reply.size(), 12u);
    EXPECT_EQ(le::get<int32_t>(reply.data() + 8), c.code);
  }
  // A request that brings descriptors is no installer request.
  Recorder r;
  vxipc::Frame f = FrameOf(good);
  f.fdsTruncated = true;
  std::vector<uint8_t> reply;
  installer_server(f, r, &reply);
  EXPECT_EQ(r.calls, 0);
  EXPECT_EQ(le::get<int32_t>(reply.data() + 8), IPC_TYPE_ERROR);
}

TEST(InstallerMessages, TheClientTakesOnlyWellFormedReplies) {
  std::optional<InstallError> error;
  int32_t version = 0;
  // A refusal is the code alone.
  EXPECT_EQ(DecodeInstallReply(FrameOf(EncodeCodeReply(kInstallerInstall, IPC_NO_ACCESS)), &error),
            IPC_NO_ACCESS);
  EXPECT_EQ(DecodeVersionReply(FrameOf(EncodeCodeReply(kInstallerVersion, IPC_BAD_ID)), &version),
            IPC_BAD_ID);
  // The reply to another routine, a cut one, one with more behind it.
  EXPECT_EQ(DecodeVersionReply(FrameOf(EncodeInstallReply(std::nullopt)), &version),
            IPC_REPLY_MISMATCH);
  std::vector<uint8_t> full = EncodeInstallReply(InstallError{"POSIX", 13, "denied"});
  std::vector<uint8_t> shorter(full.begin(), full.end() - 1);
  le::put<uint32_t>(shorter.data(), static_cast<uint32_t>(shorter.size()));
  EXPECT_EQ(DecodeInstallReply(FrameOf(shorter), &error), IPC_TYPE_ERROR);
  std::vector<uint8_t> longer = full;
  longer.push_back(1);
  le::put<uint32_t>(longer.data(), static_cast<uint32_t>(longer.size()));
  EXPECT_EQ(DecodeInstallReply(FrameOf(longer), &error), IPC_TYPE_ERROR);
  std::vector<uint8_t> flag = EncodeInstallReply(std::nullopt);
  le::put<uint32_t>(flag.data() + 12, 2);
  EXPECT_EQ(DecodeInstallReply(FrameOf(flag), &error), IPC_TYPE_ERROR);
  // Nobody listens.
  EXPECT_EQ(installer_version("/nonexistent/installer.sock", &version), IPC_SEND_INVALID_DEST);
}

}  // namespace
