// SPDX-License-Identifier: GPL-2.0-or-later
// Cobr_Core: the one recording core of the library. It owns the table of
// recorders found when it was made, the write cache (its base class), the
// state of the one recording session that can be open, and the
// per-device operations: description, speeds, media, erase, tray, lock,
// error recovery, release.
//
// Device numbers are 1-based: number n is table slot n-1. Every method
// answers the core's own status first when it is not 0, then 15 for a
// number outside the table. The busy mark keeps sessions, erases and the
// speed and media queries apart; it is a mark, not a lock.
#pragma once
#include <array>
#include <atomic>
#include <cstdint>

#include "obr/ObrDiscCopy.h"
#include "obr/ObrTocInfo.h"
#include "obr/core/Cobr_CacheManager.h"
#include "obr/core/Cobr_Device.h"

// Drive numbers the core probes: 0 to 40.
inline constexpr int OBR_MAX_DEVICES = 41;

struct _OBR_BURNER_INFO {
  uint32_t BurnerFlags;
  char VendorId[1024];
  char ProductId[1024];
};

struct _OBR_MEDIA_INFO {
  uint32_t DiscType;             // _OBR_DISC_TYPE
  uint32_t UsedSize;             // logical blocks
  uint32_t UnformattedCapacity;  // logical blocks, 0 when not reported
  uint32_t LeadOutStart;         // last possible lead-out start, 0xFFFFFFFF when unknown
  uint32_t BlockLength;
  uint8_t Reserved;
  uint32_t IsBlank;
  uint32_t IsWritable;
  uint32_t IsSupported;
};

struct _OBR_FILE_INFO {
  uint32_t SessionFlags;  // suggested session mode bits: 0, 0x11 or 0x31
  uint32_t SectorSize;    // 2048, 2352 or 2448
  uint8_t DataMode;
  uint32_t HasISO9660;
};

// Critical and statistic callbacks of a session.
typedef int (*OBR_SESSION_CALLBACK)(uint32_t code, const void* context);

// Statistic callback code asking whether padding goes on.
inline constexpr uint32_t OBR_STATISTIC_PADDING = 0xFFFFFFFFu;

class OBR_EXPORT Cobr_Core : public Cobr_CacheManager {
 public:
  explicit Cobr_Core(int cacheObjects);
  ~Cobr_Core() override;

  int GetNumberOfDevices();
  void Abort();

  int GetBurnerInfo(uint8_t device, _OBR_BURNER_INFO* info);
  int GetSpeeds(uint8_t device, uint16_t* currentRead, uint16_t* maxRead, uint16_t* currentWrite,
                uint16_t* maxWrite);
  int SetSpeeds(uint8_t device, uint16_t readSpeed, uint16_t writeSpeed);
  int GetMediaInfo(uint8_t device, _OBR_MEDIA_INFO* info);
  int GetFileInfo(const char* path, _OBR_FILE_INFO* info);
  int IsDvd(uint8_t device, int* result);
  int Erase(uint8_t device, uint32_t flags);
  int EjectDisc(uint8_t device);
  int LoadDisc(uint8_t device);
  int LockDisc(uint8_t device);
  int UnLockDisc(uint8_t device);
  int EnableErrorRecovery(uint8_t device, int setting);
  void ReleaseDevice(uint8_t device);
  int SetCriticalCallback(OBR_SESSION_CALLBACK callback, void* context);
  int SetStatisticCallback(OBR_SESSION_CALLBACK callback, void* context);

  // The writer thread of one session; `core` is the core.
  static int CacheThread(void* core);

