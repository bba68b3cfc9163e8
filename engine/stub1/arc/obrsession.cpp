// SPDX-License-Identifier: GPL-2.0-or-later
// Getting a disc and laying out its file system. The image builder places
// file data in the order of its tree walk, each folder's entries from the
// last added to the first; the session adds its entries so that one disc
// holds, in this order, the file-system structures, static files, memory
// files, the pool files by number and the on-close files, and relies on
// that order to write every block once, from the first to the last.
#include "engine/stub1/arc/obrsession.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <ctime>

#include "engine/api/actblocks_arcquery.h"
#include "engine/stub1/arc/obrsessions.h"
#include "mirel/errorcodes.h"
#include "obr/obrImage.h"
#include "obr/obrRecord.h"

namespace {

// Blocks kept free at the end of every disc.
constexpr uint32_t kReserveBytes = 20u << 20;
// One pool file, and the least remainder worth a pool file of its own.
constexpr uint32_t kPoolBytes = 500u << 20;
// With blocks of 2048 bytes this is 1536 blocks, against 256000 for a full pool file.
constexpr uint32_t kLeastPoolBytes = 3u << 20;
constexpr uint32_t kEmulatedBlockLength = 2048;
constexpr uint8_t kFirstEmulatedCode = 100;
// The offset from Greenwich of a recorded date, in quarters of an hour.
constexpr long kSecondsPerQuarter = 900;
// ISO 9660 allows offsets from 12 hours west to 13 hours east of Greenwich.
constexpr long kLeastQuarters = -48, kMostQuarters = 52;

enum : uint32_t {
  kDiscCdRom = 1,
  kDiscCdR = 2,
  kDiscCdRw = 3,
  kDiscDvdR = 5,
  kDiscDvdRam = 6,
  kDiscDvdRwRo = 7,
  kDiscDvdRwSr = 8,
  kDiscDvdPlusRw = 9,
  kDiscDvdPlusR = 10,
  kDiscDdCdR = 12,
  kDiscDdCdRw = 13,
  kDiscDvdDl = 14,
  kDiscBdR = 15,
  kDiscBdRe = 16,
};

// Kinds of the disc question (event 10) and its answers for a disc that
// holds data.
enum : uint32_t { kNoDisc = 0, kNotWritable = 1, kHoldsData = 2 };
enum : int { kAnswerQuickErase = 1, kAnswerFullErase = 2, kAnswerEject = 3 };

// Indexed by the disc type, so the order must follow the numbers above, including 4 and 11, which
// have a text here but no constant.
constexpr const char* kDiscTypeTexts[] = {"",
                                          "CD-ROM",
                                          "CD-R",
                                          "CD-RW",
                                          "DVD-ROM",
                                          "DVD-R",
                                          "DVD-RAM",
                                          "DVD-RW RO",
                                          "DVD-RW SR",
                                          "DVD+RW",
                                          "DVD+R",
                                          "DD (Double Density) CD-ROM",
                                          "DD (Double Density) CD-R",
                                          "DD (Double Density) CD-RW"};

uint32_t EmulatedDiscType(uint8_t drive) {
  switch (drive) {
    case OBR_EMULATED_CD:
      return kDiscCdR;
    case OBR_EMULATED_DVD:
      return kDiscDvdPlusR;
    case OBR_EMULATED_DVD_DL:
      return kDiscDvdDl;
    default:
      return kDiscBdR;
  }
}

// These types can be written over in place. InsertMedia therefore accepts them without a quick
// erase, and isMediaWritable counts them as holding data only when some of their space is used.
bool Rewritable(uint32_t type) {
  return type == kDiscDvdRam || type == kDiscDvdPlusRw || type == kDiscBdRe;
}

// Rounds up: 2049 bytes in blocks of 2048 take 2 blocks, and 0 bytes take none. The block length
// must not be zero.
uint32_t BlocksOf(uint64_t bytes, uint32_t blockLength) {
  return static_cast<uint32_t>((bytes + blockLength - 1) / blockLength);
}

// The burner capability a disc type needs, and whether it must be blank.
struct WritableRule {
  uint32_t type;
  uint32_t burnerBit;
  bool blankOnly;
};
// One row for each type that can be written. A type without a row is refused by isMediaWritable,
// whatever the burner can do.
constexpr WritableRule kWritable[] = {
    {kDiscCdR, OBR_BURNS_CD_R, true},
    {kDiscDdCdR, OBR_BURNS_CD_R, true},
    {kDiscCdRw, OBR_BURNS_CD_RW, false},
    {kDiscDdCdRw, OBR_BURNS_CD_RW, false},
    {kDiscDvdR, OBR_BURNS_DVD_R, true},
    {kDiscDvdRam, OBR_BURNS_DVD_RAM, false},
    {kDiscDvdRwRo, OBR_BURNS_DVD_RW, false},
    {kDiscDvdRwSr, OBR_BURNS_DVD_RW, false},
    {kDiscDvdPlusRw, OBR_BURNS_DVD_PLUS_RW, false},
    {kDiscDvdPlusR, OBR_BURNS_DVD_PLUS_R, true},
    {kDiscBdR, OBR_BURNS_BD_R, true},
    {kDiscBdRe, OBR_BURNS_BD_RE, false},
};

}  // namespace

