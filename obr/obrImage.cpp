// SPDX-License-Identifier: GPL-2.0-or-later
// The image-building functions: each tests the library state and its
// arguments, turns handles back into objects, calls the builder and
// traces its failure as one line.
#include "obr/obrImage.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "obr/dvd/Cobr_DVDFileSystem.h"
#include "obr/image/Cobr_FileReader.h"
#include "obr/image/Cobr_ZeroFileReader.h"
#include "obr/iso9660/Cobr_ISO9660FileSystem.h"
#include "obr/joliet/Cobr_JolietFileSystem.h"
#include "obr/obr.h"
#include "obr/os/obri_Trace.h"
#include "obr/rockridge/Cobr_RockRidgeFileSystem.h"
#include "obr/udf/Cobr_UDFFileSystem.h"
#include "obr/udf/Cobr_UDFTreeNode.h"

namespace {

// The shared reasons are passed to Fail() as arguments of "%s", not as the format itself, so the
// format stays a literal and a percent sign added to one of these texts would be printed as it
// stands.
constexpr const char* kNotInitialized = "library was NOT initialized properly";
constexpr const char* kBadParameters = "invalid input parameter(s)";
constexpr const char* kBadParameter = "invalid input parameter";
// Longest name obrSetTreeNodeName passes on.
constexpr uint32_t kMaxSetName = 250;

// The exit family: "<name>(): EXITing with failure, <reason>, status ...".
int Fail(const char* name, int status, const char* reason, ...) OBR_PRINTF(3, 4);
// `reason` is a printf format for the arguments that follow it. It is expanded first, on its own,
// because the outer line has a name in front of it and the status behind it. Text beyond 511
// characters is cut by vsnprintf, which still ends the string. Handing the status back lets a
// caller trace and leave in one statement, as in `return Fail(...)`.
int Fail(const char* name, int status, const char* reason, ...) {
  char text[512];
  va_list args;
  va_start(args, reason);
  std::vsnprintf(text, sizeof text, reason, args);
  va_end(args);
  obri_TraceLine("%s(): EXITing with failure, %s, status %ld ( 0x%X )\n", name, text,
                 OBR_STATUS_ARGS(status));
  return status;
}

// The step family: "<name>(): <step> EXITing with failure, status ...".
int FailStep(const char* name, int status, const char* step) {
  // This wording differs from Fail() in more than the reason: the step stands before "EXITing" and
  // there is no space before the closing bracket. Anything that compares trace output sees two
  // distinct formats, so the two helpers can't be merged without changing lines.
  obri_TraceLine("%s(): %s EXITing with failure, status %ld ( 0x%X)\n", name, step,
                 OBR_STATUS_ARGS(status));
  return status;
}

// This asks the OS layer alone, not g__PCobr_Core. An obrInit() call with createCore other than 1
// is therefore enough for the functions that test it.
bool Initialized() { return OsWrap_GetIsInitialized() != 0; }

// The cast starts from void*, so nothing checks that the handle really belongs to a T, and no base
// class offset is applied. The address put into the handle must be the one at which a T starts. A
// null handle gives a null T*, which callers use as their test for a missing object.
template <typename T>
T* Unmangle(void* handle) {
  return static_cast<T*>(obri_MangleHandle(handle));
}

// A null object gives a null handle, so the getters below can pass on "no parent", "no kid" or "no
// sibling" without a separate branch.
void* Mangle(const void* object) { return obri_MangleHandle(object); }

// Creation goes through this template so that CreateFileSystem() can stay the same for
// constructors with different parameters. It fits classes whose constructor takes four arguments.
template <typename FileSystem>
FileSystem* NewFileSystem(int level2, _OBR_ISO9660_DATE_TIME* rootDate) {
  return new FileSystem(level2, rootDate, 1, nullptr);
}

// The Joliet constructor takes three arguments, without the 1 that the general form passes third,
// hence the specialisation.
template <>
Cobr_JolietFileSystem* NewFileSystem<Cobr_JolietFileSystem>(int level2,
                                                            _OBR_ISO9660_DATE_TIME* rootDate) {
  return new Cobr_JolietFileSystem(level2, rootDate, nullptr);
}

// Shared body of the creators that take a level and a root date. `allocationReason` is used as a
// format with a long and a pointer, so it must hold %ld and %p in that order. After the argument
// tests *out is cleared, so a later failure leaves a null handle; when the tests themselves refuse
// the call, *out keeps what it held.
template <typename FileSystem>
int CreateFileSystem(const char* name, const char* allocationReason, int level2,
                     _OBR_ISO9660_DATE_TIME* rootDate, void** out) {
  if (!Initialized()) return Fail(name, OBR_STATUS_NOT_READY, "%s", kNotInitialized);
  if (!rootDate || !out) return Fail(name, OBR_STATUS_INVALID, "%s", kBadParameters);
  *out = nullptr;
  auto* fs = NewFileSystem<FileSystem>(level2, rootDate);
  if (!fs)
    return Fail(name, OBR_STATUS_NO_MEMORY, allocationReason, static_cast<long>(level2),
                static_cast<void*>(rootDate));
  // A constructor has no return value, so its outcome is asked for here. The handle is made after
  // this test, and a half-built object never reaches the caller.
  const int status = fs->GetInitStatus();
  if (status) {
    delete fs;
    return Fail(name, status, "was not initialized properly");
  }
  *out = Mangle(fs);
  return 0;
}

// A file's content: the host file at `path`, or zeros of the given size.
// Null with *status set when there is none.
template <typename Char>
Cobr_ContentReader* MakeReader(const char* name, const Char* path, uint32_t low, uint32_t high,
                               int* status) {
  Cobr_ContentReader* reader = nullptr;
  // The path decides the kind of content. With a path, `low` and `high` are ignored; without one
  // they are the low and high 32 bits of the number of zero bytes to supply.
  if (path)
    reader = new Cobr_FileReader(path);
  else
    reader = new Cobr_ZeroFileReader(low, high);
  if (!reader) {
    *status = Fail(name, OBR_STATUS_NO_MEMORY, "l__PCobr_ContentReader( %p ) failed",
                   static_cast<const void*>(path));
    return nullptr;
  }
  *status = reader->GetInitStatus();
  // The status was copied out of the reader before this point, so it can still be traced and
  // returned once the reader is deleted.
  if (*status) {
    delete reader;
    Fail(name, *status, "l__PCobr_ContentReader( %p ) was not initialized properly",
         static_cast<const void*>(path));
    return nullptr;
  }
  return reader;
}

// The content of a new node: none for a folder, else MakeReader's. 0, or
// the failure already traced.
template <typename Char>
int ContentOf(const char* name, int isDirectory, const Char* path, uint32_t low, uint32_t high,
              Cobr_ContentReader** reader) {
  *reader = nullptr;
  // A folder succeeds with a null reader, so callers must go by the returned status and not by the
  // reader. Path and size are not looked at for a folder.
  if (isDirectory != 0) return 0;
  int status = 0;
  *reader = MakeReader(name, path, low, high, &status);
  // MakeReader() returns null exactly when it has set a failure status, so the pointer alone
  // settles which value to return.
  return *reader ? 0 : status;
}

// Links a new node under its parent; a refused node is destroyed with
// its reader.
int LinkNode(const char* name, Cobr_BaseTreeNode* parent, Cobr_BaseTreeNode* node, void** out) {
  // The node's own status is tested before it is linked, so a node that failed to initialise never
  // becomes visible in the parent's list.
  int status = node->GetInitStatus();
  if (status) {
    delete node;
    return Fail(name, status, "l__PCobr_BaseTreeNode__New was not initialized properly");
  }
  status = parent->AddChildNode(node);
  if (status) {
    // The trace comes before the delete because it prints the node's address. `out` is written on
    // success alone, so after a refusal the caller's handle variable still holds its earlier
    // value.
    Fail(name, status, "AddChildNode( %p ) failed", static_cast<void*>(node));
    delete node;
    return status;
  }
  *out = Mangle(node);
  return 0;
}

// Goes through the base class so that a handle of another file system kind can be used too, as
// long as its GetISO9660FileSystem() returns an object. The result is null both for a null handle
// and for a file system that has none.
Cobr_ISO9660FileSystem* IsoOf(void* fileSystem) {
  auto* fs = Unmangle<Cobr_BaseFileSystem>(fileSystem);
  return fs ? fs->GetISO9660FileSystem() : nullptr;
}

// `Char` is the character type of the host path, char or char16_t, and selects the Cobr_FileReader
// constructor. `low` and `high` form a 64-bit byte count, and they matter only for a file without
// a path. `nodeName` may be null here: it is handed on as it is and shown as an empty text in the
// trace.
template <typename Char>
int AddISO9660(const char* name, void* parent, int isDirectory, int hidden, const Char* path,
               _OBR_ISO9660_DATE_TIME* date, const char* nodeName, uint32_t low, uint32_t high,
               void** out) {
  if (!Initialized()) return Fail(name, OBR_STATUS_NOT_READY, "%s", kNotInitialized);
  if (!parent || !out || !date) return Fail(name, OBR_STATUS_INVALID, "%s", kBadParameters);
  auto* parentNode = Unmangle<Cobr_BaseTreeNode>(parent);
  // The new node is built by the file system that owns the parent, so the caller passes no file
  // system handle. Asking the owner for its ISO9660 file system, instead of casting the owner,
  // lets the parent belong to another kind of file system that can supply one.
  Cobr_ISO9660FileSystem* fs =
      parentNode->GetOwner() ? parentNode->GetOwner()->GetISO9660FileSystem() : nullptr;
  if (!fs) return Fail(name, OBR_STATUS_INVALID, "invalid address for owner file system");
  Cobr_ContentReader* reader = nullptr;
  int status = ContentOf(name, isDirectory, path, low, high, &reader);
  if (status) return status;
  Cobr_ISO9660TreeNode* node = nullptr;
  status = fs->CreateISO9660TreeNode(isDirectory, hidden, reader, date, nodeName, &node, 0, 0);
  // A zero status with no node is also a failure. It is reported as OBR_STATUS_NO_MEMORY, since
  // returning the zero would tell the caller that a node exists.
  if (status || !node)
    return Fail(name, status ? status : OBR_STATUS_NO_MEMORY,
                "CreateISO9660TreeNode( %d, %d, Cobr_FileReader( %p ), %p, <%s> ) failed",
                isDirectory, hidden, static_cast<const void*>(path), static_cast<void*>(date),
                nodeName ? nodeName : "");
  return LinkNode(name, parentNode, node, out);
}

// Follows the same steps as AddISO9660(), with two names per node: a char one and a char16_t one.
// `size` is in bytes and goes in as the low half with a high half of 0, so a file of zeros stays
// below 4 GiB on this path.
template <typename Char>
int AddJoliet(const char* name, void* parent, int isDirectory, int hidden, const Char* path,
              _OBR_ISO9660_DATE_TIME* date, const char* shortName, const char16_t* longName,
              uint32_t size, void** out) {
  if (!Initialized()) return Fail(name, OBR_STATUS_NOT_READY, "%s", kNotInitialized);
  if (!parent || !out || !date) return Fail(name, OBR_STATUS_INVALID, "%s", kBadParameters);
  auto* parentNode = Unmangle<Cobr_BaseTreeNode>(parent);
  Cobr_BaseFileSystem* owner = parentNode->GetOwner();
  if (!owner) return Fail(name, OBR_STATUS_INVALID, "invalid address for owner file system");
  Cobr_ContentReader* reader = nullptr;
  int status = ContentOf(name, isDirectory, path, size, 0, &reader);
  if (status) return status;
  Cobr_JolietTreeNode* node = nullptr;
  // The cast is not checked at run time: the parent must come from a tree whose owner is a
  // Cobr_JolietFileSystem. A parent from another kind of file system would not be refused here.
  status = static_cast<Cobr_JolietFileSystem*>(owner)->CreateJolietTreeNode(
      isDirectory, hidden, reader, date, shortName, longName, &node, 0, 0);
  if (status || !node)
    return Fail(name, status ? status : OBR_STATUS_NO_MEMORY,
                "CreateJolietTreeNode( %d, %d, Cobr_FileReader( %p ), %p, <%s>, %p ) failed",
                isDirectory, hidden, static_cast<const void*>(path), static_cast<void*>(date),
                shortName ? shortName : "", static_cast<const void*>(longName));
  return LinkNode(name, parentNode, node, out);
}

// Two type parameters cover the four exported variants: `Char` is the host path's type and `Name`
// the node name's, which picks the matching CreateUDFTreeNode() overload. Unlike the ISO9660 and
// Joliet helpers this one refuses a null name. Multiplying the block count by 2048 wraps at 32
// bits, and dividing by 2^21 gives the part that was lost: 3,000,000 blocks give low 1,849,032,704
// and high 1, together 6,144,000,000 bytes.
template <typename Char, typename Name>
int AddUDF(const char* name, void* parent, int isDirectory, int hidden, const Char* path,
           _UDF_TIMESTAMP* timeStamp, const Name* nodeName, uint32_t size, void** out) {
  if (!Initialized()) return Fail(name, OBR_STATUS_NOT_READY, "%s", kNotInitialized);
  if (!parent || !out || !timeStamp || !nodeName)
    return Fail(name, OBR_STATUS_INVALID, "%s", kBadParameters);
  auto* parentNode = Unmangle<Cobr_BaseTreeNode>(parent);
  // As with Joliet, the owner is cast unchecked, so the parent has to belong to a UDF file system
  // or one derived from it.
  auto* fs = static_cast<Cobr_UDFFileSystem*>(parentNode->GetOwner());
  if (!fs) return Fail(name, OBR_STATUS_INVALID, "invalid address for owner file system");
  Cobr_ContentReader* reader = nullptr;
  // The size is in 2048-byte blocks: its bytes as a 64-bit value.
  int status = ContentOf(name, isDirectory, path, size * OBR_LB_SIZE, size / (1u << 21), &reader);
  if (status) return status;
  Cobr_UDFTreeNode* node = nullptr;
  status = fs->CreateUDFTreeNode(isDirectory, hidden, reader, timeStamp, nodeName, &node);
  // The name is traced as an address because `Name` may be char16_t, which %s can't print.
  if (status || !node)
    return Fail(name, status ? status : OBR_STATUS_NO_MEMORY,
                "CreateUDFTreeNode( %d, %d, Cobr_FileReader( %p ), %p, %p ) failed", isDirectory,
                hidden, static_cast<const void*>(path), static_cast<void*>(timeStamp),
                static_cast<const void*>(nodeName));
  return LinkNode(name, parentNode, node, out);
}

}  // namespace

