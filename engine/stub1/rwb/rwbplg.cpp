// SPDX-License-Identifier: GPL-2.0-or-later
// The plug-in manager itself. Every object here lives in the memory of a
// given memory manager and ends through its own Destroy, which gives that
// memory back where it came from.
//
// Safety: a plug-in file found in the working folder is opened only to see
// that it is there and closed again; its bytes are never read, mapped or
// run. Loading reports "not supported on this platform" and takes the
// entry apart again.
#include "engine/stub1/rwb/rwbplg.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <new>

#include "compat/omvl/services/omvl_errors.h"
#include "engine/base/errmap.h"
#include "engine/base/logfile.h"
#include "mirel/errorcodes.h"
#include "prim/guid.h"

// Runs a plug-in manager that lives in caller-supplied memory and holds a linked list of entries,
// each with its own memory manager, log manager and plug-in object. Creation allocates the manager
// and runs its Init, which probes the well-known names and passes those it can open to the loader.
// An open request finds the entry by GUID, forwards to its plug-in and maps the result into this
// engine's error family. Teardown runs in reverse order of ownership, because a plug-in object
// sits in memory that its entry's memory manager hands out.
RwbxPluginManager* g_RwbxPluginManager = nullptr;

const char* const g_RwbxWellKnownPlugins[2] = {"rwbplg_vmhost.so", "rwbplg_agent.so"};

namespace {

constexpr char kStars[] = "*********************************************************\n";
constexpr char kDots[] = "........................................................\n";
constexpr char kSource[] = "stub1/rwb/rwbplg";

// Objects placed in a memory manager's memory.
template <class T, class... Args>
T* NewIn(OMVL::CMemoryManager* mm, Args&&... args) {
  // A null manager and a failed Malloc both end as null, and no constructor runs in either case.
  void* p = mm ? mm->Malloc(sizeof(T)) : nullptr;
  return p ? new (p) T(static_cast<Args&&>(args)...) : nullptr;
}
template <class T>
void DeleteIn(OMVL::CMemoryManager* mm, T* object) {
  // The destructor is called by hand because the memory came from Malloc, not from operator new.
  // mm is a parameter copied before the call, so it is still usable when the object that held it
  // has ended.
  object->~T();
  mm->Free(object);
}

void Trace(CLogFile* log, const char* format, ...) __attribute__((format(printf, 2, 3)));
void Trace(CLogFile* log, const char* format, ...) {
  // Without a log every trace is dropped here, so callers in this file need not test the pointer
  // first.
  if (!log) return;
  va_list args;
  va_start(args, format);
  log->Print(format, args);
  va_end(args);
}

// Hands the code back unchanged, so a failure can be logged and assigned to the result in one
// statement.
uint32_t TraceError(CLogFile* log, uint32_t code, int line) {
  Trace(log, "Error: 0x%08x, file: %s, line: %u\n", code, kSource, static_cast<unsigned>(line));
  return code;
}

void TraceGuid(CLogFile* log, const char* head, const _GUID& g) {
  Trace(log, "%s{%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x}\n", head, uint32_t(g.Data1),
        uint32_t(g.Data2), uint32_t(g.Data3), g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3],
        g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
}

// A plug-in that would be loaded from a file. On this platform opening one
// always fails, so it never holds a plug-in's own object.
class CExtPlugin final : public VIMSDK::Plugin {
 public:
  CExtPlugin(RwbxMemoryManager* mm, RwbxLogManager* log) : m_mm(mm), m_log(log) {}
  ~CExtPlugin() = default;

  uint32_t Open(const char* file) {
    if (!file) return OMVL::OMVL_E_BAD_PARAMETER;
    m_log->AddMessage("External plugins are not supported on this platform!");
    return OMVL::OMVL_E_NOT_SUPPORTED;
  }

  // Ends the object itself, so the caller must drop its pointer after this call. An inner
  // plug-in's failure to close is only logged; the answer is 0 regardless, since the wrapper is
  // gone either way.
  uint32_t Close() override {
    if (m_plugin) {
      const uint32_t rc = m_plugin->Close();
      if (rc != 0) m_log->AddMessage("Close plugin failed: 0x%08x", rc);
      m_plugin = nullptr;
    }
    DeleteIn(m_mm, this);
    return 0;
  }
  const _GUID* GetPluginId() override { return m_plugin ? m_plugin->GetPluginId() : nullptr; }
  const char* GetPluginDescription() override {
    return m_plugin ? m_plugin->GetPluginDescription() : nullptr;
  }
  void AddLog(OMVL::CLog* log) override {
    if (m_plugin) m_plugin->AddLog(log);
  }
  void RemoveLog(OMVL::CLog* log) override {
    if (m_plugin) m_plugin->RemoveLog(log);
  }
  uint32_t OpenRwb(const char* connection, uint32_t flags, VIMLIB::RwbxRWBlock** out) override {
    return m_plugin ? m_plugin->OpenRwb(connection, flags, out) : OMVL::OMVL_E_NOT_SUPPORTED;
  }
  uint32_t GetActionTypes(_GUID* buffer) override {
    return m_plugin ? m_plugin->GetActionTypes(buffer) : 0;
  }
  uint32_t DoAction(const _GUID& action, uint32_t code, const void* in, uint32_t inLength,
                    void* out, uint32_t outLength, uint32_t* returned) override {
    return m_plugin ? m_plugin->DoAction(action, code, in, inLength, out, outLength, returned)
                    : OMVL::OMVL_E_NOT_SUPPORTED;
  }

