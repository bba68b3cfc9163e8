// SPDX-License-Identifier: GPL-2.0-or-later
// The daemon's service over the driver's scripted engine: which request
// each state honours, the callbacks in order, the question that waits for
// the user's answer, the scan a disk event pushes back and the state that
// reports it, the liveness check that ends the daemon only when idle, and
// the result kept for the next application when nobody could take it.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

#include "helper/protocol/callbackserver.h"
#include "helper/protocol/messages.h"
#include "helper/service/daemonlogs.h"
#include "helper/service/helperservice.h"
#include "helper/stub/tests/fake_engine.h"
#include "mirel/errorcodes.h"
#include "testsupport/command.h"
#include "testsupport/files.h"
#include "testsupport/needs.h"
#include "testsupport/tempdir.h"

namespace {

using namespace std::chrono;
using vxhelper::HelperService;

struct Event {
  std::string what;
  int32_t a = 0, b = 0;
  std::string text;
  uint32_t bytes = 0;
};

// The application's end of the callback socket, recording every callback.
class App : public vxproto::CallbackHandlers {
 public:
  App() {
    vxipc::MakeSocketPair(&mine_, &theirs_);
    server_ = std::thread([this] {
      for (;;) {
        vxipc::Frame f;
        if (vxipc::ReceiveFrame(mine_.get(), vxproto::kCallbackRequestMax, vxipc::kWaitForever,
                                &f) != 0)
          return;
        std::vector<uint8_t> reply;
        vxproto::vq_helper_client_server(f, *this, &reply);
        vxipc::SendFrame(mine_.get(), reply.data(), reply.size(), -1, vxipc::kWaitForever);
      }
    });
  }
  ~App() override { Go(); }
  // The socket the daemon gets with set_delegate.
  vxipc::UniqueFd Port() { return vxipc::UniqueFd(::dup(theirs_.get())); }
  void Go() {
    if (mine_.valid()) ::shutdown(mine_.get(), SHUT_RDWR);
    if (server_.joinable()) server_.join();
    theirs_.Reset();
  }
  int WaitFor(size_t from, const std::string& what, milliseconds most = milliseconds(5000)) {
    std::unique_lock<std::mutex> lock(lock_);
    int found = -1;
    changed_.wait_for(lock, most, [&] {
      for (size_t i = from; i < events_.size(); ++i)
        if (events_[i].what == what) return found = static_cast<int>(i), true;
      return false;
    });
    return found;
  }
  std::vector<Event> Events() {
    std::lock_guard<std::mutex> lock(lock_);
    return events_;
  }
  std::string Trace() {
    std::string out;
    for (const Event& e : Events())
      out += e.what + " " + std::to_string(e.a) + " " + std::to_string(e.b) + "\n";
    return out;
  }

  int32_t vq_helper_client_check() override { return 0; }
  int32_t vq_helper_client_disks_changed(const uint8_t*, uint32_t n) override {
    return Add({"disks", 0, 0, "", n});
  }
  int32_t vq_helper_client_progress_set_state(int32_t stage, int32_t level) override {
    return Add({"progress", stage, level, "", 0});
  }
  int32_t vq_helper_client_set_result(int32_t r, const char* text, int32_t stage) override {
    return Add({"result", r, stage, text, 0});
  }
  int32_t vq_helper_client_update_started() override { return Add({"started", 0, 0, "", 0}); }
  int32_t vq_helper_client_saved_logs(const char* path) override {
    return Add({"logs", 0, 0, path, 0});
  }
  int32_t vq_helper_client_critans() override { return Add({"critans", 0, 0, "", 0}); }

