// SPDX-License-Identifier: GPL-2.0-or-later
// Cobr_Device: one optical drive, driven with SCSI Multi-Media Commands.
//
// Every command goes through ExecuteCDB, which holds the device's command
// lock for the whole command with its retries, and waits out a drive that
// is not ready or busy. Builders zero their command block before filling
// it; all multi-byte fields of commands and answers are big-endian.
// Answers are read only inside the buffer they came in: lengths the drive
// reports are compared, never used to reach beyond a buffer.
#pragma once
#include <cstdint>

#include "obr/os/Cobr_Base.h"

// Disc types, from the drive's current profile.
enum _OBR_DISC_TYPE : int32_t {
  OBR_DISC_UNKNOWN = 0,
  OBR_DISC_CDROM = 1,
  OBR_DISC_CDR = 2,
  OBR_DISC_CDRW = 3,
  OBR_DISC_DVDROM = 4,
  OBR_DISC_DVDR = 5,
  OBR_DISC_DVDRAM = 6,
  OBR_DISC_DVDRW_RESTRICTED = 7,
  OBR_DISC_DVDRW_SEQUENTIAL = 8,
  OBR_DISC_DVDPLUSRW = 9,
  OBR_DISC_DVDPLUSR = 10,
  OBR_DISC_DDCDROM = 11,
  OBR_DISC_DDCDR = 12,
  OBR_DISC_DDCDRW = 13,
  OBR_DISC_DVDPLUSR_DL = 14,
  OBR_DISC_BDR = 15,
  OBR_DISC_BDRE = 16,
};

// Burner flags: what the drive can record.
inline constexpr uint32_t OBR_BURNER_CDR = 0x001;
inline constexpr uint32_t OBR_BURNER_CDRW = 0x002;
inline constexpr uint32_t OBR_BURNER_DVDR = 0x004 | 0x008;
inline constexpr uint32_t OBR_BURNER_DVDRAM = 0x010;
inline constexpr uint32_t OBR_BURNER_DVDPLUSR = 0x020;
inline constexpr uint32_t OBR_BURNER_DVDPLUSRW = 0x040;
inline constexpr uint32_t OBR_BURNER_BD = 0x080 | 0x100;

// Data direction of a command.
inline constexpr int OBR_DATA_FROM_DEVICE = 0;
inline constexpr int OBR_DATA_TO_DEVICE = 1;

// Yes and no of the command flags.
inline constexpr int OBR_NO = 0;
inline constexpr int OBR_YES = 1;

// Size of the sense buffer every command gets.
inline constexpr uint32_t OBR_SENSE_BUFFER_SIZE = 32;

// Fixed-format sense data.
struct _OBR_SCSI_SENSE_DATA {
  uint8_t ResponseCode;  // bits 0-6 response code, bit 7 valid
  uint8_t SegmentNumber;
  uint8_t SenseKey;  // bits 0-3 key, bit 5 ILI, bit 6 EOM, bit 7 filemark
  uint8_t Information[4];
  uint8_t AdditionalSenseLength;
  uint8_t CommandSpecificInformation[4];
  uint8_t AdditionalSenseCode;
  uint8_t AdditionalSenseCodeQualifier;
  uint8_t FieldReplaceableUnitCode;
  uint8_t SenseKeySpecific[3];
};
static_assert(sizeof(_OBR_SCSI_SENSE_DATA) == 18);

// The capabilities and mechanical status page (0x2A), as it follows the
// 8-byte header of MODE SENSE(10).
struct _OBR_CAPABILITIES_PAGE {
  uint8_t PageCode;  // bits 0-5 code, bit 7 PS
  uint8_t PageLength;
  uint8_t ReadSupport;   // CD-R, CD-RW, method 2, DVD-ROM, DVD-R, DVD-RAM read
  uint8_t WriteSupport;  // CD-R, CD-RW, test write, -, DVD-R, DVD-RAM write
  uint8_t Features4;     // audio play ... multi-session, BUF (bit 7)
  uint8_t Features5;     // CD-DA commands ... read bar code
  uint8_t Mechanism;     // lock, lock state, prevent jumper, eject, loading type
  uint8_t Features7;     // volume levels, mute, changer, side change, R-W in lead-in
  uint8_t MaxReadSpeed[2];
  uint8_t VolumeLevels[2];
  uint8_t BufferSize[2];
  uint8_t CurrentReadSpeed[2];
  uint8_t Reserved16;
  uint8_t DigitalOutput;
  uint8_t MaxWriteSpeed[2];
  uint8_t CurrentWriteSpeed[2];
  uint8_t Reserved10[2];
};
static_assert(sizeof(_OBR_CAPABILITIES_PAGE) == 24);

