// SPDX-License-Identifier: GPL-2.0-or-later
#include "obr/testing/fakedrive.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace obrtest {
namespace {

// Routes the OS layer's port calls to the one live FakeDrives object, which answers from settings
// held in memory. Its constructor installs a table of free functions that reach it through a
// static pointer, so it must exist before a command is sent. Execute records each command while
// keepSent is set, then takes a scripted answer queued for the opcode or asks DefaultAnswer, which
// passes opcodes it has no case for to the recording and then the reading commands. Two helpers at
// the end capture trace text and silence standard output for as long as they exist.
constexpr int32_t kFdBase = 1000;

void Put16(std::vector<uint8_t>& v, size_t at, uint32_t x) {
  v[at] = static_cast<uint8_t>(x >> 8);
  v[at + 1] = static_cast<uint8_t>(x);
}
void Put32(std::vector<uint8_t>& v, size_t at, uint32_t x) {
  for (int i = 0; i < 4; ++i) v[at + i] = static_cast<uint8_t>(x >> (24 - 8 * i));
}

int PortOpen(int number, int32_t* fd) { return FakeDrives::current->Open(number, fd); }
int PortExecute(int32_t fd, const uint8_t* cdb, uint32_t cdbLength, uint8_t* sense,
                uint32_t senseLength, void* data, uint32_t dataLength, int toDevice,
                uint8_t* initiator, uint8_t* target) {
  return FakeDrives::current->Execute(fd, cdb, cdbLength, sense, senseLength, data, dataLength,
                                      toDevice, initiator, target);
}
void PortClose(int32_t) { ++FakeDrives::current->closed; }
void PortSleep(uint32_t ms) {
  FakeDrives::current->sleptMs += ms;
  ++FakeDrives::current->sleeps;
  // A thread polling for another's work lets it run.
  std::this_thread::yield();
}
void PortLog(const char* line) {
  static std::mutex lock;
  std::lock_guard<std::mutex> hold(lock);
  FakeDrives::current->logLines.push_back(line);
  // Raised after the line is stored, so a thread polling the count never sees a line counted
  // before it is in the list.
  ++FakeDrives::current->logCount;
}

const OBR_OS_PORT kFakePort = {PortOpen, PortExecute, PortClose, PortSleep, PortLog};

constexpr uint8_t kPageWriteParameters = 0x05;
constexpr uint8_t kWriteParametersLength = 0x32;

// The write parameters page as MODE SENSE gives it: the one last selected,
// else the drive's default (its full length, every field zero).
std::vector<uint8_t> WriteParameters(const FakeDrive& drive) {
  std::vector<uint8_t> v(8 + 2 + kWriteParametersLength, 0);
  std::copy_n(drive.writeParameters.begin(), std::min(drive.writeParameters.size(), v.size()),
              v.begin());
  // Rewritten after the copy, so the header and page code hold whatever was selected: the answer
  // is 8 + 2 + 50 = 60 bytes, and its length field, which leaves out its own two bytes, says 58.
  Put16(v, 0, static_cast<uint32_t>(v.size() - 2));
  v[8] = kPageWriteParameters;
  v[9] = kWriteParametersLength;
  return v;
}

}  // namespace

FakeDrives* FakeDrives::current = nullptr;
TraceCapture* TraceCapture::current = nullptr;

Answer CheckCondition(uint8_t key, uint8_t asc, uint8_t ascq, int repeat) {
  Answer a;
  a.status = 5;
  a.target = 0x02;
  a.sense.assign(18, 0);
  a.sense[0] = 0x70;
  a.sense[2] = key;
  // Counts the bytes after the first eight: 18 - 8 = 10.
  a.sense[7] = 10;
  a.sense[12] = asc;
  a.sense[13] = ascq;
  a.repeat = repeat;
  return a;
}

Answer Busy(int repeat) {
  Answer a;
  a.status = 5;
  a.target = 0x08;
  a.repeat = repeat;
  return a;
}

Answer Data(std::vector<uint8_t> data, int repeat) {
  Answer a;
  a.data = std::move(data);
  a.repeat = repeat;
  return a;
}

