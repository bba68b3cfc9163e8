// SPDX-License-Identifier: GPL-2.0-or-later
// The action log's account of what an outside plug-in said when it failed
// to open a virtual drive (action 350). The record comes from a component
// the engine does not control: its text is read only inside its field,
// kept to one line, and never carries a password the block or the
// plug-in's own text holds.
#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>

#include "engine/api/actblocks_vdrive.h"
#include "engine/api/vdlocator.h"
#include "engine/base/logfile.h"
#include "engine/base/secretmask.h"
#include "engine/stub1/actions/actionlog.h"
#include "engine/stub1/rwb/rwbplg.h"

namespace actlog {
namespace {

constexpr char kExternalPrefix[] = ">> ";
// The creating caller's password field of a container description: the
// text and the room after it, as the block lays it out.
constexpr size_t kImagePasswordAt = offsetof(_VIRTUAL_DRIVE_INFO, imagePassword);
constexpr size_t kImagePasswordSize = 257;
static_assert(kImagePasswordAt == 401);
static_assert(kImagePasswordAt + kImagePasswordSize == offsetof(_VIRTUAL_DRIVE_INFO, size));

// A text field up to its first zero or its end.
std::string_view FieldText(const char* field, size_t size) {
  const void* end = std::memchr(field, 0, size);
  return {field, end ? static_cast<size_t>(static_cast<const char*>(end) - field) : size};
}

// Every occurrence of `secret` in `text` replaced by the mask.
void MaskOccurrences(std::string& text, std::string_view secret) {
  if (secret.empty()) return;
  for (size_t at = text.find(secret); at != std::string::npos;
       at = text.find(secret, at + sizeof kSecretMask - 1))
    text.replace(at, secret.size(), kSecretMask);
}

// The plug-in's description as it may stand in the log.
std::string SafeDescription(const _VIRTUAL_DRIVE_INFO& info, const _EXTERNAL_ERROR& error) {
  std::string text = ScrubUrlCredentials(FieldText(error.description, sizeof error.description));
  const auto* block = reinterpret_cast<const char*>(&info);
  MaskOccurrences(text, FieldText(info.password, sizeof info.password));
  MaskOccurrences(text, FieldText(block + kImagePasswordAt, kImagePasswordSize));
  if (info.path.kind == VDL_ESX) {
    // A host's password, or the cookie and key of its session.
    const ESX_PARAMS_& esx = info.path.esx;
    if (esx.credentialKind == ESX_CRED_PASSWORD) {
      MaskOccurrences(text, FieldText(esx.credential2, sizeof esx.credential2));
    } else {
      MaskOccurrences(text, FieldText(esx.credential1, sizeof esx.credential1));
      MaskOccurrences(text, FieldText(esx.credential3, sizeof esx.credential3));
    }
  }
  // One value, one line: the plug-in's line breaks would forge others.
  for (char& c : text)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
  return text;
}

bool IsEmptyRecord(const _EXTERNAL_ERROR& error) {
  static const _EXTERNAL_ERROR kNone{};
  return std::memcmp(&error, &kNone, sizeof error) == 0;
}

}  // namespace

void WriteExternalError(CLogFile* log, const _VIRTUAL_DRIVE_INFO& info, bool isVirtual) {
  _EXTERNAL_ERROR error;
  static_assert(sizeof error == sizeof info.pluginReport);
  std::memcpy(&error, info.pluginReport, sizeof error);
  if (!log || IsEmptyRecord(error)) return;
  log->SetPrefix(isVirtual ? kExternalPrefix : nullptr);
  log->PutStr(nullptr);
  log->PutStr("Last external plugin error:");
  log->PutGuid("Source", error.subsystem);
  log->PutParam("Code", static_cast<uint32_t>(error.code));
  const std::string description = SafeDescription(info, error);
  if (!description.empty()) log->PutParam("Description", description.c_str());
  log->SetPrefix(nullptr);
}

}  // namespace actlog