// The write parameters page (0x05), behind the same header.
struct _OBR_WRITE_PARAMETERS_PAGE {
  uint8_t PageCode;  // bits 0-5 code, bit 6 SPF, bit 7 PS
  uint8_t PageLength;
  uint8_t WriteType;      // bits 0-3 type, bit 4 test write, bit 5 LS_V, bit 6 BUFE
  uint8_t TrackMode;      // bits 0-3 mode, bit 4 copy, bit 5 FP, bits 6-7 multisession
  uint8_t DataBlockType;  // bits 0-3
  uint8_t LinkSize;
  uint8_t Reserved6;
  uint8_t HostApplicationCode;  // bits 0-5
  uint8_t SessionFormat;
  uint8_t Reserved9;
  uint8_t PacketSize[4];
  uint8_t AudioPauseLength[2];
  uint8_t MediaCatalogNumber[16];
  uint8_t ISRC[16];
  uint8_t SubHeader[4];
  uint8_t VendorSpecific[4];
};
static_assert(sizeof(_OBR_WRITE_PARAMETERS_PAGE) == 56);

// One cue sheet entry.
struct _OBR_CUE_SHEET {
  uint8_t CtlAdr;
  uint8_t TrackNumber;
  uint8_t Index;
  uint8_t DataForm;
  uint8_t Scms;
  uint8_t AbsoluteMinute;
  uint8_t AbsoluteSecond;
  uint8_t AbsoluteFrame;
};
static_assert(sizeof(_OBR_CUE_SHEET) == 8);
// Room of the cue sheet a session sends: lead-in, two entries for each of
// at most 100 tracks, lead-out, and one spare.
inline constexpr uint32_t OBR_CUE_SHEET_ENTRIES = 203;
inline constexpr uint32_t OBR_MAX_AUDIO_TRACKS = (OBR_CUE_SHEET_ENTRIES - 3) / 2;

// The track information block of READ TRACK INFORMATION.
struct _OBR_TRACK_INFO {
  uint8_t DataLength[2];
  uint8_t TrackNumberLsb;
  uint8_t SessionNumberLsb;
  uint8_t Reserved4;
  uint8_t TrackMode;  // bits 0-3 mode, bit 4 copy, bit 5 damage
  uint8_t DataMode;   // bits 0-3 mode, bit 4 FP, bit 5 packet, bit 6 blank, bit 7 RT
  uint8_t Flags;      // bit 0 NWA valid, bit 1 LRA valid
  uint8_t TrackStart[4];
  uint8_t NextWritableAddress[4];
  uint8_t FreeBlocks[4];
  uint8_t PacketSize[4];
  uint8_t TrackSize[4];
  uint8_t LastRecordedAddress[4];
  uint8_t TrackNumberMsb;
  uint8_t SessionNumberMsb;
  uint8_t Reserved34[2];
  uint8_t ReadCompatibilityLba[4];
};
static_assert(sizeof(_OBR_TRACK_INFO) == 40);

// Minutes, seconds and frames to a logical block address (75 frames a
// second). Times of 90 minutes and more are negative addresses unless
// positiveOnly is 1.
OBR_EXPORT int MSFToLBA(uint8_t minute, uint8_t second, uint8_t frame, int positiveOnly);
// The reverse; 1 when the address has a time, 0 when not (the bytes are
// then 0xFF, or the time lies at or beyond 90 minutes).
OBR_EXPORT int LBAToMSF(int lba, uint8_t* msf);

class OBR_EXPORT Cobr_Device : public Cobr_Base {
 public:
  explicit Cobr_Device(int deviceNumber);
  ~Cobr_Device() override;

  int Release();

  char* GetVendorId() { return m_VendorId; }
  char* GetProductId() { return m_ProductId; }
  uint32_t GetBurnerFlags() const { return m_BurnerFlags; }
  uint32_t GetDeviceNumber() const { return m_DeviceNumber; }
  uint32_t GetSessionFlags() const { return m_SessionFlags; }
  int32_t GetLeadInLBA() const { return m_LeadInLBA; }
  uint32_t GetFreeLBs() const { return m_FreeBlocks; }
  uint16_t GetCurrentWriteSpeed() const { return m_CurrentWriteSpeed; }

