#pragma once

#include <QDate>
#include <QString>

#include <cstdint>
#include <optional>

struct ConversationExportOptions;

// The days of a conversation that an export keeps: from the first to the
// last, both whole, either open. Days are those of the time zone the
// messages' times are shown in (the system's), so a message shown at 23:59
// on the last day is in and one shown at 00:00 the day after is out.
struct ExportPeriod {
    std::optional<QDate> first;
    std::optional<QDate> last;

    bool isWhole() const { return !first && !last; }
    // Why the period cannot be used ("the first day is after the last"), or
    // empty when it can.
    QString error() const;
    // Whether a message at `ms` (since 1970-01-01 UTC) falls in it; one
    // without a date falls in only when the period is whole.
    bool contains(std::optional<std::int64_t> ms) const;
    // Sets the options' `from` and `until` to the period's bounds, and their
    // period to it.
    void applyTo(ConversationExportOptions& options) const;
};

// A day written as YYYY-MM-DD (a real date, four-digit year); none otherwise.
std::optional<QDate> parsePeriodDay(const QString& text);