// A time as ISO 9660 records it: the local time and its own offset from
// Greenwich (in quarters of an hour, daylight saving included), so that
// readers show the moment it stands for wherever they run.
_OBR_ISO9660_DATE_TIME RecordingDate(std::time_t when) {
  std::tm local{};
  localtime_r(&when, &local);
  // tm_gmtoff counts seconds east of Greenwich: five and a half hours are 19800 seconds, which
  // makes 22 quarters.
  const long quarters = local.tm_gmtoff / kSecondsPerQuarter;
  const bool fits = quarters >= kLeastQuarters && quarters <= kMostQuarters;
  return {static_cast<uint8_t>(local.tm_year),     static_cast<uint8_t>(local.tm_mon + 1),
          static_cast<uint8_t>(local.tm_mday),     static_cast<uint8_t>(local.tm_hour),
          static_cast<uint8_t>(local.tm_min),      static_cast<uint8_t>(local.tm_sec),
          static_cast<int8_t>(fits ? quarters : 0)};
}

// Whether the burner can write the disc; *holdsData tells whether the disc
// is not blank (a rewritable random-access disc only with a capacity).
bool isMediaWritable(const _OBR_BURNER_INFO& burner, const _OBR_MEDIA_INFO& media,
                     bool* holdsData) {
  bool data = !media.IsBlank;
  if (Rewritable(media.DiscType)) data = data && media.UsedSize != 0;
  *holdsData = data;
  // *holdsData is already set here, so it is valid on a false result too. A CD-RW with data passes
  // with *holdsData true, which lets InsertMedia offer to erase it, while a CD-R with data is
  // refused.
  for (const WritableRule& rule : kWritable) {
    if (rule.type != media.DiscType) continue;
    if ((burner.BurnerFlags & rule.burnerBit) == 0) return false;
    return !(rule.blankOnly && data);
  }
  return false;
}

COBRSession::COBRSession(bool poolMode) : m_poolMode(poolMode) {}

COBRSession::~COBRSession() {
  CloseSession();
  DestroyFS();
  CloseISOFile(false);
}

// An emulated drive is one for which EmulatedDiscBlocks gives a size. Its description comes from a
// burner record instead of the drive, and m_isoTarget is set, which later keeps FormFS from
// creating the image file on a burner. The copies use the record's field sizes, so the fields of
// m_burner must be at least as large.
uint32_t COBRSession::GetBurnerInfo() {
  m_burner = {};
  if (EmulatedDiscBlocks(m_drive) != 0) {
    _OBR_BURNER_RECORD record{};
    record.drive = m_drive;
    if (const uint32_t rc = OBR_GetBurnerInfo(&record)) return rc;
    m_burner.BurnerFlags = record.flags;
    std::memcpy(m_burner.VendorId, record.vendor, sizeof record.vendor);
    std::memcpy(m_burner.ProductId, record.name, sizeof record.name);
    m_isoTarget = true;
    return JRV_OK;
  }
  return convertError(obrGetBurnerInfo(m_drive, &m_burner));
}

