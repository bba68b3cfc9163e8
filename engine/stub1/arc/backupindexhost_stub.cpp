// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/stub1/arc/backupindexhost_stub.h"

#include <map>
#include <memory>
#include <mutex>

#include "compat/omvl/omvl_indexfile.h"
#include "engine/api/stubfileinfo.h"
#include "engine/base/handles.h"
#include "engine/platform/rwblocks/filerwblock.h"
#include "engine/stub1/arc/ifstub.h"
#include "engine/stub1/model/comp.h"

namespace {

DropOpenArchiveFunction g_dropOpenArchive = nullptr;

using StubBackupInfoIndex::OpenedIndexFile;
using StubBackupInfoIndex::OPENMODE;

class ComputerIndexFileHost final : public StubBackupInfoIndex::IndexFileHost {
 public:
  explicit ComputerIndexFileHost(uint64_t computer) : m_computer(computer) {}
  virtual ~ComputerIndexFileHost() = default;

  JRV_STATUS OpenIndexFile(_STUB_FILE_INFO& file, OPENMODE mode, OpenedIndexFile& out) override {
    out = {};
    CFileRWBlock* block = nullptr;
    OMVL::CIndexFile* index = nullptr;
    const JRV_STATUS rc = IF_Stub::IF_GetFile(Manager(), nullptr, &file,
                                              static_cast<IF_Stub::IF_FMODE>(mode), &block, &index);
    if (rc != JRV_OK) {
      if (index) index->Release();
      delete block;
      return rc;
    }
    out.index = index;
    out.block = block;
    return JRV_OK;
  }

  void CloseIndexFile(OpenedIndexFile& opened) override {
    if (opened.index) opened.index->Release();
    delete static_cast<CFileRWBlock*>(opened.block);
    opened = {};
  }

  // The list of open archives belongs to the operation manager, which
  // installs its drop when it is loaded.
  void DropOpenArchive(uint32_t guidLow, uint32_t guidHigh, const char* indexLocation) override {
    if (g_dropOpenArchive) g_dropOpenArchive(guidLow, guidHigh, indexLocation);
  }

 private:
  // The manager that looks a file's partition up: the computer's own (a
  // step's model has its own). Without one (or once the computer is gone)
  // only host paths open.
  CStubMan* Manager() {
    CBaseObj* computer = ObjectFromHandle(m_computer);
    return computer ? computer->GetStubMan() : nullptr;
  }

  uint64_t m_computer;  // its handle: a host may outlive the computer
};

}  // namespace

StubBackupInfoIndex::IndexFileHost* IndexFileHostOf(CComputer* computer) {
  // One host per computer, kept by the computer's handle (handles are not
  // reused), so that a host never reaches a computer that is gone.
  static std::mutex lock;
  static std::map<uint64_t, std::unique_ptr<ComputerIndexFileHost>> hosts;
  const uint64_t handle = HandleOf(computer);
  std::lock_guard<std::mutex> guard(lock);
  std::unique_ptr<ComputerIndexFileHost>& host = hosts[handle];
  if (!host) host = std::make_unique<ComputerIndexFileHost>(handle);
  return host.get();
}

DropOpenArchiveFunction InstallDropOpenArchive(DropOpenArchiveFunction drop) {
  const DropOpenArchiveFunction old = g_dropOpenArchive;
  g_dropOpenArchive = drop;
  return old;
}
