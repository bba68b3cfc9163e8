// SPDX-License-Identifier: GPL-2.0-or-later
// Drive locators: the engine API's virtual-drive record to and from a
// plug-in GUID and the plug-in's text.
#include <cstring>

#include "engine/api/objid.h"
#include "engine/api/stubfileinfo.h"
#include "engine/api/vdlocator.h"
#include "engine/base/connstr.h"
#include "engine/base/locator.h"
#include "engine/base/platformlink.h"
#include "engine/base/stubmanbase.h"

namespace {

constexpr char kQrmPrefix[] = "qrm://";
constexpr size_t kQrmPrefixLen = sizeof(kQrmPrefix) - 1;

bool SameGuid(const _GUID& a, const _GUID& b) { return std::memcmp(&a, &b, sizeof(_GUID)) == 0; }

// A record's text field as a terminated string, whether or not the field
// holds a zero: records come from callers and from disk.
template <size_t N>
struct FieldText {
  explicit FieldText(const char (&field)[N]) {
    const void* end = std::memchr(field, 0, N);
    const size_t n = end ? static_cast<size_t>(static_cast<const char*>(end) - field) : N;
    std::memcpy(text, field, n);
    text[n] = '\0';
  }
  char text[N + 1];
};

// Copies at most size - 1 characters into a zero-filled field.
template <size_t N>
void CopyField(char (&field)[N], const char* value) {
  if (value) std::strncpy(field, value, N - 1);
}

class ArgWriter {
 public:
  explicit ArgWriter(char* target) : m_target(target) {}
  void Add(const char* name, const char* value) {
    m_length += CreateArg(name, value, m_target ? m_target + m_length : nullptr);
  }
  size_t Length() const { return m_length; }

 private:
  char* m_target;
  size_t m_length = 0;
};

JRV_STATUS BuildEsx(ArgList* args, ESX_PARAMS_* esx) {
  std::memset(static_cast<void*>(esx), 0, sizeof(*esx));
  CopyField(esx->vmxspec, args->GetArg("vmxspec"));
  CopyField(esx->server, args->GetArg("server"));
  CopyField(esx->transport, args->GetArg("transport"));
  CopyField(esx->snapshot, args->GetArg("snapshot"));
  CopyField(esx->disk, args->GetArg("disk"));
  if (const char* port = args->GetArg("port")) {
    uint64_t v = 0;
    str2num(port, static_cast<uint32_t>(std::strlen(port)), &v, 10, 8);
    esx->port = static_cast<uint16_t>(v);
  }
  const char* creds = args->GetArg("creds");
  esx->credentialKind = ESX_CRED_PASSWORD;
  if (creds && std::strcmp(creds, "uid") == 0) {
    CopyField(esx->credential1, args->GetArg("user"));
    CopyField(esx->credential2, args->GetArg("password"));
  } else if (creds && std::strcmp(creds, "sessionid") == 0) {
    esx->credentialKind = ESX_CRED_SESSION;
    CopyField(esx->credential1, args->GetArg("cookie"));
    CopyField(esx->credential2, args->GetArg("user"));
    CopyField(esx->credential3, args->GetArg("key"));
  } else if (creds && std::strcmp(creds, "sspi") == 0) {
    esx->credentialKind = ESX_CRED_SSPI;
  }
  return JRV_OK;
}

JRV_STATUS BuildLocalFile(const char* text, _STUB_FILE_INFO* file) {
  std::memset(static_cast<void*>(file), 0, sizeof(*file));
  const char* path = nullptr;
  const JRV_STATUS st = ParseCustomFilePathString(text, &file->partId, &path, nullptr);
  if (st != JRV_OK) return st;
  for (size_t i = 0; i < sizeof(file->path) - 1 && path[i]; ++i)
    file->path[i] = path[i] == '\\' ? '/' : path[i];
  // The same prefix test as the parser's, so that "omvl:\\" counts too.
  bool omvl = true;
  for (size_t i = 0; i < 7 && omvl; ++i) omvl = (text[i] == '\\' ? '/' : text[i]) == "omvl://"[i];
  file->kind = omvl ? SFI_VOLUME_PATH : SFI_HOST_PATH;
  return JRV_OK;
}

}  // namespace

