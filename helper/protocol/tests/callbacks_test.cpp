// SPDX-License-Identifier: GPL-2.0-or-later
// The daemon's callbacks, byte for byte: the frames the daemon sends (with
// the texts cut as the fields take them) and what the application's
// demultiplexer makes of good and bad ones.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "helper/protocol/callbackclient.h"
#include "helper/protocol/callbackserver.h"
#include "helper/protocol/messages.h"
#include "helper/protocol/tests/wire.h"

namespace callbacks_test {

namespace {

using namespace vxproto;
using wiretest::FrameOf;
using wiretest::Hex;
using wiretest::ToHex;

// Stands in for the application. Every handler stores its name and returns 0, so a reply code of 0
// goes with a filled name, while a refusal leaves the name empty and carries a code that did not
// come from here.
struct Recorder : CallbackHandlers {
  std::string called, text;
  int32_t a = 0, b = 0;
  std::vector<uint8_t> records;
  int32_t vq_helper_client_check() override { return Note("check"); }
  int32_t vq_helper_client_disks_changed(const uint8_t* r, uint32_t n) override {
    // Copies the bytes, so the record does not depend on how long the caller's buffer lives.
    records.assign(r, r + n);
    return Note("disks_changed");
  }
  int32_t vq_helper_client_progress_set_state(int32_t stage, int32_t level) override {
    a = stage;
    b = level;
    return Note("progress");
  }
  int32_t vq_helper_client_set_result(int32_t result, const char* t, int32_t stage) override {
    a = result;
    b = stage;
    text = t;
    return Note("set_result");
  }
  int32_t vq_helper_client_update_started() override { return Note("update_started"); }
  int32_t vq_helper_client_saved_logs(const char* path) override {
    text = path;
    return Note("saved_logs");
  }
  int32_t vq_helper_client_critans() override { return Note("critans"); }
  // The 0 returned here is the code the tests expect to find in the reply.
  int32_t Note(const char* name) {
    called = name;
    return 0;
  }
};

// Pins the wire format to literal bytes instead of a round trip, since an encoder and a decoder
// that share a mistake would still agree with each other. Id 55478 is 0xD8B6, hence b6d80000.
TEST(CallbackFrames, AreTheFieldsInOrderLittleEndian) {
  const uint8_t records[4] = {1, 2, 3, 4};
  // The set result cases show the padding. "ab" with its NUL is 3 bytes, padded to 4, so the frame
  // is 24 + 4 = 28 (1c). "abcd" with its NUL is 5, padded to 8, which gives 32 (20). The length
  // field keeps the unpadded 3 or 5. Without disks the descriptor count is still 1, followed by
  // two zero counts.
  struct Case {
    const char* what;
    std::vector<uint8_t> frame;
    const char* hex;
  } cases[] = {
      {"check", EncodeCallback(kClientCheck), "08000000 b6d80000"},
      {"disks changed", EncodeDisksChanged(records, 4),
       "18000000 b7d80000 01000000 04000000 04000000 01020304"},
      {"no disks", EncodeDisksChanged(nullptr, 0), "14000000 b7d80000 01000000 00000000 00000000"},
      {"progress", EncodeProgressSetState(2, -1), "10000000 b8d80000 02000000 ffffffff"},
      {"set result", EncodeSetResult(0x1100B, "ab", 1),
       "1c000000 b9d80000 0b100100 00000000 03000000 61620000 01000000"},
      {"empty result text", EncodeSetResult(0, "", 2),
       "1c000000 b9d80000 00000000 00000000 01000000 00000000 02000000"},
      {"text of four", EncodeSetResult(-1, "abcd", 0),
       "20000000 b9d80000 ffffffff 00000000 05000000 61626364 00000000 00000000"},
      {"update started", EncodeCallback(kClientUpdateStarted), "08000000 bad80000"},
      {"saved logs", EncodeSavedLogs("/tmp/x"),
       "18000000 bbd80000 00000000 07000000 2f746d70 2f780000"},
      {"critans", EncodeCallback(kClientCritans), "08000000 bcd80000"},
  };
  // The expected text goes through Hex and ToHex as well, so the way its blanks are placed cannot
  // affect the comparison.
  for (const Case& c : cases) EXPECT_EQ(ToHex(c.frame), ToHex(Hex(c.hex))) << c.what;
}

// Walks the edges of both limits. A text of 511 characters plus its NUL just fills 512, and 512 or
// 600 characters are cut to the same 511. A text of 510 has length 511 but pads to 512, so its
// frame is also 24 + 512 = 536 bytes. A path of 1023 gives 16 + 1024 = 1040.
TEST(CallbackFrames, CutTextsToTheirFields) {
  struct Case {
    const char* what;
    std::vector<uint8_t> frame;
    // The first number is the size of the whole frame, the second the length field with the NUL
    // counted, so the handler should see one character less.
    uint32_t size, n;
  } cases[] = {
      {"result text of 511", EncodeSetResult(1, std::string(511, 'r'), 2), 536, 512},
      {"result text of 512", EncodeSetResult(1, std::string(512, 'r'), 2), 536, 512},
      {"result text of 600", EncodeSetResult(1, std::string(600, 'r'), 2), 536, 512},
      {"result text of 510", EncodeSetResult(1, std::string(510, 'r'), 2), 536, 511},
      {"path of 1023", EncodeSavedLogs(std::string(1023, 'p')), 1040, 1024},
      {"path of 2000", EncodeSavedLogs(std::string(2000, 'p')), 1040, 1024},
  };
  for (const Case& c : cases) {
    // Checked before the decoding because the header's size field must match the bytes that are
    // really there.
    ASSERT_EQ(c.frame.size(), c.size) << c.what;
    EXPECT_EQ(le::u32(c.frame.data()), c.size) << c.what;
    Recorder r;
    std::vector<uint8_t> reply;
    ASSERT_TRUE(vq_helper_client_server(FrameOf(c.frame), r, &reply)) << c.what;
    EXPECT_EQ(le::get<int32_t>(reply.data() + 8), 0) << c.what;
    // The recorder assigns from a C string, so this size is measured up to the first NUL. It
    // proves that the terminator directly follows the characters that were kept.
    EXPECT_EQ(r.text.size(), c.n - 1) << c.what;
  }
  // The stage follows the padded text.
  Recorder r;
  std::vector<uint8_t> reply;
  // After the cut the text takes offsets 20 to 531, so the stage belongs at 532. Were it placed by
  // the original 600 characters, the handler would not receive 2.
  vq_helper_client_server(FrameOf(EncodeSetResult(7, std::string(600, 'r'), 2)), r, &reply);
  EXPECT_EQ(r.a, 7);
  EXPECT_EQ(r.b, 2);
}

TEST(CallbackServer, AnswersEveryCallbackAndRefusesBadOnes) {
  // Each reply id is the request's plus 100, so 55478 is answered with 55578 (1ad90000). Three
  // codes mark refusals: d0feffff is -304, for a frame of the wrong size or shape; d4feffff is
  // -300, for a byte count that differs from the region size; d1feffff is -303, for an id that is
  // not a callback.
  struct Case {
    const char* what;
    const char* request;
    const char* reply;
    const char* called;
    // Tells whether the id belongs to the interface, not whether the call succeeded. A check of 12
    // bytes is refused yet counts as handled. Unknown ids and frames too short to hold a header
    // give false, and still get a reply.
    bool handled = true;
  } cases[] = {
      {"check", "08000000 b6d80000", "0c000000 1ad90000 00000000", "check"},
      {"check of 12", "0c000000 b6d80000 00000000", "0c000000 1ad90000 d0feffff", ""},
      {"update started", "08000000 bad80000", "0c000000 1ed90000 00000000", "update_started"},
      {"critans", "08000000 bcd80000", "0c000000 20d90000 00000000", "critans"},
      {"critans of 12", "0c000000 bcd80000 00000000", "0c000000 20d90000 d0feffff", ""},
      {"progress, level 37", "10000000 b8d80000 01000000 25000000", "0c000000 1cd90000 00000000",
       "progress"},
      {"progress of 12", "0c000000 b8d80000 01000000", "0c000000 1cd90000 d0feffff", ""},
      {"disks changed", "18000000 b7d80000 01000000 04000000 04000000 01020304",
       "0c000000 1bd90000 00000000", "disks_changed"},
      {"byte count differs from the region",
       "18000000 b7d80000 01000000 04000000 03000000 01020304", "0c000000 1bd90000 d4feffff", ""},
      {"region runs past the frame", "18000000 b7d80000 01000000 08000000 08000000 01020304",
       "0c000000 1bd90000 d0feffff", ""},
      {"two descriptors counted", "18000000 b7d80000 02000000 04000000 04000000 01020304",
       "0c000000 1bd90000 d0feffff", ""},
      {"disks changed of 16", "10000000 b7d80000 01000000 00000000", "0c000000 1bd90000 d0feffff",
       ""},
      {"set result", "1c000000 b9d80000 00000000 00000000 03000000 61620000 01000000",
       "0c000000 1dd90000 00000000", "set_result"},
      {"text length 0", "18000000 b9d80000 00000000 00000000 00000000 00000000",
       "0c000000 1dd90000 d0feffff", ""},
      {"text without its NUL", "1c000000 b9d80000 00000000 00000000 03000000 61626300 01000000",
       "0c000000 1dd90000 d0feffff", ""},
      {"size not the padded length",
       "20000000 b9d80000 00000000 00000000 03000000 61620000 01000000 00000000",
       "0c000000 1dd90000 d0feffff", ""},
      {"length past the frame", "1c000000 b9d80000 00000000 00000000 09000000 61620000 01000000",
       "0c000000 1dd90000 d0feffff", ""},
      {"length beyond 512", "1c000000 b9d80000 00000000 00000000 01020000 61620000 01000000",
       "0c000000 1dd90000 d0feffff", ""},
      {"saved logs", "18000000 bbd80000 00000000 07000000 2f746d70 2f780000",
       "0c000000 1fd90000 00000000", "saved_logs"},
      {"path without its NUL", "14000000 bbd80000 00000000 04000000 2f746d70",
       "0c000000 1fd90000 d0feffff", ""},
      {"path length 0", "14000000 bbd80000 00000000 00000000 00000000",
       "0c000000 1fd90000 d0feffff", ""},
      {"size field lies", "20000000 bbd80000 00000000 07000000 2f746d70 2f780000",
       "0c000000 1fd90000 d0feffff", ""},
      {"id 55485", "08000000 bdd80000", "0c000000 21d90000 d1feffff", "", false},
      {"a request's id", "08000000 34220000", "0c000000 98220000 d1feffff", "", false},
      {"shorter than a header", "0800", "0c000000 64000000 d0feffff", "", false},
      {"the largest id: the reply's wraps", "08000000 ffffff7f", "0c000000 63000080 d1feffff", "",
       false},
  };
  for (const Case& c : cases) {
    // A new recorder for each case, since a name left from an earlier one would hide that no
    // handler ran.
    Recorder r;
    std::vector<uint8_t> reply;
    EXPECT_EQ(vq_helper_client_server(FrameOf(Hex(c.request)), r, &reply), c.handled) << c.what;
    // Compares the whole reply, so the size and id of a refusal are checked along with its code.
    // For the frame shorter than a header the id counts as 0, which makes the reply's id 100
    // (64000000).
    EXPECT_EQ(ToHex(reply), ToHex(Hex(c.reply))) << c.what;
    EXPECT_EQ(r.called, c.called) << c.what;
  }
}

TEST(CallbackServer, RefusesACallbackWithADescriptor) {
  // The bytes are those of a valid check, so the descriptor added next is the only possible reason
  // for the refusal.
  vxipc::Frame f = FrameOf(EncodeCallback(kClientCheck));
  f.fds.emplace_back(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  Recorder r;
  std::vector<uint8_t> reply;
  vq_helper_client_server(f, r, &reply);
  EXPECT_EQ(ToHex(reply), "0c000000 1ad90000 d0feffff");
  EXPECT_EQ(r.called, "");
}

}  // namespace

}  // namespace callbacks_test
