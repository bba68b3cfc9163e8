// SPDX-License-Identifier: GPL-2.0-or-later
// vantryx-helper-ask: talks to the helper daemon as the application does,
// from a shell. It registers a callback socket, sends one request and
// prints every callback that arrives until the operation it started has
// ended (or, for the other requests, at once).
//
//   vantryx-helper-ask [--socket PATH] [--wait SECONDS] [--answer N] [--no-callbacks] REQUEST...
//   vantryx-helper-ask deploy [--as-user]
//   vantryx-helper-ask install FOLDER NAME...
//
// "deploy" runs the application's deployment of the daemon (check, the
// installer put in place, the installation) and prints how it ended;
// --as-user asks for consent through pkexec even as root. "install" asks
// the installer for one installation of the names from FOLDER and prints
// "rc=<code>" and the installer's error. Both work under the root that
// VANTRYX_ROOT sets.
//
// REQUEST: state | progress | disks | volume | alive | save-logs |
// redistribute DISK BYTES | fixlayout DISK | answer N | listen.
// "listen" only prints callbacks for --wait seconds. With --answer, a
// critical question is answered with N (2 retry, 1 force, 0 cancel) after
// printing its volume. --no-callbacks sends the request alone, without
// registering a callback socket and without waiting. Each request prints "rc=<code>" and its out
// values; callbacks print one line each ("callback progress 2 -1"). Exit status 0 when the
// request's code was 0, else 1; 2 for bad usage.
#include <chrono>
#include <cinttypes>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/client/diskdictionary.h"
#include "app/client/helperclient.h"
#include "app/client/mainloop.h"
#include "app/deploy/helperdeployer.h"
#include "compat/ipc/channel.h"
#include "helper/paths/platformpaths.h"
#include "helper/protocol/callbackserver.h"
#include "helper/protocol/helperclient.h"
#include "helper/protocol/messages.h"
#include "installer/protocol/installermessages.h"

