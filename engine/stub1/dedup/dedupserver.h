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
#include "engine/stub1/dedup/dedupplace.h"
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
  // Locations without a path take the settings' ones; relative host paths
  // lie in the engine's working folder. A location may name a path inside
  // a partition's volume: the store's files are then read and written
  // through the engine's file objects on that volume.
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
  // Closes the open data files (reopened when next needed): a file inside
  // a partition's volume keeps that partition locked while it is open, so
  // a server kept between operations holds none.
  void CloseDataFiles();
  bool IsUpdate() const { return m_mode == DedupMode::update; }

  // The paths, on the host or inside their volume.
  const std::string& BasePath() const { return m_basePlace.Path(); }
  const std::string& RepositoryPath() const { return m_repository.Path(); }
  const DedupPlace& BasePlace() const { return m_basePlace; }
  const DedupPlace& RepositoryPlace() const { return m_repository; }
  const DedupBase& Base() const { return m_base; }

 private:
  JRV_STATUS LoadBaseFile();
  JRV_STATUS LoadBaseFileFromVolume();
  JRV_STATUS ResolveLocation(const _STUB_FILE_INFO* given, const char* setting,
                             const char* fallback, DedupPlace* place);
  JRV_STATUS StoreOneBlock(OMVL::BlockID& id, const uint8_t* data);
  JRV_STATUS ChooseWriteFile();
  JRV_STATUS CreateDataFileName(std::string* name);
  bool DataFileNameTaken(const std::string& name) const;
  JRV_STATUS ReadOneBlock(const OMVL::BlockID& id, uint8_t* out);
  JRV_STATUS OpenReadFile(uint32_t index);
  JRV_STATUS RebuildDataPath(const DedupPlace& source, const DedupPlace* target);
  // The data file `name` of the repository as the image library opens it.
  std::string DataFileConnection(const std::string& name) const;
  JRV_STATUS LoadDataFile(const DedupPlace& place, uint64_t* blocks, uint64_t* added);
  DedupDataFileOptions DataFileOptions() const;

  DedupBase m_base;
  uint64_t m_processed = 0, m_new = 0, m_read = 0;
  DedupMode m_mode;
  DedupPlace m_basePlace, m_repository;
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