extern "C" {

// The second argument is the allocation trace's format; its %ld and %p receive level2 and rootDate
// inside CreateFileSystem().
int obrCreateJolietFileSystem(int level2, _OBR_ISO9660_DATE_TIME* rootDate, void** fileSystem) {
  return CreateFileSystem<Cobr_JolietFileSystem>("obrCreateJolietFileSystem",
                                                 "Cobr_JolietFileSystem( %ld, %p ) failed", level2,
                                                 rootDate, fileSystem);
}

// The W-less name is the char16_t path variant here; the char variant carries the suffix A. The
// UDF and ISO9660 adders do it the other way round, with W for char16_t.
int obrAddJolietTreeNode(void* parent, int isDirectory, int hidden, const char16_t* sourcePath,
                         _OBR_ISO9660_DATE_TIME* date, const char* shortName, const char16_t* name,
                         uint32_t size, void** node) {
  return AddJoliet("obrAddJolietTreeNode", parent, isDirectory, hidden, sourcePath, date, shortName,
                   name, size, node);
}

int obrAddJolietTreeNodeA(void* parent, int isDirectory, int hidden, const char* sourcePath,
                          _OBR_ISO9660_DATE_TIME* date, const char* shortName, const char16_t* name,
                          uint32_t size, void** node) {
  return AddJoliet("obrAddJolietTreeNodeA", parent, isDirectory, hidden, sourcePath, date,
                   shortName, name, size, node);
}

// The nine labels share one type, so the compiler can't notice two of them swapped. Their order
// here is the one PutJolietLabels() is called with: application comes second, ahead of system,
// whereas the ISO9660 label functions start with system.
int obrPutJolietLabels(void* fileSystem, const char16_t* volume, const char16_t* application,
                       const char16_t* system, const char16_t* volumeSet, const char16_t* publisher,
                       const char16_t* dataPreparer, const char16_t* copyrightFile,
                       const char16_t* abstractFile, const char16_t* bibliographicFile) {
  const char* name = "obrPutJolietLabels";
  if (!Initialized()) return Fail(name, OBR_STATUS_NOT_READY, "%s", kNotInitialized);
  auto* fs = Unmangle<Cobr_JolietFileSystem>(fileSystem);
  if (!fs) return Fail(name, OBR_STATUS_INVALID, "%s", kBadParameter);
  const int status =
      fs->PutJolietLabels(volume, application, system, volumeSet, publisher, dataPreparer,
                          copyrightFile, abstractFile, bibliographicFile);
  if (status) return Fail(name, status, "PutJolietLabels() failed");
  return 0;
}

// The order of the nine buffers matches obrPutJolietLabels(). A failure is traced through
// FailStep(), so its line has the other layout than the one from the put function.
int obrGetJolietLabels(void* fileSystem, char16_t* volume, char16_t* application, char16_t* system,
                       char16_t* volumeSet, char16_t* publisher, char16_t* dataPreparer,
                       char16_t* copyrightFile, char16_t* abstractFile,
                       char16_t* bibliographicFile) {
  const char* name = "obrGetJolietLabels";
  if (!Initialized()) return Fail(name, OBR_STATUS_NOT_READY, "%s", kNotInitialized);
  auto* fs = Unmangle<Cobr_JolietFileSystem>(fileSystem);
  if (!fs) return Fail(name, OBR_STATUS_INVALID, "%s", kBadParameter);
  const int status =
      fs->GetJolietLabels(volume, application, system, volumeSet, publisher, dataPreparer,
                          copyrightFile, abstractFile, bibliographicFile);
  if (status) return FailStep(name, status, "GetJolietLabels failed.");
  return 0;
}

int obrCreateISO9660FileSystem(int level2, _OBR_ISO9660_DATE_TIME* rootDate, void** fileSystem) {
  return CreateFileSystem<Cobr_ISO9660FileSystem>("obrCreateISO9660FileSystem",
                                                  "new Cobr_ISO9660FileSystem( %ld, %p ) failed",
                                                  level2, rootDate, fileSystem);
}

// The name passed for tracing begins with a line break, so a failure line of this function starts
// with an empty line. obrAddRockRidgeTreeNode() does the same.
int obrCreateRockRidgeFileSystem(int level2, _OBR_ISO9660_DATE_TIME* rootDate, void** fileSystem) {
  return CreateFileSystem<Cobr_RockRidgeFileSystem>(
      "\nobrCreateRockRidgeFileSystem", "new Cobr_RockRidgeFileSystem( %ld, %p ) failed", level2,
      rootDate, fileSystem);
}

// Takes the address of the handle so that it can be nulled after the delete, which keeps the
// caller from using it again. A variable that already holds null is accepted: deleting null does
// nothing and the call returns 0. The object is deleted through Cobr_BaseFileSystem, whatever kind
// it was created as.
int obrDestroyFileSystem(void** fileSystem) {
  const char* name = "obrDestroyFileSystem";
  if (!Initialized()) return Fail(name, OBR_STATUS_NOT_READY, "library was NOT initialized");
  if (!fileSystem) return Fail(name, OBR_STATUS_INVALID, "%s", kBadParameter);
  delete Unmangle<Cobr_BaseFileSystem>(*fileSystem);
  *fileSystem = nullptr;
  return 0;
}

int obrGetFileSystemRootNode(void* fileSystem, void** node) {
  const char* name = "obrGetFileSystemRootNode";
  if (!Initialized()) return Fail(name, OBR_STATUS_NOT_READY, "%s", kNotInitialized);
  if (!fileSystem || !node) return Fail(name, OBR_STATUS_INVALID, "%s", kBadParameters);
  *node = Mangle(Unmangle<Cobr_BaseFileSystem>(fileSystem)->GetRootNode());
  return 0;
}

// A node without a parent is not an error: the status is 0 and *parent becomes null. Code climbing
// the tree has to stop on the null handle.
int obrGetParent(void* node, void** parent) {
  const char* name = "obrGetParent";
  if (!Initialized()) return Fail(name, OBR_STATUS_NOT_READY, "%s", kNotInitialized);
  if (!node || !parent) return Fail(name, OBR_STATUS_INVALID, "%s", kBadParameters);
  *parent = Mangle(Unmangle<Cobr_BaseTreeNode>(node)->GetParent());
  return 0;
}

int obrGetNodeAttributes(void* node, int* isDirectory) {
  const char* name = "obrGetNodeAttributes";
  if (!Initialized()) return Fail(name, OBR_STATUS_NOT_READY, "%s", kNotInitialized);
  if (!node || !isDirectory) return Fail(name, OBR_STATUS_INVALID, "%s", kBadParameters);
  *isDirectory = Unmangle<Cobr_BaseTreeNode>(node)->IsDirectory();
  return 0;
}

// Together with obrGetNextSibling() this walks a folder: take the first kid, then ask each node
// for its next sibling until the handle comes back null. The end of the list and an empty folder
// return 0, with *isDirectory set to 0, so the handle, not the status, ends the loop.
int obrGetFirstKid(void* node, int* isDirectory, void** kid) {
  const char* name = "obrGetFirstKid";
  if (!Initialized()) return Fail(name, OBR_STATUS_NOT_READY, "%s", kNotInitialized);
  if (!node || !isDirectory || !kid) return Fail(name, OBR_STATUS_INVALID, "%s", kBadParameters);
  Cobr_BaseTreeNode* first = Unmangle<Cobr_BaseTreeNode>(node)->GetKids();
  *isDirectory = first ? first->IsDirectory() : 0;
  *kid = Mangle(first);
  return 0;
}

int obrGetNextSibling(void* node, int* isDirectory, void** sibling) {
  const char* name = "obrGetNextSibling";
  if (!Initialized()) return Fail(name, OBR_STATUS_NOT_READY, "%s", kNotInitialized);
  if (!node || !isDirectory || !sibling)
    return Fail(name, OBR_STATUS_INVALID, "%s", kBadParameters);
  // The flag is read from the sibling and not from `node`, so a walker knows whether to descend
  // before it makes another call.
  Cobr_BaseTreeNode* next = Unmangle<Cobr_BaseTreeNode>(node)->GetNextSibling();
  *isDirectory = next ? next->IsDirectory() : 0;
  *sibling = Mangle(next);
  return 0;
}

// `context` is tested for null and otherwise unused. `volumeIdentifier` and `timeStamp` are not
// tested here but go straight to the constructor. *fileSystem is cleared once the arguments are
// accepted, so it is null after a failed construction.
int obrCreateUDFFileSystem(void* context, _OBR_UDF_VERSION version, const char* volumeIdentifier,
                           _UDF_TIMESTAMP* timeStamp, void** fileSystem) {
  const char* name = "obrCreateUDFFileSystem";
  if (!Initialized()) return Fail(name, OBR_STATUS_NOT_READY, "%s", kNotInitialized);
  if (!context || !fileSystem) return Fail(name, OBR_STATUS_INVALID, "%s", kBadParameters);
  *fileSystem = nullptr;
  auto* fs = new Cobr_UDFFileSystem(version, volumeIdentifier, timeStamp, nullptr, 1);
  const int status = fs->GetInitStatus();
  if (status) {
    delete fs;
    return Fail(name, status, "was not initialized properly");
  }
  *fileSystem = Mangle(fs);
  return 0;
}

// Takes the same arguments as obrCreateUDFFileSystem() but builds a Cobr_DVDFileSystem. Its traces
// speak of Cobr_UDFFileSystem and print `context`, so the function name at the start of the line
// is what tells the two apart.
int obrCreateDVDFileSystem(void* context, _OBR_UDF_VERSION version, const char* volumeIdentifier,
                           _UDF_TIMESTAMP* timeStamp, void** fileSystem) {
  const char* name = "obrCreateDVDFileSystem";
  if (!Initialized()) return Fail(name, OBR_STATUS_NOT_READY, "%s", kNotInitialized);
  if (!context || !fileSystem) return Fail(name, OBR_STATUS_INVALID, "%s", kBadParameters);
  *fileSystem = nullptr;
  auto* fs = new Cobr_DVDFileSystem(version, volumeIdentifier, timeStamp, nullptr);
  if (!fs) return Fail(name, OBR_STATUS_NO_MEMORY, "Cobr_UDFFileSystem( %p ) failed", context);
  const int status = fs->GetInitStatus();
  if (status) {
    delete fs;
    return Fail(name, status, "Cobr_UDFFileSystem( %p ) failed", context);
  }
  *fileSystem = Mangle(fs);
  return 0;
}

// The four UDF adders differ in character types alone. Here the path and the name are both char; W
// makes the path char16_t, and Unicode makes the name char16_t. In all four, `size` counts
// 2048-byte blocks.
int obrAddUDFTreeNode(void* parent, int isDirectory, int hidden, const char* sourcePath,
                      _UDF_TIMESTAMP* timeStamp, const char* name, uint32_t size, void** node) {
  return AddUDF("obrAddUDFTreeNode", parent, isDirectory, hidden, sourcePath, timeStamp, name, size,
                node);
}

int obrAddUDFTreeNodeW(void* parent, int isDirectory, int hidden, const char16_t* sourcePath,
                       _UDF_TIMESTAMP* timeStamp, const char* name, uint32_t size, void** node) {
  return AddUDF("obrAddUDFTreeNodeW", parent, isDirectory, hidden, sourcePath, timeStamp, name,
                size, node);
}

int obrAddUDFTreeNodeUnicode(void* parent, int isDirectory, int hidden, const char* sourcePath,
                             _UDF_TIMESTAMP* timeStamp, const char16_t* name, uint32_t size,
                             void** node) {
  return AddUDF("obrAddUDFTreeNodeUnicode", parent, isDirectory, hidden, sourcePath, timeStamp,
                name, size, node);
}

int obrAddUDFTreeNodeUnicodeW(void* parent, int isDirectory, int hidden, const char16_t* sourcePath,
                              _UDF_TIMESTAMP* timeStamp, const char16_t* name, uint32_t size,
                              void** node) {
  return AddUDF("obrAddUDFTreeNodeUnicodeW", parent, isDirectory, hidden, sourcePath, timeStamp,
                name, size, node);
}

// `size` is a byte count in this variant, passed as the low half with a high half of 0. The W
// variant counts in blocks instead, so the same number means 2048 times as much there.
int obrAddISO9660TreeNode(void* parent, int isDirectory, int hidden, const char* sourcePath,
                          _OBR_ISO9660_DATE_TIME* date, const char* name, uint32_t size,
                          void** node) {
  return AddISO9660("obrAddISO9660TreeNode", parent, isDirectory, hidden, sourcePath, date, name,
                    size, 0, node);
}

// The split works as in AddUDF(). For example, 2,097,152 blocks are exactly 4 GiB: the product
// wraps to 0 and the quotient is 1, so the pair (0, 1) still holds the full size.
int obrAddISO9660TreeNodeW(void* parent, int isDirectory, int hidden, const char16_t* sourcePath,
                           _OBR_ISO9660_DATE_TIME* date, const char* name, uint32_t size,
                           void** node) {
  // The size is in 2048-byte blocks here: its bytes as a 64-bit value.
  return AddISO9660("obrAddISO9660TreeNodeW", parent, isDirectory, hidden, sourcePath, date, name,
                    size * OBR_LB_SIZE, size / (1u << 21), node);
}

// Does its own argument tests instead of sharing a helper, because both names are required here.
// `px` and `further` are passed on untested, so null reaches CreateRockRidgeTreeNode() as null.
// `size` is in bytes.
int obrAddRockRidgeTreeNode(void* parent, int isDirectory, int hidden, const char* sourcePath,
                            _OBR_ISO9660_DATE_TIME* date, const char* identifier,
                            const char* alternateName, uint32_t size, const uint8_t* px,
                            const uint8_t* further, void** node) {
  const char* name = "\nobrAddRockRidgeTreeNode";
  if (!Initialized()) return Fail(name, OBR_STATUS_NOT_READY, "%s", kNotInitialized);
  // The date is read by the builder: refused like the other adders do.
  if (!parent || !node || !date || !identifier || !alternateName)
    return Fail(name, OBR_STATUS_INVALID, "%s", kBadParameters);
  auto* parentNode = Unmangle<Cobr_BaseTreeNode>(parent);
  Cobr_BaseFileSystem* owner = parentNode->GetOwner();
  if (!owner) return Fail(name, OBR_STATUS_INVALID, "invalid address for owner file system");
  Cobr_ContentReader* reader = nullptr;
  int status = ContentOf(name, isDirectory, sourcePath, size, 0, &reader);
  if (status) return status;
  Cobr_RockRidgeTreeNode* created = nullptr;
  // An unchecked cast again: the parent must belong to a Cobr_RockRidgeFileSystem.
  status = static_cast<Cobr_RockRidgeFileSystem*>(owner)->CreateRockRidgeTreeNode(
      isDirectory, hidden, reader, date, identifier, alternateName, px, further, &created);
  if (status || !created)
    return Fail(name, status ? status : OBR_STATUS_NO_MEMORY,
                "CreateRockRidgeTreeNode( %d, %d, Cobr_FileReader( %p ), %p, <%s>, %p ) failed",
                isDirectory, hidden, static_cast<const void*>(sourcePath), static_cast<void*>(date),
                identifier, static_cast<const void*>(alternateName));
  return LinkNode(name, parentNode, created, node);
}

// Takes the handle's address so that it can be nulled once the node is gone. A null handle and a
// node without a parent end in the same refusal, so a node that hangs under nothing can't be
// removed this way.
int obrRemoveTreeNode(void** node) {
  const char* name = "obrRemoveTreeNode";
  if (!Initialized()) return Fail(name, OBR_STATUS_NOT_READY, "%s", kNotInitialized);
  if (!node) return Fail(name, OBR_STATUS_INVALID, "%s", kBadParameter);
  auto* target = Unmangle<Cobr_BaseTreeNode>(*node);
  Cobr_BaseTreeNode* parent = target ? target->GetParent() : nullptr;
  if (!parent) return Fail(name, OBR_STATUS_INVALID, "invalid address for parent tree node");
  // Unlinking comes before the delete, since the parent would otherwise keep a pointer to freed
  // memory. If the parent refuses, the node stays alive and the caller's handle remains valid.
  const int status = parent->RemoveChildNode(target);
  if (status) return Fail(name, status, "RemoveChildNode( %p ) failed", static_cast<void*>(target));
  delete target;
  *node = nullptr;
  return 0;
}

// Runs the two build steps in order and stops at the first failure, so Prepare() never runs after
// a failed Precalculate(). Each step has its own reason text, which tells from the trace how far
// the build came.
int obrBuildImage(void* fileSystem) {
  const char* name = "obrBuildImage";
  if (!Initialized()) return Fail(name, OBR_STATUS_NOT_READY, "%s", kNotInitialized);
  if (!fileSystem) return Fail(name, OBR_STATUS_INVALID, "%s", kBadParameter);
  auto* fs = Unmangle<Cobr_BaseFileSystem>(fileSystem);
  int status = fs->GetInitStatus();
  if (status) return Fail(name, status, "was not initialized properly");
  status = fs->Precalculate();
  if (status) return Fail(name, status, "Precalculate() failed");
  status = fs->Prepare();
  if (status) return Fail(name, status, "Prepare() failed");
  return 0;
}

int obrGetImageSizeInLBs(void* fileSystem, int* sizeInLBs) {
  const char* name = "obrGetImageSizeInLBs";
  if (!Initialized()) return Fail(name, OBR_STATUS_NOT_READY, "%s", kNotInitialized);
  if (!fileSystem || !sizeInLBs) return Fail(name, OBR_STATUS_INVALID, "%s", kBadParameters);
  *sizeInLBs = static_cast<int>(Unmangle<Cobr_BaseFileSystem>(fileSystem)->GetSizeInLBs());
  return 0;
}

int obrGetImageDataEx(void* fileSystem, uint32_t lba, void* buffer,
                      _OBR_FILESYSTEM_CURRENT_DATA_INFO* info) {
  // obrGetImageData() forwards here, so the shorter name is used for both and a trace doesn't show
  // which of them was called.
  const char* name = "obrGetImageData";
  if (!Initialized()) return Fail(name, OBR_STATUS_NOT_READY, "%s", kNotInitialized);
  // A missing buffer has a status of its own and is tested before the handle, so a call lacking
  // both reports OBR_STATUS_BAD_BUFFER. `info` may be null: obrGetImageData() passes it that way.
  if (!buffer) return Fail(name, OBR_STATUS_BAD_BUFFER, "data buffer pointer is invalid");
  if (!fileSystem) return Fail(name, OBR_STATUS_INVALID, "file system handle is invalid");
  const int status = Unmangle<Cobr_BaseFileSystem>(fileSystem)->GetData(lba, buffer, info);
  if (status)
    return Fail(name, status, "GetData( %ld, %p ) failed", static_cast<long>(lba), buffer);
  return 0;
}

int obrGetImageData(void* fileSystem, uint32_t lba, void* buffer) {
  return obrGetImageDataEx(fileSystem, lba, buffer, nullptr);
}

int obrGetFileLocation(void* node, int* lba) {
  const char* name = "obrGetFileLocation";
  if (!Initialized()) return Fail(name, OBR_STATUS_NOT_READY, "%s", kNotInitialized);
  if (!lba) return Fail(name, OBR_STATUS_INVALID, "%s", kBadParameters);
  if (!node) return Fail(name, OBR_STATUS_INVALID, "bad node handle");
  *lba = static_cast<int>(Unmangle<Cobr_BaseTreeNode>(node)->GetFileLocation());
  return 0;
}

int obrGetFileSizeInLBs(void* node, int* sizeInLBs) {
  const char* name = "obrGetFileSizeInLBs";
  if (!Initialized()) return Fail(name, OBR_STATUS_NOT_READY, "%s", kNotInitialized);
  if (!sizeInLBs) return Fail(name, OBR_STATUS_INVALID, "%s", kBadParameters);
  if (!node) return Fail(name, OBR_STATUS_INVALID, "bad node handle");
  *sizeInLBs = static_cast<int>(Unmangle<Cobr_BaseTreeNode>(node)->GetFileSizeInLBs());
  return 0;
}

// Differs from its neighbours: it doesn't ask for the library state and traces nothing, so a
// failure shows in the returned status alone. The handle is taken as a Cobr_CommonTreeNode, not as
// the base node.
int obrGetNodeDirEntryOffset(void* node, uint32_t* lba, uint32_t* offset) {
  auto* target = Unmangle<Cobr_CommonTreeNode>(node);
  if (!target) return OBR_STATUS_INVALID;
  return target->GetNodeDirEntryOffset(lba, offset);
}

int obrGetFSVolumeIdentifier(void* fileSystem, char* buffer) {
  const char* name = "obrGetFSVolumeIdentifier";
  if (!Initialized()) return Fail(name, OBR_STATUS_NOT_READY, "%s", kNotInitialized);
  if (!fileSystem) return Fail(name, OBR_STATUS_INVALID, "%s", kBadParameter);
  if (!buffer) return Fail(name, OBR_STATUS_INVALID, "invalid user buffer parameter");
  const char* identifier = Unmangle<Cobr_BaseFileSystem>(fileSystem)->GetVolumeIdentifier();
  // No length is passed in, so the caller's buffer must have room for the whole identifier and its
  // terminator. A file system without an identifier yields an empty string.
  std::strcpy(buffer, identifier ? identifier : "");
  return 0;
}

int obrPutFSVolumeIdentifier(void* fileSystem, const char* identifier) {
  const char* name = "obrPutFSVolumeIdentifier";
  if (!Initialized()) return Fail(name, OBR_STATUS_NOT_READY, "%s", kNotInitialized);
  if (!fileSystem) return Fail(name, OBR_STATUS_INVALID, "%s", kBadParameter);
  if (!identifier) return Fail(name, OBR_STATUS_INVALID, "invalid user buffer parameter");
  Unmangle<Cobr_BaseFileSystem>(fileSystem)->PutVolumeIdentifier(identifier);
  return 0;
}

int obrPutFSFirstLBA(void* fileSystem, uint32_t lba) {
  const char* name = "obrPutFSFirstLBA";
  if (!Initialized()) return Fail(name, OBR_STATUS_NOT_READY, "%s", kNotInitialized);
  if (!fileSystem) return Fail(name, OBR_STATUS_INVALID, "%s", kBadParameter);
  Unmangle<Cobr_BaseFileSystem>(fileSystem)->PutFirstLBA(lba);
  return 0;
}

int obrGetFSFirstLBA(void* fileSystem, int* lba) {
  const char* name = "obrGetFSFirstLBA";
  if (!Initialized()) return Fail(name, OBR_STATUS_NOT_READY, "%s", kNotInitialized);
  if (!fileSystem) return Fail(name, OBR_STATUS_INVALID, "%s", kBadParameter);
  if (!lba) return Fail(name, OBR_STATUS_INVALID, "invalid user buffer parameter");
  *lba = static_cast<int>(Unmangle<Cobr_BaseFileSystem>(fileSystem)->GetFirstLBA());
  return 0;
}

// `application` takes a separate path because PutISO9660Labels() doesn't carry it. A null one
// leaves the stored text alone. It is set first, so it stays changed even if the other labels are
// then refused.
int obrPutISO9660Labels(void* fileSystem, const char* system, const char* volumeSet,
                        const char* publisher, const char* dataPreparer, const char* application,
                        const char* copyrightFile, const char* abstractFile,
                        const char* bibliographicFile) {
  const char* name = "obrPutISO9660Labels";
  if (!Initialized()) return Fail(name, OBR_STATUS_NOT_READY, "%s", kNotInitialized);
  Cobr_ISO9660FileSystem* fs = fileSystem ? IsoOf(fileSystem) : nullptr;
  if (!fs) return Fail(name, OBR_STATUS_INVALID, "%s", kBadParameter);
  if (application) fs->PutApplicationIdentifier(application);
  const int status = fs->PutISO9660Labels(system, volumeSet, publisher, dataPreparer, copyrightFile,
                                          abstractFile, bibliographicFile);
  if (status) return FailStep(name, status, "PutISO9660Labels failed.");
  return 0;
}

int obrGetISO9660Labels(void* fileSystem, char* system, char* volumeSet, char* publisher,
                        char* dataPreparer, char* application, char* copyrightFile,
                        char* abstractFile, char* bibliographicFile) {
  const char* name = "obrGetISO9660Labels";
  if (!Initialized()) return Fail(name, OBR_STATUS_NOT_READY, "%s", kNotInitialized);
  Cobr_ISO9660FileSystem* fs = fileSystem ? IsoOf(fileSystem) : nullptr;
  if (!fs) return Fail(name, OBR_STATUS_INVALID, "%s", kBadParameter);
  // Null skips this label; otherwise the buffer must hold the identifier and its terminator. The
  // status of the remaining labels is returned without a trace line.
  if (application) std::strcpy(application, fs->GetApplicationIdentifier());
  return fs->GetISO9660Labels(system, volumeSet, publisher, dataPreparer, copyrightFile,
                              abstractFile, bibliographicFile);
}

int obrGetTreeNodeName(void* node, char16_t* buffer) {
  const char* name = "obrGetTreeNodeName";
  if (!Initialized()) return Fail(name, OBR_STATUS_NOT_READY, "%s", kNotInitialized);
  auto* target = Unmangle<Cobr_BaseTreeNode>(node);
  if (!target) return Fail(name, OBR_STATUS_INVALID, "%s", kBadParameter);
  const int status = target->GetNodeName(buffer);
  if (status) return FailStep(name, status, "GetNodeName() failed.");
  return 0;
}

int obrSetTreeNodeName(void* node, const char16_t* newName) {
  const char* name = "obrSetTreeNodeName";
  char16_t scratch[kMaxSetName + 1] = {};
  // Six underscores are the name used when `newName` is null or empty. The array was zeroed at its
  // definition, so the text is already terminated.
  for (int i = 0; i < 6; ++i) scratch[i] = u'_';
  if (!Initialized()) return Fail(name, OBR_STATUS_NOT_READY, "%s", kNotInitialized);
  auto* target = Unmangle<Cobr_BaseTreeNode>(node);
  if (!target) return Fail(name, OBR_STATUS_INVALID, "%s", kBadParameter);
  if (newName && newName[0]) {
    uint32_t n = 0;
    // Copies at most 250 units and drops the rest without an error. The array has one unit more,
    // so the terminator written next fits even for the longest copy.
    for (; newName[n] && n < kMaxSetName; ++n) scratch[n] = newName[n];
    // Needed for names shorter than the default text: "AB" over "______" would otherwise read
    // "AB____".
    scratch[n] = 0;
    // The check gets the local copy because `newName` is const and can't be altered. The default
    // name doesn't pass through it.
    Cobr_BaseFileSystem::CheckCCharacters(scratch);
  }
  const int status = target->SetNodeName(scratch);
  if (status) return FailStep(name, status, "SetNodeName() failed.");
  return 0;
}

namespace {

// Compares without regard to case by accepting each reserved letter in both forms, so "reserved"
// must be written in capitals. Characters such as '$' have to match exactly. The caller makes sure
// that `name` has at least `count` units.
bool MatchesReserved(const char16_t* name, const char* reserved, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    const char16_t c = name[i];
    const char r = reserved[i];
    const char16_t lower = (r >= 'A' && r <= 'Z') ? static_cast<char16_t>(r - 'A' + 'a') : r;
    if (c != static_cast<char16_t>(r) && c != lower) return false;
  }
  return true;
}

// Device names a host would take for a device: the first unit becomes '_'.
void AvoidReservedNames(char16_t* name) {
  // The length is measured first because just whole names count: "con" is changed to "_on", while
  // "CON.TXT" with its seven units is left alone. It also keeps MatchesReserved() from reading
  // past the terminator.
  size_t n = 0;
  while (name[n]) ++n;
  bool reserved = false;
  if (n == 3)
    for (const char* r : {"AUX", "CON", "NUL", "PRN"})
      reserved = reserved || MatchesReserved(name, r, 3);
  // Three letters and one digit from 0 to 9: "com1" becomes "_om1", but "COM10" has five units and
  // stays.
  if (n == 4 && (MatchesReserved(name, "LPT", 3) || MatchesReserved(name, "COM", 3)) &&
      name[3] >= u'0' && name[3] <= u'9')
    reserved = true;
  if (n == 6 && MatchesReserved(name, "CLOCK$", 6)) reserved = true;
  if (reserved) name[0] = u'_';
}

}  // namespace

