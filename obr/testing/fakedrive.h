// SPDX-License-Identifier: GPL-2.0-or-later
// A simulated optical drive under the OS layer's port, for the tests only.
//
// Drives are present at chosen probe numbers. Each answers the commands
// the device layer sends when it is constructed (INQUIRY, the capabilities
// page, GET CONFIGURATION) from its settings; any command can be given
// scripted answers first, including failures with sense data and answers
// whose length fields claim more than the buffer holds. Every command is
// recorded; sleeping only adds up the time asked for; log lines are kept.
#pragma once
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "obr/os/OsWrapPort.h"

namespace obrtest {

struct Answer {
  int status = 0;  // what the port returns; 0 for success
  uint8_t initiator = 0;
  uint8_t target = 0;
  std::vector<uint8_t> sense;
  std::vector<uint8_t> data;  // copied into the data buffer, cut at its length
  int repeat = 1;             // times given before the next one; -1: always
};

// A CHECK CONDITION answer with fixed-format sense data.
Answer CheckCondition(uint8_t key, uint8_t asc, uint8_t ascq, int repeat = 1);
// A BUSY answer.
Answer Busy(int repeat = 1);
// A successful answer carrying `data`.
Answer Data(std::vector<uint8_t> data, int repeat = 1);

struct Sent {
  int32_t fd;
  std::vector<uint8_t> cdb;
  uint32_t dataLength;
  int toDevice;
  std::vector<uint8_t> dataOut;  // what went to the drive
};

// One track of the disc in a drive.
struct FakeTrack {
  uint32_t start = 0;   // first block
  uint32_t length = 0;  // blocks
  uint8_t session = 1;
  uint8_t control = 4;   // the Q sub-channel's control nibble: 4 data, 0 audio
  uint8_t dataMode = 1;  // 1 or 2 for a data track, 0 for audio
};

// The disc in a drive: what recording commands write and reading commands
// read back, so that a test can judge a written session with outside tools.
struct FakeDisc {
  std::vector<FakeTrack> tracks;
  // Block contents by address, as the drive took them (2048 bytes of user
  // data, a raw 2352-byte sector, or a 2448-byte frame written raw with its
  // sub-channel, whose data sectors the host scrambled); a block never
  // written reads as zeros.
  std::map<uint32_t, std::vector<uint8_t>> blocks;
  // The cue sheet of a session being written at once: its tracks appear
  // when the drive's cache is synchronised after the session's last block.
  std::vector<uint8_t> cueSheet;
  bool closed = false;          // no further session may be added
  uint32_t capacity = 359'847;  // blocks: an 80-minute CD-R
};

// Puts `image` (whole 2048-byte blocks) on the disc as a new data track
// from block `start`, in session `session`.
void PutImage(FakeDisc& disc, const std::vector<uint8_t>& image, uint32_t start,
              uint8_t session = 1);
// Blocks 0 to `blocks` - 1 of the disc's user data, as one image.
std::vector<uint8_t> DiscImage(const FakeDisc& disc, uint32_t blocks);
// The scrambler of a raw CD sector, over bytes 12 to 2351; its own
// inverse.
void Scramble(uint8_t* sector);

struct FakeDrive {
  uint8_t peripheralType = 5;
  std::string vendor = "VANTRYX";
  std::string product = "SIMULATED RW";
  std::string revision = "1.0";
  uint8_t capabilitiesWrite = 0x00;  // byte 3 of the capabilities page
  uint8_t capabilitiesByte4 = 0x00;
  uint16_t maxReadSpeed = 7056, currentReadSpeed = 5645;
  uint16_t maxWriteSpeed = 7056, currentWriteSpeed = 1411;
  uint16_t profile = 0x0009;  // CD-R
  bool hasDisc = true;
  // GET CONFIGURATION answers (whole answer, header included) by feature;
  // features not listed answer a bare header.
  std::map<uint16_t, std::vector<uint8_t>> features;
  FakeDisc disc;
  // Answers given before the drive's own, by opcode.
  std::map<uint8_t, std::deque<Answer>> scripted;
  // The write parameters page last sent with MODE SELECT (header included).
  std::vector<uint8_t> writeParameters;
  // WRITE(10) commands after which the drive fails every further write
  // with a medium error; -1 for never.
  int failWritesAfter = -1;
};

// A GET CONFIGURATION answer for one feature with the given feature bytes.
std::vector<uint8_t> FeatureAnswer(uint16_t feature, std::vector<uint8_t> body,
                                   uint32_t dataLength = 0);

class FakeDrives {
 public:
  // Installs the port; the destructor puts the machine's back.
  FakeDrives();
  ~FakeDrives();
  FakeDrives(const FakeDrives&) = delete;
  FakeDrives& operator=(const FakeDrives&) = delete;

  FakeDrive& Add(int number);
  FakeDrive& At(int number) { return m_Drives.at(number); }

  // Commands sent, in order; those with one opcode. Not kept when
  // keepSent is false (a fuzz target that never looks saves the copies).
  std::vector<Sent> sent;
  bool keepSent = true;
  std::vector<Sent> SentWith(uint8_t opcode) const;
  uint64_t sleptMs = 0;
  uint64_t sleeps = 0;
  std::vector<std::string> logLines;
  std::atomic<int> logCount{0};  // may be read while another thread logs
  int opened = 0;
  int closed = 0;

  static FakeDrives* current;

  int Open(int number, int32_t* fd);
  int Execute(int32_t fd, const uint8_t* cdb, uint32_t cdbLength, uint8_t* sense,
              uint32_t senseLength, void* data, uint32_t dataLength, int toDevice,
              uint8_t* initiator, uint8_t* target);

 private:
  Answer DefaultAnswer(FakeDrive& drive, const Sent& command);
  // The commands that write the disc (fakedrive_recording.cpp) and those
  // that read it (fakedrive_reading.cpp); nothing when a command is not
  // theirs.
  static std::optional<Answer> RecordingAnswer(FakeDrive& drive, const Sent& command);
  static std::optional<Answer> ReadingAnswer(FakeDrive& drive, const Sent& command);
  std::map<int, FakeDrive> m_Drives;
  const OBR_OS_PORT* m_Previous = nullptr;
};

// Trace pieces the log callback received.
struct TraceCapture {
  TraceCapture();
  ~TraceCapture();
  std::vector<std::string> pieces;
  // Every piece joined.
  std::string Text() const;
  // How many pieces contain `needle`.
  size_t Count(const std::string& needle) const;
  static TraceCapture* current;
  static int Callback(const void* text);
};

// Sends standard output to /dev/null while it exists (for calls that trace
// thousands of lines).
class QuietStdout {
 public:
  QuietStdout();
  ~QuietStdout();

 private:
  int m_Saved = -1;
};

}  // namespace obrtest