JRV_STATUS ParseEsxParameters(const ESX_PARAMS_* params, char* target, int* length) {
  if (length) *length = 0;
  if (!params) return JRV_E_BAD_PARAMETER;
  const FieldText vmxspec(params->vmxspec);
  const FieldText server(params->server);
  const FieldText first(params->credential1);
  const FieldText second(params->credential2);
  const FieldText third(params->credential3);
  const FieldText transport(params->transport);
  const FieldText disk(params->disk);
  const FieldText snapshot(params->snapshot);
  char port[8] = {};
  num2str(params->port, port, sizeof port - 1, 0, 10, 0);

  ArgWriter out(target);
  if (vmxspec.text[0]) out.Add("vmxspec", vmxspec.text);
  out.Add("server", server.text);
  out.Add("port", port);
  switch (static_cast<uint32_t>(params->credentialKind)) {
    case ESX_CRED_PASSWORD:
      out.Add("creds", "uid");
      out.Add("user", first.text);
      out.Add("password", second.text);
      break;
    case ESX_CRED_SESSION:
      out.Add("creds", "sessionid");
      out.Add("cookie", first.text);
      out.Add("user", second.text);
      out.Add("key", third.text);
      break;
    case ESX_CRED_SSPI:
      out.Add("creds", "sspi");
      break;
    default:
      break;
  }
  if (transport.text[0]) out.Add("transport", transport.text);
  out.Add("disk", disk.text);
  if (snapshot.text[0]) out.Add("snapshot", snapshot.text);
  if (length) *length = static_cast<int>(out.Length());
  return JRV_OK;
}

JRV_STATUS ParseDriveLocator(const _VIRTUAL_DRIVE_LOCATOR* locator, _GUID* plugin, char* target,
                             int* length) {
  if (length) *length = 0;
  if (!locator) return JRV_E_BAD_PARAMETER;
  switch (static_cast<uint32_t>(locator->kind)) {
    case VDL_REMOTE_AGENT: {
      if (plugin) *plugin = QRM_PLUGIN_ID;
      const FieldText ref(locator->agent.reference);
      const char* text = ref.text;
      if (std::strncmp(text, kQrmPrefix, kQrmPrefixLen) == 0) text += kQrmPrefixLen;
      const size_t n = std::strlen(text);
      if (target) std::memcpy(target, text, n);
      if (length) *length = static_cast<int>(n);
      return JRV_OK;
    }
    case VDL_ESX:
      if (plugin) *plugin = VDDK_PLUGIN_ID;
      return ParseEsxParameters(&locator->esx, target, length);
    case VDL_FILE: {
      if (plugin) *plugin = DEFAULT_PLUGIN_ID;
      ObjID_tag id;
      std::memcpy(static_cast<void*>(&id), &locator->file.partId, sizeof(id));
      const uint64_t handle = locator->file.partHandle;
      if (handle != 0) {
        const JRV_STATUS st = CStubManBase::GetObjID(handle, &id);
        if (st != JRV_OK) return st;
      }
      const FieldText path(locator->file.path);
      const bool hasId = static_cast<uint32_t>(id.objType) != 0;
      return BuildCustomFilePathString(hasId ? &id : nullptr, path.text, target, length, nullptr);
    }
    default:
      return JRV_E_BAD_PARAMETER;
  }
}

JRV_STATUS BuildDriveLocator(const _GUID* plugin, const char* text,
                             _VIRTUAL_DRIVE_LOCATOR* locator) {
  if (!plugin || !text || !locator) return JRV_E_BAD_PARAMETER;
  if (SameGuid(*plugin, DEFAULT_PLUGIN_ID)) {
    locator->kind = VDL_FILE;
    return BuildLocalFile(text, &locator->file);
  }

  ArgList* args =
      ParseConnectionString(platform_link::MemoryManager(), nullptr, CONNSTR_QUIET, text);
  if (!args) return JRV_E_BAD_PARAMETER;
  JRV_STATUS st = JRV_OK;
  if (SameGuid(*plugin, VDDK_PLUGIN_ID)) {
    locator->kind = VDL_ESX;
    st = BuildEsx(args, &locator->esx);
  } else if (SameGuid(*plugin, QRM_PLUGIN_ID)) {
    locator->kind = VDL_REMOTE_AGENT;
    char* ref = locator->agent.reference;
    std::memset(ref, 0, sizeof(locator->agent.reference));
    std::memcpy(ref, kQrmPrefix, kQrmPrefixLen);
    std::strncpy(ref + kQrmPrefixLen, text, 254);
  } else {
    st = JRV_E_NOT_IMPLEMENTED;
  }
  args->Destroy();
  return st;
}