int obrVerifyName(void* fileSystem, char16_t* nameInOut, int isDirectory) {
  const char* name = "obrVerifyName";
  if (!Initialized()) return Fail(name, OBR_STATUS_NOT_READY, "%s", kNotInitialized);
  if (!fileSystem || !nameInOut) return Fail(name, OBR_STATUS_INVALID, "%s", kBadParameters);
  // An empty name is replaced in place by seven underscores, so the buffer must have room for
  // eight units even when the text in it is empty.
  if (!nameInOut[0]) {
    for (int i = 0; i < 7; ++i) nameInOut[i] = u'_';
    nameInOut[7] = 0;
  }
  const int status =
      Unmangle<Cobr_BaseFileSystem>(fileSystem)->CheckIdentifier(nameInOut, isDirectory);
  if (status) return Fail(name, status, "CheckIdentifier(...) failed");
  // Runs last so that it sees the name as CheckIdentifier() leaves it; a reserved name that came
  // out of that step is caught as well.
  AvoidReservedNames(nameInOut);
  return 0;
}

int obrVerifyNameEx(void* fileSystem, const char16_t* source, int isDirectory, char16_t* buffer,
                    uint32_t length) {
  const char* name = "obrVerifyNameEx";
  // At least eight units are required because obrVerifyName() writes seven underscores and a
  // terminator when the source is empty. The library state is left to that call, so bad arguments
  // are reported first here.
  if (!source || !buffer || length <= 7)
    return Fail(name, OBR_STATUS_INVALID, "%s", kBadParameters);
  uint32_t n = 0;
  for (; source[n] && n < length; ++n) buffer[n] = source[n];
  buffer[n] = 0;
  const int status = obrVerifyName(fileSystem, buffer, isDirectory);
  // obrVerifyName() has already traced the cause under its own name, so one failure gives two
  // lines, the inner one first.
  if (status) return Fail(name, status, "obrVerifyName(...) failed");
  return 0;
}