  // The one gate of every command.
  int ExecuteCDB(uint8_t* cdb, uint32_t cdbLength, uint8_t* data, uint32_t dataLength,
                 int direction);

  // Command builders.
  int TestUnitReady();
  int Inquiry(uint8_t* data, uint32_t length);
  int StartStopUnit(int immed, int loadEject, int start);
  int PreventAllowMediumRemoval(int prevent);
  int FormatUnit(uint8_t* data, uint32_t length, int formatCode, int cmpList, int fmtData,
                 uint32_t interleave);
  int ReadFormatCapacity(uint8_t* data, uint32_t length);
  int ReadCapacity(uint8_t* data, uint32_t length);
  int Read10(uint8_t* data, uint32_t length, int lba, uint32_t blocks);
  int Write10(uint8_t* data, uint32_t length, int lba, uint32_t blocks);
  int SynchronizeCache(int immed, int lba, uint32_t blocks);
  int ReadTOCForCD(uint8_t* data, uint32_t length, int msf, int format, int trackOrSession);
  int GetConfiguration(uint8_t* data, uint32_t length, int rt, uint32_t startingFeature);
  int ReadDiscInfo(uint8_t* data, uint32_t length);
  int ReserveTrack(uint32_t size);
  int SendOPC(uint8_t* data, uint32_t length, int doOpc);
  int ModeSelect10(uint8_t* data, uint32_t length);
  int ModeSense10(uint8_t* data, uint32_t length, int pageCode, int pageControl);
  int CloseTrackSession(int immed, int cf0, int cf1, int cf2, int track);
  int ReadBufferCapacity(uint8_t* data, uint32_t length);
  int SendCueSheet(uint8_t* data, uint32_t length);
  int Blank(int type, uint32_t address, int immed);
  int GetPerformance(int dataType, int type, int startLBA, uint32_t maxDescriptors, uint8_t* data,
                     uint32_t length);
  int ReadDVDStructures(uint8_t* data, uint32_t length, uint32_t address, int layer, int format,
                        int agid);
  int SetStreaming(uint16_t readSpeed, uint16_t writeSpeed, uint32_t endLBA);
  int SetSpeedsForCD(uint16_t readSpeed, uint16_t writeSpeed);
  int ReadCD(int sectorType, int lba, uint32_t count, int errorField, int edcEcc, int userData,
             int headerCodes, int sync, int subChannel, uint8_t* data, uint32_t length);
  int SendDvdStructures(uint8_t* data, uint32_t length, int format);

  // Queries and small procedures.
  int WaitForReady(int attempts, int sleepMs);
  _OBR_DISC_TYPE GetInsertedDiscType();
  int IsDvd();
  int IsCdrwSubtypeSupported(uint8_t subtype);
  int GetCapacityInfo(uint32_t* lastLBA, uint32_t* blockLength);
  int GetBufferCapacity(uint32_t* total, uint32_t* free);
  int EnableErrorRecovery(int enable);
  int Eject();
  int Load();

  // Speeds in kB/s; 0xFFFF asks for the fastest.
  int GetSpeeds(uint16_t* currentRead, uint16_t* maxRead, uint16_t* currentWrite,
                uint16_t* maxWrite);
  int SetSpeeds(uint16_t readSpeed, uint16_t writeSpeed);
  int SetSpeedsForDVD(uint16_t readSpeed, uint16_t writeSpeed);
  int GetCurrentSpeedsForDVD(uint16_t* readSpeed, uint16_t* writeSpeed);

  // Layer boundary of a DVD+R dual-layer disc.
  int ReadDVDPLUSRDLBoundaryInformation(uint32_t* layer0Capacity, int* initStatus);
  int SendDVDPLUSRDLBoundaryInformation(uint32_t layer0Capacity);

  // Trace dumps.
  void DumpCDB(const uint8_t* cdb, uint32_t length);
  void DumpScsiSenseData(const _OBR_SCSI_SENSE_DATA* sense);
  void DumpCapabilitiesPage(const _OBR_CAPABILITIES_PAGE* page);
  void DumpWriteParametersPage(const _OBR_WRITE_PARAMETERS_PAGE* page);
  void DumpCueSheet(const _OBR_CUE_SHEET* sheet, uint32_t length);
  void DumpAndParseTrackInfo(const _OBR_TRACK_INFO* info, int* blank, int* nwaValid,
                             int* freeBlocks, int* nextWritableAddress, uint8_t* trackNumber,
                             uint32_t* trackSize);