  // Disc reading (Cobr_CoreReading.cpp). ReadTOCForCD flags: probe the
  // data mode of data tracks, find where each track's sectors really end.
  static constexpr uint32_t kTocProbeDataModes = 0x1;
  static constexpr uint32_t kTocRefineTrackEnds = 0x2;
  int GetTOCInfo(uint8_t device, _OBR_TOC_INFO* toc);
  int ReadTOCForCD(uint8_t device, _OBR_TOC_INFO* toc, uint32_t flags);
  int ReadTOCForDVD(uint8_t device, _OBR_TOC_INFO* toc);
  // Raw sectors (2352 bytes each) of entry `track` - 1 from its start plus
  // *startOffset; *count is wanted in, read out. `buffer` holds *count
  // sectors.
  int ReadTrack(uint8_t device, uint8_t track, const _OBR_TOC_INFO* toc, uint8_t* buffer,
                int* startOffset, uint32_t* count, uint32_t mode);
  int GetSupportedReadModes(uint8_t device, uint32_t* modes);
  static int DeinterleaveRawPWSubChannel(const _OBR_RAW_PW_SUBCHANNEL* raw, _OBR_PW_SUBCHANNEL* out,
                                         uint32_t count);
  int Read(uint8_t device, uint8_t* buffer, uint32_t size, int firstLB, uint32_t count);
  int ReadDVDStructures(uint8_t device, uint8_t* buffer, uint32_t length, uint32_t address,
                        uint8_t layer, uint8_t format, uint8_t agid);
  int ReadCDText(uint8_t device, Cobr_CDText& text);

  // Raw copy of a CD (Cobr_CoreDiscCopyRaw.cpp).
  int DiscCopyRaw(uint8_t source, uint8_t destination, uint32_t flags, OBR_COPY_CALLBACK progress,
                  OBR_COPY_CALLBACK message, uint32_t context);
  // The cue sheet of session `session` of `toc` from *runningLBA on, which
  // it advances to the session's end; *size in bytes. `sheet` holds
  // kCueSheetEntries entries.
  static constexpr uint32_t kCueSheetEntries = 203;
  int ConvertTocToCueSheet(const _OBR_TOC_INFO* toc, _OBR_CUE_SHEET* sheet, uint32_t* size,
                           uint8_t session, int* runningLBA);

  // The recording session: open it on a device, declare what it will
  // hold, hand it the data, close it.
  int OpenSession(uint8_t device, uint32_t modeBits, uint8_t dataMode);
  int CreateFile(const char* name, int sizeInLBs);
  int CreateTracksFile(const char* name, const int* trackSizesInLBs, uint32_t trackCount);
  int CloseFile();
  int Write(const uint8_t* data, uint32_t size);
  int GetSessionInfo(uint32_t* freeLBs, uint16_t* writeSpeed, int* currentAddress);
  // 1 closes the disc's session as well, 0 only what was written.
  int CloseSession(int closeDiscSession);

  // Sector formatting of sessions: the generated ISO 9660 head, the raw
  // sector header and the ECMA-130 scrambler.
  int FormatISO9660FileSystemPacket();
  int FormatPatternSingleLB(uint8_t* sector, int lba, uint8_t mode);
  uint32_t FormatPatternMultipleLBs(uint8_t* first, uint32_t count, uint32_t stride, int firstLba,
                                    uint8_t mode);
  static void ScrambleSingleLB(uint8_t* sector);
  uint32_t ScrambleMultipleLBs(uint8_t* first, uint32_t count, uint32_t stride);
  static int ToBCD(int value);
  static int FromBCD(int value);
  // 1 when `lba` has a time outside the lead-in's, else 0.
  static int LBAToMSFBCD(int lba, uint8_t* msf);

  // Words 0-2 are 0 (the sync pattern is not scrambled); the rest is the
  // scrambling sequence for bytes 12-2351.
  static const std::array<uint32_t, 588> m__ULONG__ScrambleTable;

 protected:
  struct WriterRun;

  // The device of a 1-based number, or null with the status and the
  // method's trace. `trayWording` picks the wording of the tray, lock and
  // error-recovery methods.
  Cobr_Device* DeviceFor(uint8_t device, const char* method, int* status, bool trayWording = false);
  // Sets the busy mark; false, with the method's trace, when it is set.
  bool EnterBusy(const char* method, int* status);
  void ReportCritical(int status);
  void StoreWriterExitStatus(int status);

  int RunWriter();
  int OpenDeviceSession(WriterRun& run);
  int WriteLeadIn(WriterRun& run);
  int WritePregap(WriterRun& run);
  int WriteFileSystemPacket(WriterRun& run);
  int WriteQueuedData(WriterRun& run);
  int FinishSession(WriterRun& run);
  int EndWriter(int status);

