// SPDX-License-Identifier: GPL-2.0-or-later
// The application's base texts, in English: what every key shows when the
// user's language has no translation of it. Translations are gettext
// catalogues (app/po/<lang>.po) whose message ids are these keys.
#include <algorithm>
#include <cstring>
#include <iterator>

#include "app/wizard/localization.h"

namespace vxapp {

namespace {

// Keeps the English texts in one constant table of key and text pairs and serves it in two ways:
// BaseText finds the text of one key, BaseTextKeys lists the keys in table order. Localized()
// comes here only after gettext has handed its own argument back, and a null from here makes it
// show the key itself. The search relies on the order of the rows: a row out of place gives no
// error while the program runs, but its key, or another one, may no longer be found. Nothing
// writes to the table, so lookups need no lock and no set-up call.
struct KeyedText {
  // The order is that of strcmp, byte by byte: capitals come before small letters, so
  // "CoreStorageSupportURL" stands before "app.title", and a key comes before a longer one that
  // begins with it, so "result.sizes" stands before "result.sizes_now". The key is also the
  // message id in the catalogues: renaming it here alone cuts it off from its translations and
  // from the calls that ask for it.
  const char* key;
  // UTF-8, with characters beyond ASCII written as \x escapes. Such an escape takes in every hex
  // digit that follows, so a text that goes on with a digit or a letter from a to f needs the
  // literal split there. Each %@ stands for a value the caller passes, so the number and order of
  // the marks must agree with the call: "warning.sizes" has six, filled with the Mac name, its
  // size now and then, and the same three for Windows.
  const char* text;
};

// Sorted by key (checked by the tests), looked up by halving.
constexpr KeyedText kBaseTexts[] = {
    {"CoreStorageSupportInfo",
     "The Mac side of a disk is a CoreStorage volume. Vantry X can resize it, but back up its data "
     "first: "
     "<read about CoreStorage volumes> before you go on."},
    {"CoreStorageSupportURL", "https://vantryx.org/manual/corestorage"},
    {"app.title", "Vantry X"},
    {"badlayout.text",
     "The partition tables of this disk do not agree with each other, or its Windows partition "
     "has lost its type. Continue repairs them: an entry that disagrees with the other table gets "
     "the bounds of the entry that holds the whole volume and keeps its name; a Windows partition "
     "marked as reserved gets the basic-data type back. Where the volumes do not show which table "
     "is right, nothing is changed and you are told why."},
    {"badlayout.title", "This disk needs a repair"},
    {"cancel_button", "Cancel"},
    {"check_left_operation", "The check of the Mac volume"},
    {"check_right_operation", "The check of the Windows volume"},
    {"continue_button", "Continue"},
    {"corestorage.checkbox", "Offer disks whose Mac side is a CoreStorage volume"},
    {"corestorage.title", "CoreStorage volumes"},
    {"critans.info",
     "A program is using it. Quit that program and retry, or force the unmount (the program may "
     "lose what it "
     "has not saved), or cancel the operation."},
    {"critans.message", "The volume \xE2\x80\x9C%@\xE2\x80\x9D cannot be unmounted."},
    {"disk.unnamed", "Disk %@"},
    {"edit.disk", "Disk:"},
    {"edit.largest", "Largest: %@"},
    {"edit.slider", "_New size of the Mac partition:"},
    {"edit.smallest", "Smallest: %@"},
    {"edit.title", "Move the boundary between Mac and Windows"},
    {"error.title", "The helper could not be installed"},
    {"finish_operation", "Finishing the redistribution"},
    {"force_unmount_button", "Force Unmount"},
    {"logs.saved.text",
     "The zip file is %@. Send it to support; it holds the logs of Vantry X and of its helper."},
    {"logs.saved.title", "The logs were saved"},
    {"logs.saving", "Saving the logs\xE2\x80\xA6"},
    {"logs.text",
     "Vantry X gathers its own logs and those of its helper into one zip file in /tmp, which you "
     "can send to "
     "support. This can take a minute."},
    {"logs.title", "Save logs"},
    {"manual.error.text",
     "No application to read PDF files opened it. The manual is the file %@; open it with a PDF "
     "reader."},
    {"manual.error.title", "The manual could not be opened"},
    {"menu.app", "Vantry X"},
    {"menu.help", "Help"},
    {"menu.manual", "Manual"},
    {"menu.quit", "Quit"},
    {"menu.save_logs", "Save logs\xE2\x80\xA6"},
    {"nodisks.disk", "%@ (%@): %@"},
    {"nodisks.text",
     "No disk of this computer has a Mac partition followed by a Windows partition."},
    {"nodisks.title", "No disk to change"},
    {"ok_button", "OK"},
    {"progress.check_left", "Checking the Mac volume\xE2\x80\xA6"},
    {"progress.check_right", "Checking the Windows volume\xE2\x80\xA6"},
    {"progress.finish", "Finishing: reading the changed disk back\xE2\x80\xA6"},
    {"progress.redistribute", "Moving the boundary between the partitions\xE2\x80\xA6"},
    {"progress.title", "Working"},
    {"redistribute_operation", "The redistribution"},
    {"result.cancelled_unchanged",
     "The operation stopped before anything was written: the disk is unchanged."},
    {"result.former_sizes",
     "The partitions have their former sizes: the Mac partition \xE2\x80\x9C%@\xE2\x80\x9D %@, the "
     "Windows partition \xE2\x80\x9C%@\xE2\x80\x9D %@."},
    {"result.missing", "Vantry X does not find the disk any more."},
    {"result.not_moved", "The partitions were not moved or resized."},
    {"result.pending",
     "The operation was cut off and is not finished yet: Vantry X goes on with it the next time it "
     "looks for disks. Start neither system from this disk before then."},
    {"result.reading", "Looking at the disk again to see how it is now\xE2\x80\xA6"},
    {"result.refused", "Vantry X no longer offers this disk: %@."},
    {"result.sizes",
     "The Mac partition \xE2\x80\x9C%@\xE2\x80\x9D is now %@ and the Windows partition "
     "\xE2\x80\x9C%@\xE2\x80\x9D %@."},
    {"result.sizes_now",
     "The partitions now measure: the Mac partition \xE2\x80\x9C%@\xE2\x80\x9D %@, the Windows "
     "partition \xE2\x80\x9C%@\xE2\x80\x9D %@."},
    {"result.success", "Done: the disk was changed successfully."},
    {"retry_button", "Retry"},
    {"try_again_button", "_Try Again"},
    {"unit_gb", "GiB"},
    {"unit_mb", "MiB"},
    {"unit_tb", "TiB"},
    {"wait.deploy_failed",
     "%@\n\nTry Again installs the helper once more; you may be asked for an "
     "administrator\xE2\x80\x99s password."},
    {"wait.not_allowed.text",
     "Only members of the group \xE2\x80\x9C%@\xE2\x80\x9D may change disks with Vantry X. Ask an "
     "administrator to add your account to it, then log in again."},
    {"wait.not_allowed.title", "Your account may not use the helper"},
    {"wait.not_answering.text",
     "The helper service at %@ does not answer (%@). Vantry X keeps trying; Try Again tries at "
     "once."},
    {"wait.not_answering.title", "The helper does not answer"},
    {"wait.not_running.text",
     "Vantry X finds no helper service at %@: the helper is not installed, or its service is "
     "stopped. Vantry X keeps looking; Try Again looks at once."},
    {"wait.not_running.title", "The helper is not running"},
    {"wait.text", "Looking for disks\xE2\x80\xA6"},
    {"warning.sizes",
     "The Mac partition \xE2\x80\x9C%@\xE2\x80\x9D goes from %@ to %@, the Windows partition "
     "\xE2\x80\x9C%@\xE2\x80\x9D from %@ to %@."},
    {"warning.text",
     "Vantry X checks both volumes, then moves and resizes the partitions. This can take a long "
     "time: do not "
     "turn the computer off or use either system until it has finished. Back up your data before "
     "you go on."},
    {"warning.title", "Move the boundary now?"},
    {"welcome.text",
     "Vantry X gives space from the Mac partition to the Windows partition beside it, or the other "
     "way "
     "round, without reinstalling either system. It checks both volumes first, then moves the "
     "boundary and "
     "brings the partition tables up to date.\n\nQuit the programs that use either volume, and "
     "back up your "
     "data before you start."},
    {"welcome.title", "Welcome to Vantry X"},
};

}  // namespace

// Searches by halving and returns a pointer into the table itself, which stays valid as long as
// the program runs and is not the caller's to free. A key without a row gives null. The key must
// not be null, since strcmp reads it.
const char* BaseText(const char* key) {
  // One past the last row, which is also what the search gives for a key greater than all the
  // others, such as "zoom" after "welcome.title".
  const auto end = std::end(kBaseTexts);
  // Gives the first row whose key is not less than the one asked for, which need not be a match:
  // "disk.zzz" would stop at "edit.disk". The comparison takes the row on the left and the bare
  // key on the right, as lower_bound calls it, so no KeyedText has to be built for the search.
  const auto it =
      std::lower_bound(std::begin(kBaseTexts), end, key,
                       [](const KeyedText& t, const char* k) { return std::strcmp(t.key, k) < 0; });
  // The test against end comes first because there is no row there to read. The second strcmp then
  // turns away a mere neighbour: for "disk.zzz" it compares "edit.disk", finds a difference and
  // gives null.
  return it != end && std::strcmp(it->key, key) == 0 ? it->text : nullptr;
}

// Copies the keys in the order of the rows, without sorting them or dropping duplicates, so that a
// caller can check the order the search depends on.
std::vector<std::string> BaseTextKeys() {
  std::vector<std::string> keys;
  for (const KeyedText& t : kBaseTexts) keys.emplace_back(t.key);
  return keys;
}

}  // namespace vxapp