// Leaves m_media describing the disc to be written. An emulated disc is blank by definition and
// nobody is asked; with a real drive the loop goes on until a disc is fit to use or the user
// cancels.
uint32_t COBRSession::InsertMedia() {
  if (const uint32_t blocks = EmulatedDiscBlocks(m_drive)) {
    m_media = {};
    m_media.DiscType = EmulatedDiscType(m_drive);
    m_media.UsedSize = blocks;
    m_media.BlockLength = kEmulatedBlockLength;
    m_media.IsBlank = 1;
    return JRV_OK;
  }
  for (;;) {
    uint32_t disc = OBR_GetCurrentDiskNum() + 1;
    uint32_t kind = kNoDisc;
    bool holdsData = false;
    if (obrGetMediaInfo(m_drive, &m_media) == 0) {
      if (isMediaWritable(m_burner, m_media, &holdsData)) {
        if (!holdsData) return JRV_OK;
        kind = kHoldsData;
      } else {
        kind = kNotWritable;
      }
    }
    // A disc that can be erased stays in the drive while the question is asked. Otherwise the tray
    // is opened first, and after the answer the new disc is loaded and examined from the start.
    if (kind != kHoldsData) obrEjectDisc(m_drive);
    const int answer = ObrNotify(OBR_EV_NEED_DISC, &kind, &disc);
    if (answer == 0) {
      ObrNotify(OBR_EV_CANCELLED, nullptr, nullptr);
      return JRV_E_BROKEN_BY_USER;
    }
    if (kind != kHoldsData) {
      obrLoadDisc(m_drive);
      continue;
    }
    if (answer == kAnswerEject) {
      obrEjectDisc(m_drive);
      continue;
    }
    // An answer outside the known ones erases nothing; the disc is examined and the question put
    // again.
    if (answer != kAnswerQuickErase && answer != kAnswerFullErase) continue;
    obrLoadDisc(m_drive);
    uint32_t full = answer == kAnswerFullErase ? 1 : 0;
    ObrNotify(OBR_EV_ERASE, &full, nullptr);
    const bool keep = Rewritable(m_media.DiscType);
    if (full) obrErase(m_drive, 0);
    // A disc that can be written over in place is taken now, erased only if a full erase was asked
    // for. Other types go round the loop once more, so that the erased disc is examined again
    // before it is accepted.
    if (keep) return JRV_OK;
    if (!full) obrErase(m_drive, 1);
  }
}

// For a real drive OpenSession calls this after obrOpenSession, as the library reports on the
// session and is given no drive. The speed it returns is not used.
uint32_t COBRSession::GetSessionInfo(uint32_t* freeBlocks) {
  if (const uint32_t blocks = EmulatedDiscBlocks(m_drive)) {
    *freeBlocks = blocks;
    return JRV_OK;
  }
  uint16_t speed = 0;
  return convertError(obrGetSessionInfo(freeBlocks, &speed));
}

// Types past the end of the table, from 14 on, give an empty text.
const char* COBRSession::GetMediaType() const {
  const uint32_t type = m_media.DiscType;
  return type < std::size(kDiscTypeTexts) ? kDiscTypeTexts[type] : "";
}