 private:
  int32_t Add(Event e) {
    {
      std::lock_guard<std::mutex> lock(lock_);
      events_.push_back(std::move(e));
    }
    changed_.notify_all();
    return 0;
  }
  vxipc::UniqueFd mine_, theirs_;
  std::thread server_;
  std::mutex lock_;
  std::condition_variable changed_;
  std::vector<Event> events_;
};

fake::Part P(const _GUID& type, uint64_t sectors, std::string label = {}) {
  fake::Part p;
  p.type = type;
  p.sectors = sectors;
  p.label = std::move(label);
  return p;
}

class Service : public ::testing::Test {
 protected:
  void SetUp() override {
    fake::Current() = fake::Engine{};
    fake::Disk d;
    d.parts = {P(GptType::EfiSystem, 81920), P(GptType::HfsPlus, 262144, "Macintosh HD"),
               P(GptType::BasicData, 131072, "BOOTCAMP")};
    d.parts[1].mountPoint = "/Volumes/Macintosh HD";
    fake::Current().disks = {d};
    fake::Current().Install();
  }
  void TearDown() override {
    service_.reset();
    stubdriver::_s_stub_get_queue().Sync([] {});
    stub_use_engine(nullptr);
  }
  void Start(vxdiskwatch::DiskWatchOptions watch = {}, milliseconds check = milliseconds(200),
             milliseconds eventScan = milliseconds(300),
             const std::function<void(vxhelper::ServiceOptions&)>& more = {}) {
    vxhelper::ServiceOptions o;
    o.watch = std::move(watch);
    if (o.watch.systemRoot.empty()) o.watch.systemRoot = dir_.path();
    o.watch.pollInterval = milliseconds(50);
    o.firstScan = milliseconds(50);
    o.eventScan = eventScan;
    o.check = check;
    o.onExit = [this] { exited_ = true; };
    if (more) more(o);
    service_ = std::make_unique<HelperService>(o);
    service_->helper_run();
  }
  int32_t State() {
    int32_t s = -1;
    service_->vq_helper_get_state(&s);
    return s;
  }
  std::string Volume() {
    char text[128] = {};
    service_->vq_helper_get_critans_volume(text);
    return text;
  }
  size_t Count(uint32_t code) {
    size_t n = 0;
    for (uint32_t c : fake::Current().Codes()) n += c == code;
    return n;
  }
  vxtest::TempDir dir_;
  std::unique_ptr<HelperService> service_;
  std::atomic<bool> exited_{false};
};

TEST_F(Service, ARedistributionWithAQuestionRunsThroughItsStates) {
  App app;
  std::atomic<int32_t> engineGot{-1};
  std::atomic<bool> inQuestion{false};
  fake::Engine& e = fake::Current();
  const uint64_t mac = e.disks[0].parts[1].handle;
  Start();
  service_->vq_helper_set_delegate(app.Port());
  ASSERT_GE(app.WaitFor(0, "disks"), 0) << app.Trace();
  EXPECT_EQ(State(), 0);
  // Set after the scan, whose check of the Mac volume applies too; a scan
  // the daemon starts later installs no question callback, and asks
  // nothing.
  e.duringApply = [&] {
    if (!e.critans) return;
    e.progress.SetOperation(nullptr, 0);
    e.progress.SetPercent(nullptr, 0, 20);
    e.progress.SetPercent(nullptr, 1, 99);  // not the main percentage: not sent
    e.progress.SetOperation(nullptr, 1);
    uint32_t record[2] = {static_cast<uint32_t>(mac), 0};
    inQuestion = true;
    engineGot = e.critans(289, record);
    e.progress.SetOperation(nullptr, 2);
    e.progress.SetPercent(nullptr, 0, 100);
  };
  // No question is open: the answer and the volume request do nothing.
  service_->vq_helper_answer_critans(1);
  EXPECT_EQ(Volume(), "");

  service_->vq_helper_redistribute(0, 96ull << 20);
  const int asked = app.WaitFor(0, "critans");
  ASSERT_GE(asked, 0) << app.Trace();
  EXPECT_EQ(State(), 4);
  EXPECT_EQ(Volume(), "/Volumes/Macintosh HD");
  // Another operation while the question waits is dropped.
  service_->vq_helper_redistribute(0, 80ull << 20);
  service_->vq_helper_fixlayout(0);
  int32_t stage = -1;
  service_->vq_helper_get_progress_state(&stage);
  EXPECT_EQ(stage, 1);
  service_->vq_helper_answer_critans(2);
  const int result = app.WaitFor(asked, "result");
  ASSERT_GE(result, 0) << app.Trace();
  ASSERT_GE(app.WaitFor(result, "disks"), 0) << app.Trace();
  EXPECT_EQ(engineGot.load(), 2);
  EXPECT_EQ(Count(stubdriver::ACT_REDISTRIBUTE), 1u);
  EXPECT_EQ(Count(stubdriver::ACT_CHECK_LAYOUT), 0u);

  std::vector<Event> ev = app.Events();
  std::vector<std::pair<int, int>> progress;
  for (const Event& x : ev)
    if (x.what == "progress") progress.emplace_back(x.a, x.b);
  EXPECT_EQ(progress, (std::vector<std::pair<int, int>>{
                          {0, -1}, {0, -1}, {0, 20}, {1, -1}, {2, -1}, {2, 100}}));
  EXPECT_EQ(ev[result].a, 0);
  EXPECT_EQ(ev[result].text, "");
  EXPECT_EQ(ev[result].b, 2);
  // After the result a scan follows at once: started, then the list.
  bool started = false;
  for (size_t i = result; i < ev.size() && ev[i].what != "disks"; ++i)
    started |= ev[i].what == "started";
  EXPECT_TRUE(started) << app.Trace();
  EXPECT_EQ(State(), 0);
  EXPECT_EQ(Volume(), "");
}

// A scan that meets an operation a crash cut off finishes it (the engine
// hears 1) and tells the application how that went, as of any operation:
// the result, with the stage of a redistribution, before the disk list. A
// disk on which the operation still waits is in that list, as waiting.
TEST_F(Service, AnInterruptedOperationIsFinishedAndTheApplicationHearsHowItEnded) {
  struct Case {
    const char* name;
    bool redistribution;
    bool stillWaiting;  // the restart record stands after the finish
    int32_t code, stage;
  };
  const Case cases[] = {
      {"a redistribution finished", true, false, 0, 2},
      {"a redistribution still waiting", true, true, static_cast<int32_t>(JRV_E_RESTART_PENDING),
       2},
      {"a move of its own still waiting", false, true, static_cast<int32_t>(JRV_E_RESTART_PENDING),
       -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fake::Engine& e = fake::Current();
    e.disks[0].restartRecord = c.stillWaiting;
    _RESTART_QUESTION q{};
    q.size = sizeof q;
    q.diskNumber = 0;
    q.kind = RESTART_KIND_MOVE;
    q.redistribution = c.redistribution ? 1 : 0;
    e.interrupted = {q};
    e.interruptedAnswers.clear();
    App app;
    Start();
    service_->vq_helper_set_delegate(app.Port());
    const int disks = app.WaitFor(0, "disks");
    ASSERT_GE(disks, 0) << app.Trace();
    ASSERT_FALSE(e.interruptedAnswers.empty());
    EXPECT_EQ(e.interruptedAnswers[0], 1);
    const std::vector<Event> ev = app.Events();
    int result = -1;
    for (int i = 0; i < disks; ++i)
      if (ev[i].what == "result") result = i;
    ASSERT_GE(result, 0) << "the result comes before the disk list\n" << app.Trace();
    EXPECT_EQ(ev[result].a, c.code);
    EXPECT_EQ(ev[result].b, c.stage);
    EXPECT_EQ(ev[result].text, c.code == 0 ? "" : "text of 0x11171");
    std::vector<uint8_t> region;
    service_->vq_helper_get_disks(&region);
    ASSERT_EQ(region.size(), sizeof(DiskRecord)) << "the disk is never hidden";
    DiskRecord r;
    std::memcpy(&r, region.data(), sizeof r);
    EXPECT_EQ((r.flags & DISK_FLAG_PENDING) != 0, c.stillWaiting);
    EXPECT_EQ(State(), 0);
    service_.reset();
  }
}

TEST_F(Service, ALayoutRepairIsBusyAndDropsARedistribution) {
  App app;
  fake::Engine& e = fake::Current();
  std::atomic<bool> release{false};
  Start();
  service_->vq_helper_set_delegate(app.Port());
  ASSERT_GE(app.WaitFor(0, "disks"), 0);
  // Set after the scan, whose check of the Mac volume applies too.
  e.duringApply = [&] {
    while (!release) std::this_thread::sleep_for(milliseconds(5));
  };
  const size_t from = app.Events().size();
  service_->vq_helper_fixlayout(0);
  ASSERT_GE(app.WaitFor(from, "started"), 0) << app.Trace();
  EXPECT_EQ(State(), 1);
  service_->vq_helper_redistribute(0, 96ull << 20);
  release = true;
  ASSERT_GE(app.WaitFor(from, "result"), 0) << app.Trace();
  ASSERT_GE(app.WaitFor(from, "disks"), 0) << app.Trace();
  EXPECT_EQ(Count(stubdriver::ACT_REDISTRIBUTE), 0u) << "dropped while busy";
}

TEST_F(Service, ADiskEventIsReportedBusyAtOnceAndPushesTheScanBack) {
  App app;
  const std::string image = dir_.file("disk.img");
  vxdiskwatch::DiskWatchOptions watch;
  watch.images = {image};
  Start(watch, milliseconds(200), milliseconds(800));
  service_->vq_helper_set_delegate(app.Port());
  ASSERT_GE(app.WaitFor(0, "disks"), 0);
  std::this_thread::sleep_for(milliseconds(100));
  const size_t from = app.Events().size();
  const size_t scans = fake::Current().inits;
  std::ofstream(image) << "x";
  ASSERT_GE(app.WaitFor(from, "started", milliseconds(1000)), 0) << app.Trace();
  EXPECT_EQ(State(), 1) << "a scan is due";
  // Two more events 200 ms apart: one scan, 800 ms after the last.
  std::this_thread::sleep_for(milliseconds(200));
  std::ofstream(image) << "xy";
  std::this_thread::sleep_for(milliseconds(200));
  std::ofstream(image) << "xyz";
  const auto last = steady_clock::now();
  const int listed = app.WaitFor(from, "disks", milliseconds(3000));
  ASSERT_GE(listed, 0) << app.Trace();
  EXPECT_GE(steady_clock::now() - last, milliseconds(700));
  std::this_thread::sleep_for(milliseconds(500));
  EXPECT_EQ(static_cast<size_t>(fake::Current().inits), scans + 1);
  EXPECT_EQ(State(), 0);
}

TEST_F(Service, TheDaemonLeavesWhenTheApplicationIsGoneOnlyWhenIdle) {
  {
    // Nobody registered: the first check after the first scan ends it.
    Start();
    const auto end = steady_clock::now() + milliseconds(2000);
    while (!exited_ && steady_clock::now() < end) std::this_thread::sleep_for(milliseconds(10));
    EXPECT_TRUE(exited_.load());
    service_.reset();
  }
  // The application goes while the question waits: the daemon stays, and
  // the next application answers and hears the result.
  exited_ = false;
  fake::Engine& e = fake::Current();
  const uint64_t mac = e.disks[0].parts[1].handle;
  auto first = std::make_unique<App>();
  Start();
  service_->vq_helper_set_delegate(first->Port());
  ASSERT_GE(first->WaitFor(0, "disks"), 0);
  // The scan applies too (the check of the Mac volume): only the
  // redistribution's apply, which installs the question callback, asks.
  e.duringApply = [&] {
    if (!e.critans) return;
    uint32_t record[2] = {static_cast<uint32_t>(mac), 0};
    e.critans(289, record);
  };
  service_->vq_helper_redistribute(0, 96ull << 20);
  ASSERT_GE(first->WaitFor(0, "critans"), 0);
  first.reset();
  std::this_thread::sleep_for(milliseconds(700));  // several failed checks
  EXPECT_FALSE(exited_.load());
  EXPECT_EQ(State(), 4);
  // The answer comes before the next application registers: the result
  // finds nobody, and is kept.
  service_->vq_helper_answer_critans(1);
  const auto end = steady_clock::now() + milliseconds(2000);
  while (State() != 0 && steady_clock::now() < end) std::this_thread::sleep_for(milliseconds(5));
  App next;
  service_->vq_helper_set_delegate(next.Port());
  const int result = next.WaitFor(0, "result");
  ASSERT_GE(result, 0) << next.Trace();
  EXPECT_EQ(next.Events()[result].a, 0);
}

// An application that stops answering (its callback socket open, never
// read) holds up neither the requests nor the engine: the state answers at
// once, is_alive says no after its short wait, a redistribution runs up
// to its question and on to its end, and the application is dropped once
// a callback has waited its time. The result goes to the next one.
TEST_F(Service, AnApplicationThatStopsAnsweringHoldsUpNothingAndIsDropped) {
  fake::Engine& e = fake::Current();
  const uint64_t mac = e.disks[0].parts[1].handle;
  App first;
  Start({}, milliseconds(200), milliseconds(300), [](vxhelper::ServiceOptions& o) {
    o.callbackTimeout = milliseconds(1500);
    o.aliveWait = milliseconds(100);
  });
  service_->vq_helper_set_delegate(first.Port());
  ASSERT_GE(first.WaitFor(0, "disks"), 0) << first.Trace();
  e.duringApply = [&] {
    if (!e.critans) return;
    e.progress.SetOperation(nullptr, 0);
    e.progress.SetPercent(nullptr, 0, 50);
    uint32_t record[2] = {static_cast<uint32_t>(mac), 0};
    e.critans(289, record);
  };
  vxipc::UniqueFd mine, theirs;
  ASSERT_EQ(vxipc::MakeSocketPair(&mine, &theirs), 0);
  service_->vq_helper_set_delegate(vxipc::UniqueFd(::dup(theirs.get())));
  const auto timed = [](const std::function<void()>& call) {
    const auto start = steady_clock::now();
    call();
    return steady_clock::now() - start;
  };
  service_->vq_helper_redistribute(0, 96ull << 20);
  const auto end = steady_clock::now() + milliseconds(1000);
  while (State() != 4 && steady_clock::now() < end) std::this_thread::sleep_for(milliseconds(10));
  EXPECT_EQ(State(), 4) << "the engine reached its question";
  EXPECT_LT(timed([&] { EXPECT_EQ(State(), 4); }), milliseconds(100));
  int32_t alive = -1;
  EXPECT_LT(timed([&] { service_->vq_helper_is_alive(&alive); }), milliseconds(400));
  EXPECT_EQ(alive, 0);
  service_->vq_helper_answer_critans(1);
  const auto idle = steady_clock::now() + milliseconds(1000);
  while (State() != 0 && steady_clock::now() < idle) std::this_thread::sleep_for(milliseconds(10));
  EXPECT_EQ(State(), 0);
  // Dropped after its first callback's time: the liveness check finds
  // nobody, and the daemon, idle, ends.
  const auto gone = steady_clock::now() + milliseconds(4000);
  while (!exited_ && steady_clock::now() < gone) std::this_thread::sleep_for(milliseconds(10));
  EXPECT_TRUE(exited_.load());
  App next;
  service_->vq_helper_set_delegate(next.Port());
  const int result = next.WaitFor(0, "result");
  ASSERT_GE(result, 0) << next.Trace();
  EXPECT_EQ(next.Events()[result].a, 0);
}

// The text between the header and the footer of each run in an output
// of the log bundle, by its header line ("running sgdisk -p /x").
std::map<std::string, std::string> Runs(const std::string& log) {
  std::map<std::string, std::string> runs;
  size_t at = 0;
  for (;;) {
    const size_t head = log.find("running ", at);
    if (head == std::string::npos) return runs;
    const size_t body = log.find("\n\n", head);
    const size_t foot = log.find(" finished.", body);
    const size_t footLine = log.rfind("\n\n", foot);
    if (body == std::string::npos || foot == std::string::npos) return runs;
    runs[log.substr(head, body - head)] = log.substr(body + 2, footLine - body - 2);
    at = foot;
  }
}

// The bundle waits for the engine's first flush of its logs, then holds
// the kernel's messages, the dumps and each disk's tables as the tools
// print them, and goes to the application in a folder only it may read.
TEST_F(Service, ALogBundleWaitsForTheFirstScanThenHoldsTheDumpsAndEveryDisksTables) {
  VX_NEED_TOOLS("sgdisk", "sfdisk", "fdisk", "dmesg");
  ASSERT_EQ(::mkdir(dir_.file("tmp").c_str(), 01777), 0);
  ASSERT_EQ(::mkdir(dir_.file("logs").c_str(), 0755), 0);
  for (const char* name :
       {"fsdump_240101_1200_0_0x800.bin", "fsdump_x.bin", "fsdump_x.bin.old", "tklog_vq.txt"})
    vxtest::WriteFileBytes(dir_.file(std::string("logs/") + name),
                           std::string("content of ") + name);
  // Two disks of one layout, as sfdisk writes it.
  const std::vector<std::string> disks = {dir_.file("a.img"), dir_.file("b.img")};
  int st = 0;
  const std::string made = vxtest::RunShell(
      "truncate -s 4M " + vxtest::ShellQuote(disks[0]) +
          " && printf 'label: gpt\\nstart=2048, size=2048, "
          "type=48465300-0000-11AA-AA11-00306543ECAC\\n"
          "start=4096, type=EBD0A0A2-B9E5-4433-87C0-68B6B72699C7\\n' | sfdisk -q " +
          vxtest::ShellQuote(disks[0]) + " && cp " + vxtest::ShellQuote(disks[0]) + " " +
          vxtest::ShellQuote(disks[1]) + " 2>&1",
      &st);
  ASSERT_EQ(st, 0) << made;
  ::setenv("VANTRYX_DISKS", (disks[0] + ":" + disks[1]).c_str(), 1);
  const bool fresh = !stub_flushed_logs();
  App app;
  Start({}, milliseconds(200), milliseconds(300), [&](vxhelper::ServiceOptions& o) {
    o.firstScan = milliseconds(500);
    o.flushPoll = milliseconds(20);
    o.paths = vxpaths::PlatformPaths(dir_.path());
    o.logFolder = dir_.file("logs") + "/";
  });
  service_->vq_helper_set_delegate(app.Port());
  EXPECT_EQ(service_->vq_helper_save_logs(), 0);
  const int logs = app.WaitFor(0, "logs", milliseconds(20000));
  ::unsetenv("VANTRYX_DISKS");
  ASSERT_GE(logs, 0) << app.Trace();
  const int disksEvent = app.WaitFor(0, "disks", milliseconds(5000));
  ASSERT_GE(disksEvent, 0) << app.Trace();
  // (A scan of an earlier test in this process flushed the logs already.)
  if (fresh) {
    EXPECT_LT(disksEvent, logs) << "the bundle waited for the first scan\n" << app.Trace();
  }

  const std::string folder = app.Events()[logs].text;
  ASSERT_EQ(folder.rfind(dir_.file("tmp/vq-helper_"), 0), 0u) << folder;
  const std::string q = vxtest::ShellQuote(folder);
  EXPECT_EQ(vxtest::RunShell("cd " + q + " && ls"),
            "dmesg.log\nfdisk.log\nfsdump_240101_1200_0_0x800.bin\nfsdump_x.bin\nsgdisk.log\n");
  EXPECT_EQ(vxtest::RunShell("cat " + q + "/fsdump_x.bin"), "content of fsdump_x.bin");
  EXPECT_EQ(vxtest::RunShell("stat -c '%a %u' " + q), "700 " + std::to_string(::getuid()) + "\n");
  // Each run of sgdisk and fdisk, with the text the tool prints for it.
  const std::map<std::string, std::string> sgdisk =
      Runs(vxtest::RunShell("cat " + q + "/sgdisk.log"));
  const std::map<std::string, std::string> fdisk =
      Runs(vxtest::RunShell("cat " + q + "/fdisk.log"));
  EXPECT_EQ(sgdisk.size(), 4u);
  EXPECT_EQ(fdisk.size(), 4u);
  for (const std::string& d : disks) {
    for (const char* how : {"-p", "-O"}) {
      const auto it = sgdisk.find(std::string("running sgdisk ") + how + " " + d);
      ASSERT_NE(it, sgdisk.end()) << how << " " << d;
      EXPECT_EQ(it->second, vxtest::RunShell(std::string("sgdisk ") + how + " " +
                                             vxtest::ShellQuote(d) + " 2>/dev/null"));
    }
    for (const char* how : {"-l", "-l -t dos"}) {
      const auto it = fdisk.find(std::string("running fdisk ") + how + " " + d);
      ASSERT_NE(it, fdisk.end()) << how << " " << d;
      EXPECT_EQ(it->second, vxtest::RunShell(std::string("env -i /usr/sbin/fdisk ") + how + " " +
                                             vxtest::ShellQuote(d) + " 2>/dev/null"));
    }
  }
  EXPECT_NE(vxtest::RunShell("cat " + q + "/dmesg.log").find("running dmesg\n\n"),
            std::string::npos);
}

// The folder and its files go to the application's user, whoever made them.
TEST(DaemonLogs, TheBundleGoesToTheApplicationsUserAndANewFolderEachTime) {
  vxtest::TempDir root;
  ASSERT_EQ(::mkdir(root.file("tmp").c_str(), 01777), 0);
  ASSERT_EQ(::mkdir(root.file("logs").c_str(), 0755), 0);
  vxtest::WriteFileBytes(root.file("logs/fsdump_1.bin"), std::string("dump"));
  vxhelper::DaemonLogsOptions o;
  o.paths = vxpaths::PlatformPaths(root.path());
  o.logFolder = root.file("logs");
  o.owner = 65534;
  o.group = 65534;
  testing::internal::CaptureStderr();
  const std::optional<std::string> folder = vxhelper::SaveDaemonLogs(o);
  // The second bundle of the same second finds its name taken and makes
  // nothing; one of a later second gets a folder of its own.
  const std::optional<std::string> again = vxhelper::SaveDaemonLogs(o);
  testing::internal::GetCapturedStderr();
  ASSERT_TRUE(folder);
  if (again) {
    EXPECT_NE(*again, *folder);
  }
  const std::string q = vxtest::ShellQuote(*folder);
  if (::geteuid() != 0) VX_MISSING() << "only root gives files away";
  EXPECT_EQ(
      vxtest::RunShell("stat -c '%a %u:%g' " + q + " " + q + "/fsdump_1.bin " + q + "/dmesg.log"),
      "700 65534:65534\n600 65534:65534\n600 65534:65534\n");
}

}  // namespace
