// SPDX-License-Identifier: GPL-2.0-or-later
// The application's requests, byte for byte: the frames the client sends,
// what the daemon's demultiplexer makes of good and bad ones, and how the
// client judges the replies.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <optional>

#include "helper/protocol/helperclient.h"
#include "helper/protocol/helperserver.h"
#include "helper/protocol/messages.h"
#include "helper/protocol/tests/wire.h"

namespace helperrequests_test {

namespace {

using namespace vxproto;
using wiretest::FrameOf;
using wiretest::Hex;
using wiretest::ToHex;

// Records what the demultiplexer handed over.
struct Recorder : HelperRequests {
  std::string called;
  int32_t a = 0;
  uint64_t b = 0;
  // Set by a test before the call: code is what every handler returns, and value is what those
  // with an integer result hand out.
  int32_t code = 0, value = 0;
  std::vector<uint8_t> region;
  std::string volume;
  // Keeps the received descriptor open after the handler returns, so a test can still ask whether
  // it is valid.
  vxipc::UniqueFd delegate;
  int32_t vq_helper_is_alive(int32_t* alive) override { return Note("is_alive", alive); }
  int32_t vq_helper_set_delegate(vxipc::UniqueFd port) override {
    delegate = std::move(port);
    called = "set_delegate";
    return code;
  }
  // Fills the region whatever the code is, leaving it to the demultiplexer to drop the records
  // when the code is an error.
  int32_t vq_helper_get_disks(std::vector<uint8_t>* r) override {
    *r = region;
    called = "get_disks";
    return code;
  }
  int32_t vq_helper_get_state(int32_t* state) override { return Note("get_state", state); }
  int32_t vq_helper_redistribute(int32_t disk, uint64_t size) override {
    called = "redistribute";
    a = disk;
    b = size;
    return code;
  }
  int32_t vq_helper_fixlayout(int32_t disk) override {
    called = "fixlayout";
    a = disk;
    return code;
  }
  int32_t vq_helper_get_progress_state(int32_t* stage) override {
    return Note("get_progress_state", stage);
  }
  int32_t vq_helper_save_logs() override {
    called = "save_logs";
    return code;
  }
  int32_t vq_helper_answer_critans(int32_t answer) override {
    called = "answer_critans";
    a = answer;
    return code;
  }
  // Copies at most 128 bytes and adds no NUL. A volume of 128 characters or more therefore fills
  // the field completely, which lets a test see that the terminator comes from the demultiplexer.
  int32_t vq_helper_get_critans_volume(char* text) override {
    called = "get_critans_volume";
    std::memcpy(text, volume.data(), std::min<size_t>(volume.size(), 128));
    return code;
  }
  // Writes the value even when code is an error, so a reply without it shows that the
  // demultiplexer left it out.
  int32_t Note(const char* name, int32_t* out) {
    called = name;
    *out = value;
    return code;
  }
};

// Redistribute is the layout to watch: the 64-bit size follows the 32-bit disk at offset 12 with
// no alignment gap, making 8 + 4 + 8 = 20 bytes (14). The size 0x123456789 appears as 89674523
// 01000000, low half first.
TEST(HelperRequestFrames, AreTheFieldsInOrderLittleEndian) {
  struct Case {
    const char* what;
    std::vector<uint8_t> frame;
    const char* hex;
  } cases[] = {
      {"is alive", EncodeHelperRequest(kIsAlive), "08000000 34220000"},
      {"set delegate", EncodeSetDelegate(), "0c000000 35220000 01000000"},
      {"get disks", EncodeHelperRequest(kGetDisks), "08000000 36220000"},
      {"get state", EncodeHelperRequest(kGetState), "08000000 37220000"},
      {"redistribute", EncodeRedistribute(3, 0x0000000123456789ull),
       "14000000 38220000 03000000 89674523 01000000"},
      {"redistribute, negative disk", EncodeRedistribute(-1, 0),
       "14000000 38220000 ffffffff 00000000 00000000"},
      {"fixlayout", EncodeIntRequest(kFixLayout, 2), "0c000000 39220000 02000000"},
      {"get progress state", EncodeHelperRequest(kGetProgressState), "08000000 3a220000"},
      {"save logs", EncodeHelperRequest(kSaveLogs), "08000000 3c220000"},
      {"answer critans", EncodeIntRequest(kAnswerCritans, 1), "0c000000 3d220000 01000000"},
      {"get critans volume", EncodeHelperRequest(kGetCritansVolume), "08000000 3e220000"},
  };
  for (const Case& c : cases) EXPECT_EQ(ToHex(c.frame), ToHex(Hex(c.hex))) << c.what;
}

// A request and what the daemon replies, with the handler it reached.
TEST(HelperServer, AnswersEveryRequestAndRefusesBadOnes) {
  // The reply id is the request's plus 100: 8756 (34220000) is answered with 8856 (98220000).
  // Wrong sizes, and a descriptor count other than 1, give -304 (d0feffff). A set delegate that is
  // well formed but comes without its socket gives -300 (d4feffff). Ids without a routine, such as
  // the gap at 8763, give -303 (d1feffff).
  struct Case {
    const char* what;
    const char* request;
    const char* reply;
    const char* called;  // "" when no handler may run
    // Stays true for a known id even when its frame is refused; only ids outside the table, its
    // gap, and a frame without a full header give false.
    bool handled = true;
  } cases[] = {
      {"is alive", "08000000 34220000", "10000000 98220000 00000000 07000000", "is_alive"},
      {"is alive, 12 bytes", "0c000000 34220000 00000000", "0c000000 98220000 d0feffff", ""},
      {"get state", "08000000 37220000", "10000000 9b220000 00000000 07000000", "get_state"},
      {"get progress state", "08000000 3a220000", "10000000 9e220000 00000000 07000000",
       "get_progress_state"},
      {"redistribute", "14000000 38220000 03000000 00001000 00000000", "0c000000 9c220000 00000000",
       "redistribute"},
      {"redistribute of 16 bytes", "10000000 38220000 03000000 00001000",
       "0c000000 9c220000 d0feffff", ""},
      {"redistribute of 24 bytes", "18000000 38220000 03000000 00001000 00000000 00000000",
       "0c000000 9c220000 d0feffff", ""},
      {"size field says more than came", "18000000 38220000 03000000 00001000 00000000",
       "0c000000 9c220000 d0feffff", ""},
      {"fixlayout", "0c000000 39220000 05000000", "0c000000 9d220000 00000000", "fixlayout"},
      {"fixlayout of 8 bytes", "08000000 39220000", "0c000000 9d220000 d0feffff", ""},
      {"save logs", "08000000 3c220000", "0c000000 a0220000 00000000", "save_logs"},
      {"answer critans", "0c000000 3d220000 02000000", "0c000000 a1220000 00000000",
       "answer_critans"},
      {"answer critans of 16 bytes", "10000000 3d220000 02000000 00000000",
       "0c000000 a1220000 d0feffff", ""},
      {"the unused id", "08000000 3b220000", "0c000000 9f220000 d1feffff", "", false},
      {"past the table", "08000000 3f220000", "0c000000 a3220000 d1feffff", "", false},
      {"a callback's id", "08000000 b6d80000", "0c000000 1ad90000 d1feffff", "", false},
      {"shorter than a header", "0800", "0c000000 64000000 d0feffff", "", false},
      {"the largest id: the reply's wraps", "08000000 ffffff7f", "0c000000 63000080 d1feffff", "",
       false},
      {"set delegate without its socket", "0c000000 35220000 01000000",
       "0c000000 99220000 d4feffff", ""},
      {"set delegate of 8 bytes", "08000000 35220000", "0c000000 99220000 d0feffff", ""},
      {"set delegate, two descriptors counted", "0c000000 35220000 02000000",
       "0c000000 99220000 d0feffff", ""},
  };
  for (const Case& c : cases) {
    Recorder r;
    // A value other than 0 shows that the last field of the 16-byte replies comes from the handler
    // and is not just zeroed memory.
    r.value = 7;
    vxipc::Frame f = FrameOf(Hex(c.request));
    std::vector<uint8_t> reply;
    EXPECT_EQ(vq_helper_server(f, r, &reply), c.handled) << c.what;
    EXPECT_EQ(ToHex(reply), ToHex(Hex(c.reply))) << c.what;
    // An empty name proves that a bad frame was turned away before any handler ran, which matters
    // for requests that change a disk.
    EXPECT_EQ(r.called, c.called) << c.what;
  }
}

TEST(HelperServer, PassesTheDecodedArguments) {
  Recorder r;
  std::vector<uint8_t> reply;
  // The eight bytes of this size all differ and the top bit is set, so swapped halves, a cut to 32
  // bits or a wrong byte order would all show up.
  vxipc::Frame f = FrameOf(EncodeRedistribute(2, 0xFEDCBA9876543210ull));
  vq_helper_server(f, r, &reply);
  EXPECT_EQ(r.a, 2);
  EXPECT_EQ(r.b, 0xFEDCBA9876543210ull);
  // Goes through the same recorder, so the 2 stored above has to be overwritten; the negative
  // answer checks that the sign survives.
  f = FrameOf(EncodeIntRequest(kAnswerCritans, -5));
  vq_helper_server(f, r, &reply);
  EXPECT_EQ(r.a, -5);
}

// An error must shrink the reply to 12 bytes. The recorder hands out 9 along with code 5, and the
// 9 must not appear in any reply.
TEST(HelperServer, AnErrorOfAHandlerWithOutValuesIsTheShortForm) {
  Recorder r;
  r.code = 5;
  r.value = 9;
  // These are the five requests whose successful reply carries more than a code, so they are the
  // ones where the two forms differ.
  for (int32_t id : {kIsAlive, kGetState, kGetProgressState, kGetDisks, kGetCritansVolume}) {
    vxipc::Frame f = FrameOf(EncodeHelperRequest(id));
    std::vector<uint8_t> reply;
    vq_helper_server(f, r, &reply);
    std::vector<uint8_t> expected(12);
    PutCodeReply(expected.data(), id, 5);
    EXPECT_EQ(ToHex(reply), ToHex(expected)) << id;
  }
}

// An empty region is still a success in the long form: 20 bytes, with one descriptor counted and
// both lengths 0.
TEST(HelperServer, SendsTheDiskRecordsAsOneRegion) {
  Recorder r;
  std::vector<uint8_t> reply;
  vxipc::Frame f = FrameOf(EncodeHelperRequest(kGetDisks));
  vq_helper_server(f, r, &reply);
  EXPECT_EQ(ToHex(reply), "14000000 9a220000 01000000 00000000 00000000");
  // Two records of 388 bytes make 776 (0x308), and with the 20 bytes before them the frame is 796
  // (0x31c). The reply vector still holds the previous answer, so the size check also shows that
  // it is replaced and not appended to.
  r.region.assign(776, 0xAB);
  vq_helper_server(f, r, &reply);
  // Has to stop the test on failure, because the lines below index up to byte 795.
  ASSERT_EQ(reply.size(), 796u);
  EXPECT_EQ(ToHex(std::vector<uint8_t>(reply.begin(), reply.begin() + 20)),
            "1c030000 9a220000 01000000 08030000 08030000");
  // The first and the last byte of the region, to show that it starts right after the counts and
  // reaches the end of the frame.
  EXPECT_EQ(reply[20], 0xAB);
  EXPECT_EQ(reply[795], 0xAB);
}

TEST(HelperServer, KeepsTheVolumeTextTo127Characters) {
  Recorder r;
  // Longer than the field, so the handler fills all 128 bytes with text and leaves no NUL.
  r.volume = std::string(200, 'v');
  std::vector<uint8_t> reply;
  vxipc::Frame f = FrameOf(EncodeHelperRequest(kGetCritansVolume));
  vq_helper_server(f, r, &reply);
  ASSERT_EQ(reply.size(), 140u);
  EXPECT_EQ(ToHex(std::vector<uint8_t>(reply.begin(), reply.begin() + 12)),
            "8c000000 a2220000 00000000");
  // Reads up to the first NUL from offset 12, so the result is 127 characters only if the
  // terminator sits in the field's last byte.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(reply.data() + 12)), std::string(127, 'v'));
  // Offset 139 is 12 + 127, the last byte of the text field and of the frame.
  EXPECT_EQ(reply[139], 0);
}

TEST(HelperServer, TakesTheDelegateSocketAndRefusesOtherDescriptors) {
  // One pair serves the whole test. Frames get duplicates of its first end, so that end stays open
  // for the cases that follow.
  vxipc::UniqueFd a, b;
  ASSERT_EQ(vxipc::MakeSocketPair(&a, &b), 0);
  {
    Recorder r;
    vxipc::Frame f = FrameOf(EncodeSetDelegate());
    f.fds.emplace_back(::dup(a.get()));
    std::vector<uint8_t> reply;
    vq_helper_server(f, r, &reply);
    EXPECT_EQ(ToHex(reply), "0c000000 99220000 00000000");
    EXPECT_EQ(r.called, "set_delegate");
    EXPECT_TRUE(r.delegate.valid());
  }
  // Two refusals are told apart. Set delegate with a descriptor that is not a socket, or with more
  // than one, gives -300 (d4feffff). A descriptor beside a request that takes none gives -304
  // (d0feffff), even though the bytes of the frame are valid.
  struct Case {
    const char* what;
    std::vector<uint8_t> frame;
    int fds;
    bool file;
    const char* reply;
  } cases[] = {
      {"a file instead of a socket", EncodeSetDelegate(), 1, true, "0c000000 99220000 d4feffff"},
      {"two sockets", EncodeSetDelegate(), 2, false, "0c000000 99220000 d4feffff"},
      {"a socket beside another request", EncodeHelperRequest(kGetState), 1, false,
       "0c000000 9b220000 d0feffff"},
      {"a socket beside redistribute", EncodeRedistribute(0, 1), 1, false,
       "0c000000 9c220000 d0feffff"},
  };
  for (const Case& c : cases) {
    Recorder r;
    vxipc::Frame f = FrameOf(c.frame);
    for (int i = 0; i < c.fds; ++i)
      f.fds.emplace_back(c.file ? ::open("/dev/null", O_RDONLY | O_CLOEXEC) : ::dup(a.get()));
    std::vector<uint8_t> reply;
    vq_helper_server(f, r, &reply);
    EXPECT_EQ(ToHex(reply), c.reply) << c.what;
    // The handler must not run for a wrong descriptor, so no delegate can be replaced by a refused
    // request.
    EXPECT_EQ(r.called, "") << c.what;
  }
}

TEST(HelperReplies, AreJudgedInTheClientsOrder) {
  // The order of the checks decides the result. The died notice (id 71, or 47000000) is 12 bytes
  // with code 0, which would be a type error if its id were not looked at first. A wrong id wins
  // over a size and code that look right. A short form is accepted only with an error code, since
  // a success has to bring its value.
  struct Case {
    const char* what;
    const char* reply;
    int32_t rc;
    // Empty where the caller's variable must stay untouched, also when a full-size reply carries
    // an error code.
    std::optional<int32_t> value;
  } cases[] = {
      {"full size, code 0", "10000000 9b220000 00000000 04000000", 0, 4},
      {"full size, code 3", "10000000 9b220000 03000000 04000000", 3, std::nullopt},
      {"short form with an error", "0c000000 9b220000 05000000", 5, std::nullopt},
      {"short form with code 0", "0c000000 9b220000 00000000", IPC_TYPE_ERROR, std::nullopt},
      {"another size", "14000000 9b220000 00000000 04000000 00000000", IPC_TYPE_ERROR,
       std::nullopt},
      {"the died notice", "0c000000 47000000 00000000", IPC_SERVER_DIED, std::nullopt},
      {"another routine's reply", "10000000 98220000 00000000 04000000", IPC_REPLY_MISMATCH,
       std::nullopt},
      {"the request echoed", "10000000 37220000 00000000 04000000", IPC_REPLY_MISMATCH,
       std::nullopt},
      {"size field lies", "20000000 9b220000 00000000 04000000", IPC_TYPE_ERROR, std::nullopt},
      {"shorter than a header", "0c0000", IPC_TYPE_ERROR, std::nullopt},
  };
  for (const Case& c : cases) {
    // The starting value of -1 appears in none of the replies, so any write to it is noticed.
    int32_t value = -1;
    EXPECT_EQ(DecodeValueReply(kGetState, FrameOf(Hex(c.reply)), &value), c.rc) << c.what;
    EXPECT_EQ(value, c.value.value_or(-1)) << c.what;
  }
  // A reply with a descriptor beside it is a type error.
  vxipc::Frame complex = FrameOf(Hex("10000000 9b220000 00000000 04000000"));
  // The bytes are those of the first good case, so only the descriptor can cause the error.
  complex.fds.emplace_back(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  int32_t value = -1;
  EXPECT_EQ(DecodeValueReply(kGetState, complex, &value), IPC_TYPE_ERROR);
  // The routines without out values.
  EXPECT_EQ(DecodeCodeReply(kFixLayout, FrameOf(Hex("0c000000 9d220000 00000000"))), 0);
  // For a routine without out values the 12-byte form is the only one, so its code is passed on as
  // it is, whether 0 or 8.
  EXPECT_EQ(DecodeCodeReply(kFixLayout, FrameOf(Hex("0c000000 9d220000 08000000"))), 8);
  // Code 0 does not excuse the extra 4 bytes: the size must be exactly 12.
  EXPECT_EQ(DecodeCodeReply(kFixLayout, FrameOf(Hex("10000000 9d220000 00000000 00000000"))),
            IPC_TYPE_ERROR);
}

TEST(HelperReplies, DiskRegionMustMatchItsCounts) {
  // Offset 8 holds either the code or the descriptor count, and the size tells which. Twelve bytes
  // mean an error code, so 0b000000 gives 11, while a 0 there is a type error because a success
  // must bring a region. Both lengths must agree with each other and with the bytes that follow
  // them.
  struct Case {
    const char* what;
    std::vector<uint8_t> reply;
    int32_t rc;
    uint32_t count;
  } cases[] = {
      {"no records", Hex("14000000 9a220000 01000000 00000000 00000000"), 0, 0},
      {"four bytes", Hex("18000000 9a220000 01000000 04000000 04000000 61626364"), 0, 4},
      {"byte count differs", Hex("18000000 9a220000 01000000 04000000 03000000 61626364"),
       IPC_TYPE_ERROR, 0},
      {"region runs past the frame", Hex("18000000 9a220000 01000000 08000000 08000000 61626364"),
       IPC_TYPE_ERROR, 0},
      {"two descriptors", Hex("18000000 9a220000 02000000 04000000 04000000 61626364"),
       IPC_TYPE_ERROR, 0},
      {"error", Hex("0c000000 9a220000 0b000000"), 11, 0},
      {"error form with 0", Hex("0c000000 9a220000 00000000"), IPC_TYPE_ERROR, 0},
      {"16 bytes", Hex("10000000 9a220000 01000000 00000000"), IPC_TYPE_ERROR, 0},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> region;
    uint32_t count = 0;
    EXPECT_EQ(DecodeDisksReply(FrameOf(c.reply), &region, &count), c.rc) << c.what;
    EXPECT_EQ(count, c.count) << c.what;
    // A refused reply must leave no partial records behind, so the region stays empty along with
    // the count.
    EXPECT_EQ(region.size(), c.rc == 0 ? c.count : 0u) << c.what;
  }
}

TEST(HelperReplies, AVolumeTextWithoutItsNulIsCutTo127Characters) {
  // Filling the frame first and then overwriting only the first 12 bytes leaves 128 characters of
  // text with no NUL at all.
  std::vector<uint8_t> reply(140, 'x');
  PutHeader(reply.data(), 140, kGetCritansVolume + kReplyIdOffset);
  le::put<int32_t>(reply.data() + 8, 0);
  char text[128];
  // Filled with another letter, so any byte the decoder did not write would show in the
  // comparison.
  std::memset(text, 'z', sizeof text);
  ASSERT_EQ(DecodeCritansReply(FrameOf(reply), text), 0);
  EXPECT_EQ(std::string(text), std::string(127, 'x'));
}

}  // namespace

}  // namespace helperrequests_test