// Each step needs the one before it: the drive code selects the real or emulated path, the
// burner's abilities decide which discs InsertMedia accepts, and the disc gives the block length
// and room. m_opened is set only after all of them succeed, and FormFS refuses to run without it.
uint32_t COBRSession::OpenSession(uint8_t drive) {
  m_drive = drive;
  ObrNotify(OBR_EV_OPENING, nullptr, nullptr);
  if (const uint32_t rc = GetBurnerInfo()) return rc;
  // The names point into m_burner and the record itself lives on the stack, so a callback that
  // wants to keep them must copy them.
  struct {
    const char* name;
    const char* vendor;
    uint32_t flags;
  } tag{m_burner.ProductId, m_burner.VendorId, m_burner.BurnerFlags};
  ObrNotify(OBR_EV_BURNER, &tag, nullptr);
  if (const uint32_t rc = InsertMedia()) return rc;
  uint32_t speed = 0;
  if (drive < kFirstEmulatedCode) {
    uint16_t read = 0, maxRead = 0, write = 0, maxWrite = 0;
    if (const int st = obrGetSpeeds(drive, &read, &maxRead, &write, &maxWrite))
      return convertError(st);
    const uint32_t level = ObrSpeedLevel();
    const uint16_t chosen = level == OBR_SPEED_SLOWEST ? 1
                            : level == OBR_SPEED_HALF  ? static_cast<uint16_t>(maxWrite / 2)
                                                       : maxWrite;
    if (level != OBR_SPEED_KEEP)
      if (const int st = obrSetSpeeds(drive, read, chosen)) return convertError(st);
    // The speeds are read again so that the reported one is what the drive now states, not what
    // was requested.
    if (const int st = obrGetSpeeds(drive, &read, &maxRead, &write, &maxWrite))
      return convertError(st);
    speed = write;
    if (const int st = obrOpenSession(drive, m_writeMode, 1)) return convertError(st);
  }
  uint32_t freeBlocks = 0;
  if (const uint32_t rc = GetSessionInfo(&freeBlocks)) return rc;
  m_opened = true;
  m_writeSpeed = speed;
  m_blockLength = m_media.BlockLength ? m_media.BlockLength : kEmulatedBlockLength;
  // With blocks of 2048 bytes the reserve is 10240 blocks. A disc with no more than that is
  // treated as having no room instead of wrapping below zero.
  const uint32_t reserve = kReserveBytes / m_blockLength;
  m_freeBlocks = freeBlocks > reserve ? freeBlocks - reserve : 0;
  struct {
    uint32_t speed;
    uint32_t freeBlocks;
    const char* type;
  } media{m_writeSpeed, m_freeBlocks, GetMediaType()};
  ObrNotify(OBR_EV_MEDIA, &media, nullptr);
  return JRV_OK;
}

// ---- Files of the disc ----

namespace {

// Makes a node that belongs to no list yet. A missing or empty long name falls back to the short
// one, and the block count is the size rounded up.
std::unique_ptr<OBR_STATIC_NODE> MakeNode(const ObrNodeNames& names, uint32_t size,
                                          uint32_t blockLength) {
  auto node = std::make_unique<OBR_STATIC_NODE>();
  node->file.name = names.name ? names.name : "";
  node->file.longName = names.longName && *names.longName ? names.longName : node->file.name;
  node->file.px = names.px;
  node->file.extra = names.extra;
  node->file.bytes = size;
  node->file.blocks = BlocksOf(size, blockLength ? blockLength : kEmulatedBlockLength);
  return node;
}

}  // namespace

// The node handed out stays owned by m_onclose, and its address holds while the list grows because
// the list stores pointers. Such files enter the tree in the first pass of FormFS only, so they
// must be added by the time OBR_EV_FORM_FS returns.
uint32_t COBRSession::AddOncloseFile(const void* context, const char* name, uint32_t size,
                                     OBR_STATIC_NODE** node) {
  auto made = MakeNode({name, name, nullptr, nullptr}, size, m_blockLength);
  // Equality is refused as well, so at least one block remains after the file.
  if (made->file.blocks >= m_available) return JRV_E_BAD_PARAMETER;
  m_available -= made->file.blocks;
  made->file.kind = OBR_FILE_PLAIN;
  made->file.data = context;
  if (node) *node = made.get();
  m_onclose.push_back(std::move(made));
  return JRV_OK;
}