namespace {

std::mutex g_lock;
std::condition_variable g_changed;
bool g_ended = false;
bool g_rescanned = false;
std::optional<int> g_answer;
std::string g_port;

void Say(const std::string& line) {
  std::lock_guard<std::mutex> lock(g_lock);
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

std::string DiskLine(const vxapp::DiskDictionary& d) {
  auto s = [&](const char* k) { return std::get<std::string>(d.at(k)); };
  auto u = [&](const char* k) { return std::get<uint64_t>(d.at(k)); };
  char line[1024];
  std::snprintf(line, sizeof line,
                "disk number=%d name=\"%s\" size=%" PRIu64 " leftSize=%" PRIu64
                " leftMinSize=%" PRIu64 " leftMaxSize=%" PRIu64 " rightSize=%" PRIu64
                " badLayout=%u coreStorage=%u leftLabel=\"%s\""
                " rightLabel=\"%s\"",
                std::get<int32_t>(d.at("number")), s("name").c_str(), u("size"), u("leftSize"),
                u("leftMinSize"), u("leftMaxSize"), u("rightSize"),
                std::get<uint32_t>(d.at("badLayout")), std::get<uint32_t>(d.at("coreStorage")),
                s("leftLabel").c_str(), s("rightLabel").c_str());
  return line;
}

struct Printer : vxproto::CallbackHandlers {
  int32_t vq_helper_client_check() override { return 0; }
  int32_t vq_helper_client_disks_changed(const uint8_t* records, uint32_t n) override {
    const auto disks = vxapp::DiskDictionaries(records, n);
    Say("callback disks_changed " + std::to_string(disks.size()));
    for (const auto& d : disks) Say("  " + DiskLine(d));
    {
      std::lock_guard<std::mutex> lock(g_lock);
      if (g_ended) g_rescanned = true;
    }
    g_changed.notify_all();
    return 0;
  }
  int32_t vq_helper_client_progress_set_state(int32_t stage, int32_t level) override {
    Say("callback progress " + std::to_string(stage) + " " + std::to_string(level));
    return 0;
  }
  int32_t vq_helper_client_set_result(int32_t result, const char* text, int32_t stage) override {
    char line[700];
    std::snprintf(line, sizeof line, "callback set_result 0x%08x \"%s\" %d",
                  static_cast<uint32_t>(result), text, stage);
    Say(line);
    {
      std::lock_guard<std::mutex> lock(g_lock);
      g_ended = true;
    }
    g_changed.notify_all();
    return 0;
  }
  int32_t vq_helper_client_update_started() override {
    Say("callback update_started");
    return 0;
  }
  int32_t vq_helper_client_saved_logs(const char* path) override {
    Say(std::string("callback saved_logs ") + path);
    return 0;
  }
  int32_t vq_helper_client_critans() override {
    Say("callback critans");
    if (g_answer) {
      // Answered from another thread: this one must reply first.
      std::thread([] {
        char text[vxproto::kCritansTextSize] = {};
        int32_t rc = vxproto::vq_helper_get_critans_volume(g_port, text);
        Say("volume rc=" + std::to_string(rc) + " \"" + text + "\"");
        rc = vxproto::vq_helper_answer_critans(g_port, *g_answer);
        Say("answered " + std::to_string(*g_answer) + " rc=" + std::to_string(rc));
      }).detach();
    }
    return 0;
  }
};

int Usage() {
  std::fprintf(stderr,
               "usage: vantryx-helper-ask [--socket PATH] [--wait SECONDS] [--answer N] "
               "[--no-callbacks] REQUEST...\n"
               "  REQUEST: state | progress | disks | volume | alive | save-logs | listen |\n"
               "           redistribute DISK BYTES | fixlayout DISK | answer N\n"
               "       vantryx-helper-ask deploy [--as-user]\n"
               "       vantryx-helper-ask install FOLDER NAME...\n");
  return 2;
}

// The application's deployment, with consent already given: its result.
int Deploy(bool asUser) {
  vxapp::QueueMainLoop main;
  std::mutex lock;
  std::condition_variable ended;
  std::optional<std::optional<vxapp::DeployError>> result;
  vxapp::DeployerOptions options;
  options.paths = vxpaths::PlatformPaths::FromEnvironment();
  options.privileged = ::geteuid() == 0 && !asUser;
  vxapp::VQHelperDeployer deployer(main, options,
                                   [&](const std::optional<vxapp::DeployError>& error) {
                                     std::lock_guard<std::mutex> hold(lock);
                                     result = error;
                                     ended.notify_all();
                                   });
  deployer.didAllowedInteraction();
  std::unique_lock<std::mutex> hold(lock);
  ended.wait(hold, [&] { return result.has_value(); });
  if (!*result) {
    Say("deploy: installed");
    return 0;
  }
  const vxapp::DeployError& e = **result;
  Say("deploy: error " + e.domain + " " + std::to_string(e.code) + " \"" + e.description + "\"");
  return 1;
}

int Install(const std::vector<std::string>& args) {
  const std::vector<std::string> names(args.begin() + 2, args.end());
  std::optional<vxinstall::InstallError> error;
  const int32_t rc = vxinstall::installer_install_components(
      vxpaths::PlatformPaths::FromEnvironment().InstallerSocket(), names, args[1], &error);
  Say("rc=" + std::to_string(rc) +
      (error ? " error " + error->domain + " " + std::to_string(error->code) + " \"" +
                   error->description + "\""
             : ""));
  return rc == 0 && !error ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  g_port = vxapp::HelperServicePath();
  int wait = 120;
  bool callbacks = true;
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--socket" && i + 1 < argc)
      g_port = argv[++i];
    else if (a == "--wait" && i + 1 < argc)
      wait = std::atoi(argv[++i]);
    else if (a == "--answer" && i + 1 < argc)
      g_answer = std::atoi(argv[++i]);
    else if (a == "--no-callbacks")
      callbacks = false;
    else if (a.rfind("--", 0) == 0 && a != "--as-user")
      return Usage();
    else
      args.push_back(a);
  }
  if (args.empty()) return Usage();
  const std::string& what = args[0];
  if (what == "deploy" && args.size() <= 2) {
    if (args.size() == 2 && args[1] != "--as-user") return Usage();
    return Deploy(args.size() == 2);
  }
  if (what == "install" && args.size() >= 2) return Install(args);
  const bool operation =
      callbacks && (what == "redistribute" || what == "fixlayout" || what == "listen");

  vxipc::UniqueFd mine, theirs;
  std::thread server;
  if (operation) {
    if (vxipc::MakeSocketPair(&mine, &theirs) != 0) return 1;
    const int32_t rc = vxproto::vq_helper_set_delegate(g_port, theirs.get());
    Say("set_delegate rc=" + std::to_string(rc));
    if (rc != 0) return 1;
    server = std::thread([&mine] {
      Printer p;
      for (;;) {
        vxipc::Frame f;
        if (vxipc::ReceiveFrame(mine.get(), vxproto::kCallbackRequestMax, vxipc::kWaitForever,
                                &f) != 0)
          return;
        std::vector<uint8_t> reply;
        vxproto::vq_helper_client_server(f, p, &reply);
        vxipc::SendFrame(mine.get(), reply.data(), reply.size(), -1, vxipc::kWaitForever);
      }
    });
    server.detach();
  }

  int32_t rc = 0, value = 0;
  if (what == "state" && args.size() == 1) {
    rc = vxproto::vq_helper_get_state(g_port, &value);
    Say("rc=" + std::to_string(rc) + " state=" + std::to_string(value));
  } else if (what == "progress" && args.size() == 1) {
    rc = vxproto::vq_helper_get_progress_state(g_port, &value);
    Say("rc=" + std::to_string(rc) + " stage=" + std::to_string(value));
  } else if (what == "alive" && args.size() == 1) {
    rc = vxproto::vq_helper_is_alive(g_port, &value);
    Say("rc=" + std::to_string(rc) + " alive=" + std::to_string(value));
  } else if (what == "volume" && args.size() == 1) {
    char text[vxproto::kCritansTextSize] = {};
    rc = vxproto::vq_helper_get_critans_volume(g_port, text);
    Say("rc=" + std::to_string(rc) + " volume=\"" + text + "\"");
  } else if (what == "save-logs" && args.size() == 1) {
    rc = vxproto::vq_helper_save_logs(g_port);
    Say("rc=" + std::to_string(rc));
  } else if (what == "answer" && args.size() == 2) {
    rc = vxproto::vq_helper_answer_critans(g_port, std::atoi(args[1].c_str()));
    Say("rc=" + std::to_string(rc));
  } else if (what == "disks" && args.size() == 1) {
    std::vector<uint8_t> region;
    uint32_t count = 0;
    rc = vxproto::vq_helper_get_disks(g_port, &region, &count);
    const auto disks = vxapp::DiskDictionaries(region.data(), count);
    Say("rc=" + std::to_string(rc) + " disks=" + std::to_string(disks.size()));
    for (const auto& d : disks) Say("  " + DiskLine(d));
  } else if (what == "redistribute" && args.size() == 3) {
    rc = vxproto::vq_helper_redistribute(g_port, std::atoi(args[1].c_str()),
                                         std::strtoull(args[2].c_str(), nullptr, 10));
    Say("rc=" + std::to_string(rc));
  } else if (what == "fixlayout" && args.size() == 2) {
    rc = vxproto::vq_helper_fixlayout(g_port, std::atoi(args[1].c_str()));
    Say("rc=" + std::to_string(rc));
  } else if (what == "listen" && args.size() == 1) {
    std::this_thread::sleep_for(std::chrono::seconds(wait));
    return 0;
  } else {
    return Usage();
  }
  if (rc != 0) return 1;
  if (operation) {
    std::unique_lock<std::mutex> lock(g_lock);
    if (!g_changed.wait_for(lock, std::chrono::seconds(wait), [] { return g_ended; })) {
      std::printf("no result within %d s\n", wait);
      return 1;
    }
    // The rescan that follows every operation.
    if (!g_changed.wait_for(lock, std::chrono::seconds(wait), [] { return g_rescanned; }))
      std::printf("no disk list after the result within %d s\n", wait);
  }
  std::fflush(stdout);
  ::_exit(0);
}
