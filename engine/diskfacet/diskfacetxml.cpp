// SPDX-License-Identifier: GPL-2.0-or-later
// The disk-facet document, written with libxml2's text writer and read
// with its text reader. Names of elements and the words Yes, No and the
// file-system names are read without regard to case; every number must
// fit its field.
#include "engine/diskfacet/diskfacetxml.h"

#include <libxml/xmlreader.h>
#include <libxml/xmlwriter.h>
// The global clean-ups; these headers need the string type above.
#include <libxml/dict.h>
#include <libxml/encoding.h>
#include <libxml/threads.h>
#include <libxml/xmlerror.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

namespace diskfacet {

namespace {

using FDISK::_GEOMETRY;
using FDISK::DISK_PARTITIONING_ENTRY;
using FDISK::DISK_PARTITIONING_FACET;
using Options = DISK_PARTITIONING_CALCULATE_OPTIONS;

struct FsName {
  const char* name;
  uint32_t value;
  bool written;  // the name written for the value
};
constexpr FsName kFsNames[] = {
    {"Ntfs", 0x2, true},     {"BackupKist", 0x2, false}, {"Fat16", 0x4, true},
    {"Fat32", 0x8, true},    {"ExFat", 0x10, true},      {"Hfs", 0x20, true},
    {"Ext2fs", 0x40, false}, {"Ext3fs", 0x40, false},    {"Ext4fs", 0x40, true},
    {"LSwap", 0x80, false},  {"LSwap2", 0x80, true},     {"Fat12", 0x200, true},
    {"Refs", 0x1000, true},  {"Xfs", 0x2000, true},
};
constexpr char kOtherFs[] = "Other";

const char* FsNameOf(uint32_t value) {
  for (const FsName& n : kFsNames)
    if (n.written && n.value == value) return n.name;
  return kOtherFs;
}

const xmlChar* X(const char* s) { return reinterpret_cast<const xmlChar*>(s); }

// Some faults (input that is no valid text in its encoding, an encoder that
// fails) libxml2 reports through its generic handler, which prints on
// standard error whatever the parse options say. While one document is
// read or written here that handler says nothing: the answer carries the
// failure, and the caller logs it.
class QuietLibrary {
 public:
  QuietLibrary() : handler_(xmlGenericError), context_(xmlGenericErrorContext) {
    xmlSetGenericErrorFunc(nullptr, &Discard);
  }
  ~QuietLibrary() { xmlSetGenericErrorFunc(context_, handler_); }
  QuietLibrary(const QuietLibrary&) = delete;
  QuietLibrary& operator=(const QuietLibrary&) = delete;

 private:
  static void Discard(void*, const char*, ...) {}
  xmlGenericErrorFunc handler_;
  void* context_;
};

// ---- Writing ------------------------------------------------------------

// Each call answers true while libxml2 accepts what it is given.
class Writer {
 public:
  explicit Writer(xmlTextWriterPtr w) : w_(w) {}
  bool Start(const char* name) { return xmlTextWriterStartElement(w_, X(name)) >= 0; }
  bool End() { return xmlTextWriterEndElement(w_) >= 0; }
  bool Comment(const char* text) { return xmlTextWriterWriteComment(w_, X(text)) >= 0; }
  bool Text(const char* name, const char* value) {
    return xmlTextWriterWriteElement(w_, X(name), X(value)) >= 0;
  }
  bool Hex(const char* name, uint64_t v) {
    return xmlTextWriterWriteFormatElement(w_, X(name), "0x%016llx",
                                           static_cast<unsigned long long>(v)) >= 0;
  }
  bool Dec64(const char* name, uint64_t v) {
    return xmlTextWriterWriteFormatElement(w_, X(name), "%llu",
                                           static_cast<unsigned long long>(v)) >= 0;
  }
  bool Dec32(const char* name, uint32_t v) {
    return xmlTextWriterWriteFormatElement(w_, X(name), "%u", v) >= 0;
  }
  bool YesNo(const char* name, bool v) { return Text(name, v ? "Yes" : "No"); }
  bool Attribute(const char* name, uint32_t v) {
    return xmlTextWriterWriteFormatAttribute(w_, X(name), "%u", v) >= 0;
  }