uint32_t COBRSession::AddMemoryFile(const void* data, uint32_t size, const ObrNodeNames& names,
                                    uint32_t value, OBR_STATIC_NODE* parent,
                                    OBR_STATIC_NODE** node) {
  auto made = MakeNode(names, size, m_blockLength);
  if (made->file.blocks >= m_available) return JRV_E_BAD_PARAMETER;
  m_available -= made->file.blocks;
  made->file.kind = OBR_FILE_MEMORY;
  // Only the pointer is kept here, so the data must stay valid as long as the session may use it.
  made->file.data = data;
  made->value = value;
  if (node) *node = made.get();
  (parent ? parent->children : m_memory).push_back(std::move(made));
  return JRV_OK;
}

uint32_t COBRSession::AddNode(bool isDirectory, uint32_t value, const char* hostPath, uint32_t size,
                              const ObrNodeNames& names, OBR_STATIC_NODE* parent,
                              OBR_STATIC_NODE** node) {
  struct stat st {};
  // A host file must exist when it is added. An entry without a host path, such as a plain folder,
  // skips the test.
  if (hostPath && *hostPath && ::stat(hostPath, &st) != 0) return JRV_E_FILE_IO;
  auto made = MakeNode(names, size, m_blockLength);
  made->isDirectory = isDirectory;
  made->value = value;
  made->file.hostPath = hostPath ? hostPath : "";
  // Unlike the memory and on-close files, an entry that is too large is not refused here: the
  // count stops at zero. The figure is provisional, as FormFS works out the room anew from the
  // built image.
  m_available -= std::min(m_available, made->file.blocks);
  if (node) *node = made.get();
  (parent ? parent->children : m_static).push_back(std::move(made));
  return JRV_OK;
}

uint32_t COBRSession::AddBootImage(OBR_STATIC_NODE* node, uint32_t first, uint32_t second) {
  if (node) m_boot.push_back({first, second, node});
  return JRV_OK;
}

uint32_t COBRSession::GetImageData(uint32_t block, void* buffer) {
  if (!m_fileSystem) return JRV_E_BAD_PARAMETER;
  return convertError(obrGetImageData(m_fileSystem, block, buffer));
}

const char* COBRSession::GetCurrentFileName() const {
  // Callers get the text "NULL", not a null pointer, when no pool file is in use.
  if (m_pool.empty() || m_poolInUse >= m_pool.size()) return "NULL";
  return m_pool[m_poolInUse].name.c_str();
}

// ---- The file system ----

std::vector<uint32_t> PoolFileBlocks(uint32_t available, uint32_t blockLength) {
  if (blockLength == 0) return {};
  const uint32_t perPool = kPoolBytes / blockLength;
  const uint32_t rest = available % perPool;
  // A remainder below the least pool file is not used.
  const bool restPool = rest >= kLeastPoolBytes / blockLength;
  // With blocks of 2048 bytes, 600000 blocks give files of 256000, 256000 and 88000. 1000 blocks
  // give no file at all, because the remainder is below 1536.
  const uint32_t count = available / perPool + (restPool ? 1 : 0);
  // A single file takes everything, even a remainder too small for a file of its own: 257000
  // blocks make one file of 257000.
  if (count == 1) return {available};
  std::vector<uint32_t> blocks(count, perPool);
  if (count > 1 && restPool) blocks.back() = rest;
  return blocks;
}

