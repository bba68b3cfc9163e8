// SPDX-License-Identifier: GPL-2.0-or-later
// The block dedup store: a base file mapping each stored block's
// identifier to its place, and a repository folder of DVHD data files
// holding the blocks. In update mode unknown blocks are written and
// entered; in read mode they are refused, so that the copy stores them
// itself, and stored blocks are read back.
#pragma once
#include <cstdint>
#include <string>

#include "compat/omvl/services/omvl_dedup.h"
#include "engine/api/actblocks_dedup.h"
#include "engine/api/stubfileinfo.h"
#include "engine/stub1/dedup/dedupbasefile.h"
#include "engine/stub1/dedup/dedupdatafile.h"
#include "mirel/errorcodes.h"

namespace DEDUP {

enum class DedupMode : uint8_t { read, update };

// The store's sizes as the settings give them, clamped to what the format
// allows.
uint32_t DedupBlockSizeFromSetting(uint32_t kilobytes);
uint64_t DedupBlocksPerFileFromSetting(uint32_t blocks);
// The compression of new data files for the caller's choice (null: LZ4).
DedupCompression DedupCompressionFromChoice(const uint8_t* choice);

class OMVLFileBlockDedupServer final : public OMVL::IFileBlockDedupServer {
 public:
  // Locations without a path take the settings' ones; relative paths lie
  // in the engine's working folder.
  OMVLFileBlockDedupServer(DedupMode mode, const _STUB_FILE_INFO* base,
                           const _STUB_FILE_INFO* repository, const uint8_t* compression);
  ~OMVLFileBlockDedupServer() override;
  OMVLFileBlockDedupServer(const OMVLFileBlockDedupServer&) = delete;
  OMVLFileBlockDedupServer& operator=(const OMVLFileBlockDedupServer&) = delete;

  uint32_t GetBlockSize() override { return m_blockSize; }
  uint32_t GetMinDedupSize() override;
  uint32_t PutBlocks(OMVL::BlockID* ids, uint32_t count, const void* data) override;
  uint32_t GetBlocks(const OMVL::BlockID* ids, uint32_t count, void* data) override;
  uint32_t QueryBlocks(const OMVL::BlockID* ids, uint32_t count) override;
  uint32_t GetDedupList(uint8_t* kind, void** list) override;
  uint32_t GetExcludeList(uint8_t* kind, void** list) override;
  uint32_t FreeList(void* list) override;

  // Loads the base file. A missing base in update mode starts an empty
  // store once its folder proves writable; any other failure is the
  // result, never an empty store, unless the user then chooses another
  // base file, which is tried the same way.
  JRV_STATUS OpenBaseFile();
  // Writes the base when blocks were stored (force: when blocks were
  // processed at all); the old base stays until the new one is complete.
  JRV_STATUS SaveBaseFile(bool force);
  // Rebuilds the map from the data files of each folder of `list`
  // (NUL-terminated paths ended by an empty one), copying the files that
  // bring new blocks into the repository; a null list rebuilds the
  // repository in place, deleting the files that bring nothing new.
  JRV_STATUS RebuildBaseFiles(const char* list);
  void GetDedupStat(_DEDUP_BASE_STAT* stat) const;
  void ClearDedup();
  bool IsUpdate() const { return m_mode == DedupMode::update; }

  const std::string& BasePath() const { return m_basePath; }
  const std::string& RepositoryPath() const { return m_repository; }
  const DedupBase& Base() const { return m_base; }

 private:
  JRV_STATUS LoadBaseFile();
  JRV_STATUS ResolveLocation(const _STUB_FILE_INFO* given, const char* setting,
                             const char* fallback, std::string* path);
  JRV_STATUS StoreOneBlock(OMVL::BlockID& id, const uint8_t* data);
  JRV_STATUS ChooseWriteFile();
  JRV_STATUS CreateDataFileName(std::string* name);
  JRV_STATUS ReadOneBlock(const OMVL::BlockID& id, uint8_t* out);
  JRV_STATUS OpenReadFile(uint32_t index);
  JRV_STATUS RebuildDataPath(const std::string& source, const std::string* target);
  JRV_STATUS LoadDataFile(const std::string& path, uint64_t* blocks, uint64_t* added);
  void CloseDataFiles();
  DedupDataFileOptions DataFileOptions() const;

  DedupBase m_base;
  uint64_t m_processed = 0, m_new = 0, m_read = 0;
  DedupMode m_mode;
  std::string m_basePath, m_repository;
  JRV_STATUS m_baseLocationError = JRV_OK, m_repositoryLocationError = JRV_OK;
  uint32_t m_blockSize = 0;
  uint64_t m_blocksInWriteFile = 0, m_blocksPerFile = 0;
  int64_t m_writeIndex = -1;  // the data file new blocks go to, -1 for none
  int64_t m_readIndex = -1;   // the data file open for reading, -1 for none
  DedupDataFile m_writeFile, m_readFile;
  std::string m_scratch;  // one block, for QueryBlocks
  DedupCompression m_compression = DedupCompression::lz4;
};

}  // namespace DEDUP
