// SPDX-License-Identifier: GPL-2.0-or-later
// What surrounds the statements: the header (banner, comment, date window,
// settings, confirmation) and the conclusion (apply, check-error call,
// shutdown, the error routine).
#include <cstring>
#include <ctime>
#include <string>

#include "engine/scriptgen/genscript.h"
#include "engine/scriptgen/scriptclock.h"
#include "engine/scriptgen/scriptmodel.h"
#include "engine/scripttext/scripttext.h"
#include "mirel/mirel.h"
#include "mirel/settings/layout.h"

namespace {

// ctime's text without its line feed: the banner's format ends the line
// itself with CR LF, and a bare LF would break the script's line ends.
std::string CreationTime() {
  const time_t now = ScriptClock::Now();
  char text[64] = {};
  if (!ctime_r(&now, text)) return "";
  std::string s(text);
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
  return s;
}

const char* OnOff(bool on) { return on ? "on" : "off"; }

constexpr char kVendorPlaceholder[] = "{VENDOR_NAME}";
constexpr char kOwnVendorName[] = "Vantry X";

// The banner names who made the script: the settings' vendor name when a
// host set one (a line of it is no place for a break or a quote), else
// this program's own. A host that loaded its branding texts has filled
// the placeholder already.
std::string VendorName(const t_Layout* l) {
  std::string name =
      l ? std::string(l->vendorName, strnlen(l->vendorName, sizeof l->vendorName)) : "";
  if (name.empty() || ScriptText::CountBreaking(name.data(), name.size()) != 0 ||
      !ScriptText::IsValidUtf8(name.data(), name.size()))
    return kOwnVendorName;
  return name;
}

}  // namespace

// The banner is a text of the message library, which a translation may
// replace: only its first "%s" is filled, so that a stray placeholder in
// a translated text is written as it stands rather than read.
JRV_STATUS CGenScript::PutBanner() {
  const char* message = getMessage(kMsgBanner);
  std::string text = message ? message : "";
  const std::string time = CreationTime();
  if (ScriptText::CountBreaking(time.data(), time.size()) != 0) return JRV_E_BAD_PARAMETER;
  const size_t at = text.find("%s");
  if (at != std::string::npos) text.replace(at, 2, time);
  const std::string vendor = VendorName(model ? model->Settings() : nullptr);
  for (size_t v = text.find(kVendorPlaceholder); v != std::string::npos;
       v = text.find(kVendorPlaceholder, v + vendor.size()))
    text.replace(v, sizeof kVendorPlaceholder - 1, vendor);
  return WriteBytes(text);
}

JRV_STATUS CGenScript::PutHeader() {
  if (!request) return JRV_E_BAD_PARAMETER;
  JRV_STATUS rc = PutBanner();
  const std::string comment(request->comment, strnlen(request->comment, sizeof request->comment));
  if (rc == JRV_OK && !comment.empty())
    rc = Write("// %s %s\r\n", getMessage(kMsgComment), comment.c_str());
  if (rc == JRV_OK) rc = Write("\r\n");
  if (rc == JRV_OK && IsGenerateTime()) rc = PutTime();
  if (rc == JRV_OK && IsGenerateSettings()) rc = DumpSettings();
  if (rc == JRV_OK) {
    const char* word = OnOff(IsGenerateConfirm());
    rc = Write("// Turn %s confirmation\r\nconfirm %s\r\n\r\n", word, word);
  }
  return rc;
}

JRV_STATUS CGenScript::PutTime() {
  JRV_STATUS rc = Write("if (not(");
  if (rc == JRV_OK) rc = WriteTimeExpression();
  if (rc == JRV_OK) rc = Write("))\r\nthen\r\n\texit(0)\r\nendif\r\n\r\n");
  return rc;
}

JRV_STATUS CGenScript::PutTriggerBegin(uint16_t year, uint16_t month, uint16_t day) {
  return Write(
      "((year(nowtime) > %d) or\r\n\t((year(nowtime) == %d) and (month(nowtime) > %d)) or\r\n"
      "\t((year(nowtime) == %d) and (month(nowtime) == %d) and (dayofmonth(nowtime) >= %d)))",
      year, year, month, year, month, day);
}

JRV_STATUS CGenScript::PutTriggerEnd(uint16_t year, uint16_t month, uint16_t day) {
  return Write(
      " and\r\n\t((year(nowtime) < %d) or\r\n\t((year(nowtime) == %d) and (month(nowtime) < %d)) "
      "or\r\n\t((year(nowtime) == %d) and (month(nowtime) == %d) and (dayofmonth(nowtime) <= "
      "%d)))",
      year, year, month, year, month, day);
}