// Runs after the first pass, when m_available is the room the other files leave. No room for even
// one pool file is reported as JRV_E_NO_MEMORY.
uint32_t COBRSession::CreatePool() {
  if (m_baseName.empty()) return JRV_E_BAD_PARAMETER;
  const std::vector<uint32_t> blocks = PoolFileBlocks(m_available, m_blockLength);
  if (blocks.empty()) return JRV_E_NO_MEMORY;
  m_pool.assign(blocks.size(), {});
  std::string name = m_baseName;
  for (uint32_t i = 0; i < blocks.size(); ++i) {
    OBR_SESSION_FILE_INFO& file = m_pool[i];
    // Each name is made from the one before it, and every file takes a split number, so the names
    // must be made in pool order.
    name = ObrSplitName(name, ObrTakeSplitNumber());
    file.name = name;
    file.longName = name;
    file.poolIndex = i;
    file.blocks = blocks[i];
  }
  return JRV_OK;
}

uint32_t COBRSession::AddNodeToFS(OBR_SESSION_FILE_INFO* file, void* parent, bool directory) {
  // A file taken from the host keeps the time the host gives it.
  _OBR_ISO9660_DATE_TIME date = m_date;
  struct stat st {};
  if (!file->hostPath.empty() && ::stat(file->hostPath.c_str(), &st) == 0)
    date = RecordingDate(st.st_mtime);
  // ISO 9660 file identifiers carry their version.
  const std::string identifier = directory ? file->name : file->name + ";1";
  // A pool file is entered with its whole room, since its real length is not known yet: 256000
  // blocks of 2048 bytes are 524288000 bytes. The product is made in 64 bits and capped at what
  // the 32-bit size can hold. A memory file gives its exact bytes, a folder 0.
  const uint64_t bytes = uint64_t{file->blocks} * m_blockLength;
  const uint32_t size = directory ? 0
                        : file->bytes && file->kind == OBR_FILE_MEMORY
                            ? file->bytes
                            : static_cast<uint32_t>(std::min<uint64_t>(bytes, UINT32_MAX));
  // Cleared first so that no handle from an earlier pass remains if the call fails; the code that
  // removes and locates files tests for null.
  file->node = nullptr;
  return convertError(obrAddRockRidgeTreeNode(
      parent, directory ? 1 : 0, 0, file->hostPath.empty() ? nullptr : file->hostPath.c_str(),
      &date, identifier.c_str(), file->longName.c_str(), file->hostPath.empty() ? size : 0,
      file->px, file->extra, &file->node));
}

uint32_t COBRSession::AddOncloseFilesToFS() {
  // Walked backwards because the builder places the last entry first: files a, b, c are added as
  // c, b, a and so lie on the disc as a, b, c.
  for (auto it = m_onclose.rbegin(); it != m_onclose.rend(); ++it) {
    OBR_SESSION_FILE_INFO& f = (*it)->file;
    // An on-close file holds exactly its bytes.
    const std::string identifier = f.name + ";1";
    f.node = nullptr;
    if (const int st = obrAddRockRidgeTreeNode(m_root, 0, 0, nullptr, &m_date, identifier.c_str(),
                                               f.longName.c_str(), f.bytes, f.px, f.extra, &f.node))
      return convertError(st);
  }
  return JRV_OK;
}

uint32_t COBRSession::AddMemoryFilesToFS() {
  for (auto it = m_memory.rbegin(); it != m_memory.rend(); ++it)
    if (const uint32_t rc = AddNodeToFS(&(*it)->file, m_root, false)) return rc;
  return JRV_OK;
}

uint32_t COBRSession::AddPoolFilesToFS() {
  // Backwards again, so that pool file 0 gets the lowest address and the parts can be written in
  // rising order.
  for (auto it = m_pool.rbegin(); it != m_pool.rend(); ++it)
    if (const uint32_t rc = AddNodeToFS(&*it, m_root, false)) return rc;
  return JRV_OK;
}

