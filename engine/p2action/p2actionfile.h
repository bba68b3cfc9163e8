// SPDX-License-Identifier: GPL-2.0-or-later
// The adaptation action file: an XML document that lists, per hardware
// device and per Windows version, driver files to copy, rename or delete
// and SYSTEM hive entries to add or delete. Reading it finds and opens the
// file (plain, or enciphered: p2actionkey.h), gathers the device
// identifiers of the target hardware and turns the matching actions into
// `_P2_ACTION` records in file order.
//
// The file is outside input: it is read whole only up to a bound, parsed
// without network access and without loading or substituting external
// entities, and the records it yields are bounded in number. What the
// actions name (paths, keys) is checked by the executor that runs them.
#pragma once
#include <cstdint>

#include "engine/boot/winversion.h"
#include "engine/p2action/p2action.h"
#include "mirel/errorcodes.h"
#include "prim/ptrslist.h"

struct _xmlDoc;
struct _xmlNode;
struct _xmlAttr;
class CLogFile;

// Files larger than this are refused unread.
inline constexpr uint32_t kP2ActionFileMaxBytes = 16u << 20;
// The enciphered form is deciphered in pieces of this size, each starting
// the keystream afresh.
inline constexpr uint32_t kP2ActionCipherPiece = 2u << 20;
// At most this many actions and device identifiers are taken from a file.
inline constexpr uint32_t kP2MaxActions = 65536;
inline constexpr uint32_t kP2MaxDeviceIds = 4096;
// Room for the path of the action file, the zero included.
inline constexpr uint32_t kP2ActionPathBytes = 1024;

// Reads the action file at `path` (backslashes taken as slashes) into
// *document and fills `actions` with the actions that match the
// installation's `version` and the device identifiers: `deviceId` alone
// when given, else the identifiers of the device-list element `listName`
// (its `optional` device elements first, in list order, then its "DevID"
// elements), else those of the "General" list. `decipher` nonzero lets a
// file that is not XML be read in its enciphered form.
// *document is the caller's once set, also after a later failure; the
// caller frees it with P2_FreeActionDocument after the actions ran.
// 0; JRV_E_BAD_PARAMETER for a missing argument or an overlong path;
// JRV_E_FILE_IO when the file does not open; JRV_E_READ_FILE when it
// cannot be read or parsed, has no root with content, or holds more
// actions or identifiers than the bounds.
JRV_STATUS P2_ParseXmlConfigFile(const char* path, CLogFile* log, _xmlDoc** document,
                                 const char* deviceId, PtrsList<_P2_ACTION>* actions,
                                 WINVER_FLAGS version, const char* listName,
                                 PtrsList<char>* optional, int decipher);

// Steps after the parse, over a document already in memory (the file
// reader and the fuzz target share them).
JRV_STATUS P2_ReadActionDocument(_xmlDoc* document, CLogFile* log, const char* deviceId,
                                 PtrsList<_P2_ACTION>* actions, WINVER_FLAGS version,
                                 const char* listName, PtrsList<char>* optional);
// A document parsed from bytes the way an action file is (no network, no
// external entities, errors recovered); null when nothing was parsed.
_xmlDoc* P2_ParseActionText(const char* text, uint32_t size);
// Frees a document of this reader. The parser's process-wide state stays:
// other readers of XML in the process still use it.
void P2_FreeActionDocument(_xmlDoc* document);

// Whether one of the tokens of an "os" value matches the installation
// (type byte and platform of `version`); an invalid token ends the
// examination without a match, traced into `log`.
bool P2_OsListMatches(const char* os, WINVER_FLAGS version, CLogFile* log);

// The first element named `name` (any case) at `node`, below it, or at
// or below one of its next siblings; never above. The search for
// "inputfile" does not go on into a "configurations" or "configuration"
// sibling.
_xmlNode* getXmlNodeByName(_xmlNode* node, const char* name);
// The text of the attribute `name` (any case) among `first` and those
// after it: null when absent, "" when it has no value.
const char* getXmlPropertyByName(_xmlAttr* first, const char* name);
// Appends the text of every element `name` from `node` on; true when any
// was appended. The texts point into the document.
bool getXmlDeviceListByNode(_xmlNode* node, const char* name, PtrsList<char>* ids);
// Empties `ids` and fills it from the device-list element `listName`;
// true when anything was appended.
bool getP2VDeviceList(_xmlNode* start, const char* listName, PtrsList<char>* optional,
                      PtrsList<char>* ids);
// Empties `actions` and fills it; false when the file holds more actions
// than kP2MaxActions (the list then holds the first of them).
bool getP2VActionList(_xmlNode* start, WINVER_FLAGS version, PtrsList<char>* ids,
                      PtrsList<_P2_ACTION>* actions, CLogFile* log);