  bool Geometry(const _GEOMETRY& g) {
    return Start("DiskGeometry") && Hex("TotalSectors", g.TotalSectors) &&
           Dec64("Cylinders", g.Cylinders) && Dec32("TracksPerCylinder", g.TracksPerCylinder) &&
           Dec32("SectorsPerTrack", g.SectorsPerTrack) &&
           Dec32("BytesPerSector", g.BytesPerSector) && End();
  }

 private:
  xmlTextWriterPtr w_;
};

bool PutPartition(Writer& w, const DISK_PARTITIONING_ENTRY& e) {
  // The tag as a little-endian number: its last byte first.
  char tag[17];
  std::snprintf(tag, sizeof tag, "%02X%02X%02X%02X%02X%02X%02X%02X", e.Tag[7], e.Tag[6], e.Tag[5],
                e.Tag[4], e.Tag[3], e.Tag[2], e.Tag[1], e.Tag[0]);
  if (!(w.Comment("Partition parameters") && w.Start("PartitionParams") &&
        w.Hex("fdiskStart", e.Start) && w.Hex("fdiskSize", e.Size) && w.Hex("minSize", e.MinSize) &&
        w.Hex("maxSize", e.MaxSize) && w.YesNo("primary", e.Prm != 0) &&
        w.YesNo("freespace", e.Fre != 0) && w.YesNo("formatted", e.Frm != 0) &&
        w.YesNo("resizable", e.Rsz != 0)))
    return false;
  if (e.Frm && !(w.Text("fsType", FsNameOf(e.FTp)) && w.Dec32("clusterSize", e.CSz))) return false;
  return w.Text("tag", tag) && w.End();
}

// One facet element; 1 on success, 0 at the first call that fails.
int XML_PutDiskFacet(xmlTextWriterPtr writer, const DISK_PARTITIONING_FACET* facet, int isSource) {
  Writer w(writer);
  if (!(w.Start(isSource ? "SourceDiskFacet" : "TargetDiskFacet") && w.Comment("Disk parameters") &&
        w.Start("DiskParams") && w.Comment("Disk geometry") && w.Geometry(facet->Geometry)))
    return 0;
  if (facet->bExtendedPresents &&
      !(w.Comment("Extended partition parameters") && w.Start("ExtendedPartitionParams") &&
        w.Hex("extendedStartSector", facet->ExtendedStart) &&
        w.Hex("extendedSectorsPerSize", facet->ExtendedSize) && w.End()))
    return 0;
  if (!(w.End() && w.Start("PartitionsFacet") &&
        w.Attribute("partitionsNumber", facet->PartitionsNumber)))
    return 0;
  for (uint32_t i = 0; i < facet->PartitionsNumber; ++i)
    if (!PutPartition(w, facet->Entry(i))) return 0;
  return w.End() && w.End() ? 1 : 0;
}

bool PutOptions(xmlTextWriterPtr writer, const Options& o) {
  Writer w(writer);
  return w.Start("CopyDiskOptions") && w.YesNo("ResizeProportionaly", o.bResizeProportionaly & 1) &&
         w.YesNo("AutoConvertToFat32", o.bAutoConvertToFat32 & 1) &&
         w.YesNo("AlignPartitions", o.bAlignPartitions & 1) && w.Hex("newStart", o.newStart) &&
         w.Hex("newSize", o.newSize) && w.Hex("dstFirstUsableSector", o.dstFirstUsableSector) &&
         w.Hex("dstLastUsableSector", o.dstLastUsableSector) && w.Comment("Target disk geometry") &&
         w.Geometry(o.geometry) && w.End();
}

// ---- Reading ------------------------------------------------------------

bool Is(const xmlChar* name, const char* want) { return name && xmlStrcasecmp(name, X(want)) == 0; }

bool IsHexDigit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// "0x" and 1 to 16 hexadecimal digits, nothing else.
bool ParseHex(const char* s, uint64_t* out) {
  if (s[0] != '0' || s[1] != 'x') return false;
  const size_t n = std::strlen(s + 2);
  if (n == 0 || n > 16) return false;
  uint64_t v = 0;
  for (const char* p = s + 2; *p; ++p) {
    if (!IsHexDigit(*p)) return false;
    const char c = *p;
    v = v << 4 | static_cast<uint64_t>(c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10);
  }
  *out = v;
  return true;
}

// Decimal digits whose value does not exceed max.
bool ParseDec(const char* s, uint64_t max, uint64_t* out) {
  if (!*s) return false;
  uint64_t v = 0;
  for (const char* p = s; *p; ++p) {
    if (*p < '0' || *p > '9') return false;
    const auto d = static_cast<uint64_t>(*p - '0');
    if (v > (max - d) / 10) return false;
    v = v * 10 + d;
  }
  *out = v;
  return true;
}

bool ParseYesNo(const char* s, uint8_t* out) {
  if (xmlStrcasecmp(X(s), X("Yes")) == 0) {
    *out = 1;
    return true;
  }
  if (xmlStrcasecmp(X(s), X("No")) == 0) {
    *out = 0;
    return true;
  }
  return false;
}

bool ParseFsName(const char* s, uint32_t* out) {
  for (const FsName& n : kFsNames) {
    if (xmlStrcasecmp(X(s), X(n.name)) == 0) {
      *out = n.value;
      return true;
    }
  }
  return false;  // "Other" and every unknown name
}

// Sixteen hexadecimal digits; the first pair is the last byte.
bool ParseTag(const char* s, uint8_t tag[8]) {
  if (std::strlen(s) != 16) return false;
  for (int i = 0; i < 8; ++i) {
    uint64_t byte = 0;
    const char pair[5] = {'0', 'x', s[2 * i], s[2 * i + 1], 0};
    if (!ParseHex(pair, &byte)) return false;
    tag[7 - i] = static_cast<uint8_t>(byte);
  }
  return true;
}

// The reader's walk over element start and end nodes, with the text that
// follows a leaf's start tag.
class Walker {
 public:
  explicit Walker(xmlTextReaderPtr r) : r_(r) {}