std::vector<uint8_t> FeatureAnswer(uint16_t feature, std::vector<uint8_t> body,
                                   uint32_t dataLength) {
  std::vector<uint8_t> v(8 + 4 + body.size(), 0);
  // A nonzero dataLength goes in unchecked, so a test can claim more than the answer holds.
  // Otherwise a 4-byte body makes 16 bytes and the field says 12, leaving out its own four.
  Put32(v, 0, dataLength ? dataLength : static_cast<uint32_t>(v.size() - 4));
  Put16(v, 8, feature);
  v[10] = 0x01;  // current
  v[11] = static_cast<uint8_t>(body.size());
  std::copy(body.begin(), body.end(), v.begin() + 12);
  return v;
}

FakeDrives::FakeDrives() {
  // Thrown before anything is changed, so the first simulation stays installed.
  if (current) throw std::logic_error("one simulation at a time");
  current = this;
  m_Previous = OsWrap_SetPort(&kFakePort);
}

FakeDrives::~FakeDrives() {
  // The port goes back before the pointer is cleared, because the port functions use the pointer
  // without checking it.
  OsWrap_SetPort(m_Previous);
  current = nullptr;
}

// Creates the drive with default settings, or returns the existing one unchanged if the number is
// already taken. The reference stays valid as more drives are added.
FakeDrive& FakeDrives::Add(int number) { return m_Drives[number]; }

std::vector<Sent> FakeDrives::SentWith(uint8_t opcode) const {
  std::vector<Sent> out;
  for (const Sent& s : sent)
    if (!s.cdb.empty() && s.cdb[0] == opcode) out.push_back(s);
  return out;
}

int FakeDrives::Open(int number, int32_t* fd) {
  // An absent drive leaves *fd untouched. A present drive 3 gets 1003, from which Execute
  // subtracts the base to find it again.
  if (!m_Drives.count(number)) return OBR_STATUS_NO_DEVICE;
  *fd = kFdBase + number;
  ++opened;
  return 0;
}

int FakeDrives::Execute(int32_t fd, const uint8_t* cdb, uint32_t cdbLength, uint8_t* sense,
                        uint32_t senseLength, void* data, uint32_t dataLength, int toDevice,
                        uint8_t* initiator, uint8_t* target) {
  // A copy reads one drive while its writer thread writes another.
  static std::mutex commandLock;
  // Held until the answer is copied out, so the record, the scripted queues and the disc change
  // for one command at a time.
  std::lock_guard<std::mutex> hold(commandLock);
  Sent command{fd, std::vector<uint8_t>(cdb, cdb + cdbLength), dataLength, toDevice, {}};
  if (toDevice && data)
    command.dataOut.assign(static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + dataLength);
  if (keepSent) sent.push_back(command);
  FakeDrive& drive = m_Drives.at(fd - kFdBase);

  Answer answer;
  auto& queue = drive.scripted[cdb[0]];
  if (!queue.empty()) {
    answer = queue.front();
    // With repeat 2, the first command lowers it to 1 and the second to 0, which drops the entry.
    // An entry at zero or below is never counted down, so those queued behind it are not reached.
    if (queue.front().repeat > 0 && --queue.front().repeat == 0) queue.pop_front();
  } else {
    answer = DefaultAnswer(drive, command);
  }
  // The port writes no more than the buffers hold, whatever the answer.
  if (!toDevice && data && !answer.data.empty())
    std::memcpy(data, answer.data.data(), std::min<size_t>(answer.data.size(), dataLength));
  // An answer without sense data, such as BUSY, leaves the caller's sense buffer as it was.
  if (sense && !answer.sense.empty())
    std::memcpy(sense, answer.sense.data(), std::min<size_t>(answer.sense.size(), senseLength));
  *initiator = answer.initiator;
  *target = answer.target;
  return answer.status;
}

