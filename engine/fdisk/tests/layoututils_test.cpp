// SPDX-License-Identifier: GPL-2.0-or-later
// Layout record helpers: view conversion, sorting, look-ups, GUID text
// parsing, the extent list and the text utilities.
#include <gtest/gtest.h>

#include <sstream>

#include "engine/fdisk/guid2string.h"
#include "engine/fdisk/src/gpt/gpttypes.h"
#include "engine/fdisk/src/layout/dlstatus.h"
#include "engine/fdisk/src/layout/dltext.h"
#include "engine/fdisk/src/layout/fdiskextents.h"
#include "engine/fdisk/src/layout/layoututils.h"
#include "engine/fdisk/string2guid.h"
#include "fdisk_test_support.h"

namespace {

using namespace fdisktest;
using FDISK::DRIVE_LAYOUT_INFORMATION;
using FDISK::DRIVE_LAYOUT_INFORMATION_EX;
using FDISK::PARTITION_INFORMATION_EX;

// Backing store for a layout record whose entry array varies in length. l() casts the start of
// bytes on each call, so its pointers hold only while the vector is neither resized nor destroyed.
struct ExBuffer {
  std::vector<uint8_t> bytes;
  // The vector zero-fills its bytes, so each entry starts with a zero partition type and counts as
  // empty for MBR and GPT until a test gives it one.
  explicit ExBuffer(uint32_t style, uint32_t n) : bytes(FDISK::DriveLayoutExSize(n)) {
    l()->PartitionStyle = style;
    l()->PartitionCount = n;
    // Emptiness is judged by the style in the entry itself, not the one in the layout header, so
    // both have to be set.
    for (uint32_t i = 0; i < n; ++i) l()->Entry(i).PartitionStyle = style;
  }
  DRIVE_LAYOUT_INFORMATION_EX* l() {
    return reinterpret_cast<DRIVE_LAYOUT_INFORMATION_EX*>(bytes.data());
  }
  // The nonzero type GUID is what makes the slot used. The tag goes into PartitionNumber and
  // travels with the entry, so a test can tell which entry ended up in which slot.
  void UseGpt(uint32_t i, uint64_t start, uint32_t tag) {
    auto& e = l()->Entry(i);
    e.Gpt.PartitionType = GptType::BasicData;
    e.StartingOffset = start;
    e.PartitionNumber = tag;
  }
};

// The return value tells whether anything moved. Sorting happens only among the slots in use: slot
// 0 is empty and keeps its place, while B at 2 MiB and A at 1 MiB trade slots 1 and 2.
TEST(SortLayoutEx, UsedEntriesMoveByStartAndEmptyOnesStay) {
  TestMemory mm;
  constexpr uint64_t MiB = 1 << 20;
  ExBuffer b(FDISK::PARTITION_STYLE_GPT, 3);
  b.UseGpt(1, 2 * MiB, 'B');
  b.UseGpt(2, 1 * MiB, 'A');
  EXPECT_TRUE(FDISK::SortLayoutEx(b.l(), &mm));
  EXPECT_TRUE(FDISK::IsPartitionEmpty(&b.l()->Entry(0), &mm));
  EXPECT_EQ(b.l()->Entry(1).PartitionNumber, uint32_t('A'));
  EXPECT_EQ(b.l()->Entry(2).PartitionNumber, uint32_t('B'));
  // A second pass finds A before B already and reports no change.
  EXPECT_FALSE(FDISK::SortLayoutEx(b.l(), &mm));

  // X and Y share the start 1 MiB. Equal starts must not be swapped, or the call would report a
  // change for a layout that is already in order.
  ExBuffer same(FDISK::PARTITION_STYLE_GPT, 3);
  same.UseGpt(0, MiB, 'X');
  same.UseGpt(1, MiB, 'Y');
  same.UseGpt(2, 5 * MiB, 'Z');
  EXPECT_FALSE(FDISK::SortLayoutEx(same.l(), &mm));
  EXPECT_EQ(same.l()->Entry(0).PartitionNumber, uint32_t('X'));

  // Other styles are not touched.
  ExBuffer raw(5, 2);
  // Starts 9 and 1 are out of order, so a false result here comes from the style and not from the
  // order.
  raw.l()->Entry(0).StartingOffset = 9;
  raw.l()->Entry(1).StartingOffset = 1;
  EXPECT_FALSE(FDISK::SortLayoutEx(raw.l(), &mm));
}

// The entry of type 0x05 at 100 moves ahead of the 0x83 one at 300. The last slot has the lowest
// start, 0, but its type is 0, so it stays behind them.
TEST(SortLayout, LinkEntriesCountAsUsed) {
  std::vector<uint8_t> bytes(FDISK::DriveLayoutSize(3));
  auto* v = reinterpret_cast<DRIVE_LAYOUT_INFORMATION*>(bytes.data());
  v->PartitionCount = 3;
  v->Entry(0).PartitionType = 0x83;
  v->Entry(0).StartingOffset = 300;
  v->Entry(1).PartitionType = 0x05;
  v->Entry(1).StartingOffset = 100;
  v->Entry(2).StartingOffset = 0;  // empty
  TestMemory mm;
  EXPECT_TRUE(FDISK::SortLayout(v, &mm));
  EXPECT_EQ(v->Entry(0).PartitionType, 0x05);
  EXPECT_EQ(v->Entry(1).PartitionType, 0x83);
  EXPECT_EQ(v->Entry(2).PartitionType, 0);
}

// Each style has its own mark of an empty entry: type byte 0 for MBR, an all-zero type GUID for
// GPT, the type text Apple_Free for APT. An entry of another style counts as used even when the
// rest of it is zero.
TEST(IsPartitionEmpty, ByStyle) {
  TestMemory mm;
  PARTITION_INFORMATION_EX e{};
  e.PartitionStyle = FDISK::PARTITION_STYLE_MBR;
  EXPECT_TRUE(FDISK::IsPartitionEmpty(&e, &mm));
  e.Mbr.PartitionType = 7;
  EXPECT_FALSE(FDISK::IsPartitionEmpty(&e, &mm));
  e = {};
  e.PartitionStyle = FDISK::PARTITION_STYLE_GPT;
  EXPECT_TRUE(FDISK::IsPartitionEmpty(&e, &mm));
  // Only the last of the 16 GUID bytes is set, so a comparison that stopped early would still call
  // the entry empty.
  e.Gpt.PartitionType.Data4[7] = 1;
  EXPECT_FALSE(FDISK::IsPartitionEmpty(&e, &mm));
  e = {};
  e.PartitionStyle = FDISK::PARTITION_STYLE_APT;
  // Eleven bytes are the ten letters and the terminating zero. The longer name below shares those
  // ten letters and must not match, so the whole text is compared, not a prefix.
  std::memcpy(e.Apt.Type, "Apple_Free", 11);
  EXPECT_TRUE(FDISK::IsPartitionEmpty(&e, &mm));
  std::memcpy(e.Apt.Type, "Apple_FreeX", 12);
  EXPECT_FALSE(FDISK::IsPartitionEmpty(&e, &mm));
  e = {};
  e.PartitionStyle = 7;
  EXPECT_FALSE(FDISK::IsPartitionEmpty(&e, &mm));
}

TEST(TranslateDriveLayout, RoundTripOfTheMbrFields) {
  TestMemory mm;
  ExBuffer b(FDISK::PARTITION_STYLE_MBR, 2);
  b.l()->Mbr.Signature = 0xDEADBEEF;
  auto& e = b.l()->Entry(1);
  // The offset needs more than 32 bits, so a conversion that narrowed it would show.
  e.StartingOffset = 0x123456789ull;
  e.PartitionLength = 0x1000;
  e.PartitionNumber = 4;
  e.RewritePartition = 1;
  e.Mbr.PartitionType = 0x07;
  e.Mbr.BootIndicator = 1;
  e.Mbr.RecognizedPartition = 1;
  e.Mbr.Reserved = 0x55;
  e.Mbr.HiddenSectors = 63;
  // The view is allocated from mm and belongs to the caller, who frees it through the same object.
  DRIVE_LAYOUT_INFORMATION* view = nullptr;
  ASSERT_EQ(FDISK::TranslateDriveLayout(b.l(), &mm, &view), 0u);
  ASSERT_EQ(view->PartitionCount, 2u);
  EXPECT_EQ(view->Signature, 0xDEADBEEFu);
  const auto& m = view->Entry(1);
  EXPECT_EQ(m.StartingOffset, 0x123456789ull);
  EXPECT_EQ(m.HiddenSectors, 63u);
  EXPECT_EQ(m.PartitionNumber, 4u);
  EXPECT_EQ(m.PartitionType, 0x07);
  EXPECT_EQ(m.BootIndicator, 1);
  EXPECT_EQ(m.RecognizedPartition, 1);
  EXPECT_EQ(m.RewritePartition, 1);
  PARTITION_INFORMATION_EX back{};
  // The 0xAB fill shows which bytes the conversion writes. Reserved comes back as 0, neither 0xAB
  // nor the 0x55 of the source entry, so it is cleared on purpose, while Unused keeps the fill.
  std::memset(&back, 0xAB, sizeof back);
  FDISK::TranslatePartitionInfo(&m, &back);
  EXPECT_EQ(back.PartitionStyle, FDISK::PARTITION_STYLE_MBR);
  EXPECT_EQ(back.Mbr.Reserved, 0);
  EXPECT_EQ(back.Mbr.HiddenSectors, 63u);
  EXPECT_EQ(back.Mbr.Unused[0], 0xAB);  // left as the caller prepared it
  mm.Free(view);

  ExBuffer gpt(FDISK::PARTITION_STYLE_GPT, 1);
  EXPECT_EQ(FDISK::TranslateDriveLayout(gpt.l(), &mm, &view), 0xA0000101u);
  // From here on allocation fails, and the same layout that converted above now returns 8, the
  // Win32 code for not enough memory. This has to stay the last step that uses mm.
  mm.FailAfter(0);
  EXPECT_EQ(FDISK::TranslateDriveLayout(b.l(), &mm, &view), 8u);
}

// Entries 0, 1 and 2 all have start 4096 and length 512. Entry 0 is skipped as empty, and of the
// two used ones the lower index wins.
TEST(GetPartitionEx, FirstUsedEntryWithThisStartAndLength) {
  TestMemory mm;
  ExBuffer b(FDISK::PARTITION_STYLE_GPT, 3);
  b.l()->Entry(0).StartingOffset = 4096;  // empty slot with the same extent
  b.l()->Entry(0).PartitionLength = 512;
  b.UseGpt(1, 4096, 1);
  b.l()->Entry(1).PartitionLength = 512;
  b.UseGpt(2, 4096, 2);
  b.l()->Entry(2).PartitionLength = 512;
  EXPECT_EQ(FDISK::GetPartitionEx(b.l(), 4096, 512, &mm), &b.l()->Entry(1));
  // A matching start is not enough; the length has to agree as well.
  EXPECT_EQ(FDISK::GetPartitionEx(b.l(), 4096, 1024, &mm), nullptr);
}

TEST(GuidText, StringToGuidAndBack) {
  GUID g{};
  ASSERT_TRUE(String2Guid(&g, "C12A7328-F81F-11D2-BA4B-00A0C93EC93B"));
  EXPECT_TRUE(FDISK::IsGuidEqual(g, GptType::EfiSystem));
  char text[37];
  // The result counts the 36 characters without the terminator, but the buffer needs 37 bytes.
  ASSERT_EQ(Guid2String(&g, text, sizeof text, GUID2STRING_UPPER), 36u);
  EXPECT_STREQ(text, "C12A7328-F81F-11D2-BA4B-00A0C93EC93B");
  ASSERT_TRUE(String2Guid(&g, "e3c9e316-0b5c-4db8-817d-f92df00215ae"));
  EXPECT_TRUE(FDISK::IsGuidEqual(g, GptType::MsReserved));

  // Each text differs from a valid one in one respect, so each refusal points to one check. The
  // text with the brace is still 36 characters long and fails on that character, not on its
  // length.
  const char* bad[] = {"C12A7328-F81F-11D2-BA4B-00A0C93EC93B0",  // more text after 36
                       "C12A7328-F81F-11D2-BA4B-00A0C93EC93",    // short
                       "C12A7328 F81F-11D2-BA4B-00A0C93EC93B",   // no dash after the first field
                       "C12A7328-F81F-11D2-BA4B 00A0C93EC93B",   // no dash after the pair at 21
                       "C12A7328-F81F-11D2-BA4B-00A0C93EC93G",   // not hexadecimal
                       "{12A7328-F81F-11D2-BA4B-00A0C93EC93B",  ""};
  for (const char* t : bad) EXPECT_FALSE(String2Guid(&g, t)) << t;

  // Eight characters: the first field only, and a dash must follow it.
  GUID partial;
  // The 0xFF fill makes the zeros checked further down provably the parser's own work.
  std::memset(&partial, 0xFF, sizeof partial);
  // The character after the eighth is the terminator, not a dash, so the call fails. Data1 is
  // already stored by then: a false result does not mean the output is untouched.
  EXPECT_FALSE(FDISK::String2GuidEx(&partial, "01234567", 8));
  EXPECT_EQ(partial.Data1, 0x01234567u);
  std::memset(&partial, 0xFF, sizeof partial);
  // With a count of 8 the parser still looks at index 8, so that character must be readable.
  // Fields the text does not reach are set to zero.
  EXPECT_TRUE(FDISK::String2GuidEx(&partial, "01234567-", 8));
  EXPECT_EQ(partial.Data1, 0x01234567u);
  EXPECT_EQ(partial.Data2, 0u);
  EXPECT_EQ(partial.Data4[7], 0u);
  uint32_t v = 0;
  EXPECT_TRUE(FDISK::ParseHexString("aF09", 4, &v));
  EXPECT_EQ(v, 0xAF09u);
  // No 0x prefix is understood; the x is simply not a hexadecimal digit.
  EXPECT_FALSE(FDISK::ParseHexString("0x10", 4, &v));
}

// An independent check of the byte order. The GUID's memory bytes are given to Python as bytes_le,
// where the first three fields are little-endian, as they are in memory on a little-endian host.
// The fixed seed repeats the same twelve values on each run.
TEST(GuidText, AgreesWithPythonUuidForRandomValues) {
  std::mt19937 gen(11);
  std::string args;
  std::vector<GUID> guids(12);
  for (auto& g : guids) {
    auto* b = reinterpret_cast<uint8_t*>(&g);
    for (int i = 0; i < 16; ++i) b[i] = static_cast<uint8_t>(gen());
    char hex[33];
    // Size 3 is two digits and a terminator. Each round overwrites the terminator of the one
    // before, and the last lands in hex[32].
    for (int i = 0; i < 16; ++i) snprintf(hex + 2 * i, 3, "%02x", b[i]);
    args += std::string(" ") + hex;
  }
  // The newline after the import is required, since Python does not accept a for statement after a
  // semicolon. One line is printed per argument, in order, which the loop below relies on.
  const RunResult r = Shell(
      "python3 -c \"import sys,uuid\nfor h in sys.argv[1:]: "
      "print(str(uuid.UUID(bytes_le=bytes.fromhex(h))).upper())\"" +
      args);
  ASSERT_EQ(r.status, 0) << r.out;
  std::istringstream lines(r.out);
  for (const auto& g : guids) {
    std::string text;
    lines >> text;
    GUID parsed{};
    ASSERT_TRUE(String2Guid(&parsed, text.c_str())) << text;
    EXPECT_TRUE(FDISK::IsGuidEqual(parsed, g)) << text;
  }
}

// The buffer is an 8-byte header plus 16 bytes for each of two extents. Count still rises to 3
// when a third separate extent is added, so a caller must compare it with the capacity before
// reading entries.
TEST(FdiskExtents, CountTellsTheNeedAndTouchingExtentsJoin) {
  std::vector<uint8_t> bytes(8 + 16 * 2);
  auto* x = reinterpret_cast<FDISK::FDISK_EXTENTS*>(bytes.data());
  FDISK::AddFdiskExtent(x, 2, 0, 512);
  FDISK::AddFdiskExtent(x, 2, 512, 512);  // touches: joins
  EXPECT_EQ(x->Count, 1u);
  EXPECT_EQ(x->Extent(0).Length, 1024u);
  FDISK::AddFdiskExtent(x, 2, 4096, 512);
  FDISK::AddFdiskExtent(x, 2, 8192, 512);
  EXPECT_EQ(x->Count, 3u);
  EXPECT_EQ(x->Extent(1).Start, 4096u);
  // (40 - 8) / 16 = 2.
  EXPECT_EQ(FDISK::FdiskExtentsCapacity(static_cast<uint32_t>(bytes.size())), 2u);

  std::vector<uint8_t> three(8 + 16 * 2);
  auto* y = reinterpret_cast<FDISK::FDISK_EXTENTS*>(three.data());
  // The gaps between these 512-byte extents keep them from joining, so the third add overflows and
  // must leave the first two as they were.
  for (uint64_t start : {0ull, 4096ull, 8192ull}) FDISK::AddFdiskExtent(y, 2, start, 512);
  EXPECT_EQ(y->Count, 3u);
  EXPECT_EQ(y->Extent(0).Start, 0u);
  EXPECT_EQ(y->Extent(1).Start, 4096u);
}

// Entries 1 and 5, of the extended types 0x0F and 0x05, each add the sector at their start. With
// sector zero that makes three.
TEST(FdiskExtents, MbrViewsListSectorZeroAndEveryBootRecord) {
  std::vector<uint8_t> viewBytes(FDISK::DriveLayoutSize(8));
  auto* v = reinterpret_cast<DRIVE_LAYOUT_INFORMATION*>(viewBytes.data());
  v->PartitionCount = 8;
  v->Entry(1).PartitionType = 0x0F;
  v->Entry(1).StartingOffset = 1 << 20;
  v->Entry(5).PartitionType = 0x05;
  v->Entry(5).StartingOffset = 3 << 20;
  // A data partition has no boot record to list, so this entry must not raise the count.
  v->Entry(4).PartitionType = 0x83;
  std::vector<uint8_t> bytes(8 + 16 * 4);
  auto* x = reinterpret_cast<FDISK::FDISK_EXTENTS*>(bytes.data());
  TestMemory mm;
  ASSERT_EQ(FDISK::DlGetFdiskExtents(v, nullptr, 9, nullptr, &mm, x, 4), 0u);
  ASSERT_EQ(x->Count, 3u);
  EXPECT_EQ(x->Extent(1).Start, 1u << 20);
  EXPECT_EQ(x->Extent(2).Start, 3u << 20);
  EXPECT_EQ(x->Extent(2).Length, 512u);

  ExBuffer raw(5, 0);
  // Clearing the list first makes the Count of 1 below the work of this call. The one extent is
  // listed although the call returns 87, the Win32 code for an invalid parameter.
  std::memset(bytes.data(), 0, bytes.size());
  TraceCatcher trace;
  EXPECT_EQ(FDISK::DlGetFdiskExtents(nullptr, raw.l(), 9, nullptr, &mm, x, 4), 87u);
  EXPECT_TRUE(trace.Has("Raw disk\n"));
  EXPECT_EQ(x->Count, 1u);
}

// The size given to i64toa must exceed the text length by one although no terminator is written:
// "-12" needs 4.
TEST(DlText, NumbersAndCharacters) {
  char out[8];
  std::memset(out, 'x', sizeof out);
  ASSERT_TRUE(FDISK::i64toa(0, out, 2));
  EXPECT_EQ(out[0], '0');
  EXPECT_EQ(out[1], 'x');  // no terminator
  ASSERT_TRUE(FDISK::i64toa(-12, out, 4));
  EXPECT_EQ(std::string(out, 3), "-12");
  EXPECT_FALSE(FDISK::i64toa(-12, out, 3));  // exactly as long as the text
  EXPECT_FALSE(FDISK::i64toa(123, out, 3));

  // The second argument is a length, unlike in the C library function of the same name. Parsing
  // stops at the first non-digit or at that length, whichever comes first.
  EXPECT_EQ(FDISK::strtoll(" \t\n-42xyz", 9), -42);
  EXPECT_EQ(FDISK::strtoll("+17", 3), 17);
  EXPECT_EQ(FDISK::strtoll("  -", 3), 0);
  EXPECT_EQ(FDISK::strtoll("12345", 3), 123);
  // Only the low four bits count: 0x1B gives the digit for 0xB.
  EXPECT_EQ(FDISK::GetDigit(0x1B), 'B');
  EXPECT_TRUE(FDISK::isspace('\n'));
  // Carriage return is not a space here, which differs from the C library's isspace.
  EXPECT_FALSE(FDISK::isspace('\r'));

  const char16_t name[] = u"Microsoft reserved partition";
  char a[64];
  EXPECT_STREQ(FDISK::U2A(name, 9, a), "Microsoft");
  // A length of -1 reads up to the terminating zero.
  EXPECT_STREQ(FDISK::U2A(name, -1, a), "Microsoft reserved partition");
  EXPECT_STREQ(FDISK::U2A(nullptr, 5, a), "");
  std::u16string longer(100, u'z');
  // With no buffer given, the function returns storage of its own, and the 100 characters are cut
  // to 63.
  EXPECT_EQ(std::strlen(FDISK::U2A(longer.c_str(), 100, nullptr)), 63u);

  uint32_t w = 0x11223344;
  FDISK::SwapBytesInPlace(w);
  EXPECT_EQ(w, 0x44332211u);
  uint16_t h = 0xAABB;
  FDISK::SwapBytesInPlace(h);
  EXPECT_EQ(h, 0xBBAA);
}

}  // namespace
