// SPDX-License-Identifier: GPL-2.0-or-later
// How the engine reads the HFS+ checker's output, for the fuzz targets:
// document by document through the same functions BIO_CheckHFS uses, with
// each message's type, verbosity and text. Answers how many documents were
// read and how many of them the engine took as messages.
#pragma once
#include <cstdio>
#include <string>

#include "engine/platform/hfs/checkhfs.h"
#include "engine/platform/hfs/hfsplist.h"

namespace platformfuzz {

struct BridgeCount {
  unsigned documents = 0;
  unsigned messages = 0;
};

inline BridgeCount ReadLikeTheBridge(FILE* stream) {
  BridgeCount count;
  std::string document;
  while (ReadPropertyList(stream, &document)) {
    ++count.documents;
    PlistValue message;
    if (!ParsePropertyList(document.data(), document.size(), &message)) break;
    uint32_t type = 0;
    int verbosity = 0;
    if (!FsckGetPlistType(message, &type, &verbosity)) break;
    ++count.messages;
    const PlistValue* format = message.Find("fsck_msg_string");
    const PlistValue* params = message.Find("parameters");
    std::string text;
    if (format && format->kind == PlistValue::String && params)
      FsckFormatMessage(format->text, *params, &text);
    if (params && params->kind == PlistValue::Array)
      for (const PlistValue& p : params->items) PlistValueText(p, &text);
  }
  return count;
}

}  // namespace platformfuzz
