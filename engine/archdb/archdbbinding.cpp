// SPDX-License-Identifier: GPL-2.0-or-later
// The archive database as a part of the engine: the manager reaches the
// table through this binding, and the table reaches its file through the
// engine's filer, which knows where a location leads on the disks. Every
// program that links the database installs both (vx_archdb_binding).
#include <memory>

#include "engine/archdb/filer.h"
#include "engine/archtable/archtable.h"
#include "engine/archtable/tablefile.h"
#include "engine/stub1/arc/archdirbinding.h"

namespace {

using ArchiveDirectory::IArchiveTable;

class CArchiveDirectoryBinding final : public IArchiveDirectoryBinding {
 public:
  ~CArchiveDirectoryBinding() {
    if (GetArchiveDirectoryBinding() == this) SetArchiveDirectoryBinding(nullptr);
  }

  int Init(bool reload, const char* location, const char* name) override {
    IArchiveTable* table = ArchiveDirectory::getArchiveTable();
    if (!table) return ArchiveDirectory::ADB_OPEN_FAILED;
    if (reload) {
      table->flush();
    } else {
      table->setLocation(location);
      table->setName(name);
    }
    return table->load();
  }

  void Free() override {
    if (IArchiveTable* table = ArchiveDirectory::getArchiveTable()) table->save();
    ArchiveDirectory::doneArchiveTable();
  }

  void Save() override {
    if (IArchiveTable* table = ArchiveDirectory::getArchiveTable()) table->save();
  }

  int Relocate(const char* location, const char* name) override {
    IArchiveTable* table = ArchiveDirectory::getArchiveTable();
    if (!table) return ArchiveDirectory::ADB_OPEN_FAILED;
    table->flush();
    table->setLocation(location);
    table->setName(name);
    return table->load();
  }

  void* Table() override { return ArchiveDirectory::getArchiveTable(); }
};

std::unique_ptr<ArchiveDirectory::CTableFile> MakeFiler() {
  return std::make_unique<ArchiveDirectory::CFiler>();
}

bool InstallArchiveDirectory() {
  static CArchiveDirectoryBinding binding;
  SetArchiveDirectoryBinding(&binding);
  ArchiveDirectory::SetTableFileMaker(&MakeFiler);
  return true;
}

}  // namespace

extern const bool vx_archdb_binding;
const bool vx_archdb_binding = InstallArchiveDirectory();
