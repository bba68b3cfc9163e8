// SPDX-License-Identifier: GPL-2.0-or-later
// Translation files: loading, translating by hash, the newest list winning,
// and files that must be refused.
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "mirel/mirel.h"
#include "mirel/qmfile.h"
#include "qm_writer.h"
#include "testdirs.h"

using namespace mireltest;

namespace {

// translate() as a std::string; "<none>" when it finds nothing.
std::string Translate(uint32_t handle, const char* text) {
  // Starts as a junk non-null pointer, so the check below shows that translate() itself sets it to
  // null on a miss.
  char* out = reinterpret_cast<char*>(1);
  const uint32_t found = translate(handle, text, &out);
  if (!found) {
    EXPECT_EQ(out, nullptr);
    return "<none>";
  }
  std::string s(out);
  // The caller owns the text that translate() hands out, so it is copied into s and then freed.
  free(out);
  return s;
}

TEST(QMFile, LoadsAndTranslatesByHashOfTheKey) {
  TempDir dir;
  const std::string path = dir.file("mirel_de.qm");
  WriteFile(path, QMFile({{"Disk copy", u"Datenträgerkopie"},
                          {"Copy {_AMP_} paste", u"Kopieren {_AMP_} einfügen"},
                          {"Emoji", u"\U0001F600 ok"}}));

  const uint32_t h = loadQM(path.c_str(), nullptr, nullptr);
  ASSERT_NE(h, QM_NO_HANDLE);
  EXPECT_EQ(h, ElfHashOracle(path));  // the handle is the hash of the name as passed
  EXPECT_EQ(Translate(h, "Disk copy"), "Datenträgerkopie");
  EXPECT_EQ(Translate(h, "Copy {_AMP_} paste"), "Kopieren {_AMP_} einfügen");
  // U+1F600 is stored as the UTF-16 pair D83D DE00 and must come back as one four-byte UTF-8
  // character, not as two separately encoded halves.
  EXPECT_EQ(Translate(h, "Emoji"), "\xF0\x9F\x98\x80 ok");
  EXPECT_EQ(Translate(h, "Not there"), "<none>");
  EXPECT_EQ(Translate(h + 1, "Disk copy"), "<none>");  // no list with that handle

  char* out = nullptr;
  // Takes the hash in place of the text; the oracle's value for the key must find the same
  // message.
  EXPECT_EQ(translateByHash(h, ElfHashOracle("Disk copy"), &out), 1u);
  EXPECT_STREQ(out, "Datenträgerkopie");
  free(out);
  EXPECT_EQ(unloadQM(h), 0u);
  EXPECT_EQ(Translate(h, "Disk copy"), "<none>");
}

TEST(QMFile, HandsOutTheTranslationOfTheKey) {
  TempDir dir;
  const std::string path = dir.file("k.qm");
  WriteFile(path, QMFile({{"first", u"eins"}, {"second", u"zwei"}, {"second", u"drei"}}));

  char16_t* text = reinterpret_cast<char16_t*>(1);
  const uint32_t h = loadQM(path.c_str(), "second", &text);
  ASSERT_NE(h, QM_NO_HANDLE);
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(std::u16string(text), u"zwei");  // the first match in file order
  free(text);

  // Set to junk again: an absent key still lets the file load, but the pointer must be cleared.
  text = reinterpret_cast<char16_t*>(1);
  const uint32_t h2 = loadQM(path.c_str(), "absent", &text);
  EXPECT_NE(h2, QM_NO_HANDLE);
  EXPECT_EQ(text, nullptr);

  // A key without a place to put its translation is refused before the file
  // is even opened.
  EXPECT_EQ(loadQM(path.c_str(), "first", nullptr), QM_NO_HANDLE);
  // Two loads of this path succeeded and share one handle, and the refused call added nothing. Two
  // unloads therefore return 0, and the third finds no list and returns 1.
  EXPECT_EQ(unloadQM(h), 0u);
  EXPECT_EQ(unloadQM(h), 0u);
  EXPECT_EQ(unloadQM(h), 1u);
}

TEST(QMFile, EmptyHashTableLoadsAsEmptyList) {
  TempDir dir;
  const std::string path = dir.file("empty.qm");
  WriteFile(path, QMFile({}));
  const uint32_t h = loadQM(path.c_str(), nullptr, nullptr);
  ASSERT_NE(h, QM_NO_HANDLE);
  // A file without messages still gives a list; null would mean that no list has this handle.
  ASSERT_NE(GetMessageListByHandle(h), nullptr);
  EXPECT_EQ(Translate(h, "anything"), "<none>");
  EXPECT_EQ(unloadQM(h), 0u);
}

TEST(QMFile, EmptyOrMissingTranslationTranslatesToNothing) {
  TempDir dir;
  const std::string path = dir.file("t.qm");
  // The first entry has a translation field of length 0 and the second has no such field. The
  // third shows that they do not disturb their neighbours.
  WriteFile(path, QMFile({{"empty", u""}, {"none", std::nullopt}, {"one", u"x"}}));
  const uint32_t h = loadQM(path.c_str(), nullptr, nullptr);
  ASSERT_NE(h, QM_NO_HANDLE);
  EXPECT_EQ(Translate(h, "empty"), "<none>");
  EXPECT_EQ(Translate(h, "none"), "<none>");
  EXPECT_EQ(Translate(h, "one"), "x");
  unloadQM(h);
}

TEST(QMFile, NewestLoadedListWinsAndIsUnloadedFirst) {
  TempDir dir;
  const std::string path = dir.file("same.qm");
  WriteFile(path, QMFile({{"word", u"old"}}));
  const uint32_t h1 = loadQM(path.c_str(), nullptr, nullptr);
  WriteFile(path, QMFile({{"word", u"new"}}));
  const uint32_t h2 = loadQM(path.c_str(), nullptr, nullptr);
  ASSERT_NE(h1, QM_NO_HANDLE);
  // The handle comes from the path alone, so new contents under the same name give the same
  // handle.
  ASSERT_EQ(h1, h2);

  EXPECT_EQ(Translate(h1, "word"), "new");
  EXPECT_EQ(unloadQM(h1), 0u);
  // The older list still answers although its file was overwritten, so its texts do not depend on
  // the file after loading.
  EXPECT_EQ(Translate(h1, "word"), "old");
  EXPECT_EQ(unloadQM(h1), 0u);
  EXPECT_EQ(Translate(h1, "word"), "<none>");
  EXPECT_EQ(unloadQM(h1), 1u);
}

TEST(QMFile, LaterTranslationFieldReplacesEarlierOne) {
  TempDir dir;
  QMEntry e{"twice", u"first"};
  // A second translation field in raw form: tag 3, the length 4 in four bytes, then "OK" as two
  // UTF-16BE units.
  e.extraFields = {3, 0, 0, 0, 4, 0, 'O', 0, 'K'};
  const std::string path = dir.file("twice.qm");
  WriteFile(path, QMFile({e}));
  const uint32_t h = loadQM(path.c_str(), nullptr, nullptr);
  ASSERT_NE(h, QM_NO_HANDLE);
  EXPECT_EQ(Translate(h, "twice"), "OK");
  unloadQM(h);
}

// A valid two-message file, then one fault applied to it.
struct Malformed {
  // Also becomes part of the test's name and of the file name, so it keeps to letters, digits and
  // underscores.
  const char* name;
  // A plain function pointer, so the lambdas in the table must not capture anything. It may patch
  // the bytes or replace the whole file.
  void (*spoil)(Bytes& f);
};

// Found by gtest through its argument's namespace; without it a failure would print the struct as
// raw bytes.
void PrintTo(const Malformed& m, std::ostream* os) { *os << m.name; }

// The patched positions rely on there being two entries: the second one's offset sits at 21 + 12 =
// 33 and the length of the messages at 21 + 16 + 1 = 38.
Bytes Good() { return QMFile({{"alpha", u"eins"}, {"beta", u"zwei"}}); }

const Malformed kMalformed[] = {
    {"empty_file", [](Bytes& f) { f.clear(); }},
    {"short_head", [](Bytes& f) { f.resize(15); }},
    {"table_longer_than_file", [](Bytes& f) { PutBE32(f, QM_L1_AT, 0x7FFFFFF0); }},
    {"table_length_all_ones", [](Bytes& f) { PutBE32(f, QM_L1_AT, 0xFFFFFFFF); }},
    {"table_runs_into_end",
     [](Bytes& f) { PutBE32(f, QM_L1_AT, static_cast<uint32_t>(f.size() - 21)); }},
    {"messages_longer_than_file", [](Bytes& f) { PutBE32(f, QMMessagesLengthAt(2), 0x40000000); }},
    {"messages_cut_short", [](Bytes& f) { f.resize(f.size() - 3); }},
    {"offsets_descending",
     [](Bytes& f) {
       // Each table entry is a hash and an offset of four bytes each, so +4 and +12 are the two
       // offsets. They become 9 and 0.
       PutBE32(f, QM_TABLE_AT + 12, 0);
       PutBE32(f, QM_TABLE_AT + 4, 9);
     }},
    {"offset_beyond_messages", [](Bytes& f) { PutBE32(f, QM_TABLE_AT + 12, 0x7FFFFFFF); }},
    {"comment_field",
     [](Bytes& f) {
       QMEntry e{"gamma", u"drei"};
       // Tag 8 with a length of 1 and one byte. The sound record before it shows that one
       // unsupported field refuses the whole file.
       e.extraFields = {8, 0, 0, 0, 1, 'c'};
       f = QMFileFromRecords({QMRecord({"alpha", u"eins"}), QMRecord(e)});
     }},
    {"unknown_tag",
     [](Bytes& f) {
       QMEntry e{"gamma", u"drei"};
       e.extraFields = {0x42};
       f = QMFileFromRecords({QMRecord(e)});
     }},
    {"no_end_tag",
     [](Bytes& f) {
       QMEntry e{"gamma", u"drei"};
       e.endTag = false;
       f = QMFileFromRecords({QMRecord({"alpha", u"eins"}), QMRecord(e)});
     }},
    {"empty_record",
     [](Bytes& f) {
       // The second offset equals the length of the messages section, so that record has no bytes,
       // not even an end tag.
       f = QMFileFromRecords({QMRecord({"alpha", u"eins"}), Bytes{}});
     }},
    {"translation_longer_than_record",
     [](Bytes& f) {
       // The length reads as 0x100 = 256, while two bytes remain.
       f = QMFileFromRecords({Bytes{3, 0, 0, 1, 0, 'x', 1}});
     }},
    {"translation_length_all_ones",
     [](Bytes& f) {
       // With this length, adding it to a position in 32 bits would wrap round and could pass for
       // a small value.
       f = QMFileFromRecords({Bytes{3, 0xFF, 0xFF, 0xFF, 0xFF, 1}});
     }},
    {"hash_cut_short",
     [](Bytes& f) {
       // Tag 5 needs four hash bytes, but the record ends after three.
       f = QMFileFromRecords({Bytes{5, 0, 0, 1}});
     }},
    {"source_longer_than_record",
     [](Bytes& f) {
       f = QMFileFromRecords({Bytes{6, 0, 0, 0, 9, 'a', 1}});
     }},
};

class QMMalformed : public ::testing::TestWithParam<Malformed> {};

TEST_P(QMMalformed, IsRefusedAndKeepsNothing) {
  TempDir dir;
  Bytes f = Good();
  GetParam().spoil(f);
  const std::string path = dir.file(std::string(GetParam().name) + ".qm");
  WriteFile(path, f);

  char16_t* text = nullptr;
  EXPECT_EQ(loadQM(path.c_str(), nullptr, nullptr), QM_NO_HANDLE);
  EXPECT_EQ(loadQM(path.c_str(), "zzz", &text), QM_NO_HANDLE);
  EXPECT_EQ(text, nullptr);
  // The handle depends only on the path, so the oracle can tell where a list would stand had one
  // been left behind.
  EXPECT_EQ(GetMessageListByHandle(ElfHashOracle(path)), nullptr);
}

INSTANTIATE_TEST_SUITE_P(Faults, QMMalformed, ::testing::ValuesIn(kMalformed),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(QMFile, ThingsThatAreNotFilesAreRefused) {
  TempDir dir;
  const std::string fifo = dir.file("fifo.qm");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // Opening a FIFO for reading would wait for a writer forever.
  EXPECT_EQ(loadQM(fifo.c_str(), nullptr, nullptr), QM_NO_HANDLE);
  // On POSIX systems a directory can be opened for reading, so a successful open alone does not
  // prove a usable file.
  EXPECT_EQ(loadQM(dir.path().c_str(), nullptr, nullptr), QM_NO_HANDLE);
  EXPECT_EQ(loadQM(dir.file("missing.qm").c_str(), nullptr, nullptr), QM_NO_HANDLE);
  EXPECT_EQ(loadQM(nullptr, nullptr, nullptr), QM_NO_HANDLE);
}

TEST(ElfHash, MatchesTheSystemVDefinition) {
  // The bytes above 0x7F catch a hash that adds them as signed char, and the long text exercises
  // the folding of the top four bits.
  for (const char* s : {"a", "printf", "Disk copy", "{_AMP_}x", "\xC3\xA9\xFF\x80",
                        "a much longer text that pushes bits into the top nibble many times"}) {
    EXPECT_EQ(elfHash(s), ElfHashOracle(s)) << s;
    EXPECT_EQ(elfHash(s) & 0xF0000000u, 0u);
  }
  // Values from the ABI's own examples and a hand computation.
  EXPECT_EQ(elfHash("printf"), 0x077905A6u);
  EXPECT_EQ(elfHash("a"), 0x61u);
  // 0 is never given as a hash: an empty text would sum to 0 and gets 1, and null is treated the
  // same way.
  EXPECT_EQ(elfHash(""), 1u);
  EXPECT_EQ(elfHash(nullptr), 1u);
}

TEST(BigEndian, PackReadsMostSignificantByteFirst) {
  const uint8_t b[] = {0x12, 0x34, 0x56, 0x78};
  EXPECT_EQ(pack2uint(b), 0x12345678u);
  // pack takes only the first two bytes, pack2uint all four.
  EXPECT_EQ(pack(b), 0x1234u);
}

}  // namespace