namespace {

// Common entry of the boot functions. On null, *status is set and the trace is written, so the
// caller just returns it. On success *status is left untouched.
Cobr_ISO9660FileSystem* BootTarget(const char* name, void* fileSystem, int* status) {
  if (!Initialized()) {
    *status = Fail(name, OBR_STATUS_NOT_READY, "%s", kNotInitialized);
    return nullptr;
  }
  auto* fs = Unmangle<Cobr_BaseFileSystem>(fileSystem);
  if (!fs) {
    *status = Fail(name, OBR_STATUS_INVALID, "%s", kBadParameter);
    return nullptr;
  }
  Cobr_ISO9660FileSystem* iso = fs->GetISO9660FileSystem();
  if (!iso) {
    *status = OBR_STATUS_INVALID;
    // The file system exists but has no ISO9660 part to carry a boot entry. This is traced with
    // its own wording, although the status is the same as for a null handle.
    obri_TraceLine(
        "%s(): GetISO9660 failed. EXITing with failure, invalid input parameter, status %ld ( "
        "0x%X)\n",
        name, OBR_STATUS_ARGS(*status));
  }
  return iso;
}

}  // namespace

int obrAddISO9660BootImageFile(void* fileSystem, int bootable, int noEmulation, uint8_t mediaType,
                               uint16_t loadSegment, uint16_t sectorCount, void* node) {
  const char* name = "obrAddISO9660BootImageFile";
  int status = 0;
  Cobr_ISO9660FileSystem* iso = BootTarget(name, fileSystem, &status);
  if (!iso) return status;
  auto* image = Unmangle<Cobr_BaseTreeNode>(node);
  // Only a folder is refused at this point. A null node passes this test and reaches
  // AddBootImageFile() as a null image.
  if (image && image->IsDirectory()) {
    obri_TraceLine(
        "%s(): Boot image must be a file. EXITing with failure, invalid input parameter, status "
        "%ld ( 0x%X)\n",
        name, OBR_STATUS_ARGS(OBR_STATUS_INVALID));
    return OBR_STATUS_INVALID;
  }
  status = iso->AddBootImageFile(bootable, noEmulation, mediaType, loadSegment, sectorCount, image);
  if (status)
    obri_TraceLine("%s(): EXITing with failure, status = %ld ( 0x%X ).\n", name,
                   OBR_STATUS_ARGS(status));
  return status;
}

