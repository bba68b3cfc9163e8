// SPDX-License-Identifier: GPL-2.0-or-later
// The facet file of a planned disk copy: written and read back whole
// (xmllint judges the document), and a table of edited documents that the
// reader must refuse or accept: a facet file is outside data.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/base/globallogs.h"
#include "engine/diskfacet/diskfacetxml.h"
#include "engine/stub1/copy/diskfacetfile.h"
#include "engine/stub1/model/comp.h"
#include "engine/stub1/tests/capturelog.h"
#include "mirel/errorcodes.h"
#include "testsupport/command.h"
#include "testsupport/files.h"
#include "testsupport/needs.h"
#include "testsupport/tempdir.h"

namespace copydisk_facet_test {

namespace {

using FDISK::DISK_PARTITIONING_ENTRY;
using FDISK::DISK_PARTITIONING_FACET;
using Options = DISK_PARTITIONING_CALCULATE_OPTIONS;

// Facets are variable-length blocks handed out as byte arrays, so the default deleter of
// unique_ptr would release them as the wrong type. Plans and parsed documents therefore both go
// through FreeFacet, and NewFacet must keep allocating in the form that function releases.
struct FacetDeleter {
  void operator()(DISK_PARTITIONING_FACET* f) const { diskfacet::FreeFacet(f); }
};
using Facet = std::unique_ptr<DISK_PARTITIONING_FACET, FacetDeleter>;

// The trailing parentheses zero the whole block, so whatever a test leaves unset reads as 0, for
// instance the target's bExtendedPresents. The geometry is deliberately uneven: 24321 * 255 * 63
// is 390716865 sectors, 5103 fewer than TotalSectors, so a total recomputed from the other fields
// would show up as a difference.
Facet NewFacet(uint32_t records) {
  auto* f = reinterpret_cast<DISK_PARTITIONING_FACET*>(
      new uint8_t[FDISK::DiskPartitioningFacetSize(records)]());
  f->PartitionsNumber = records;
  f->Geometry.Cylinders = 24321;
  f->Geometry.TracksPerCylinder = 255;
  f->Geometry.SectorsPerTrack = 63;
  f->Geometry.BytesPerSector = 512;
  f->Geometry.TotalSectors = 390721968;
  return Facet(f);
}

// Every file-system type that has a name of its own.
constexpr uint32_t kNamedTypes[] = {0x2, 0x4, 0x8, 0x10, 0x20, 0x40, 0x80, 0x200, 0x1000, 0x2000};

// A source with an extended partition and a free block; a target with one
// formatted record per named type.
struct Plan {
  Facet source = NewFacet(3);
  Facet target = NewFacet(std::size(kNamedTypes));
  Options options{};

  Plan() {
    source->bExtendedPresents = 1;
    source->ExtendedStart = 0x100000;
    // Wider than 32 bits, so a reader or writer that narrows the size fails the comparison.
    source->ExtendedSize = 0xFFFFFFFFF0ULL;
    Fill(source->Entry(0), 2048, 0x200000, 0x8, true);
    // The one unformatted record: it gets no type and no cluster size, and the document is
    // expected to leave its fsType element out.
    Fill(source->Entry(1), 0x202800, 0x1000, 0, false);
    source->Entry(1).Fre = 1;
    Fill(source->Entry(2), 0x300000, 0x80000, 0x2, true);
    source->Entry(2).Prm = 0;
    // The records lie back to back: the first covers 2048 to 67583 and the second starts at 67584.
    for (uint32_t i = 0; i < std::size(kNamedTypes); ++i)
      Fill(target->Entry(i), 2048 + i * 0x10000, 0x10000, kNamedTypes[i], true);
    target->Geometry.Cylinders = 0xFFFFFFFFFFFFFFFFULL;  // the full width survives
    options.bResizeProportionaly = 1;
    options.bAutoConvertToFat32 = 1;
    options.newStart = 2048;
    options.newSize = 0x7FFF0000;
    // Copied after the cylinder count was raised, so the options carry the 64-bit maximum too. The
    // sectors per track then change from 63 to 2048, which tells this geometry from the facets'
    // own when the document is queried.
    options.geometry = target->Geometry;
    options.geometry.SectorsPerTrack = 2048;
    options.dstFirstUsableSector = 34;
    options.dstLastUsableSector = 0x7FFFFFDE;
  }

