// SPDX-License-Identifier: GPL-2.0-or-later
#include "mirel/timezones.h"

extern "C" {

const TimeZoneRow TimeZones[] = {
    {"(GMT-12:00) Eniwetok, Kwajalein", -720},
    {"(GMT-11:00) Midway Island, Samoa", -660},
    {"(GMT-10:00) Hawaii", -600},
    {"(GMT-09:00) Alaska", -540},
    {"(GMT-08:00) Pacific Time (US & Canada); Tijuana", -480},
    {"(GMT-07:00) Arizona", -420},
    {"(GMT-07:00) Mountain Time (US & Canada)", -420},
    {"(GMT-06:00) Central Time (US & Canada)", -360},
    {"(GMT-06:00) Mexico City, Tegucigalpa", -360},
    {"(GMT-06:00) Saskatchewan", -360},
    {"(GMT-05:00) Bogota, Lima", -300},
    {"(GMT-05:00) Eastern Time (US & Canada)", -300},
    {"(GMT-05:00) Indiana (East)", -300},
    {"(GMT-04:00) Atlantic Time (Canada)", -240},
    {"(GMT-04:00) Caracas, La Paz", -240},
    {"(GMT-03:30) Newfoundland", -210},
    {"(GMT-03:00) Brasilia", -180},
    {"(GMT-03:00) Buenos Aires, Georgetown", -180},
    {"(GMT-02:00) Mid-Atlantic", -120},
    {"(GMT-01:00) Azores, Cape Verde Is.", -60},
    {"(GMT) Greenwich Mean Time; Dublin, Edinburgh, London, Lisbon", 0},
    {"(GMT) Monrovia, Casablanca", 0},
    {"(GMT+01:00) Berlin, Stockholm, Rome", 60},
    {"(GMT+01:00) Bern, Brussels, Vienna", 60},
    {"(GMT+01:00) Paris, Madrid, Amsterdam", 60},
    {"(GMT+01:00) Prague, Warsaw, Budapest", 60},
    {"(GMT+02:00) Athens, Cairo, Istanbul", 120},
    {"(GMT+02:00) Helsinki, Eastern Europe", 120},
    {"(GMT+02:00) Harare, Pretoria, Israel", 120},
    {"(GMT+03:00) Baghdad, Kuwait, Nairobi, Riyadh", 180},
    {"(GMT+03:00) Moscow, St. Petersburg, Kazan, Volgograd", 180},
    {"(GMT+03:30) Tehran", 210},
    {"(GMT+04:00) Abu Dhabi, Muscat, Tbilisi", 240},
    {"(GMT+04:30) Kabul", 270},
    {"(GMT+05:00) Islamabad, Karachi", 300},
    {"(GMT+05:00) Tashkent, Ekaterinburg", 300},
    {"(GMT+05:30) Bombay, Calcutta, Madras", 330},
    {"(GMT+05:30) New Delhi, Colombo", 330},
    {"(GMT+06:00) Almaty, Dhaka", 360},
    {"(GMT+07:00) Bangkok, Jakarta, Hanoi", 420},
    {"(GMT+08:00) Beijing, Chongqing, Urumqi", 480},
    {"(GMT+08:00) Hong Kong, Perth, Singapore, Taipei", 480},
    {"(GMT+09:00) Seoul, Yakutsk", 540},
    {"(GMT+09:00) Tokyo, Osaka, Sapporo", 540},
    {"(GMT+09:30) Adelaide, Darwin", 570},
    {"(GMT+10:00) Brisbane, Melbourne, Sydney", 600},
    {"(GMT+10:00) Guam, Hobart", 600},
    {"(GMT+10:00) Vladivostok, Magadan", 600},
    {"(GMT+11:00) Solomon Is., New Caledonia, Port Moresby", 660},
    {"(GMT+12:00) Fiji, Kamchatka, Marshall Is.", 720},
    {"(GMT+12:00) Wellington, Auckland", 720},
};

const uint32_t TimeZonesSize = sizeof(TimeZones) / sizeof(TimeZones[0]);

const TimeZoneRow* getTimeZones(uint32_t* count) {
  if (count) *count = TimeZonesSize;
  return TimeZones;
}

}  // extern "C"

static_assert(sizeof(TimeZones) / sizeof(TimeZones[0]) == 51);