  // The next node; false at the end of the document or on a fault.
  bool Next() {
    if (held_) {
      held_ = false;
      return true;
    }
    return xmlTextReaderRead(r_) == 1;
  }
  int Type() { return xmlTextReaderNodeType(r_); }
  int Depth() { return xmlTextReaderDepth(r_); }
  const xmlChar* Name() { return xmlTextReaderConstName(r_); }
  bool IsStart() { return Type() == XML_READER_TYPE_ELEMENT; }
  bool IsEndOf(const char* name, int depth) {
    return Type() == XML_READER_TYPE_END_ELEMENT && Depth() == depth && Is(Name(), name);
  }

  // The text right after the current start tag, or null (the leaf keeps
  // its zero). A node that is not text stays for the caller's next look.
  // *fault on a read fault.
  const char* LeafText(bool* fault) {
    if (xmlTextReaderIsEmptyElement(r_) == 1) return nullptr;
    if (xmlTextReaderRead(r_) != 1) {
      *fault = true;
      return nullptr;
    }
    if (Type() == XML_READER_TYPE_TEXT) {
      const xmlChar* v = xmlTextReaderConstValue(r_);
      return v ? reinterpret_cast<const char*>(v) : "";
    }
    held_ = true;
    return nullptr;
  }

 private:
  xmlTextReaderPtr r_;
  bool held_ = false;
};

enum class Form { Hex, Dec64, Dec32, YesNo, FsName, Tag };

// One leaf into its field; false when its text does not parse.
struct Leaf {
  const char* name;
  Form form;
  void* field;
};

bool ReadLeaf(Walker& w, const Leaf& leaf, bool* fault) {
  const char* text = w.LeafText(fault);
  if (*fault) return false;
  if (!text) return true;
  uint64_t v = 0;
  switch (leaf.form) {
    case Form::Hex:
      if (!ParseHex(text, &v)) return false;
      *static_cast<le::U64*>(leaf.field) = v;
      return true;
    case Form::Dec64:
      if (!ParseDec(text, UINT64_MAX, &v)) return false;
      *static_cast<le::U64*>(leaf.field) = v;
      return true;
    case Form::Dec32:
      if (!ParseDec(text, UINT32_MAX, &v)) return false;
      *static_cast<le::U32*>(leaf.field) = static_cast<uint32_t>(v);
      return true;
    case Form::YesNo:
      return ParseYesNo(text, static_cast<uint8_t*>(leaf.field));
    case Form::FsName: {
      uint32_t type = 0;
      if (!ParseFsName(text, &type)) return false;
      *static_cast<le::U32*>(leaf.field) = type;
      return true;
    }
    case Form::Tag:
      return ParseTag(text, static_cast<uint8_t*>(leaf.field));
  }
  return false;
}

constexpr const char* kStructural[] = {
    "SourceDiskFacet", "TargetDiskFacet", "CopyDiskOptions",         "DiskParams",
    "DiskGeometry",    "PartitionsFacet", "ExtendedPartitionParams", "PartitionParams",
};

bool IsStructural(const xmlChar* name) {
  for (const char* s : kStructural)
    if (Is(name, s)) return true;
  return false;
}

// Reads the children of the element at `depth` named `name` up to its end
// tag: leaves of the table at depth + 1, nested elements through `nested`
// (1 handled, 0 not its own, -1 a fault), other names passed over. A
// structural element where it does not belong is a fault.
template <size_t N, class Nested>
bool ReadElement(Walker& w, const char* name, int depth, const Leaf (&leaves)[N], Nested nested) {
  while (w.Next()) {
    if (w.IsEndOf(name, depth)) return true;
    if (!w.IsStart()) continue;
    const xmlChar* child = w.Name();
    int handled = nested(child);
    if (handled < 0) return false;
    if (handled > 0) continue;
    if (IsStructural(child)) return false;
    for (const Leaf& leaf : leaves) {
      if (!Is(child, leaf.name)) continue;
      if (w.Depth() != depth + 1) return false;
      bool fault = false;
      if (!ReadLeaf(w, leaf, &fault)) return false;
      break;
    }
  }
  return false;  // the document ended first
}

constexpr auto kNoNested = [](const xmlChar*) { return 0; };

bool ReadGeometry(Walker& w, int depth, _GEOMETRY* g) {
  const Leaf leaves[] = {
      {"TotalSectors", Form::Hex, &g->TotalSectors},
      {"Cylinders", Form::Dec64, &g->Cylinders},
      {"TracksPerCylinder", Form::Dec32, &g->TracksPerCylinder},
      {"SectorsPerTrack", Form::Dec32, &g->SectorsPerTrack},
      {"BytesPerSector", Form::Dec32, &g->BytesPerSector},
  };
  return ReadElement(w, "DiskGeometry", depth, leaves, kNoNested);
}

// 1 handled, 0 not this element, -1 fault: a structural element is
// handled only at its own depth.
template <class Read>
int Structural(Walker& w, const xmlChar* name, const char* want, int depth, Read read) {
  if (!Is(name, want)) return 0;
  if (w.Depth() != depth) return -1;
  return read() ? 1 : -1;
}

bool AddsUp(uint64_t a, uint64_t b) { return a + b >= a; }

struct FacetBuild {
  DISK_PARTITIONING_FACET header{};
  std::vector<DISK_PARTITIONING_ENTRY> records;
};

bool ReadPartition(Walker& w, FacetBuild* f) {
  if (f->records.size() >= kMaxRecords) return false;
  DISK_PARTITIONING_ENTRY e{};
  const Leaf leaves[] = {
      {"fdiskStart", Form::Hex, &e.Start}, {"fdiskSize", Form::Hex, &e.Size},
      {"minSize", Form::Hex, &e.MinSize},  {"maxSize", Form::Hex, &e.MaxSize},
      {"primary", Form::YesNo, &e.Prm},    {"freespace", Form::YesNo, &e.Fre},
      {"formatted", Form::YesNo, &e.Frm},  {"resizable", Form::YesNo, &e.Rsz},
      {"fsType", Form::FsName, &e.FTp},    {"clusterSize", Form::Dec32, &e.CSz},
      {"tag", Form::Tag, e.Tag},
  };
  if (!ReadElement(w, "PartitionParams", 3, leaves, kNoNested)) return false;
  // A record that runs past the end of the sector numbers names no place.
  if (!AddsUp(e.Start, e.Size)) return false;
  f->records.push_back(e);
  return true;
}

bool ReadDiskParams(Walker& w, FacetBuild* f) {
  const Leaf none[] = {{"", Form::Hex, nullptr}};
  return ReadElement(w, "DiskParams", 2, none, [&](const xmlChar* name) {
    if (const int g = Structural(w, name, "DiskGeometry", 3,
                                 [&] { return ReadGeometry(w, 3, &f->header.Geometry); }))
      return g;
    return Structural(w, name, "ExtendedPartitionParams", 3, [&] {
      const Leaf leaves[] = {{"extendedStartSector", Form::Hex, &f->header.ExtendedStart},
                             {"extendedSectorsPerSize", Form::Hex, &f->header.ExtendedSize}};
      if (!ReadElement(w, "ExtendedPartitionParams", 3, leaves, kNoNested)) return false;
      f->header.bExtendedPresents = 1;
      return AddsUp(f->header.ExtendedStart, f->header.ExtendedSize);
    });
  });
}

DISK_PARTITIONING_FACET* Assemble(const FacetBuild& f) {
  const auto n = static_cast<uint32_t>(f.records.size());
  auto* out = reinterpret_cast<DISK_PARTITIONING_FACET*>(
      new (std::nothrow) uint8_t[FDISK::DiskPartitioningFacetSize(n)]());
  if (!out) return nullptr;
  std::memcpy(out, &f.header, offsetof(DISK_PARTITIONING_FACET, Entries));
  out->PartitionsNumber = n;
  for (uint32_t i = 0; i < n; ++i) out->Entry(i) = f.records[i];
  return out;
}

// Reads the facet element the walker stands on, up to its end tag.
JRV_STATUS XML_GetDiskFacet(Walker& w, DISK_PARTITIONING_FACET** out, int isSource) {
  FacetBuild f;
  const char* name = isSource ? "SourceDiskFacet" : "TargetDiskFacet";
  const Leaf none[] = {{"", Form::Hex, nullptr}};
  const bool read = ReadElement(w, name, 1, none, [&](const xmlChar* child) {
    if (const int p = Structural(w, child, "DiskParams", 2, [&] { return ReadDiskParams(w, &f); }))
      return p;
    return Structural(w, child, "PartitionsFacet", 2, [&] {
      return ReadElement(w, "PartitionsFacet", 2, none, [&](const xmlChar* record) {
        return Structural(w, record, "PartitionParams", 3, [&] { return ReadPartition(w, &f); });
      });
    });
  });
  if (!read) return JRV_E_READ_FILE;
  DISK_PARTITIONING_FACET* facet = Assemble(f);
  if (!facet) return JRV_E_NO_MEMORY;
  FreeFacet(*out);  // a second element replaces the first
  *out = facet;
  return JRV_OK;
}

JRV_STATUS GetOptions(Walker& w, Options** out) {
  std::unique_ptr<Options> o(new (std::nothrow) Options());
  if (!o) return JRV_E_NO_MEMORY;
  const Leaf leaves[] = {
      {"ResizeProportionaly", Form::YesNo, &o->bResizeProportionaly},
      {"AutoConvertToFat32", Form::YesNo, &o->bAutoConvertToFat32},
      {"AlignPartitions", Form::YesNo, &o->bAlignPartitions},
      {"newStart", Form::Hex, &o->newStart},
      {"newSize", Form::Hex, &o->newSize},
      {"dstFirstUsableSector", Form::Hex, &o->dstFirstUsableSector},
      {"dstLastUsableSector", Form::Hex, &o->dstLastUsableSector},
  };
  const bool read = ReadElement(w, "CopyDiskOptions", 1, leaves, [&](const xmlChar* name) {
    return Structural(w, name, "DiskGeometry", 2, [&] { return ReadGeometry(w, 2, &o->geometry); });
  });
  if (!read) return JRV_E_READ_FILE;
  FreeOptions(*out);
  *out = o.release();
  return JRV_OK;
}

JRV_STATUS Walk(xmlTextReaderPtr reader, DISK_PARTITIONING_FACET** source,
                DISK_PARTITIONING_FACET** target, Options** options) {
  Walker w(reader);
  int answer = 0;
  while ((answer = xmlTextReaderRead(reader)) == 1) {
    if (!w.IsStart()) continue;
    const xmlChar* name = w.Name();
    const bool isSource = Is(name, "SourceDiskFacet"), isTarget = Is(name, "TargetDiskFacet");
    const bool isOptions = Is(name, "CopyDiskOptions");
    if (!isSource && !isTarget && !isOptions) continue;
    if (w.Depth() != 1) return JRV_E_READ_FILE;
    const JRV_STATUS rc = isOptions ? GetOptions(w, options)
                                    : XML_GetDiskFacet(w, isSource ? source : target, isSource);
    if (rc != JRV_OK) return rc;
  }
  if (answer != 0) return JRV_E_READ_FILE;
  return *source && *target && *options ? JRV_OK : JRV_E_READ_FILE;
}

}  // namespace

void FreeFacet(FDISK::DISK_PARTITIONING_FACET* facet) { FDISK::FreeDiskPartitioningFacet(facet); }
void FreeOptions(DISK_PARTITIONING_CALCULATE_OPTIONS* options) { delete options; }

void CleanupLibrary() {
  xmlCleanupCharEncodingHandlers();
  xmlDictCleanup();
  xmlCleanupThreads();
}

JRV_STATUS BuildDocument(const DISK_PARTITIONING_FACET* source,
                         const DISK_PARTITIONING_FACET* target, const Options* options,
                         std::string* out) {
  QuietLibrary quiet;
  xmlBufferPtr buffer = xmlBufferCreate();
  if (!buffer) return JRV_E_INTERNAL;
  xmlTextWriterPtr writer = xmlNewTextWriterMemory(buffer, 0);
  bool complete = false;
  if (writer) {
    complete = xmlTextWriterSetIndent(writer, 1) >= 0 &&
               xmlTextWriterStartDocument(writer, nullptr, "UTF-8", nullptr) >= 0 &&
               xmlTextWriterStartElement(writer, X("CopyDiskTest")) >= 0 &&
               XML_PutDiskFacet(writer, source, 1) && PutOptions(writer, *options) &&
               XML_PutDiskFacet(writer, target, 0) && xmlTextWriterEndElement(writer) >= 0 &&
               xmlTextWriterEndDocument(writer) >= 0;
    xmlFreeTextWriter(writer);  // flushes what it still holds into the buffer
  }
  CleanupLibrary();
  if (complete) {
    const xmlChar* content = xmlBufferContent(buffer);
    const int length = xmlBufferLength(buffer);
    if (content && length > 0)
      out->assign(reinterpret_cast<const char*>(content), static_cast<size_t>(length));
    else
      complete = false;
  }
  xmlBufferFree(buffer);
  return complete ? JRV_OK : JRV_E_INTERNAL;
}

JRV_STATUS ParseDocument(const char* data, size_t size, DISK_PARTITIONING_FACET** source,
                         DISK_PARTITIONING_FACET** target, Options** options) {
  *source = *target = nullptr;
  *options = nullptr;
  if (!data || size > kMaxDocumentBytes) return JRV_E_READ_FILE;
  QuietLibrary quiet;
  // Recovery mode and no network; the parser's complaints about a damaged
  // file stay off standard error: the caller logs the failure once.
  constexpr int kOptions =
      XML_PARSE_RECOVER | XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;
  xmlTextReaderPtr reader =
      xmlReaderForMemory(data, static_cast<int>(size), nullptr, "UTF-8", kOptions);
  if (!reader) {
    CleanupLibrary();
    return JRV_E_READ_FILE;
  }
  JRV_STATUS rc = Walk(reader, source, target, options);
  xmlFreeTextReader(reader);
  CleanupLibrary();
  if (rc != JRV_OK) {
    FreeFacet(*source);
    FreeFacet(*target);
    FreeOptions(*options);
    *source = *target = nullptr;
    *options = nullptr;
  }
  return rc;
}

}  // namespace diskfacet