JRV_STATUS CGenScript::WriteAlternatives(uint32_t mask, uint32_t bits, int base,
                                         const char* function) {
  bool first = true;
  for (uint32_t i = 0; i < bits; ++i) {
    if (!(mask & (1u << i))) continue;
    const JRV_STATUS rc =
        Write("%s(%s(nowtime) == %d)", first ? "" : " or ", function, static_cast<int>(i) + base);
    if (rc != JRV_OK) return rc;
    first = false;
  }
  return JRV_OK;
}

// Months are counted from 0 here while the date bounds carry the stored
// month: the interpreter's month numbers are its own business.
JRV_STATUS CGenScript::PutMonthlyTrigger(uint16_t months) {
  return WriteAlternatives(months, 12, 0, "month");
}

JRV_STATUS CGenScript::PutDayOfWeekTrigger(uint16_t days) {
  return WriteAlternatives(days, 7, 0, "dayofweek");
}

JRV_STATUS CGenScript::PutDaylyTrigger(uint32_t days) {
  return WriteAlternatives(days, 31, 1, "dayofmonth");
}

JRV_STATUS CGenScript::PutWeeklyTrigger(uint16_t week) {
  switch (week) {
    case 1:
      return Write("(dayofmonth(nowtime) >= 1) and (dayofmonth(nowtime) <= 7)");
    case 2:
      return Write("(dayofmonth(nowtime) >= 8) and (dayofmonth(nowtime) <= 14)");
    case 3:
      return Write("(dayofmonth(nowtime) >= 15) and (dayofmonth(nowtime) <= 21)");
    case 4:
      return Write("(dayofmonth(nowtime) >= 22) and (dayofmonth(nowtime) <= 28)");
    case 5:
      return Write("(dayofmonth(nowtime) >= 29)");
    default:
      return JRV_OK;
  }
}

JRV_STATUS CGenScript::WriteTimeExpression() {
  if (!request) return JRV_E_BAD_PARAMETER;
  const _STUB1_GENERATE_SCRIPT& r = *request;
  JRV_STATUS rc = PutTriggerBegin(r.beginYear, r.beginMonth, r.beginDay);
  if (rc == JRV_OK && (r.triggerFlags & 1u)) rc = PutTriggerEnd(r.endYear, r.endMonth, r.endDay);
  if (rc != JRV_OK) return rc;
  // The joints are literal formats: text passed as a value may not hold
  // line breaks.
  switch (static_cast<uint32_t>(r.triggerType)) {
    case GENSCRIPT_TRIGGER_WEEKLY:
      if ((rc = Write(" and\r\n\t(")) == JRV_OK &&
          (rc = PutDayOfWeekTrigger(r.daysOfWeek())) == JRV_OK)
        rc = Write(")");
      return rc;
    case GENSCRIPT_TRIGGER_MONTHLY_DAYS:
      if ((rc = Write(" and\r\n\t(")) == JRV_OK &&
          (rc = PutDaylyTrigger(r.daysOfMonth)) == JRV_OK &&
          (rc = Write(") and\r\n\t(")) == JRV_OK && (rc = PutMonthlyTrigger(r.months)) == JRV_OK)
        rc = Write(")");
      return rc;
    case GENSCRIPT_TRIGGER_MONTHLY_WEEKDAYS:
      if ((rc = Write(" and\r\n\t(")) == JRV_OK &&
          (rc = PutWeeklyTrigger(r.whichWeek())) == JRV_OK &&
          (rc = Write(") and\r\n\t(")) == JRV_OK &&
          (rc = PutDayOfWeekTrigger(r.daysOfWeek())) == JRV_OK &&
          (rc = Write(") and\r\n\t(")) == JRV_OK && (rc = PutMonthlyTrigger(r.months)) == JRV_OK)
        rc = Write(")");
      return rc;
    default:
      return JRV_OK;
  }
}

namespace {

const char* RestartWord(uint8_t v) { return v == 1 ? "on" : v == 2 ? "powerloss" : "off"; }
const char* BootCdWord(uint8_t v) { return v == 2 ? "every" : v == 1 ? "first" : "no"; }
const char* SectorDiffWord(uint8_t v) {
  return v == 3 ? "ite" : v == 2 ? "files" : v == 1 ? "volume" : "metadata";
}
const char* FileDiffWord(uint8_t v) { return v == 2 ? "files" : "metadata"; }
const char* RawPolicyWord(uint8_t v) { return v == 2 ? "never" : v == 1 ? "always" : "ask"; }
const char* HotWord(uint32_t v) {
  return v == 6 ? "always" : v == 5 ? "lockimpossible" : v == 4 ? "optional" : "never";
}

}  // namespace