// A fixed form of obrAddISO9660BootImageFile() with bootable 1 and noEmulation 0. Its failures are
// traced under that function's name.
int obrPutISO9660BootImageFile(void* fileSystem, uint8_t mediaType, uint16_t loadSegment,
                               uint16_t sectorCount, void* node) {
  return obrAddISO9660BootImageFile(fileSystem, 1, 0, mediaType, loadSegment, sectorCount, node);
}

int obrAddISO9660BootSectionHeader(void* fileSystem, int last, uint8_t platform,
                                   uint16_t entryCount) {
  const char* name = "obrAddISO9660BootSectionHeader";
  int status = 0;
  Cobr_ISO9660FileSystem* iso = BootTarget(name, fileSystem, &status);
  if (!iso) return status;
  // Just the value 1 marks the last section: any other number, 2 for instance, counts as not last.
  status = iso->AddBootSectionHeader(last == 1, platform, entryCount);
  if (status)
    obri_TraceLine("%s(): EXITing with failure, status = %ld ( 0x%X ).\n", name,
                   OBR_STATUS_ARGS(status));
  return status;
}

}  // extern "C"

namespace {

// Blocks moved per write of obrExtractFile.
constexpr uint32_t kExtractRunLBs = 20;

// Copies the reader's blocks into the open host file in runs.
int CopyContent(Cobr_ContentReader* reader, _OBR_FILE_HANDLE* file, uint8_t* buffer,
                OBR_EXTRACT_CALLBACK callback, int context) {
  const char* name = "obrExtractFile";
  const uint32_t total = reader->GetSizeInLBs();
  uint32_t high = 0;
  // The reader returns the low 32 bits and stores the high ones in `high`. The low half is enough
  // for the remainder, because 2^32 is a multiple of 2048.
  const uint32_t tail = reader->GetSizeInUCHARs(&high) % OBR_LB_SIZE;
  uint32_t done = 0;
  while (done < total) {
    const uint32_t run = total - done < kExtractRunLBs ? total - done : kExtractRunLBs;
    // Blocks are read one at a time but written together, so a full run costs one write of 40,960
    // bytes. A read failure leaves before the write, and the blocks already gathered for this run
    // are dropped.
    for (uint32_t k = 0; k < run; ++k) {
      uint8_t* at = buffer + k * OBR_LB_SIZE;
      const uint32_t lba = done + k;
      const int status = reader->GetData(lba, at, nullptr);
      if (status)
        return Fail(name, status, "l__PCobr_ContentReader->GetData( %ld, %p ) failed",
                    static_cast<long>(lba), static_cast<void*>(at));
    }
    uint32_t bytes = run * OBR_LB_SIZE;
    // The last block is cut to the bytes that belong to the file. With 50,000 bytes in 25 blocks
    // the tail is 848: the first run writes 20 blocks, 40,960 bytes, and the second 10,240 - 1,200
    // = 9,040, which adds up to 50,000. A tail of 0 means that the last block is full and nothing
    // is cut.
    if (done + run == total && tail != 0) bytes -= OBR_LB_SIZE - tail;
    const int status = OsWrap_WriteFile(file, buffer, bytes);
    if (status) return Fail(name, status, "WriteFile() for %ld LB failed", static_cast<long>(done));
    done += run;
    // The callback gets the number of blocks written so far, after each run. A non-zero answer
    // stops the copy without a trace, and it counts even after the final run. Empty content never
    // enters the loop, so the callback isn't called for it.
    if (callback && callback(done, context) != 0) return OBR_STATUS_STOPPED;
  }
  return 0;
}

}  // namespace

