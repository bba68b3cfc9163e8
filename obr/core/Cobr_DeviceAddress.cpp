// SPDX-License-Identifier: GPL-2.0-or-later
// Conversions between logical block addresses and minutes, seconds and
// frames (75 frames a second, 4500 a minute). Address 0 lies at 00:02:00;
// the 150 frames before it, and the lead-in below them, are negative
// addresses, which the times of 90 minutes and more stand for.
#include "obr/core/Cobr_Device.h"
#include "obr/core/Cobr_DeviceTrace.h"

namespace {

constexpr int kFramesPerSecond = 75;
constexpr int kFramesPerMinute = 4500;
constexpr int kPregapFrames = 150;
// Where the 90-minute times wrap to negative addresses.
constexpr int kWrapFrames = 450150;
constexpr int kLastPositiveLba = 449999;
constexpr int kFirstNegativeLba = -45150;
// Addresses from here on have times of 90 minutes and more.
constexpr int kFirstAmbiguousLba = 404850;

}  // namespace

int MSFToLBA(uint8_t minute, uint8_t second, uint8_t frame, int positiveOnly) {
  const int v = minute * kFramesPerMinute + second * kFramesPerSecond + frame;
  if (minute < 90 || positiveOnly == 1) return v - kPregapFrames;
  return v - kWrapFrames;
}

int LBAToMSF(int lba, uint8_t* msf) {
  int t = 0;
  if (lba >= -kPregapFrames && lba <= kLastPositiveLba) {
    t = lba + kPregapFrames;
  } else if (lba >= kFirstNegativeLba && lba < -kPregapFrames) {
    t = lba + kWrapFrames;
  } else {
    msf[0] = msf[1] = msf[2] = 0xFF;
    OBR_DEVICE_TRACE_AT("EXITing with failure, convertion is incorrect #1\n");
    return 0;
  }
  msf[0] = static_cast<uint8_t>(t / kFramesPerMinute);
  msf[1] = static_cast<uint8_t>((t % kFramesPerMinute) / kFramesPerSecond);
  msf[2] = static_cast<uint8_t>(t % kFramesPerSecond);
  if (lba >= kFirstAmbiguousLba) {
    OBR_DEVICE_TRACE_AT("EXITing with failure, convertion is incorrect #2\n");
    return 0;
  }
  return 1;
}