uint32_t COBRSession::ParseStaticFiles(std::vector<std::unique_ptr<OBR_STATIC_NODE>>& list,
                                       void* parent) {
  // Files are added before folders. A host file that cannot be added is offered to the callback:
  // an answer of 0 drops it and goes on, any other ends the layout with the error. A folder that
  // fails has no such choice.
  for (auto it = list.begin(); it != list.end();) {
    OBR_STATIC_NODE& node = **it;
    if (node.isDirectory) {
      ++it;
      continue;
    }
    const uint32_t rc = AddNodeToFS(&node.file, parent, false);
    if (rc != JRV_OK && !node.file.hostPath.empty()) {
      std::string path = node.file.hostPath;
      if (ObrNotify(OBR_EV_STATIC_FAILED, path.data(), nullptr, 0) == 0) {
        it = list.erase(it);  // left out of the disc
        continue;
      }
    }
    if (rc != JRV_OK) return rc;
    ++it;
  }
  for (auto& node : list) {
    if (!node->isDirectory) continue;
    if (const uint32_t rc = AddNodeToFS(&node->file, parent, true)) return rc;
    // The folder must be in the tree before its children, as its new node is their parent.
    if (const uint32_t rc = ParseStaticFiles(node->children, node->file.node)) return rc;
  }
  return JRV_OK;
}

void COBRSession::RemoveFilesFromFS(std::vector<std::unique_ptr<OBR_STATIC_NODE>>& list) {
  for (auto& node : list) {
    if (node->file.node) obrRemoveTreeNode(&node->file.node);
    node->file.node = nullptr;
  }
}

// The on-close files stay in the tree. Being its oldest entries, they keep their place at the end
// of the disc when the others are added again.
void COBRSession::RemoveAllFilesFromFS() {
  RemoveFilesFromFS(m_memory);
  RemoveFilesFromFS(m_static);
}

// Walks folders to any depth. An entry whose place cannot be read keeps its former location and is
// no error, unlike a pool file in ReadLocations.
void COBRSession::SetMemFileLocations(std::vector<std::unique_ptr<OBR_STATIC_NODE>>& list) {
  for (auto& node : list) {
    int lba = 0;
    if (node->file.node && obrGetFileLocation(node->file.node, &lba) == 0)
      node->file.location = static_cast<uint32_t>(lba);
    SetMemFileLocations(node->children);
  }
}

// Places exist only once the image is built, so this must follow the second BuildFileSystem.
uint32_t COBRSession::ReadLocations() {
  for (OBR_SESSION_FILE_INFO& file : m_pool) {
    int lba = 0;
    if (const int st = obrGetFileLocation(file.node, &lba)) return convertError(st);
    file.location = static_cast<uint32_t>(lba);
  }
  SetMemFileLocations(m_static);
  SetMemFileLocations(m_memory);
  SetMemFileLocations(m_onclose);
  return JRV_OK;
}

void COBRSession::DestroyFS() {
  if (m_fileSystem) obrDestroyFileSystem(&m_fileSystem);
  m_fileSystem = nullptr;
  // The root node belongs to the file system, so it must not outlive it.
  m_root = nullptr;
}

uint32_t COBRSession::LabelFileSystem() {
  // The label record of the session callback: volume identifier (32),
  // volume set identifier (128), publisher (128, shown only), abstract file
  // identifier (37).
  char label[325] = {};
  // The record starts as zeros, so labels the callback leaves alone become empty strings. Each
  // field is copied into a buffer one byte longer, which ends the text even when the field is
  // full.
  ObrNotify(OBR_EV_LABELS, label, nullptr);
  char volumeId[33] = {};
  std::memcpy(volumeId, label, 32);
  char volumeSet[129] = {};
  std::memcpy(volumeSet, label + 32, 128);
  char abstractFile[38] = {};
  // 288 is where the fourth field starts: 32 + 128 + 128.
  std::memcpy(abstractFile, label + 288, 37);
  if (const int st = obrPutFSVolumeIdentifier(m_fileSystem, volumeId)) return convertError(st);
  if (const int st = obrPutISO9660Labels(m_fileSystem, nullptr, volumeSet, nullptr, nullptr,
                                         "HALVERN_CD;", nullptr, abstractFile, nullptr))
    return convertError(st);
  return convertError(obrGetFileSystemRootNode(m_fileSystem, &m_root));
}