 private:
  RwbxMemoryManager* m_mm;
  RwbxLogManager* m_log;
  VIMSDK::Plugin* m_plugin = nullptr;
};

// The entry and its name come from the manager's own memory manager, while actionTypes is given
// back to the memory manager the creator supplied. Mixing the two up would free memory to the
// wrong place.
struct PluginEntry {
  char* name;
  RwbxMemoryManager* mm;
  RwbxLogManager* log;
  VIMSDK::Plugin* plugin;
  _GUID* actionTypes;
  uint32_t actionTypeCount;
  PluginEntry* prev;
  PluginEntry* next;
};

class CRwbxPluginManager final : public RwbxPluginManager {
 public:
  CRwbxPluginManager(OMVL::CMemoryManager* mm, CLogFile* log) : m_mm(mm), m_log(log) {}
  ~CRwbxPluginManager() override;

  uint32_t Init();
  void Destroy() override { DeleteIn(m_mm, this); }
  uint32_t GetNumberOfPlugins() override;
  const _GUID* GetPluginId(uint32_t number) override;
  uint32_t OpenRWBlock(const _GUID& plugin, const char* connection, uint32_t flags,
                       VIMLIB::RwbxRWBlock** out, _EXTERNAL_ERROR* error) override;

 private:
  uint32_t LoadExternalPlugin(const char* file, _GUID* id);
  void TakeApart(PluginEntry* entry);

