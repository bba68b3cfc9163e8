// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/VM/src/base/vmconfigbase.h"

#include "engine/VM/src/base/vmpath.h"
#include "engine/VM/src/base/vmstatus.h"
#include "engine/VM/src/base/vmtext.h"

namespace VM {

namespace {

// The entries still to be walked by the numbering of Create, most recent
// first.
class VmHandleTableStack : public LogBased {
 public:
  using LogBased::LogBased;
  // Frees the cells left when Create returns early. The entries they point to belong to the handle
  // table and stay.
  ~VmHandleTableStack() override {
    while (!IsEmpty()) Pop();
  }
  uint32_t Push(HandleTable* entry) {
    auto* cell = static_cast<Cell*>(m_mem->Malloc(sizeof(Cell)));
    if (!cell) return Report(m_log, VM_E_NO_MEMORY);
    cell->entry = entry;
    cell->next = m_top;
    m_top = cell;
    return VM_OK;
  }
  HandleTable* Pop() {
    if (!m_top) return nullptr;
    Cell* cell = m_top;
    m_top = cell->next;
    HandleTable* entry = cell->entry;
    m_mem->Free(cell);
    return entry;
  }
  bool IsEmpty() const { return m_top == nullptr; }

 private:
  struct Cell {
    HandleTable* entry;
    Cell* next;
  };
  Cell* m_top = nullptr;
};

// The name the file is written under before it takes the place of the
// configuration file.
constexpr char kTemporarySuffix[] = ".tmp";

}  // namespace

VMConfigBase::VMConfigBase(OMVL::CLog* log, OMVL::CMemoryManager* mem, OMVL::IFileIo* files)
    : m_log(log), m_mem(mem), m_files(log, mem) {
  m_files.SetFileManager(files);
}

VMConfigBase::~VMConfigBase() {
  while (m_table) {
    HandleTable* next = m_table->next;
    m_mem->Free(m_table);
    m_table = next;
  }
}

void* VMConfigBase::operator new(size_t size, OMVL::CMemoryManager* mem) noexcept {
  return AllocateFrom(mem, size);
}

void VMConfigBase::operator delete(void* block, OMVL::CMemoryManager* mem) noexcept {
  if (mem) mem->Free(block);
}

void VMConfigBase::operator delete(VMConfigBase* object, std::destroying_delete_t) noexcept {
  DestroyAndFree(object, object->m_mem);
}

uint32_t VMConfigBase::AddRef() { return ++m_refs; }

void VMConfigBase::Release() {
  // The destroying operator delete below the destructor takes over here, so the block returns to
  // m_mem and not to the global heap.
  if (--m_refs == 0) delete this;
}

void VMConfigBase::GetInfo(VMConfigInfo* info) {
  if (!info) return;
  info->type = GetType();
  info->memoryMb = GetMemorySize();
  info->processors = GetProcessorsNumber();
  info->os = GetOS();
  // Cleared first, so that words GetFormatInfo does not set read as zero.
  info->format = VMFormatInfo{};
  GetFormatInfo(&info->format);
  info->name = GetName();
}

// Default for a format that does not override it: the request is accepted and changes nothing.
uint32_t VMConfigBase::EnableEFI(bool /*enable*/) { return VM_OK; }
uint32_t VMConfigBase::GetProcessorsNumber() { return 1; }
VMOS VMConfigBase::GetOS() { return m_os; }
uint32_t VMConfigBase::PrepareStorage(const char* /*folder*/) { return VM_OK; }

// Appends an entry and leaves its id for the caller to fill. The list stays in ascending handle
// order, so the last entry has the highest number. With handles 1, 2 and 3, removing 2 makes the
// next one 4, while removing 3 makes the next one 3 again.
uint32_t VMConfigBase::AddHandleToTable(uint32_t* handle, HandleTable** entry) {
  auto* e = static_cast<HandleTable*>(m_mem->Malloc(sizeof(HandleTable)));
  // Set before the check, so the caller sees null when the allocation failed.
  if (entry) *entry = e;
  if (!e) return Report(m_log, VM_E_NO_MEMORY);
  e->next = e->prev = nullptr;
  if (!m_table) {
    e->handle = 1;
    m_table = e;
  } else {
    HandleTable* last = m_table;
    while (last->next) last = last->next;
    last->next = e;
    e->prev = last;
    e->handle = last->handle + 1;
  }
  if (handle) *handle = e->handle;
  return VM_OK;
}

void VMConfigBase::RemoveHandleFromTable(HandleTable* entry) {
  if (!entry) return;
  if (entry->prev)
    entry->prev->next = entry->next;
  else
    m_table = entry->next;
  if (entry->next) entry->next->prev = entry->prev;
  m_mem->Free(entry);
}

HandleTable* VMConfigBase::SearchHandleTableEntry(uint32_t handle) {
  for (HandleTable* e = m_table; e; e = e->next)
    if (e->handle == handle) return e;
  return nullptr;
}

// Numbers the devices that InternalCreate set up. All children of one parent get consecutive
// handles, then the most recently pushed entry is taken as the next parent. With top-level devices
// A and B of one child each, A is 1, B is 2, B's child 3 and A's child 4.
uint32_t VMConfigBase::Create() {
  if (const uint32_t rc = InternalCreate()) return Report(m_log, rc);
  VmHandleTableStack stack(m_log, m_mem);
  const InternalID* parent = nullptr;
  for (;;) {
    const uint32_t count = GetNumberOfDevicesInternal(parent);
    for (uint32_t i = 0; i < count; ++i) {
      HandleTable* entry = nullptr;
      // A failure here leaves the entries made so far in the table, where the destructor frees
      // them.
      if (const uint32_t rc = AddHandleToTable(nullptr, &entry)) return Report(m_log, rc);
      (void)GetDeviceInternal(parent, i, &entry->id);
      if (const uint32_t rc = stack.Push(entry)) return Report(m_log, rc);
    }
    if (stack.IsEmpty()) return VM_OK;
    // Pop frees only the cell. The id lies in the table entry, which stays in place during the
    // walk, so the pointer holds through the next round.
    parent = &stack.Pop()->id;
  }
}

uint32_t VMConfigBase::GetNumberOfDevices(uint32_t parent) {
  if (parent == 0) return GetNumberOfDevicesInternal(nullptr);
  HandleTable* entry = SearchHandleTableEntry(parent);
  if (!entry) return Report(m_log, VM_E_UNKNOWN_HANDLE);
  return GetNumberOfDevicesInternal(&entry->id);
}

// Gets the child's id from the format's writer and finds its handle by comparing ids. Answers 0
// for an unknown parent, a refused index or an id without an entry, and logs none of these itself.
uint32_t VMConfigBase::GetDevice(uint32_t parent, uint32_t index) {
  const InternalID* parentId = nullptr;
  if (parent != 0) {
    HandleTable* entry = SearchHandleTableEntry(parent);
    if (!entry) return 0;
    parentId = &entry->id;
  }
  InternalID child{};
  if (GetDeviceInternal(parentId, index, &child) != VM_OK) return 0;
  for (HandleTable* e = m_table; e; e = e->next)
    if (CompareInternalId(&e->id, &child)) return e->handle;
  return 0;
}

uint32_t VMConfigBase::CreateDevice(uint32_t parent, const DeviceInfo* info, uint32_t* handle) {
  uint32_t local = 0;
  // A caller may pass no handle; the local one spares the null checks below.
  if (!handle) handle = &local;
  *handle = 0;
  // An image path goes into the file as text: one that is no valid UTF-8
  // or holds a control character is refused before anything is made.
  if (info && !IsWritableText(info->imagePath)) return Report(m_log, VM_E_INVALID);
  const InternalID* parentId = nullptr;
  if (parent != 0) {
    HandleTable* entry = SearchHandleTableEntry(parent);
    if (!entry) return Report(m_log, VM_E_UNKNOWN_HANDLE);
    parentId = &entry->id;
  }
  HandleTable* entry = nullptr;
  // The entry comes before the device, because CreateDeviceInternal writes the id straight into
  // it. If that call fails, the entry is taken out again and the handle set back to 0.
  if (const uint32_t rc = AddHandleToTable(handle, &entry)) {
    *handle = 0;
    return Report(m_log, rc);
  }
  if (const uint32_t rc = CreateDeviceInternal(parentId, info, &entry->id)) {
    *handle = 0;
    RemoveHandleFromTable(entry);
    return Report(m_log, rc);
  }
  return VM_OK;
}

// Writes the folder with forward slashes and without one trailing separator, and returns the
// length. No terminator is written; a null buffer only counts. "/vm/a/" gives "/vm/a" and 5, "/"
// gives 0.
uint32_t VMConfigBase::NormalizePath(const char* path, char* buffer) {
  if (!path) return 0;
  uint32_t n = Strlen(path);
  if (n > 0 && IsPathSeparator(path[n - 1])) --n;
  if (buffer)
    for (uint32_t i = 0; i < n; ++i) buffer[i] = path[i] == '\\' ? '/' : path[i];
  return n;
}

// Takes the folder's last component as the file name, without a terminator. For "/vm/win7/" the
// last separator before the final character is at 3, so start is 4, n is 5, and dropping the
// trailing slash leaves "win7". "C:" gives "C".
uint32_t VMConfigBase::BuildDefaultFileName(const char* folder, char* buffer) {
  if (!folder) return 0;
  const uint32_t total = Strlen(folder);
  uint32_t start = 0;
  // The final character is skipped, so that a trailing separator does not start an empty name.
  // Written as i + 1 < total, the test also holds for an empty folder, where total - 1 would wrap.
  for (uint32_t i = 0; i + 1 < total; ++i)
    if (IsPathSeparator(folder[i])) start = i + 1;
  uint32_t n = total - start;
  if (n > 0 && (folder[total - 1] == ':' || IsPathSeparator(folder[total - 1]))) --n;
  if (buffer && n > 0) m_mem->Memcpy(buffer, folder + start, n);
  return n;
}

uint32_t VMConfigBase::GetRootFilePath(const char* folder, char* buffer) {
  const uint32_t n = NormalizePath(folder, buffer);
  if (buffer) buffer[n] = '/';
  return n + 1 + BuildConfigPath(folder, buffer ? buffer + n + 1 : nullptr);
}

// On success the caller owns *path and frees it through m_mem; on failure it is null.
uint32_t VMConfigBase::ComposeFilePath(const char* folder, char** path) {
  *path = nullptr;
  const uint32_t n = NormalizePath(folder, nullptr);
  auto* normal = static_cast<char*>(m_mem->Malloc(uint64_t{n} + 1));
  if (!normal) return Report(m_log, VM_E_NO_MEMORY);
  NormalizePath(folder, normal);
  normal[n] = 0;
  // Runs before the name is built; if it fails, no path is composed.
  uint32_t rc = PrepareStorage(normal);
  if (rc) {
    Report(m_log, rc);
  } else {
    const uint32_t name = BuildConfigPath(normal, nullptr);
    // Room for the folder, the slash, the name and a terminator.
    auto* full = static_cast<char*>(m_mem->Malloc(uint64_t{n} + name + 2));
    if (!full) {
      rc = Report(m_log, VM_E_NO_MEMORY);
    } else {
      m_mem->Memcpy(full, normal, n);
      full[n] = '/';
      BuildConfigPath(normal, full + n + 1);
      *path = full;
    }
  }
  // Reached on success and failure alike, since the full path holds its own copy.
  m_mem->Free(normal);
  return rc;
}

// *created tells Save whether a file was opened here, and stays true when a later step fails.
uint32_t VMConfigBase::WriteFile(const char* path, bool* created) {
  OMVL::IFile* file = nullptr;
  *created = false;
  // The configuration is the user's: the hypervisor the user runs opens it.
  if (const uint32_t rc =
          m_files.OpenCreateFor(path, OMVL::FILEIO_READ | OMVL::FILEIO_WRITE, OMVL::FILEIO_CREATE,
                                OMVL::FileAudience::kUser, &file))
    return Report(m_log, rc);
  *created = true;
  uint64_t size = 0;
  uint32_t rc = InternalCalcSize(size);
  if (rc) Report(m_log, rc);
  // Each step runs only while rc is 0, so the first error is the one returned. The file gets its
  // full size before any content is written.
  if (!rc && (rc = file->SetSize(size))) Report(m_log, rc);
  if (!rc && (rc = InternalWrite(file, size))) Report(m_log, rc);
  // Closed in every case once open; a failed close counts only when all
  // before it went well.
  if (const uint32_t closed = file->Close()) {
    Report(m_log, closed);
    if (!rc) rc = closed;
  }
  return rc;
}

uint32_t VMConfigBase::Save(const char* folder) {
  if (!folder) return Report(m_log, VM_E_INVALID);
  char* path = nullptr;
  if (const uint32_t rc = ComposeFilePath(folder, &path)) return Report(m_log, rc);
  // The file is written beside under a temporary name and then takes the
  // place of the old one, so that a save that fails leaves the previous
  // configuration as it was rather than an empty or half-written file.
  const char* temporary = AppendString(m_mem, kTemporarySuffix, path, "");
  if (!temporary) {
    m_mem->Free(path);
    return Report(m_log, VM_E_NO_MEMORY);
  }
  bool created = false;
  uint32_t rc = WriteFile(temporary, &created);
  // WriteFile has closed the file by now, and only a complete one is renamed.
  if (!rc && (rc = m_files.Rename(temporary, path))) Report(m_log, rc);
  // When the open itself failed, created is false and whatever has that name is left alone. The
  // result of the delete is dropped, so the caller gets the error that stopped the save.
  if (rc && created) (void)m_files.Delete(temporary);  // what a failed save leaves is ours to clear
  m_mem->Free(const_cast<char*>(temporary));
  m_mem->Free(path);
  return rc;
}

}  // namespace VM
