// SPDX-License-Identifier: GPL-2.0-or-later
// The Windows records' answers to the model's edits and checks below them
// (engine/stub1/model/winrecordslink.h).
#include <memory>
#include <vector>

#include "engine/stub1/model/winrecordslink.h"
#include "engine/stub1/winrecords/ntsearch.h"
#include "prim/ptrslist.h"

namespace {

// The references MakeRegReferenceList takes, kept across the conversion.
class RegReferences : public StyleChangeRefs {
 public:
  // TakeReferences fills this before the conversion and ReferencesOf hands it back afterwards; the
  // base class lets the holder keep it without knowing the element type.
  PtrsList<__PartGuidOrMbrRef> list;
};

// Only the Version probe asks for the version test. A search that counts no installation gives an
// empty vector.
std::vector<WindowsFound> FindWindows(CPartition* part, WindowsProbe probe) {
  NTSearcher searcher(0);
  const NtSearchOptions options{.versionTest = probe == WindowsProbe::Version,
                                .skipAccessCheck = true};
  std::vector<WindowsFound> found;
  if (searcher.SearchForNTs(part, options) == 0) return found;
  for (auto it = searcher.GetNTSearchList().begin(); it.isValid(); it++)
    found.push_back(WindowsFound{.root = it->nt_root_name,
                                 .hasRoot = it->has_nt_root != 0,
                                 .hasStore = it->has_bcd != 0,
                                 .winFlags = it->WinFlags});
  return found;
}

// The search comes first because HasBcd and IsPartInBcd are asked of the same searcher. A null
// lookedFor asks only whether withStore has a boot store.
bool FindStoreNaming(CPartition* withStore, CPartition* lookedFor) {
  NTSearcher searcher(0);
  return searcher.SearchForNTs(withStore, NtSearchOptions{.skipAccessCheck = true}) > 0 &&
         searcher.HasBcd(withStore) && (!lookedFor || searcher.IsPartInBcd(withStore, lookedFor));
}

void CorrectMovedOrResized(CPartition* part, uint64_t oldStartBytes, uint64_t oldLengthBytes) {
  Reg_Correct_PartMovRsz(part, oldStartBytes, oldLengthBytes, nullptr, 0);
}

// Has to run before the disk is converted, so that the list holds the references of the old style;
// the caller owns the result.
std::unique_ptr<StyleChangeRefs> TakeReferences(CDisk* disk) {
  auto refs = std::make_unique<RegReferences>();
  MakeRegReferenceList(disk, &refs->list);
  return refs;
}

// An empty list stands for references nobody took.
PtrsList<__PartGuidOrMbrRef>& ReferencesOf(StyleChangeRefs* before,
                                           PtrsList<__PartGuidOrMbrRef>& none) {
  // The cast is unchecked: before must be null or come from TakeReferences. The result may refer
  // to the caller's none, which must outlive its use.
  return before ? static_cast<RegReferences*>(before)->list : none;
}

void CorrectToMbr(CDisk* disk, StyleChangeRefs* before, const ConversionFix& fix) {
  PtrsList<__PartGuidOrMbrRef> none;
  Reg_Correct_DiskCvtToMbr(disk, ReferencesOf(before, none), fix);
}

void CorrectToGpt(CDisk* disk, StyleChangeRefs* before, const ConversionFix& fix) {
  PtrsList<__PartGuidOrMbrRef> none;
  Reg_Correct_DiskCvtToGpt(disk, ReferencesOf(before, none), fix);
}

// Returns true only so that the initialiser of a namespace-scope constant can make the call.
bool InstallWinRecordsAnswers() {
  g_winRecordsLink.windowsOn = &FindWindows;
  g_winRecordsLink.storeNames = &FindStoreNaming;
  g_winRecordsLink.storesByGuid = &NTSearcher::IsDiskBcdGuid;
  g_winRecordsLink.afterMoveOrResize = &CorrectMovedOrResized;
  g_winRecordsLink.afterUndelete = &Reg_Correct_PartUnd;
  g_winRecordsLink.afterDelete = &Reg_Correct_PartDel;
  g_winRecordsLink.takeRefs = &TakeReferences;
  g_winRecordsLink.afterToMbr = &CorrectToMbr;
  g_winRecordsLink.afterToGpt = &CorrectToGpt;
  return true;
}

}  // namespace

// The name the linker is told to keep (engine/stub1/CMakeLists.txt).
extern const bool vx_stub1_answers_winrecords;
// Initialising this constant fills the link. Without the extern declaration above it, a const at
// namespace scope would have internal linkage and the linker could not find it by name.
const bool vx_stub1_answers_winrecords = InstallWinRecordsAnswers();