Answer FakeDrives::DefaultAnswer(FakeDrive& drive, const Sent& command) {
  const uint8_t opcode = command.cdb[0];
  switch (opcode) {
    case 0x12: {  // INQUIRY
      std::vector<uint8_t> v(96, 0);
      v[0] = drive.peripheralType;
      // The additional length counts what follows byte 4: 96 - 5 = 91.
      v[4] = 91;
      // Fits a string to its fixed field: "VANTRYX" gains one space to fill 8 bytes, and a longer
      // string is cut.
      auto put = [&](size_t at, const std::string& s, size_t n) {
        std::string padded = s;
        padded.resize(n, ' ');
        std::copy(padded.begin(), padded.end(), v.begin() + at);
      };
      put(8, drive.vendor, 8);
      put(16, drive.product, 16);
      put(32, drive.revision, 4);
      return Data(v);
    }
    case 0x5A: {  // MODE SENSE(10)
      // The mask drops the page control bits, so current, changeable and default values all get
      // the same answer.
      if ((command.cdb[2] & 0x3F) == kPageWriteParameters) return Data(WriteParameters(drive));
      if ((command.cdb[2] & 0x3F) != 0x2A) return Data(std::vector<uint8_t>(8, 0));
      std::vector<uint8_t> v(8 + 28, 0);
      Put16(v, 0, static_cast<uint32_t>(v.size() - 2));
      v[8] = 0x2A;
      v[9] = 26;
      v[8 + 2] = 0x3F;
      v[8 + 3] = drive.capabilitiesWrite;
      v[8 + 4] = drive.capabilitiesByte4;
      // Offsets are counted from the page's start, which follows the 8-byte header: page byte 8 is
      // answer byte 16, and 7056 is stored there as 1B 90.
      Put16(v, 8 + 8, drive.maxReadSpeed);
      Put16(v, 8 + 14, drive.currentReadSpeed);
      Put16(v, 8 + 18, drive.maxWriteSpeed);
      Put16(v, 8 + 20, drive.currentWriteSpeed);
      return Data(v);
    }
    case 0x46: {  // GET CONFIGURATION
      const uint16_t feature = static_cast<uint16_t>((command.cdb[2] << 8) | command.cdb[3]);
      std::vector<uint8_t> v;
      auto it = drive.features.find(feature);
      if (it != drive.features.end()) {
        v = it->second;
      } else {
        v.assign(8, 0);
        Put32(v, 0, 4);
      }
      // The profile is filled in here for listed features too, so FeatureAnswer can leave it zero.
      // The size check lets a test list an answer shorter than the header.
      if (v.size() >= 8) Put16(v, 6, drive.hasDisc ? drive.profile : 0);
      return Data(v);
    }
    case 0x00:  // TEST UNIT READY
      if (!drive.hasDisc) return CheckCondition(0x02, 0x3A, 0x00);
      return Answer{};
    default:
      // An opcode neither group claims succeeds with no data, leaving the caller's buffer
      // untouched.
      if (auto answer = RecordingAnswer(drive, command)) return *answer;
      if (auto answer = ReadingAnswer(drive, command)) return *answer;
      return Answer{};
  }
}

TraceCapture::TraceCapture() {
  current = this;
  OsWrap_Init(&TraceCapture::Callback);
}

TraceCapture::~TraceCapture() {
  OsWrap_Done();
  current = nullptr;
}

int TraceCapture::Callback(const void* text) {
  if (current) current->pieces.emplace_back(static_cast<const char*>(text));
  return 0;
}

std::string TraceCapture::Text() const {
  std::string all;
  for (const std::string& p : pieces) all += p;
  return all;
}

// Counts pieces, not occurrences: two hits in one piece count once, and a needle split across two
// pieces is found only through Text.
size_t TraceCapture::Count(const std::string& needle) const {
  return static_cast<size_t>(std::count_if(pieces.begin(), pieces.end(), [&](const std::string& p) {
    return p.find(needle) != std::string::npos;
  }));
}

QuietStdout::QuietStdout() {
  // Text already buffered must leave before descriptor 1 is redirected, or it would be lost to
  // /dev/null.
  std::fflush(stdout);
  m_Saved = ::dup(1);
  const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (null >= 0) {
    ::dup2(null, 1);
    ::close(null);
  }
}

QuietStdout::~QuietStdout() {
  // Flushed while descriptor 1 still points at /dev/null. After the restore, the silenced text
  // left in the buffer would appear on the real output.
  std::fflush(stdout);
  if (m_Saved >= 0) {
    ::dup2(m_Saved, 1);
    ::close(m_Saved);
  }
}

}  // namespace obrtest