extern "C" {

int obrExtractFile(void* node, const char* hostPath, OBR_EXTRACT_CALLBACK callback, int context) {
  const char* name = "obrExtractFile";
  auto* buffer = static_cast<uint8_t*>(
      OsWrap_AllocateMemory(static_cast<int32_t>(kExtractRunLBs * OBR_LB_SIZE)));
  if (!buffer) return Fail(name, OBR_STATUS_NO_MEMORY, "not enought memory");
  auto* target = Unmangle<Cobr_BaseTreeNode>(node);
  // The reader is looked up before the host file is created, so a bad handle or a node without
  // content leaves a file already at the path as it was.
  Cobr_ContentReader* reader = target ? target->GetContentReader() : nullptr;
  if (!target || !reader) {
    OsWrap_FreeMemory(buffer);
    return Fail(name, OBR_STATUS_INVALID,
                target ? "No file reader object found" : "invalid input parameter");
  }
  _OBR_FILE_HANDLE file{};
  int status = OsWrap_CreateFileEx(&file, hostPath, 0, 1, 1);
  if (status) {
    OsWrap_FreeMemory(buffer);
    return Fail(name, status, "OsWrap_CreateFileEx( %p, <%s>) failed", static_cast<void*>(&file),
                hostPath ? hostPath : "");
  }
  status = CopyContent(reader, &file, buffer, callback, context);
  // A longer file that stood at the path would otherwise keep its old
  // bytes behind the extracted ones.
  if (status == 0) {
    uint32_t high = 0;
    const uint32_t low = reader->GetSizeInUCHARs(&high);
    // The full 64-bit size is put together from both halves. This runs only after a complete copy:
    // a failed or stopped one keeps whatever length the host file has by then.
    status = OsWrap_SetFileSize(&file, (static_cast<uint64_t>(high) << 32) | low);
    // The return value of Fail() can be dropped because `status` already holds it, and the
    // clean-up below must still run.
    if (status) Fail(name, status, "SetFileSize() failed");
  }
  // Reached on success, on failure and after a stop, once the file has been created. It has to
  // follow OsWrap_SetFileSize(), which still needs the handle.
  OsWrap_DestroyFile(&file);
  OsWrap_FreeMemory(buffer);
  return status;
}

}  // extern "C"