  // Recording procedures, in the order one session uses them: open,
  // next writable address, optional blocking, the steps before the first
  // write, writes at consecutive addresses, flush, close.
  int OpenSession(uint32_t modeBits, uint8_t dataMode);
  int SetWriteParameters(uint8_t writeType, uint8_t trackMode, int testWrite, int multiSession,
                         int linkSize, int xa);
  int GetNextWritableAddress(int* address, int* valid);
  int SetWriteBuffering(uint32_t blocks);
  int ContinueWithOpenedSession(int* trackLengths, uint32_t trackCount);
  int CompileCueSheet(_OBR_CUE_SHEET* sheet, int leadOutLBA, uint32_t* length, int xa);
  int CompileAudioCueSheet(_OBR_CUE_SHEET* sheet, uint32_t* length, int* trackLengths,
                           uint32_t trackCount);
  int Write(uint8_t* data, uint32_t length, int lba, uint32_t blocks);
  int FlushCache();
  int CloseSession();
  int CloseSessionForDVDPLUSROrDVDPLUSRDL(_OBR_DISC_TYPE discType);
  int CloseSessionForMultiSessionDVDR();
  int CloseSessionForMultiSessionDVDRW();
  int FormatUnitForDVDPLUSRW();
  int FormatUnitForDVDRAM();
  int Erase(int flags);
  int BlankForCDRW(int type, int address);
  int BlankForDVDPLUSRW();
  int ReadTrackInfo(uint8_t* data, uint32_t length, int addressType, int trackNumber);
  // A track information block for an overwritable disc, made from the
  // file system found on it: track 1 the file system, track 2 (or 255)
  // the free space behind it.
  int ReadTrackInfoForDVDPLUSRWRAM(_OBR_TRACK_INFO* info, int trackNumber);

 private:
  // Sense data of the last command, in the room every command gets.
  struct SenseBuffer {
    _OBR_SCSI_SENSE_DATA data;
    uint8_t rest[OBR_SENSE_BUFFER_SIZE - sizeof(_OBR_SCSI_SENSE_DATA)];
  };
  static_assert(sizeof(SenseBuffer) == OBR_SENSE_BUFFER_SIZE);

  int Construct();
  void ReadBurnerFlags(const _OBR_CAPABILITIES_PAGE* page);
  void ReadPlusFeature(uint32_t feature, const char* name, uint32_t flag);
  void ReadBdWriteFeature();
  void ReadCdrwSubtypes();
  int Execute6(uint8_t* cdb, uint8_t* data, uint32_t length, int direction) {
    return ExecuteCDB(cdb, 6, data, length, direction);
  }
  int Execute10(uint8_t* cdb, uint8_t* data, uint32_t length, int direction) {
    return ExecuteCDB(cdb, 10, data, length, direction);
  }
  int Execute12(uint8_t* cdb, uint8_t* data, uint32_t length, int direction) {
    return ExecuteCDB(cdb, 12, data, length, direction);
  }

  int32_t m_ConstructionStatus = 9;
  uint32_t m_DeviceNumber = 0;
  int32_t m_UnderrunProtection = 0;
  _OBR_DEVICE_HANDLE m_Handle{};
  _OBR_CRITICAL_SECTION m_CommandLock{};
  SenseBuffer m_Sense{};
  char m_VendorId[1024] = {};
  char m_ProductId[1024] = {};
  char m_ProductRevision[1024] = {};
  uint32_t m_SessionFlags = 0;
  uint32_t m_SessionSize = 0;
  uint32_t m_FreeBlocks = 0;
  uint16_t m_CurrentWriteSpeed = 176;
  int32_t m_SessionDiscType = 0;
  uint32_t m_BurnerFlags = 0;
  uint8_t m_CdrwSubtypes = 0;
  uint8_t m_DataMode = 1;
  int32_t m_LeadInLBA = 0;
  int32_t m_NextWritableAddress = 0;
  int32_t m_NextWritableAddressValid = 0;
  uint8_t m_CurrentTrackNumber = 0;
  // The write-blocking buffer of the recording procedures.
  void* m_BlockingAllocation = nullptr;
  uint8_t* m_BlockingBuffer = nullptr;
  int32_t m_BlocksHeld = 0;
  int32_t m_BlockingFactor = 0;
  int32_t m_BlockingStartLBA = 0;
};