  int FailWrite(int status);
  int QueueObject(const uint8_t* data, uint32_t size, uint32_t bytesPerLB);
  int QueuePregap();
  int QueueData(const uint8_t* data, uint32_t size);
  uint32_t BytesPerLB() const;
  // The device of a reading method after the core's status, the busy
  // mark, the number and TEST UNIT READY; null with the status otherwise.
  Cobr_Device* ReadyDeviceFor(uint8_t device, const char* method, int* status);

  bool isRawCopyMode() const { return (m_CopyFlags & OBR_COPY_RAW) != 0; }
  int PrepareDriveForRawCopy(uint8_t device, Cobr_Device** drive);
  int SessionCopyRaw(const _OBR_TOC_INFO* toc, uint8_t session, int* runningLBA);
  int OpenCopySession(uint32_t sessionFlags);
  int CopySessionData(const _OBR_TOC_INFO* toc, uint8_t session, int* runningLBA);
  int TrackCopyRaw(const _OBR_TOC_ENTRY& entry, int* runningLBA);
  int BackgroundWrite(const uint8_t* data, uint32_t size, int lba, uint32_t count);
  static int DiscRawCopyWriteThread(void* core);
  int RunCopyWriter();
  // False when the progress callback asks the copy to stop.
  bool ReportCopyProgress();
  void UpdateReadProgress(int runningLBA);
  void CopyMessage(const char* text);

  void ReadUsedSizeOfRewritable(uint8_t device, Cobr_Device* drive, _OBR_MEDIA_INFO* info);

  Cobr_Device* m_Devices[OBR_MAX_DEVICES] = {};
  char m_SessionFileName[256] = {};
  int m_DeviceCount = 0;
  int m_CurrentDevice = 0;
  int m_Busy = 0;
  int m_KeepDiscSessionOpen = 0;
  // Written by the writer thread without the core lock (see EndWriter).
  std::atomic<int> m_WriterExitStatus{0};
  _OBR_CRITICAL_SECTION m_CoreLock{};
  std::atomic<int> m_AbortRequest{0};
  OBR_SESSION_CALLBACK m_CriticalCallback = nullptr;
  void* m_CriticalContext = nullptr;
  OBR_SESSION_CALLBACK m_StatisticCallback = nullptr;
  void* m_StatisticContext = nullptr;
  _OBR_EVENT_HANDLE m_StartEvent{};
  _OBR_EVENT_HANDLE m_DoneEvent{};
  _OBR_EVENT_HANDLE m_CacheSemaphore{};
  int m_CurrentAddress = 0;
  int m_SessionStartAddress = 0;
  int m_SessionSize = 0;
  int* m_TrackTable = nullptr;
  int m_TrackCount = 0;
  int m_CurrentTrack = 0;
  int m_NextTrackBoundary = 0;
  int m_BoundarySet = 0;
  int m_LBsQueued = 0;
  uint8_t m_Scratch[OBR_CACHE_OBJECT_SIZE] = {};
  uint8_t m_FileSystemPacket[21 * 2048] = {};
  uint8_t m_DataMode = 1;
  int m_PaddingSize = 0;
  uint32_t m_SessionFlags = 0;
  // The raw copy's state.
  Cobr_Device* m_CopySource = nullptr;
  Cobr_Device* m_CopyDestination = nullptr;
  OBR_COPY_CALLBACK m_CopyProgress = nullptr;
  OBR_COPY_CALLBACK m_CopyMessage = nullptr;
  uint32_t m_CopyContext = 0;
  int m_CopySessionEnd = 0;
  std::atomic<int> m_CopyReadProgress{0};
  std::atomic<int> m_CopyWriteProgress{0};
  uint8_t m_CopySessionCount = 0;
  uint8_t m_CopyCurrentSession = 0;
  uint32_t m_CopyFlags = 0;
  int m_CopyNextWritable = 0;
  std::atomic<int> m_CopyBlocksWritten{0};
  std::atomic<int> m_CopyWriterStatus{0};
};