  OMVL::CMemoryManager* m_mm;
  CLogFile* m_log;
  // Null until Init creates them, and possibly still null in the destructor when Init failed
  // early.
  RwbxMemoryManager* m_ownMm = nullptr;
  RwbxLogManager* m_ownLog = nullptr;
  PluginEntry* m_head = nullptr;
};

// Only a missing log manager or memory manager makes this fail; if the log manager fails, the
// memory manager is not attempted. The probing of plug-ins runs in every case.
uint32_t CRwbxPluginManager::Init() {
  uint32_t result = JRV_OK;
  Trace(m_log, "%s", kStars);
  Trace(m_log, "Initialize plugin manager\n");
  Trace(m_log, "Create log manager ...\n");
  m_ownLog = CreateRwbxLogManager(m_mm, m_log);
  if (!m_ownLog) {
    Trace(m_log, "Out of memory\n");
    result = TraceError(m_log, JRV_E_NO_MEMORY, __LINE__);
  } else {
    Trace(m_log, "Create memory manager ...\n");
    m_ownMm = CreateRwbxMemoryManager(m_mm, m_log);
    if (!m_ownMm) {
      Trace(m_log, "Out of memory\n");
      result = TraceError(m_log, JRV_E_NO_MEMORY, __LINE__);
    }
  }
  Trace(m_log, "Load well-known plugins ...\n");
  for (const char* file : g_RwbxWellKnownPlugins) {
    // Only whether it is there: the file is opened and closed unread.
    const int fd = ::open(file, O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    // A name that is absent, unreadable or a symbolic link (O_NOFOLLOW) is passed over without a
    // trace.
    if (fd < 0) continue;
    ::close(fd);
    // The result is dropped on purpose of the flow: a plug-in that does not load leaves Init's own
    // result as it was.
    LoadExternalPlugin(file, nullptr);
  }
  Trace(m_log, "%s", kStars);
  return result;
}

uint32_t CRwbxPluginManager::LoadExternalPlugin(const char* file, _GUID* /*id*/) {
  Trace(m_log, "%s", kDots);
  Trace(m_log, "Load plugin: %s\n", file ? file : "<null>");
  uint32_t rc = JRV_OK;
  PluginEntry* entry = nullptr;
  if (!file) {
    rc = TraceError(m_log, JRV_E_BAD_PARAMETER, __LINE__);
  } else if (!m_ownMm || !(entry = static_cast<PluginEntry*>(m_ownMm->Malloc(sizeof *entry)))) {
    rc = TraceError(m_log, JRV_E_NO_MEMORY, __LINE__);
  } else {
    // TakeApart decides by null pointers what there is to release, so fields not reached before a
    // failure must read as null.
    std::memset(entry, 0, sizeof *entry);
    // The count includes the terminating zero: "rwbplg_agent.so" has 15 characters, so 16 bytes
    // are copied.
    const size_t n = std::strlen(file) + 1;
    entry->name = static_cast<char*>(m_ownMm->Malloc(n));
    if (entry->name) std::memcpy(entry->name, file, n);
    entry->log = CreateRwbxLogManager(m_mm, m_log);
    entry->mm = CreateRwbxMemoryManager(m_mm, m_log);
    // One test covers all three allocations; whichever succeeded are released by TakeApart below.
    if (!entry->name || !entry->log || !entry->mm) {
      rc = TraceError(m_log, JRV_E_NO_MEMORY, __LINE__);
    } else if (auto* plugin = NewIn<CExtPlugin>(entry->mm, entry->mm, entry->log)) {
      entry->plugin = plugin;
      rc = plugin->Open(file);
      if (rc != 0) TraceError(m_log, rc, __LINE__);
    } else {
      rc = TraceError(m_log, OMVL::OMVL_E_NO_MEMORY, __LINE__);
    }
  }
  // Without a plug-in that opened, nothing of the entry stays.
  if (entry && rc != 0) TakeApart(entry);
  Trace(m_log, "%s", kDots);
  return rc;
}

// Copes with a half-built entry. The plug-in closes first, because its Close frees the object
// through entry->mm and may write to entry->log; the entry itself goes last, since its fields are
// read until then.
void CRwbxPluginManager::TakeApart(PluginEntry* entry) {
  if (entry->actionTypes) m_mm->Free(entry->actionTypes);
  if (entry->plugin) entry->plugin->Close();
  if (entry->mm) entry->mm->Destroy();
  if (entry->log) entry->log->Destroy();
  if (entry->name) m_ownMm->Free(entry->name);
  m_ownMm->Free(entry);
}

uint32_t CRwbxPluginManager::GetNumberOfPlugins() {
  uint32_t n = 0;
  for (PluginEntry* e = m_head; e; e = e->next) ++n;
  return n;
}

const _GUID* CRwbxPluginManager::GetPluginId(uint32_t number) {
  PluginEntry* e = m_head;
  // Numbers count from 0: with two entries, 1 takes one step and lands on the second, while 2 runs
  // off the end and gives null.
  for (; e && number; --number) e = e->next;
  return e && e->plugin ? e->plugin->GetPluginId() : nullptr;
}

uint32_t CRwbxPluginManager::OpenRWBlock(const _GUID& plugin, const char* connection,
                                         uint32_t flags, VIMLIB::RwbxRWBlock** out,
                                         _EXTERNAL_ERROR* error) {
  // Cleared before the search, so an unknown plug-in or a successful open leaves the caller zeros
  // rather than old contents.
  if (error) std::memset(error, 0, sizeof *error);
  PluginEntry* e = m_head;
  for (; e; e = e->next)
    if (e->plugin && prim::AreGUIDsEqual(e->plugin->GetPluginId(), &plugin)) break;
  if (!e) {
    TraceGuid(m_log, "open rwblock: unknown plugin id ", plugin);
    return JRV_E_NOT_IMPLEMENTED;
  }
  // Errors left from an earlier call are cleared first, so that what GetError copies out below
  // belongs to this open.
  e->log->ClearError();
  const uint32_t rc = MapOMVLError(e->plugin->OpenRwb(connection, flags, out));
  if (rc != 0) {
    TraceError(m_log, rc, __LINE__);
    if (error) e->log->GetError(error);
  }
  return rc;
}

CRwbxPluginManager::~CRwbxPluginManager() {
  Trace(m_log, "%s", kStars);
  Trace(m_log, "Destroy plugin manager\n");
  while (PluginEntry* e = m_head) {
    // The entry is unlinked before it is taken down, while its next pointer can still be read.
    m_head = e->next;
    Trace(m_log, "%s", kDots);
    if (e->plugin) {
      Trace(m_log, "Close plugin: %s\n", e->name ? e->name : "<internal>");
      if (e->actionTypes) m_mm->Free(e->actionTypes);
      e->actionTypes = nullptr;
      // The id and description are asked for before Close, which ends the plug-in object.
      if (const _GUID* id = e->plugin->GetPluginId())
        TraceGuid(m_log, "UUID:        ", *id);
      else
        Trace(m_log, "UUID:        <unknown>\n");
      const char* description = e->plugin->GetPluginDescription();
      Trace(m_log, "Description: %s\n", description ? description : "<null>");
      e->plugin->Close();
      e->plugin = nullptr;
    }
    e->mm->Destroy();
    Trace(m_log, "%s", kDots);
    e->log->Destroy();
    if (e->name) m_ownMm->Free(e->name);
    m_ownMm->Free(e);
  }
  // Goes only after the loop, as the entries and their names were allocated from it.
  if (m_ownMm) m_ownMm->Destroy();
  if (m_ownLog) m_ownLog->Destroy();
  Trace(m_log, "%s", kStars);
}

}  // namespace

uint32_t CreateRwbxPluginManager(OMVL::CMemoryManager* mm, CLogFile* log, RwbxPluginManager** out) {
  if (!mm || !out) return JRV_E_BAD_PARAMETER;
  *out = nullptr;
  auto* manager = NewIn<CRwbxPluginManager>(mm, mm, log);
  if (!manager) return JRV_E_NO_MEMORY;
  const uint32_t rc = manager->Init();
  // A failed Init still leaves a constructed manager, whose destructor skips whatever was not
  // created. The caller then gets the error with *out null; on success it owns the manager and
  // ends it through Destroy.
  if (rc != 0) {
    manager->Destroy();
    return rc;
  }
  *out = manager;
  return JRV_OK;
}
