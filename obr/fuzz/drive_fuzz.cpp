// SPDX-License-Identifier: GPL-2.0-or-later
// The answers of an optical drive, spoiled by the fuzzer and given by the
// simulated drive of the tests: sense data, the capabilities mode page,
// configuration features and profiles, disc and track information, the
// capacities, the buffer, the speeds (performance descriptors), the layer
// boundary, the mode pages and file systems a recording session reads; the
// table of contents, raw sectors with their sub-channel and the track list
// of a DVD. The device layer is built over them and asked what the
// recording core asks, a recording session included, the core reads a
// disc through them, and a raw copy reads its source through them (its
// cue sheet made from the table they give); nothing it reads may lie
// outside its buffers.
//
// Input: chunks of [opcode][kind][repeat][length, 2 bytes][answer bytes],
// each scripted before the drive's own answer to that opcode. kind 0
// answers the bytes as data, 1 fails with them as sense data (CHECK
// CONDITION), 2 answers BUSY, 3 fails in the transport.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "obr/core/Cobr_Core.h"
#include "obr/core/Cobr_Device.h"
#include "obr/testing/fakedrive.h"

namespace {

constexpr size_t kChunkHead = 5;
constexpr size_t kMostAnswerBytes = 4096;

obrtest::Answer AnswerOf(uint8_t kind, int repeat, std::vector<uint8_t> bytes) {
  obrtest::Answer a;
  a.repeat = repeat;
  switch (kind % 4) {
    case 0:
      a.data = std::move(bytes);
      break;
    case 1:
      a.status = 5;
      a.target = 0x02;
      a.sense = std::move(bytes);
      break;
    case 2:
      a.status = 5;
      a.target = 0x08;
      break;
    default:
      a.status = 5;
      a.initiator = 1;
      break;
  }
  return a;
}

void Script(obrtest::FakeDrive& drive, const uint8_t* data, size_t size) {
  size_t at = 0;
  while (size - at >= kChunkHead) {
    const uint8_t opcode = data[at];
    const uint8_t kind = data[at + 1];
    const int repeat = 1 + data[at + 2] % 3;
    size_t length = (size_t{data[at + 3]} << 8 | data[at + 4]) % (kMostAnswerBytes + 1);
    at += kChunkHead;
    if (length > size - at) length = size - at;
    drive.scripted[opcode].push_back(
        AnswerOf(kind, repeat, std::vector<uint8_t>(data + at, data + at + length)));
    at += length;
  }
}

// What the core and the recording procedures ask of a drive.
void AskDevice(Cobr_Device& device) {
  uint16_t a = 0, b = 0, c = 0, d = 0;
  uint32_t x = 0, y = 0;
  int z = 0;
  device.GetInsertedDiscType();
  device.IsDvd();
  for (uint8_t subtype = 0; subtype < 4; ++subtype) device.IsCdrwSubtypeSupported(subtype);
  device.GetCapacityInfo(&x, &y);
  device.GetBufferCapacity(&x, &y);
  device.GetSpeeds(&a, &b, &c, &d);
  device.GetCurrentSpeedsForDVD(&a, &b);
  device.ReadDVDPLUSRDLBoundaryInformation(&x, &z);
  device.WaitForReady(4, 1);
  device.EnableErrorRecovery(1);
}

// One session of the recording procedures, with the mode bits taken from
// the input, then the track information of overwritable discs and erasing.
void Record(Cobr_Device& device, uint32_t modeBits) {
  const auto dataMode = static_cast<uint8_t>(modeBits >> 12 & 3);
  if (device.OpenSession(modeBits & 0xFFF, dataMode == 3 ? 1 : dataMode) == 0) {
    if (modeBits & 0x8000) device.SetWriteBuffering(16);
    int lengths[3] = {static_cast<int>(modeBits >> 16 & 0xFF), 40, 7};
    device.ContinueWithOpenedSession(lengths, 1 + (modeBits >> 24) % 3);
    std::vector<uint8_t> blocks(20 * 2048, 0x5A);
    device.Write(blocks.data(), static_cast<uint32_t>(blocks.size()), 0, 20);
    device.FlushCache();
    device.CloseSession();
  }
  _OBR_TRACK_INFO info;
  for (int track : {1, 2, 255}) device.ReadTrackInfoForDVDPLUSRWRAM(&info, track);
  device.Erase(static_cast<int>(modeBits & 1));
}

void AskCore(Cobr_Core& core) {
  if (core.GetNumberOfDevices() < 1) return;
  _OBR_BURNER_INFO burner;
  _OBR_MEDIA_INFO media;
  uint16_t s = 0;
  int dvd = 0;
  core.GetBurnerInfo(1, &burner);
  core.GetMediaInfo(1, &media);
  core.GetSpeeds(1, &s, &s, &s, &s);
  core.IsDvd(1, &dvd);
}

// What the disc reading of the core asks of a drive holding a disc of two
// tracks, whatever the scripted answers claim about it.
void AskReading(Cobr_Core& core) {
  if (core.GetNumberOfDevices() < 1) return;
  std::unique_ptr<_OBR_TOC_INFO> toc(new _OBR_TOC_INFO{});
  // A few sectors per track: the answers, not the count, are what vary.
  constexpr uint32_t kSectors = 24;
  std::vector<uint8_t> buffer(size_t{kSectors} * OBR_RAW_SECTOR_SIZE);
  uint32_t modes = 0;
  core.GetTOCInfo(1, toc.get());
  // Finding each track's end reads 300 sectors per track through the same
  // path as ReadTrack below; the probes of the data modes are read here.
  core.ReadTOCForCD(1, toc.get(), Cobr_Core::kTocProbeDataModes);
  for (uint32_t mode : {OBR_READ_RAW_PQ, OBR_READ_RAW_PW}) {
    for (uint8_t track = 1; track <= 2; ++track) {
      int offset = track == 1 ? 390 : 0;  // track 1: its end and the pre-gap after it
      uint32_t count = kSectors;
      core.ReadTrack(1, track, toc.get(), buffer.data(), &offset, &count, mode);
    }
  }
  core.ReadTOCForDVD(1, toc.get());
  core.GetSupportedReadModes(1, &modes);
  core.Read(1, buffer.data(), 16 * 2048, 0, 16);  // 32 KiB: inside the buffer
  core.ReadDVDStructures(1, buffer.data(), 2048, 0, 0, 0, 0);
  Cobr_CDText text;
  core.ReadCDText(1, text);
}

// The copy is stopped by its progress callback (called by the reading and
// the writing thread once per chunk of ten sectors) after about as many
// chunks as the simulated disc holds, pre-gap included: a table that
// claims long tracks costs no more than the disc's own.
std::atomic<int> g_ProgressCalls{0};
constexpr int kProgressCalls = 60;

int StopAfterAFewChunks(uint32_t, uintptr_t) { return ++g_ProgressCalls > kProgressCalls ? 1 : 0; }

// A raw copy from a source whose answers are the input's onto a blank
// CD-R, in the modes the input's first byte picks.
void Copy(const uint8_t* data, size_t size) {
  obrtest::FakeDrives drives;
  drives.keepSent = false;
  obrtest::FakeDrive& source = drives.Add(0);
  // Short tracks: finding a track's end reads at most 300 sectors of it,
  // one command each, through the path the disc reading above covers.
  source.disc.tracks = {{0, 12, 1, 4, 1}, {12, 11, 1, 0, 0}};
  source.disc.closed = true;
  Script(source, data, size);
  drives.Add(1);
  std::unique_ptr<Cobr_Core> core(new Cobr_Core(20));
  if (core->GetInitStatus() != 0 || core->GetNumberOfDevices() != 2) return;
  const uint8_t pick = size ? data[0] : 0;
  uint32_t flags = 0;
  if (pick & 1) flags |= OBR_COPY_RAW;
  if (pick & 2) flags |= OBR_COPY_SEND_OPC;
  g_ProgressCalls = 0;
  core->DiscCopyRaw(1, 2, flags, &StopAfterAFewChunks, nullptr, 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The layer traces every command; none of it is wanted here.
  static obrtest::QuietStdout quiet;
  {
    obrtest::FakeDrives drives;
    drives.keepSent = false;
    Script(drives.Add(0), data, size);
    std::unique_ptr<Cobr_Device> device(new Cobr_Device(0));
    if (device->GetInitStatus() == 0) AskDevice(*device);
  }
  {
    obrtest::FakeDrives drives;
    drives.keepSent = false;
    uint32_t modeBits = 0;
    for (size_t i = 0; i < 4 && i < size; ++i) modeBits |= uint32_t{data[i]} << (8 * i);
    Script(drives.Add(0), data, size);
    std::unique_ptr<Cobr_Device> device(new Cobr_Device(0));
    if (device->GetInitStatus() == 0) Record(*device, modeBits);
  }
  {
    obrtest::FakeDrives drives;
    drives.keepSent = false;
    Script(drives.Add(0), data, size);
    std::unique_ptr<Cobr_Core> core(new Cobr_Core(4));
    if (core->GetInitStatus() == 0) AskCore(*core);
  }
  {
    obrtest::FakeDrives drives;
    drives.keepSent = false;
    obrtest::FakeDrive& drive = drives.Add(0);
    drive.disc.tracks = {{0, 400, 1, 4, 1}, {550, 300, 2, 4, 2}};
    Script(drive, data, size);
    std::unique_ptr<Cobr_Core> core(new Cobr_Core(4));
    if (core->GetInitStatus() == 0) AskReading(*core);
  }
  Copy(data, size);
  return 0;
}
