#pragma once

#include <cstdint>
#include <string_view>

// A source whose dates are all below this keeps seconds, not milliseconds: as
// milliseconds they would all lie before March 1973, long before phones kept
// messages.
inline constexpr std::int64_t kSecondsBelow = 100000000000;

// Whether `date` may be a date in seconds: it lies within kSecondsBelow of 1970.
inline bool mayBeSeconds(std::int64_t date) {
    return date < kSecondsBelow && date > -kSecondsBelow;
}

// Whether `date`, a date of a source that is below kSecondsBelow (and not 0),
// is seconds rather than milliseconds: seconds, as no phone kept a message in
// 1970 to 1973, unless `shown`, the text the phone showed for it (an XML
// backup's readable_date, in any language), names the year the date has as
// milliseconds and not the year it has as seconds.
bool smallDateIsSeconds(std::int64_t date, std::string_view shown);

// Turns a date in milliseconds since 1970-01-01 UTC into the backup's display
// text "YYYY-MM-DD HH:MM:SS" in the machine's local time zone.
//
// A conversion formats a million dates, and asking the C library for each one
// costs more than the rest of the row; the zone's offset is asked once per
// quarter of an hour instead and the calendar is worked out here. Not thread
// safe: each conversion keeps its own.
class LocalDateText {
public:
    LocalDateText();

    // Writes the 19 characters and a NUL to `out`. False when the date lies
    // outside the years 0000 to 9999, which the text cannot show.
    bool format(std::int64_t milliseconds, char (&out)[20]);

    // Reads a date written as ISO 8601 text: "2021-01-01 09:00:00",
    // "2021-01-01T08:00:00.250Z", "2021-01-01T09:00+01:00", "2021-01-01".
    // Gives its milliseconds since 1970-01-01 UTC and its display text: one
    // without a zone is the local time as written, and keeps that text. False
    // when the text is no such date or lies outside the years 0000 to 9999.
    bool readIso(std::string_view text, std::int64_t& milliseconds, char (&out)[20]);

private:
    std::int64_t m_blockStart;
    long m_blockOffset = 0;
    bool m_blockUniform = false;
};
