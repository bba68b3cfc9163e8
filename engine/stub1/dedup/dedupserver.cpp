// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/stub1/dedup/dedupserver.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <vector>

#include "compat/omvl/services/omvl_errors.h"
#include "engine/base/globallogs.h"
#include "engine/base/progressteletype.h"
#include "engine/base/random.h"
#include "engine/platform/hash/hash_md5.h"
#include "engine/stub1/dedup/dedupfolder.h"
#include "engine/stub1/dedup/deduplocation.h"
#include "engine/stub1/dedup/dedupvolumebase.h"
#include "engine/stub1/services/enginesettings.h"
#include "engine/stub1/services/progressstub1.h"
#include "prim/crc32.h"

namespace DEDUP {
namespace {

// Keeps a map from block identifiers to a data file and a block number in it, and moves blocks
// between callers and those files. OpenBaseFile fills the map; PutBlocks then adds unknown blocks
// to the current write file, while GetBlocks and QueryBlocks look blocks up and read them through
// one cached read file. A block's entry holds an index into m_base.names, so names are appended
// and must not be reordered or removed. New entries stay in memory until SaveBaseFile writes them.
// RebuildBaseFiles makes entries from the data files themselves.
constexpr int kDedupTextKind = 0;
constexpr uint32_t kMsgAskLoadBase = 52, kMsgAskSaveBase = 53;
constexpr uint32_t kMsgLoadingBase = 1091, kMsgClosing = 1092, kMsgSavingBase = 1093,
                   kMsgCannotLoadBase = 1094, kMsgCannotSaveBase = 1095, kMsgCannotLoadData = 1096,
                   kMsgCannotSaveData = 1097, kMsgProcessingData = 1099,
                   kMsgCannotProcessData = 1100, kMsgCopyingData = 1101, kMsgCannotCopyData = 1102,
                   kMsgProcessed = 1104, kMsgAdded = 1107;
constexpr uint32_t kDedupMinSize = 4096;
constexpr const char* kDefaultBasePath = "dedup_base.bin";
constexpr const char* kDefaultRepository = "dedup_data";

uint32_t DedupBytesOf(const OMVL::BlockID& id) {
  // The length is held as a count of sectors in the lower part of a 16-bit field, the other bits
  // being masked off. A result of 0 marks an empty slot, which the block loops skip.
  return (le::get<uint16_t>(id.bytes + OMVL::BLOCKID_SECTORS_AT) & OMVL::BLOCKID_SECTORS_MASK) *
         OMVL::BLOCKID_SECTOR_BYTES;
}

// A path of the host as the store keeps it: a relative one lies in the
// engine's own folder, never wherever the process happens to run.
std::string DedupHostPath(const std::string& text) {
  return text[0] == '/' ? text : JoinDedupPath(EngineSettings::GetCurrentDirectory(), text);
}

// The base's read or write as the host follows it: a range of its own,
// the entries' percent in it, and the range closed at 100 whatever the
// outcome.
class DedupBaseFollower {
 public:
  // Constructor and destructor bracket the work, so the range is also closed when a load or save
  // returns early with an error.
  DedupBaseFollower() { stub1PutStatPercentLimits(0.0f, 100.0f); }
  ~DedupBaseFollower() {
    stub1PutStatPercentLimits(100.0f, 100.0f);
    stub1SetOperStatistic(100.0f, nullptr, 100.0f, 100.0f);
  }
  DedupBaseFollower(const DedupBaseFollower&) = delete;
  DedupBaseFollower& operator=(const DedupBaseFollower&) = delete;
  static void At(uint32_t percent) {
    stub1SetOperStatistic(static_cast<float>(percent), nullptr, 0.0f, 100.0f);
  }
};

std::string FileNameOfDedupPath(const std::string& path) {
  const size_t slash = path.find_last_of("/\\");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

uint32_t DedupBlockSizeFromSetting(uint32_t kilobytes) {
  // The value is clamped before it is multiplied, so no setting can overflow: 64 gives 131072
  // bytes, 512 gives 524288 and 5000 gives 1048576.
  return std::clamp<uint32_t>(kilobytes, 128, 1024) * 1024;
}

uint64_t DedupBlocksPerFileFromSetting(uint32_t blocks) {
  // At least 16 blocks go into a file, so a setting of 0 cannot make a file that is full from the
  // start.
  return std::clamp<uint32_t>(blocks, 16, 4096);
}

DedupCompression DedupCompressionFromChoice(const uint8_t* choice) {
  if (!choice) return DedupCompression::lz4;
  // The choice numbers are not those of DedupCompression: choice 1 is rle, whose own value is 3,
  // and choice 3 is deflate, whose own value is 1. A cast would swap the two. Choice 2 and unknown
  // values take lz4.
  switch (*choice) {
    case 0:
      return DedupCompression::none;
    case 1:
      return DedupCompression::rle;
    case 3:
      return DedupCompression::deflate;
    default:
      return DedupCompression::lz4;
  }
}

OMVLFileBlockDedupServer::OMVLFileBlockDedupServer(DedupMode mode, const _STUB_FILE_INFO* base,
                                                   const _STUB_FILE_INFO* repository,
                                                   const uint8_t* compression)
    : m_mode(mode) {
  // There may be no layout; the sizes then come from 512 and 2048, and the places from the
  // arguments or the fallback names.
  const t_Layout* layout = EngineSettings::GetLayout();
  m_blockSize = DedupBlockSizeFromSetting(layout ? uint32_t{layout->dedupBlockSize} : 512);
  m_blocksPerFile =
      DedupBlocksPerFileFromSetting(layout ? uint32_t{layout->dedupBlocksPerDataFile} : 2048);
  m_scratch.resize(m_blockSize);
  m_compression = DedupCompressionFromChoice(compression);
  // A constructor cannot return a status, so a place that cannot be resolved is remembered here
  // and reported by OpenBaseFile or RebuildBaseFiles.
  m_baseLocationError = ResolveLocation(base, layout ? layout->dedupDatabasePath : nullptr,
                                        kDefaultBasePath, &m_basePlace);
  m_repositoryLocationError = ResolveLocation(
      repository, layout ? layout->dedupDataDirectory : nullptr, kDefaultRepository, &m_repository);
}

OMVLFileBlockDedupServer::~OMVLFileBlockDedupServer() {
  CStub1Teletype(kDedupTextKind, kMsgClosing);
  // The map is not saved here: entries added since the last SaveBaseFile go with the object,
  // though their blocks stay in the data files.
  CloseDataFiles();
}

JRV_STATUS OMVLFileBlockDedupServer::ResolveLocation(const _STUB_FILE_INFO* given,
                                                     const char* setting, const char* fallback,
                                                     DedupPlace* place) {
  JRV_STATUS rc = JRV_OK;
  // The caller's record comes first, then the setting, then the fallback. An empty path counts as
  // not given.
  if (given && given->path[0] != '\0') {
    rc = DedupPlace::FromFileInfo(*given, place);
  } else if (setting && setting[0] != '\0') {
    rc =
        DedupPlace::FromLayoutPath(std::string(setting, strnlen(setting, LAYOUT_TEXT_SIZE)), place);
  } else {
    *place = DedupPlace::OnHost(fallback);
  }
  if (rc != JRV_OK) return rc;
  if (!place->IsOnVolume()) place->SetPath(DedupHostPath(place->Path()));
  return JRV_OK;
}

std::string OMVLFileBlockDedupServer::DataFileConnection(const std::string& name) const {
  // The map keeps bare file names and the folder is put in front at each use, so the same base
  // works with a repository at another path.
  return m_repository.Child(name).Connection();
}

uint32_t OMVLFileBlockDedupServer::GetMinDedupSize() { return kDedupMinSize; }

uint32_t OMVLFileBlockDedupServer::GetDedupList(uint8_t* kind, void** list) {
  if (!kind || !list) return OMVL::OMVL_E_BAD_PARAMETER;
  *kind = OMVL::DEDUP_LIST_NONE;
  *list = nullptr;
  return 0;
}

uint32_t OMVLFileBlockDedupServer::GetExcludeList(uint8_t* kind, void** list) {
  // Neither list exists, so both calls answer alike and FreeList has nothing to release.
  return GetDedupList(kind, list);
}

uint32_t OMVLFileBlockDedupServer::FreeList(void*) { return 0; }

JRV_STATUS OMVLFileBlockDedupServer::OpenBaseFile() {
  const DedupLocationQuestion question =
      IsUpdate() ? DedupLocationQuestion{DedupBaseUse::save, kMsgAskSaveBase, kMsgCannotSaveBase}
                 : DedupLocationQuestion{DedupBaseUse::load, kMsgAskLoadBase, kMsgCannotLoadBase};
  // The user is asked for another base, not for another repository.
  if (m_repositoryLocationError != JRV_OK) return m_repositoryLocationError;
  // Each round either loads a base, or asks for another place and tries that. The loop ends with
  // success, or with the last error once the user chooses no file.
  for (;;) {
    const JRV_STATUS rc = m_baseLocationError != JRV_OK ? m_baseLocationError : LoadBaseFile();
    if (rc == JRV_OK) return rc;
    logprintf("OMVLFileBlockDedupServer: base file \"%s\": 0x%x.", m_basePlace.Text().c_str(), rc);
    // The question works on a copy, so the current place stays as it was when nothing is chosen.
    DedupPlace chosen = m_basePlace;
    if (!AskDedupBaseLocation(question, &chosen)) return rc;
    if (!chosen.IsOnVolume()) chosen.SetPath(DedupHostPath(chosen.Path()));
    m_basePlace = chosen;
    // The new place has replaced the one that could not be resolved; with the old error kept, the
    // next round would fail without trying to load.
    m_baseLocationError = JRV_OK;
  }
}

JRV_STATUS OMVLFileBlockDedupServer::LoadBaseFile() {
  // A load that failed in an earlier round may have left entries behind, so each try starts from
  // an empty map.
  m_base = DedupBase{};
  if (m_basePlace.IsOnVolume()) return LoadBaseFileFromVolume();
  const std::string& path = m_basePlace.Path();
  struct stat st {};
  // Anything under the base's name is a base to read, a link that leads
  // nowhere too: only a name that holds nothing starts an empty store.
  if (::lstat(path.c_str(), &st) == 0) {
    CStub1Teletype(kDedupTextKind, kMsgLoadingBase, path.c_str());
    const DedupBaseFollower follower;
    return LoadDedupBaseFile(path, &m_base, &DedupBaseFollower::At);
  }
  // errno is still that of lstat, as no call comes between. Only ENOENT means that there is no
  // base yet. Another error, such as a refused folder, may hide an existing base, and starting
  // empty would let a later save replace it.
  if (errno == ENOENT && IsUpdate()) return ProbeDedupBaseFolder(path);
  return JRV_E_FILE_IO;
}

JRV_STATUS OMVLFileBlockDedupServer::LoadBaseFileFromVolume() {
  CStub1Teletype(kDedupTextKind, kMsgLoadingBase, m_basePlace.Text().c_str());
  DedupBaseFound found = DedupBaseFound::missing;
  JRV_STATUS rc = JRV_OK;
  {
    const DedupBaseFollower follower;
    // Only the update writes the volume: it takes over a base a cut save
    // left under the temporary name.
    rc = LoadDedupBaseFromVolume(m_basePlace, IsUpdate(), &m_base, &found, &DedupBaseFollower::At);
  }
  // Past this line the load itself succeeded but found no base: an update may start an empty
  // store, whereas reading has nothing to work from.
  if (rc != JRV_OK || found == DedupBaseFound::loaded) return rc;
  return IsUpdate() ? ProbeDedupBaseOnVolume(m_basePlace) : JRV_E_FILE_IO;
}

JRV_STATUS OMVLFileBlockDedupServer::SaveBaseFile(bool force) {
  // The data files are closed before the base is written, and also when nothing needs saving, so
  // the blocks the new base names are already in their files' tables.
  CloseDataFiles();
  // Without force only new blocks cause a write; with it, any processed block does. A run over 100
  // blocks that were all known already is saved only when forced.
  if (force ? m_processed == 0 : m_new == 0) return JRV_OK;
  const std::string text = m_basePlace.Text();
  CStub1Teletype(kDedupTextKind, kMsgSavingBase, text.c_str());
  JRV_STATUS rc = JRV_OK;
  {
    const DedupBaseFollower follower;
    rc = m_basePlace.IsOnVolume()
             ? SaveDedupBaseToVolume(m_basePlace, m_base, &DedupBaseFollower::At)
             : SaveDedupBaseFile(m_basePlace.Path(), m_base, &DedupBaseFollower::At);
  }
  if (rc != JRV_OK) {
    logprintf("OMVLFileBlockDedupServer: cannot save \"%s\": 0x%x.", text.c_str(), rc);
    CStub1Teletype(kDedupTextKind, kMsgCannotSaveBase, text.c_str());
  }
  return rc;
}

void OMVLFileBlockDedupServer::GetDedupStat(_DEDUP_BASE_STAT* stat) const {
  if (!stat) return;
  stat->blocksProcessed = m_processed;
  stat->blocksAdded = m_new;
  stat->blocksRead = m_read;
  // This is the size of the whole map, including blocks from earlier runs, while the three counts
  // above start again at ClearDedup.
  stat->blocksSaved = m_base.blocks.size();
}

void OMVLFileBlockDedupServer::ClearDedup() {
  m_processed = m_new = m_read = 0;
  m_blocksInWriteFile = 0;
  CloseDataFiles();
  // With no current write file, the next unknown block starts a new one. The map and its names are
  // kept.
  m_writeIndex = -1;
}

void OMVLFileBlockDedupServer::CloseDataFiles() {
  m_writeFile.Close();
  m_readFile.Close();
  // The index must not outlast the open file it describes. m_writeIndex is kept on purpose:
  // ChooseWriteFile uses it to open the same file again and go on filling it.
  m_readIndex = -1;
}

DedupDataFileOptions OMVLFileBlockDedupServer::DataFileOptions() const {
  DedupDataFileOptions options{m_blockSize, m_compression, m_blocksPerFile};
  // The flag follows the repository, and forWriting stays false. ChooseWriteFile and LoadDataFile
  // change their copy where they need something else.
  options.onVolume = m_repository.IsOnVolume();
  return options;
}

// ---- Storing ----

uint32_t OMVLFileBlockDedupServer::PutBlocks(OMVL::BlockID* ids, uint32_t count, const void* data) {
  if (!ids || !data) return OMVL::OMVL_E_BAD_PARAMETER;
  const auto* bytes = static_cast<const uint8_t*>(data);
  // The first pass completes every identifier before the second looks any up. The caller supplies
  // the sector count, and the CRC and MD5 are written into its array, so the identifiers are
  // complete even if storing stops early.
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t length = DedupBytesOf(ids[i]);
    if (length == 0) continue;
    // A length beyond the stride would read the next block's data.
    if (length > m_blockSize) return OMVL::OMVL_E_BAD_PARAMETER;
    // Blocks lie at a fixed stride whatever their own length: with 524288-byte blocks, the one at
    // index 3 starts at byte 1572864. An empty slot still takes up its place.
    const uint8_t* block = bytes + static_cast<size_t>(i) * m_blockSize;
    le::put<uint32_t>(ids[i].bytes + OMVL::BLOCKID_CRC_AT, crc32::Compute(block, length));
    OMVL_Md5(block, length).get(ids[i].bytes + OMVL::BLOCKID_MD5_AT);
  }
  for (uint32_t i = 0; i < count; ++i) {
    if (DedupBytesOf(ids[i]) == 0) continue;
    ++m_processed;
    // Equal identifiers count as equal data; the bytes are not compared. A block that occurs twice
    // in one call is stored once, since the first has entered the map by the time the second is
    // looked up.
    if (m_base.blocks.count(ids[i])) continue;
    // Outside an update nothing is stored: the first unknown block is counted as new and ends the
    // call.
    if (!IsUpdate()) {
      ++m_new;
      return OMVL::OMVL_E_NO_MORE_ENTRIES;
    }
    if (const JRV_STATUS rc = StoreOneBlock(ids[i], bytes + static_cast<size_t>(i) * m_blockSize))
      return rc;
  }
  return 0;
}

JRV_STATUS OMVLFileBlockDedupServer::StoreOneBlock(OMVL::BlockID& id, const uint8_t* data) {
  if (const JRV_STATUS rc = ChooseWriteFile()) return rc;
  uint64_t number = 0;
  // The map entry is made only after the file took the block, so a refused block is never named by
  // the map.
  if (m_writeFile.Store(id, data, DedupBytesOf(id), &number) != JRV_OK) {
    logprintf("OMVLFileBlockDedupServer: data file \"%s\" refused a block.",
              m_writeFile.Path().c_str());
    return JRV_E_DEDUP_SAVE_BLOCK;
  }
  m_base.blocks.emplace(id, MakeBlockData(number, static_cast<uint32_t>(m_writeIndex)));
  ++m_blocksInWriteFile;
  ++m_new;
  return JRV_OK;
}

JRV_STATUS OMVLFileBlockDedupServer::ChooseWriteFile() {
  // The file is full once its count reaches the limit: with 2048 blocks a file, block 2049 fails
  // this test and goes on to a new file.
  if (m_writeIndex >= 0 && m_blocksInWriteFile < m_blocksPerFile) {
    if (m_writeFile.IsOpen()) return JRV_OK;
    // The current file holds blocks the map names: it is opened again,
    // never made anew over them.
    const std::string path = DataFileConnection(m_base.names[static_cast<size_t>(m_writeIndex)]);
    DedupDataFileOptions options = DataFileOptions();
    options.forWriting = true;
    const JRV_STATUS rc = m_writeFile.Open(path, options);
    if (rc != JRV_OK) CStub1Teletype(kDedupTextKind, kMsgCannotLoadData, path.c_str());
    return rc;
  }
  m_writeFile.Close();
  std::string name;
  if (CreateDataFileName(&name) != JRV_OK) return JRV_E_BAD_PARAMETER;
  const std::string path = DataFileConnection(name);
  if (const JRV_STATUS rc = m_writeFile.Create(path, DataFileOptions())) {
    CStub1Teletype(kDedupTextKind, kMsgCannotSaveData, path.c_str());
    return rc;
  }
  // The index is the position the name gets in the next line. Both are set only after Create
  // succeeded, so a failed creation leaves no name without a file.
  m_writeIndex = static_cast<int64_t>(m_base.names.size());
  m_base.names.push_back(name);
  m_blocksInWriteFile = 0;
  return JRV_OK;
}

bool OMVLFileBlockDedupServer::DataFileNameTaken(const std::string& name) const {
  if (m_repository.IsOnVolume()) return DedupVolumeFileExists(m_repository.Child(name));
  struct stat st {};
  // lstat also sees a link that leads nowhere, so its name counts as taken.
  return ::lstat(JoinDedupPath(m_repository.Path(), name).c_str(), &st) == 0;
}

JRV_STATUS OMVLFileBlockDedupServer::CreateDataFileName(std::string* name) {
  if (m_repository.IsOnVolume()) {
    if (const JRV_STATUS rc = MakeDedupVolumeFolder(m_repository)) return rc;
  } else {
    std::error_code ec;
    // An error here is not reported on its own; creating the data file in the missing folder then
    // fails.
    std::filesystem::create_directories(m_repository.Path(), ec);
  }
  CStubRandom random;
  for (int attempt = 0; attempt < 64; ++attempt) {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char text[65];
    // tm_year counts from 1900 and tm_mon from 0. The name has 45 characters with a four-digit
    // year, well inside the buffer. LoadDataFile skips names that IsDedupDataFileName does not
    // accept, so a changed pattern must still pass that check or a rebuild will ignore the file.
    std::snprintf(text, sizeof text, "dedup_data_%04d%02d%02d%02d%02d_%016llx.dvhd",
                  local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                  local.tm_min, static_cast<unsigned long long>(random.GetRandom8()));
    if (!DataFileNameTaken(text)) {
      *name = text;
      return JRV_OK;
    }
  }
  return JRV_E_BAD_PARAMETER;
}

// ---- Reading ----

uint32_t OMVLFileBlockDedupServer::GetBlocks(const OMVL::BlockID* ids, uint32_t count, void* data) {
  if (!ids || !data) return OMVL::OMVL_E_BAD_PARAMETER;
  auto* out = static_cast<uint8_t*>(data);
  for (uint32_t i = 0; i < count; ++i) {
    if (DedupBytesOf(ids[i]) == 0) continue;
    // Each block may use a whole stride, so the caller's buffer needs count times the block size.
    // Empty slots are left untouched, and the first block that fails ends the call.
    if (const JRV_STATUS rc = ReadOneBlock(ids[i], out + static_cast<size_t>(i) * m_blockSize))
      return rc;
  }
  return 0;
}

uint32_t OMVLFileBlockDedupServer::QueryBlocks(const OMVL::BlockID* ids, uint32_t count) {
  if (!ids) return OMVL::OMVL_E_BAD_PARAMETER;
  if (m_scratch.size() < m_blockSize) return OMVL::OMVL_E_NO_MEMORY;
  for (uint32_t i = 0; i < count; ++i) {
    if (DedupBytesOf(ids[i]) == 0) continue;
    // A query really reads each block and drops the data, so it proves that the block can be
    // loaded and not just that the map knows it. It therefore costs and counts as much as
    // GetBlocks.
    if (const JRV_STATUS rc = ReadOneBlock(ids[i], reinterpret_cast<uint8_t*>(m_scratch.data())))
      return rc;
  }
  return 0;
}

JRV_STATUS OMVLFileBlockDedupServer::ReadOneBlock(const OMVL::BlockID& id, uint8_t* out) {
  ++m_processed;
  // The output has room for one block size only, so a longer identifier is turned away before any
  // file is touched.
  if (DedupBytesOf(id) > m_blockSize) return JRV_E_DEDUP_BLOCK_NOT_FOUND;
  const auto found = m_base.blocks.find(id);
  if (found == m_base.blocks.end()) return JRV_E_DEDUP_BLOCK_NOT_FOUND;
  const BlockData& place = found->second;
  // The index comes from the base file, so it is checked before it is used on the names.
  if (place.fileIndex >= m_base.names.size()) return JRV_E_DEDUP_BLOCK_NOT_FOUND;
  // One data file stays open between calls, so neighbouring blocks from the same file are read
  // without opening it again.
  if (m_readIndex != int64_t{place.fileIndex} || !m_readFile.IsOpen()) {
    if (const JRV_STATUS rc = OpenReadFile(place.fileIndex)) return rc;
  }
  if (m_readFile.Read(id, place.number, out, m_blockSize) != JRV_OK) {
    logprintf("OMVLFileBlockDedupServer: block %llu of \"%s\" cannot be read.",
              static_cast<unsigned long long>(uint64_t{place.number}), m_readFile.Path().c_str());
    return JRV_E_DEDUP_LOAD_BLOCK;
  }
  ++m_read;
  return JRV_OK;
}

JRV_STATUS OMVLFileBlockDedupServer::OpenReadFile(uint32_t index) {
  // The old index is dropped first, so a failed open cannot leave it pointing at a file that is no
  // longer open.
  m_readIndex = -1;
  // Blocks stored since the write file was opened are in its tables only
  // once it is closed.
  if (m_writeIndex == int64_t{index}) m_writeFile.Close();
  const std::string path = DataFileConnection(m_base.names[index]);
  const JRV_STATUS rc = m_readFile.Open(path, DataFileOptions());
  if (rc != JRV_OK) {
    CStub1Teletype(kDedupTextKind, kMsgCannotLoadData, path.c_str());
    return JRV_E_DEDUP_LOAD_BLOCK;
  }
  m_readIndex = index;
  return JRV_OK;
}

// ---- Rebuilding ----

JRV_STATUS OMVLFileBlockDedupServer::RebuildBaseFiles(const char* list) {
  if (m_baseLocationError != JRV_OK) return m_baseLocationError;
  if (m_repositoryLocationError != JRV_OK) return m_repositoryLocationError;
  // A null target means rebuilding in place: nothing is copied and redundant files are deleted.
  if (!list) return RebuildDataPath(m_repository, nullptr);
  // The list is a run of zero-terminated texts closed by an empty one. For "/x", "/y" and the
  // empty text, p moves on by 3 twice and then stops.
  for (const char* p = list; *p; p += std::strlen(p) + 1) {
    // Each folder is named as the settings name places: a host path, or
    // a path inside a partition of the model.
    DedupPlace source;
    if (const JRV_STATUS rc = DedupPlace::FromLayoutPath(p, &source)) return rc;
    if (!source.IsOnVolume()) source.SetPath(DedupHostPath(source.Path()));
    if (const JRV_STATUS rc = RebuildDataPath(source, &m_repository)) return rc;
  }
  return JRV_OK;
}

JRV_STATUS OMVLFileBlockDedupServer::RebuildDataPath(const DedupPlace& source,
                                                     const DedupPlace* target) {
  std::vector<std::string> names;
  if (ListDedupFolder(source, &names) != JRV_OK) return JRV_E_FILE_IO;
  // A file that added nothing, because its blocks are known or it has none, is redundant in the
  // repository. Entries already in the map count as known, so an in-place rebuild must not start
  // from a base that already covers these files, or they would be deleted.
  std::vector<DedupPlace> redundant;
  for (const std::string& name : names) {
    const DedupPlace file = source.Child(name);
    const std::string text = file.Text();
    CStub1Teletype(kDedupTextKind, kMsgProcessingData, text.c_str());
    uint64_t blocks = 0, added = 0;
    if (LoadDataFile(file, &blocks, &added) != JRV_OK) {
      CStub1Teletype(kDedupTextKind, kMsgCannotProcessData, text.c_str());
      // An unreadable or foreign file is reported and passed over; it does not end the rebuild and
      // is never put among the redundant ones.
      continue;
    }
    m_processed += blocks;
    CStub1Teletype(kDedupTextKind, kMsgProcessed, static_cast<unsigned long long>(blocks));
    if (added) CStub1Teletype(kDedupTextKind, kMsgAdded, static_cast<unsigned long long>(added));
    if (!target) {
      if (!added) redundant.push_back(file);
      continue;
    }
    if (!added) continue;
    CStub1Teletype(kDedupTextKind, kMsgCopyingData, text.c_str());
    if (CopyDedupFile(file, target->Child(name)) != JRV_OK) {
      CStub1Teletype(kDedupTextKind, kMsgCannotCopyData, text.c_str());
      // LoadDataFile has already entered the file and its blocks in the map, which now names a
      // file the repository lacks, so the rebuild cannot go on.
      return JRV_E_FILE_IO;
    }
  }
  for (const DedupPlace& file : redundant) DeleteDedupFile(file);
  return JRV_OK;
}

JRV_STATUS OMVLFileBlockDedupServer::LoadDataFile(const DedupPlace& place, uint64_t* blocks,
                                                  uint64_t* added) {
  *blocks = *added = 0;
  const std::string name = FileNameOfDedupPath(place.Path());
  if (!IsDedupDataFileName(name)) return JRV_E_BAD_PARAMETER;
  DedupDataFile file;
  DedupDataFileOptions options = DataFileOptions();
  // The file may lie in a source folder outside the repository, so its own place decides this.
  options.onVolume = place.IsOnVolume();
  if (const JRV_STATUS rc = file.Open(place.Connection(), options)) return rc;
  // This is the position the name will get if it is added below, so nothing in between may append
  // to the names. With two names held and 100 blocks of which 40 are known, the 60 new entries
  // carry index 2 and the name becomes the third.
  const auto index = static_cast<uint32_t>(m_base.names.size());
  OMVL::BlockID id{};
  uint64_t number = 0;
  for (uint64_t position = 0; file.Enumerate(position, &id, &number); ++position) {
    ++*blocks;
    // emplace leaves an existing entry alone, so the first copy of a block wins. The number is the
    // one the file reports, not the position in the enumeration.
    if (m_base.blocks.emplace(id, MakeBlockData(number, index)).second) ++*added;
  }
  // A file that gave no new block is not named, as no entry refers to it.
  if (*added) m_base.names.push_back(name);
  m_new += *added;
  return file.Close();
}

}  // namespace DEDUP