  // Derives every bound from the size, so 0x200000 gives a minimum of 0x80000 and a maximum of
  // 0x600000. Records of one facet need different starts, because the start is also what makes
  // their tags differ.
  static void Fill(DISK_PARTITIONING_ENTRY& e, uint64_t start, uint64_t size, uint32_t fs,
                   bool formatted) {
    e.Start = start;
    e.Size = size;
    e.MinSize = size / 4;
    e.MaxSize = size * 3;
    e.Prm = 1;
    e.Frm = formatted ? 1 : 0;
    e.Rsz = formatted ? 1 : 0;
    e.FTp = fs;
    e.CSz = formatted ? 4096 : 0;
    // The start is mixed into the low digits: for 2048, which is 0x800, CDEF becomes C5EF and the
    // tag reads 0123456789ABC5EF. The edit table and the xmllint checks search for exactly that
    // text, so changing this constant or the first start means changing them as well.
    const uint64_t tag = 0x0123456789ABCDEFULL ^ start;
    std::memcpy(e.Tag, &tag, sizeof tag);
  }

  // Uses EXPECT because ASSERT cannot be used in a function that returns a value; after a failed
  // build the caller goes on with whatever text there is.
  std::string Document() const {
    std::string doc;
    EXPECT_EQ(diskfacet::BuildDocument(source.get(), target.get(), &options, &doc), JRV_OK);
    return doc;
  }
};

// The carried part of two facets is equal: header and the fields of each
// record up to and with its tag.
void ExpectSameFacet(const DISK_PARTITIONING_FACET* a, const DISK_PARTITIONING_FACET* b) {
  ASSERT_TRUE(a && b);
  // The header holds PartitionsNumber, so once this passes the loop bound taken from a is valid
  // for b as well. A failed ASSERT returns only from this helper, not from the calling test.
  ASSERT_EQ(std::memcmp(a, b, offsetof(DISK_PARTITIONING_FACET, Entries)), 0);
  for (uint32_t i = 0; i < a->PartitionsNumber; ++i) {
    SCOPED_TRACE("record " + std::to_string(i));
    EXPECT_EQ(
        std::memcmp(&a->Entry(i), &b->Entry(i), offsetof(DISK_PARTITIONING_ENTRY, StartCylinder)),
        0);
    // The planned size is a result of planning and is not carried by the file, so a facet that was
    // read must have it at zero.
    EXPECT_EQ(b->Entry(i).PlannedSize, 0u);
  }
}

// Owns whatever a load hands out and releases it at the end of the scope, also when an ASSERT
// leaves the test early. The pointers start as null so that a refused document can be recognised
// by source still being null. Do not copy a Loaded: both copies would release the same blocks.
struct Loaded {
  DISK_PARTITIONING_FACET* source = nullptr;
  DISK_PARTITIONING_FACET* target = nullptr;
  Options* options = nullptr;
  ~Loaded() {
    diskfacet::FreeFacet(source);
    diskfacet::FreeFacet(target);
    diskfacet::FreeOptions(options);
  }
  JRV_STATUS Parse(const std::string& doc) {
    return diskfacet::ParseDocument(doc.data(), doc.size(), &source, &target, &options);
  }
};

// Changes the first occurrence only. A text that is not found fails the test and comes back
// unchanged, so an edit that no longer matches the writer's output cannot pass unnoticed as an
// accepted document.
std::string Replace(std::string s, const std::string& from, const std::string& to) {
  const size_t at = s.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) s.replace(at, from.size(), to);
  return s;
}

TEST(CopyDiskFacet, AFileReadBackGivesTheSameRecordsAndXmllintReadsIt) {
  VX_NEED_TOOLS("xmllint");
  vxtest::TempDir dir;
  const std::string path = dir / "facet.xml";
  Plan plan;
  // The unformatted free block keeps no file-system values.
  plan.source->Entry(1).FTp = 0;
  ASSERT_EQ(CDiskFacetFile(path.c_str(), nullptr)
                .Save(plan.source.get(), plan.target.get(), &plan.options),
            JRV_OK);
  std::string said;
  ASSERT_EQ(vxtest::RunCommand("xmllint --noout " + vxtest::ShellQuote(path), &said), 0) << said;
  // Returns the value of an XPath expression as text. The line end xmllint prints is stripped so
  // that results compare with plain strings.
  auto xpath = [&](const std::string& expr) {
    std::string out;
    EXPECT_EQ(
        vxtest::RunCommand(
            "xmllint --xpath " + vxtest::ShellQuote(expr) + " " + vxtest::ShellQuote(path), &out),
        0)
        << expr << ": " << out;
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
  };
  EXPECT_EQ(xpath("count(/CopyDiskTest/*)"), "3");
  // One record for each entry of kNamedTypes; a new type there changes this number.
  EXPECT_EQ(xpath("string(/CopyDiskTest/TargetDiskFacet/PartitionsFacet/@partitionsNumber)"), "10");
  EXPECT_EQ(xpath("count(//SourceDiskFacet//PartitionParams[2]/fsType)"), "0");
  EXPECT_EQ(xpath("string(//SourceDiskFacet//PartitionParams[1]/fsType)"), "Fat32");
  // The tag is written as one 64-bit number, highest digit first, and not in the order its bytes
  // have in memory on a little-endian machine.
  EXPECT_EQ(xpath("string(//SourceDiskFacet//PartitionParams[1]/tag)"), "0123456789ABC5EF");
  EXPECT_EQ(xpath("string(//SourceDiskFacet//extendedStartSector)"), "0x0000000000100000");
  EXPECT_EQ(xpath("string(/CopyDiskTest/CopyDiskOptions/DiskGeometry/SectorsPerTrack)"), "2048");
  EXPECT_EQ(xpath("count(//TargetDiskFacet//ExtendedPartitionParams)"), "0");
  // The expected declaration is exactly 38 bytes long, so this also proves that nothing, such as a
  // byte order mark, comes before it.
  const std::string head = vxtest::RunShell("head -c 38 " + vxtest::ShellQuote(path));
  EXPECT_EQ(head, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>");

  Loaded back;
  ASSERT_EQ(CDiskFacetFile(path.c_str(), nullptr).Load(&back.source, &back.target, &back.options),
            JRV_OK);
  ExpectSameFacet(plan.source.get(), back.source);
  ExpectSameFacet(plan.target.get(), back.target);
  ASSERT_TRUE(back.options);
  EXPECT_EQ(std::memcmp(&plan.options, back.options, sizeof plan.options), 0);
  EXPECT_EQ(back.target->bExtendedPresents, 0);
}

TEST(CopyDiskFacet, MissingArgumentsAndFilesAnswerTheirCodes) {
  vxtest::TempDir dir;
  Plan plan;
  Loaded back;
  const std::string path = dir / "absent.xml";
  EXPECT_EQ(
      CDiskFacetFile(nullptr, nullptr).Save(plan.source.get(), plan.target.get(), &plan.options),
      JRV_E_BAD_PARAMETER);
  // The file must still not exist after this refused call, because the load of the absent file
  // below relies on it.
  EXPECT_EQ(CDiskFacetFile(path.c_str(), nullptr).Save(plan.source.get(), nullptr, &plan.options),
            JRV_E_BAD_PARAMETER);
  EXPECT_EQ(CDiskFacetFile(path.c_str(), nullptr).Load(&back.source, nullptr, &back.options),
            JRV_E_BAD_PARAMETER);
  // Has to run before truncate creates the file: a file that is absent answers JRV_E_FILE_IO,
  // while one that is there but unacceptable answers JRV_E_READ_FILE.
  EXPECT_EQ(CDiskFacetFile(path.c_str(), nullptr).Load(&back.source, &back.target, &back.options),
            JRV_E_FILE_IO);
  // A folder that does not exist: nothing is created, the code says so.
  const std::string nowhere = dir / "no/such/facet.xml";
  EXPECT_EQ(CDiskFacetFile(nowhere.c_str(), nullptr)
                .Save(plan.source.get(), plan.target.get(), &plan.options),
            JRV_E_FILE_IO);
  // A file larger than any plan is refused before it is read.
  ASSERT_EQ(vxtest::RunCommand("truncate -s 17M " + vxtest::ShellQuote(path)), 0);
  EXPECT_EQ(CDiskFacetFile(path.c_str(), nullptr).Load(&back.source, &back.target, &back.options),
            JRV_E_READ_FILE);
  EXPECT_EQ(back.source, nullptr);
}

// A damaged file (markup that does not parse, bytes that are no UTF-8, a
// declared encoding the text breaks):
// the code, one line in the engine's log, and nothing of the XML
// library's complaints on standard error.
TEST(CopyDiskFacet, ADamagedFileIsLoggedOnceAndLeavesStandardErrorQuiet) {
  vxtest::TempDir dir;
  Plan plan;
  const std::string path = dir / "facet.xml";
  const std::string doc = plan.Document();
  // The text after the XML declaration, so that the third damage can put a different declaration
  // in front of it.
  const std::string body = doc.substr(doc.find("?>") + 2);
  const std::string half = doc.substr(0, doc.size() / 2), rest = doc.substr(doc.size() / 2);
  // In the second damage FF and FE never occur in UTF-8, 80 continues no character and C3 lacks
  // its second byte. The control character 14 in the third is not allowed in XML 1.0 either.
  const std::string damages[] = {
      half + "<<&&</x>" + rest,
      half + "\xff\xfe\x80 \xc3" + rest,
      // A declared encoding the text does not keep to.
      "<?xml version=\"1.0\" encoding=\"UTF-7\"?>" + body.substr(0, 40) + "\x14" + body.substr(40),
  };
  for (const std::string& damaged : damages) {
    SCOPED_TRACE(damaged.substr(0, 60));
    ASSERT_TRUE(vxtest::WriteFileBytes(path, damaged.data(), damaged.size()));
    vxtest::CaptureLog log;
    CLogFile* saved = g_globalLog;
    // From here until the saved log is put back there must be no ASSERT or other early return: the
    // global would keep pointing at a local object that is gone, and the capture of standard error
    // would stay open.
    g_globalLog = &log;
    Loaded back;
    ::testing::internal::CaptureStderr();
    const JRV_STATUS rc =
        CDiskFacetFile(path.c_str(), nullptr).Load(&back.source, &back.target, &back.options);
    const std::string err = ::testing::internal::GetCapturedStderr();
    g_globalLog = saved;
    EXPECT_NE(rc, JRV_OK);
    EXPECT_EQ(err, "");
    // Room enough: %x prints at most eight digits for a 32-bit code.
    char code[16];
    std::snprintf(code, sizeof code, "%x", rc);
    const std::string line =
        "Loading copy disk facet structure file \"" + path + "\" failed with 0x" + code;
    const std::string& text = log.Text();
    const size_t at = text.find(line);
    EXPECT_NE(at, std::string::npos) << text;
    // Searching on from just behind the first hit proves that the line was logged once. If there
    // was no hit, at + 1 wraps to 0 and this check passes, leaving the one above to report the
    // failure.
    EXPECT_EQ(text.find(line, at + 1), std::string::npos) << text;
  }
}

// One row of the table. The edit is a plain function pointer, so its lambda may not capture
// anything; it receives the untouched document and returns a changed copy, which keeps the rows
// independent of each other.
struct Edit {
  const char* what;
  std::string (*apply)(const std::string&);
  JRV_STATUS expected;
};

// The target has a Fat32 record too, which keeps its name; a single bad name is enough for a
// refusal.
std::string FirstFs(const std::string& d, const char* name) {
  return Replace(d, "<fsType>Fat32</fsType>", std::string("<fsType>") + name + "</fsType>");
}

const Edit kEdits[] = {
    {"a type without a name", [](const std::string& d) { return FirstFs(d, "Other"); },
     JRV_E_READ_FILE},
    {"an unknown file system", [](const std::string& d) { return FirstFs(d, "Zfs"); },
     JRV_E_READ_FILE},
    {"names in another case", [](const std::string& d) { return FirstFs(d, "fAT32"); }, JRV_OK},
    {"a name read but never written", [](const std::string& d) { return FirstFs(d, "BackupKist"); },
     JRV_OK},
    {"YES for Yes", [](const std::string& d) { return Replace(d, ">Yes<", ">YES<"); }, JRV_OK},
    {"a word that is neither", [](const std::string& d) { return Replace(d, ">Yes<", ">Maybe<"); },
     JRV_E_READ_FILE},
    {"0X in a hexadecimal element",
     [](const std::string& d) { return Replace(d, "<fdiskStart>0x", "<fdiskStart>0X"); },
     JRV_E_READ_FILE},
    {"17 hexadecimal digits",
     [](const std::string& d) { return Replace(d, "<fdiskStart>0x", "<fdiskStart>0x0"); },
     JRV_E_READ_FILE},
    {"a sector count past 32 bits",
     [](const std::string& d) {
       // 4294967808 is 2^32 + 512. Cut to 32 bits it would become the valid value 512, so only a
       // range check on the full number can refuse it.
       return Replace(d, "<BytesPerSector>512<", "<BytesPerSector>4294967808<");
     },
     JRV_E_READ_FILE},
    {"a record past the last sector number",
     [](const std::string& d) {
       // The record starts at 2048, so start plus size wraps around to 2047 in 64 bits. The number
       // itself is well formed with its 16 digits; only the sum gives it away.
       return Replace(d, "<fdiskSize>0x0000000000200000<", "<fdiskSize>0xffffffffffffffff<");
     },
     JRV_E_READ_FILE},
    {"a tag of 15 digits",
     [](const std::string& d) {
       // Only the leading zero is dropped, so the value stays the same and the refusal depends on
       // the number of digits alone.
       return Replace(d, "<tag>0123456789ABC5EF<", "<tag>123456789ABC5EF<");
     },
     JRV_E_READ_FILE},
    {"element names in another case",
     [](const std::string& d) {
       // Both tags have to change together, since XML itself compares names by case and a lone
       // change would make the document ill-formed.
       return Replace(Replace(d, "<DiskParams>", "<DISKPARAMS>"), "</DiskParams>", "</DISKPARAMS>");
     },
     JRV_OK},
    {"no options",
     [](const std::string& d) {
       // Cuts the whole element with both tags. The rest stays well-formed, so the refusal comes
       // from the missing part and not from the parser.
       const size_t a = d.find("<CopyDiskOptions>"), b = d.find("</CopyDiskOptions>");
       return d.substr(0, a) + d.substr(b + std::strlen("</CopyDiskOptions>"));
     },
     JRV_E_READ_FILE},
    {"no target facet",
     [](const std::string& d) {
       const size_t a = d.find("<TargetDiskFacet>"), b = d.find("</TargetDiskFacet>");
       return d.substr(0, a) + d.substr(b + std::strlen("</TargetDiskFacet>"));
     },
     JRV_E_READ_FILE},
    {"options first, target before source",
     [](const std::string& d) {
       // Returns an element with its own tags, so the pieces can be joined in a different order
       // under a new root.
       auto cut = [&](const char* open, const char* close) {
         const size_t a = d.find(open), b = d.find(close) + std::strlen(close);
         return d.substr(a, b - a);
       };
       return std::string("<?xml version=\"1.0\"?><CopyDiskTest>") +
              cut("<CopyDiskOptions>", "</CopyDiskOptions>") +
              cut("<TargetDiskFacet>", "</TargetDiskFacet>") +
              cut("<SourceDiskFacet>", "</SourceDiskFacet>") + "</CopyDiskTest>";
     },
     JRV_OK},
    {"a facet one level too deep",
     [](const std::string& d) {
       // The wrapper keeps the document well-formed; the facet is refused because it is no longer
       // a direct child of the root.
       return Replace(Replace(d, "<SourceDiskFacet>", "<x><SourceDiskFacet>"), "</SourceDiskFacet>",
                      "</SourceDiskFacet></x>");
     },
     JRV_E_READ_FILE},
    {"a geometry outside its parent",
     [](const std::string& d) {
       return Replace(d, "<PartitionsFacet", "<DiskGeometry></DiskGeometry><PartitionsFacet");
     },
     JRV_E_READ_FILE},
    {"a count that disagrees with the records",
     [](const std::string& d) {
       // The attribute is not what decides: the document is accepted and the test below still
       // expects the 3 records that are really there.
       return Replace(d, "partitionsNumber=\"3\"", "partitionsNumber=\"900\"");
     },
     JRV_OK},
    {"a document cut short", [](const std::string& d) { return d.substr(0, d.size() / 2); },
     JRV_E_READ_FILE},
    {"more records than a facet may hold",
     [](const std::string& d) {
       // The bracket in front of the name keeps the search from hitting ExtendedPartitionParams.
       // 18 is the length of the closing tag.
       const size_t a = d.find("<PartitionParams>"), b = d.find("</PartitionParams>") + 18;
       std::string many;
       // The loop includes its bound, so it makes kMaxRecords + 1 copies, too many even without
       // the facet's other records.
       for (uint32_t i = 0; i <= diskfacet::kMaxRecords; ++i) many += d.substr(a, b - a);
       return d.substr(0, a) + many + d.substr(b);
     },
     JRV_E_READ_FILE},
    {"an empty partition list",
     [](const std::string& d) {
       const size_t a = d.find("<PartitionsFacet"), b = d.find("</PartitionsFacet>") + 18;
       return d.substr(0, a) + "<PartitionsFacet partitionsNumber=\"0\"/>" + d.substr(b);
     },
     JRV_E_READ_FILE},
};

TEST(CopyDiskFacet, EditedDocumentsAreRefusedOrAcceptedAsTheFormatSays) {
  Plan plan;
  const std::string doc = plan.Document();
  {
    Loaded whole;
    // The unedited document has to load first; otherwise the refusals below would prove nothing
    // about the edits.
    ASSERT_EQ(whole.Parse(doc), JRV_OK);
  }
  for (const Edit& e : kEdits) {
    SCOPED_TRACE(e.what);
    Loaded back;
    EXPECT_EQ(back.Parse(e.apply(doc)), e.expected);
    // Nothing is handed out on a refusal: source is null exactly when an error is expected.
    EXPECT_EQ(back.source == nullptr, e.expected != JRV_OK);
    if (e.expected == JRV_OK) {
      ASSERT_TRUE(back.source && back.target && back.options);
      EXPECT_EQ(back.source->PartitionsNumber, 3u);
    }
  }
}

TEST(CopyDiskFacet, ASecondFacetReplacesTheFirstAndALeafWithoutTextStaysZero) {
  Plan plan;
  std::string doc = plan.Document();
  const size_t a = doc.find("<TargetDiskFacet>"), b = doc.find("</TargetDiskFacet>") + 18;
  // A second source facet holding the target's records.
  std::string second = doc.substr(a, b - a);
  // The copy was taken before the cluster size is blanked below, so the second source facet is a
  // complete one.
  second = Replace(Replace(second, "<TargetDiskFacet>", "<SourceDiskFacet>"), "</TargetDiskFacet>",
                   "</SourceDiskFacet>");
  // The target's first record loses its cluster size's text.
  const std::string cluster = "<clusterSize>4096</clusterSize>";
  // The search starts at the target facet, because source records hold the same text. This
  // shortens the document by 17 characters: b is stale from here on, which is why the insertion
  // below searches for the closing tag again, while a stays valid.
  doc.replace(doc.find(cluster, a), cluster.size(), "<clusterSize/>");
  doc.insert(doc.find("</TargetDiskFacet>") + 18, second);
  Loaded back;
  ASSERT_EQ(back.Parse(doc), JRV_OK);
  // Ten records, not the three of the first source facet: the later one wins and the two are not
  // merged.
  EXPECT_EQ(back.source->PartitionsNumber, std::size(kNamedTypes));
  // An empty element counts as 0 and is no error, and the next record keeps its own value.
  EXPECT_EQ(back.target->Entry(0).CSz, 0u);
  EXPECT_EQ(back.target->Entry(1).CSz, 4096u);
}

TEST(CopyDiskFacet, ATypeWithoutANameIsWrittenAsOtherAndCannotBeReadBack) {
  Plan plan;
  // 0x4000 is not among the named types. The record is still formatted, so a type element is
  // written for it, and saving succeeds although the result cannot be loaded.
  plan.target->Entry(3).FTp = 0x4000;
  const std::string doc = plan.Document();
  EXPECT_NE(doc.find("<fsType>Other</fsType>"), std::string::npos);
  Loaded back;
  EXPECT_EQ(back.Parse(doc), JRV_E_READ_FILE);
}

}  // namespace

}  // namespace copydisk_facet_test
