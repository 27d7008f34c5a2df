/*
 * Defines the columns of an exchange log in one table: each has a name, a kind, a function that
 * makes the cell's text from a row and, for the numeric kinds, one that gives the value as an
 * optional double. The list of column names is drawn from the same table, so names and cells keep
 * one order.
 */
#include "exchangecolumns.h"

#include "logcolumns.h"
#include "logfields.h"

#include "common/escapes.h"

#include <cmath>

namespace {

using Kind = ExchangeLogColumn::Kind;

// Reads with a decimal point whatever the system's locale: "+021.47" gives 21.47, while "21,47"
// and an empty text give no number.
std::optional<double> numberIn(const QString &text)
{
    bool isNumber = false;
    const double value = text.toDouble(&isNumber);
    return isNumber ? std::optional(value) : std::nullopt;
}

} // namespace

const QList<ExchangeLogColumn> &exchangeLogColumns()
{
    namespace C = LogColumn;
    // The order here is the order of the names, and CsvLog refuses a file whose header differs, so
    // moving, renaming or adding a column shuts out logs begun with the old list. An unset count
    // leaves its cell empty and has no number, whereas a count of 0 is written as "0".
    static const QList<ExchangeLogColumn> columns = {
        {C::time, Kind::Time, [](const LogRow &r) { return logTime(r.time); }},
        {C::utcOffset, Kind::Text, [](const LogRow &r) { return utcOffset(r.time); }},
        // To the millisecond in both: one value.
        {C::elapsedS, Kind::Seconds,
         [](const LogRow &r) { return QString::number(r.elapsedS, 'f', 3); },
         [](const LogRow &r) { return std::optional(std::round(r.elapsedS * 1000) / 1000); }},
        {C::com, Kind::Text, [](const LogRow &r) { return r.comName; }},
        {C::device, Kind::Text, [](const LogRow &r) { return r.device; }},
        {C::telegram, Kind::Text, [](const LogRow &r) { return escape(r.telegram); }},
        {C::outcome, Kind::Text,
         [](const LogRow &r) { return QString::fromLatin1(factsOf(r.outcome).word); }},
        {C::count, Kind::Number,
         [](const LogRow &r) { return r.count ? QString::number(*r.count) : QString(); },
         [](const LogRow &r) { return r.count ? std::optional(double(*r.count)) : std::nullopt; }},
        {C::value, Kind::Number, [](const LogRow &r) { return r.value; },
         [](const LogRow &r) { return numberIn(r.value); }},
        {C::answerHex, Kind::Text, [](const LogRow &r) { return hexText(r.answer); }},
        {C::answerShown, Kind::Text, [](const LogRow &r) { return r.shown; }},
        {C::firstByteMs, Kind::Milliseconds,
         [](const LogRow &r) { return millisecondsText(r.firstByteMs); },
         [](const LogRow &r) { return r.firstByteMs; }},
        {C::lastByteMs, Kind::Milliseconds,
         [](const LogRow &r) { return millisecondsText(r.lastByteMs); },
         [](const LogRow &r) { return r.lastByteMs; }},
        {C::roundTripMs, Kind::Milliseconds,
         [](const LogRow &r) { return millisecondsText(r.roundTripMs); },
         [](const LogRow &r) { return r.roundTripMs; }},
        {C::errorMessage, Kind::Text, [](const LogRow &r) { return r.message; }},
        {C::errorDetail, Kind::Text, [](const LogRow &r) { return r.detail; }},
        {C::unixTime, Kind::Seconds, [](const LogRow &r) { return unixTime(r.time); },
         [](const LogRow &r) {
             // Made a double before dividing, which keeps the milliseconds: 1500 ms becomes 1.5,
             // not 1.
             return std::optional(double(r.time.toMSecsSinceEpoch()) / 1000.0);
         }},
        {C::verdict, Kind::Text, [](const LogRow &r) { return r.verdict; }},
    };
    return columns;
}

const QStringList &cliLogColumns()
{
    // Built once, on the first call; the reference returned stays good until the program's static
    // objects are destroyed.
    static const QStringList names = columnNames(exchangeLogColumns());
    return names;
}