// Runs once in each pass: the first size leaves out the pool files and serves to compute their
// room, the second is that of the whole disc.
uint32_t COBRSession::BuildFileSystem() {
  if (const int st = obrBuildImage(m_fileSystem)) return convertError(st);
  int size = 0;
  if (const int st = obrGetImageSizeInLBs(m_fileSystem, &size)) return convertError(st);
  m_imageSize = static_cast<uint32_t>(size);
  return JRV_OK;
}

uint32_t COBRSession::AddFilesToFS() {
  // The order is the reverse of that on the disc: on-close files go in first and so end up last.
  if (const uint32_t rc = AddOncloseFilesToFS()) return rc;
  if (const uint32_t rc = AddMemoryFilesToFS()) return rc;
  if (const uint32_t rc = ParseStaticFiles(m_static, m_root)) return rc;
  for (const OBR_BOOT_IMAGE& boot : m_boot)
    if (const int st = obrAddISO9660BootImageFile(m_fileSystem, static_cast<int>(boot.first),
                                                  static_cast<int>(boot.second), 0, 0, 0,
                                                  boot.node->file.node))
      return convertError(st);
  return JRV_OK;
}

uint32_t COBRSession::FormFS(const char* name) {
  if (!m_opened) return JRV_E_BROKEN_BY_USER;
  m_available = m_freeBlocks;
  // No boot-disc provider is part of this system: discs are not made
  // bootable.
  // Entries of a disc have names, not paths: the archive's folder on the
  // host means nothing there.
  m_baseName = name ? name : "";
  if (const size_t slash = m_baseName.find_last_of("/\\"); slash != std::string::npos)
    m_baseName.erase(0, slash + 1);
  m_date = RecordingDate(std::time(nullptr));
  DestroyFS();
  if (const int st = obrCreateRockRidgeFileSystem(1, &m_date, &m_fileSystem))
    return convertError(st);
  if (const uint32_t rc = LabelFileSystem()) return rc;
  // A callback answer other than 0 stops the layout and becomes the result.
  if (const int answer = ObrNotify(OBR_EV_FORM_FS, nullptr, nullptr))
    return static_cast<uint32_t>(answer);

  // First pass: everything but the pool files, to learn the room they
  // leave.
  if (const uint32_t rc = AddFilesToFS()) return rc;
  if (const uint32_t rc = BuildFileSystem()) return rc;
  // With 2000000 free blocks and an image of 5000, the pool files share 1995000. An image that
  // fills the disc leaves 0, for which CreatePool fails.
  m_available = m_freeBlocks > m_imageSize ? m_freeBlocks - m_imageSize : 0;

  // Second pass: the pool files go in front of the memory and static
  // entries in the tree, so that their data lies behind them on the disc.
  if (m_poolMode)
    if (const uint32_t rc = CreatePool()) return rc;
  // Entries cannot be put in front of others already in the tree, so the memory and static ones
  // are taken out and added again behind the pool files.
  RemoveAllFilesFromFS();
  if (m_poolMode)
    if (const uint32_t rc = AddPoolFilesToFS()) return rc;
  if (const uint32_t rc = AddMemoryFilesToFS()) return rc;
  if (const uint32_t rc = ParseStaticFiles(m_static, m_root)) return rc;
  if (const uint32_t rc = BuildFileSystem()) return rc;
  if (const uint32_t rc = ReadLocations()) return rc;

  // An emulated burner needs no file created through the library, as its blocks go to an image.
  if (!m_isoTarget)
    if (const int st = obrCreateFile("DbImage", static_cast<int>(m_imageSize)))
      return convertError(st);
  // The callback has the last word: 0 is success, and anything else reaches the caller as an error
  // code.
  return static_cast<uint32_t>(ObrNotify(OBR_EV_FS_BUILT, nullptr, nullptr));
}