// The record is copied first: the lines are written from one consistent
// state of the settings.
JRV_STATUS CGenScript::DumpSettings() {
  const t_Layout* live = model ? model->Settings() : nullptr;
  if (!live) return JRV_E_NOT_SUPPORTED;
  t_Layout l;
  std::memcpy(&l, live, sizeof l);
  const std::string iso(l.bootableBackupIso,
                        strnlen(l.bootableBackupIso, sizeof l.bootableBackupIso));
  // The hot-processing drive is a distance from C; the interpreter takes
  // the letter.
  const char drive = static_cast<char>('C' + l.flagBits(LF_HOTBACKUP_DRIVE, 5));
  JRV_STATUS rc = Write("// Settings block\r\nsettings\r\n");
  if (rc == JRV_OK)
    rc = Write(
        "\tsurfacetest %s\r\n\tverify %s\r\n\tcopyonetoone %s\r\n\thddrawprocess %s\r\n"
        "\tdonothidetarget %s\r\n\tbigdrives %s\r\n",
        OnOff(l.surfaceTest), OnOff(l.verifyDataWritten), OnOff(l.copyAllSectors),
        OnOff(l.flag(LF_HDD_RAW_COPY)), OnOff(l.doNotHideTargetPrimaries),
        OnOff(l.accessNonBiosCylinders));
  if (rc == JRV_OK)
    rc = Write(
        "\tcompressionlevel %u\r\n\tnodellabel %s\r\n\ttimeshift %d\r\n"
        "\toemcodepage %u\r\n\ttimezone %u\r\n\tlangnumber %u\r\n",
        l.compressionLevel, OnOff(l.doNotAskLabelToDelete),
        static_cast<int>(static_cast<int16_t>(l.timeZoneBias)),
        static_cast<unsigned>(static_cast<uint16_t>(l.codepage)), l.timezone, l.languageNumber);
  if (rc == JRV_OK)
    rc = Write("\tenablerestart %s\r\n\tenablevirtualdb %s\r\n\tautoconverttofat32 %s\r\n",
               RestartWord(l.failSafeMode), OnOff(l.virtualOperations),
               OnOff(l.convertFat16ToFat32));
  if (rc == JRV_OK) rc = Write("\tbootcdiso \"%s\"\r\n", iso.c_str());
  if (rc == JRV_OK)
    rc = Write(
        "\tbootcdtype %s\r\n\tfixtargetbcd %s\r\n\tsectordiffmethod %s\r\n"
        "\tfilediffmethod %s\r\n\tprocess11policy %s\r\n",
        BootCdWord(l.bootableBackup), OnOff(l.flag(LF_NO_BCD_LINK_FOR_TARGET)),
        SectorDiffWord(l.sectorDiffMethod), FileDiffWord(l.fileDiffMethod),
        RawPolicyWord(l.rawUnknownVolumes));
  if (rc == JRV_OK)
    rc = Write(
        "\thotbackup %s\r\n\ttempdrive %c\r\n\tvss2hbswitch %s\r\n\tvssattempts %u\r\n"
        "\tvsstimeout %u\r\n\tenablefixtargetefinvram %s\r\n",
        HotWord(l.flagBits(LF_HOT_PROCESSING, 3)), drive, OnOff(l.flag(LF_VSS_HOTBACKUP_SWITCH)),
        static_cast<uint32_t>(l.vssAttempts), static_cast<uint32_t>(l.vssAttemptTimeout),
        OnOff(l.flag(LF_EFI_FIXUP)));
  if (rc == JRV_OK) rc = Write("endsettings\r\n\r\n");
  return rc;
}

JRV_STATUS CGenScript::PutConclusion() {
  if (!request) return JRV_E_BAD_PARAMETER;
  JRV_STATUS rc = JRV_OK;
  if (!IsGenerateApply()) rc = WriteMessage(kMsgApplyAll);
  if (rc == JRV_OK && IsGenerateCheckError() && !IsGenerateApply()) rc = PutCheckErrorCall(0);
  if (rc == JRV_OK && IsGenerateShutdown()) rc = WriteMessage(kMsgShutdown);
  if (rc == JRV_OK) rc = Write("// Exiting\r\n// exit(0)\r\n\r\n");
  if (rc == JRV_OK && IsGenerateCheckError())
    rc = Write(
        "// Function for checking error\r\ncheck_error:\r\n\tif (errorcode(1) != 0)\r\n\tthen\r\n"
        "\t\tprint \"Some error occured: \"\r\n\t\tstrerror(errorcode(1))\r\n\t\tprint \"\"\r\n"
        "\t\tprint \"Exiting\"\r\n\t\tprint \"\"\r\n\t\texit(errorcode(1))\r\n\tendif\r\n"
        "endcall\r\n\r\n");
  return rc;
}
