// SPDX-License-Identifier: GPL-2.0-or-later
// The optical library's events as status lines and questions: the
// default handler to which the archives' own optical callbacks pass what
// they do not handle.
#include <cstdint>
#include <cstring>
#include <string>

#include "engine/api/questioncodes.h"
#include "engine/base/enginestate.h"
#include "engine/base/operstatistic.h"
#include "engine/base/progressteletype.h"
#include "engine/stub1/arc/arcevents.h"
#include "engine/stub1/arc/archive.h"
#include "engine/stub1/arc/arcmessages.h"
#include "engine/stub1/services/breakcheck.h"
#include "engine/stub1/services/progressstub1.h"
#include "mirel/mirel.h"

namespace {

// The status lines (message-library numbers).
enum : uint32_t {
  kMsgFileOpenError = 162,     // "%s file open error"
  kMsgSessionOpening = 680,    // "Session opening..."
  kMsgSessionClosing = 681,    // "Session closing (it may take about a minute)..."
  kMsgWritingCache = 682,      // "Writing cache buffers (it may take some minutes)..."
  kMsgFormIso = 689,           // "Form ISO9660 file: %s"
  kMsgFullErase = 710,         // "Full media erasing (it may take some minutes)..."
  kMsgQuickErase = 711,        // "Quick media erasing  (it may take about a minute)..."
  kMsgAborted = 712,           // "The operation was aborted by user"
  kMsgOpenedForBurning = 716,  // "%s media is opened for burning at speed %u KB/s (Size: %u MB)"
  kMsgBurner = 717,            // "Used burner: %s  Vendor: %s"
  kMsgRemaining = 721,         // "%u MB remained to burn..."
};

// The longest text line of event 13.
constexpr size_t kMaxLine = 1024;

uintptr_t DataWord(const void* data, size_t i) {
  if (data == nullptr) return 0;
  uintptr_t w = 0;
  std::memcpy(&w, static_cast<const uint8_t*>(data) + i * sizeof w, sizeof w);
  return w;
}

const char* DataTextWord(const void* data, size_t i) {
  if (data == nullptr) return "";
  const char* text = nullptr;
  static_assert(sizeof text == sizeof(uintptr_t));
  std::memcpy(&text, static_cast<const uint8_t*>(data) + i * sizeof text, sizeof text);
  return text ? text : "";
}

const char* DataText(const void* data) { return data ? static_cast<const char*>(data) : ""; }

uint32_t ObrU32(uintptr_t w) { return static_cast<uint32_t>(w); }

void ObrStatus(uint32_t message) { CStub1Teletype(0, message); }

int32_t ObrQuestion(const void* data, void* object) {
  uintptr_t word = DataWord(data, 0);
  if (word != 0) return CallCritAns(CRITANS_OPTICAL_WORD, &word);
  void* copy = nullptr;
  if (object != nullptr) std::memcpy(&copy, object, sizeof copy);
  return CallCritAns(CRITANS_OPTICAL_OBJECT, &copy);
}

void ObrOpenErrorLine(const void* data) {
  COperStatistic* stat = g_pOperStat;
  if (stat == nullptr) return;
  std::string line = std::string(getMessage(kMsgFileOpenError));
  const std::string name(DataText(data), strnlen(DataText(data), kMaxLine));
  const size_t at = line.find("%s");
  if (at != std::string::npos) line.replace(at, 2, name);
  if (line.size() > kMaxLine) line.resize(kMaxLine);
  stat->Teletype(line.c_str());
}

}  // namespace

int32_t generalObrCB(uint8_t event, void* /*archive*/, void* data, void* object) {
  switch (event) {
    case 0:
      ObrStatus(kMsgSessionOpening);
      return 0;
    case 1:
      CStub1Teletype(0, kMsgBurner, DataTextWord(data, 0), DataTextWord(data, 1));
      return 0;
    case 2:
      CStub1Teletype(0, kMsgOpenedForBurning, DataTextWord(data, 2), ObrU32(DataWord(data, 0)),
                     ObrU32(DataWord(data, 1) >> 9));
      return 0;
    case 6:
      CStub1Teletype(0, arcmsg::kBackupToFile,
                     CArchive::arcFilterCredentials(DataText(data)).c_str());
      return 0;
    case 7:
      ObrStatus(kMsgWritingCache);
      return 0;
    case 9:
      ObrStatus(kMsgSessionClosing);
      return 0;
    case 10:
      return ObrQuestion(data, object);
    case 11:
      ObrStatus(DataWord(data, 0) == 0 ? kMsgQuickErase : kMsgFullErase);
      return 0;
    case 12:
      CStub1Teletype(0, kMsgFormIso, DataText(data));
      return 0;
    case 13:
      ObrOpenErrorLine(data);
      return 0;
    case 14:
      if (const uintptr_t left = DataWord(data, 0)) {
        stub1NewSubOperation();
        CStub1Teletype(0, kMsgRemaining, ObrU32(left));
      }
      return 0;
    case 15:
      stub1SetSubOperPercent(static_cast<float>(DataWord(data, 0)));
      return AsyncCheckBreak() ? 1 : 0;
    case 16:
      ObrStatus(kMsgAborted);
      return 0;
    default:
      return 0;
  }
}
