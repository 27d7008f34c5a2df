/*
 * Splits a CSV text into records in one pass over its characters, with a flag telling whether the
 * current one lies inside quotes. Fields gather in the current record until a line end outside
 * quotes, or the end of the text, closes it.
 */
#include "csvrecords.h"

Expected<QList<CsvRecord>, QString> csvRecords(const QString &text)
{
    QList<CsvRecord> records;
    QStringList record;
    QString field;
    bool quoted = false;
    int line = 1;
    int recordLine = 1;
    int quoteLine = 0;
    const auto endRecord = [&] {
        if (!record.isEmpty() || !field.isEmpty() || quoteLine >= recordLine)
            records.append({recordLine, record << field});
        record.clear();
        field.clear();
    };
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c == u'\n')
            ++line;
        if (quoted) {
            if (c == u'"' && i + 1 < text.size() && text[i + 1] == u'"') {
                field += u'"';
                ++i;
            } else if (c == u'"') {
                quoted = false;
            } else {
                field += c;
            }
        } else if (c == u'"') {
            quoted = true;
            quoteLine = line;
        } else if (c == u',') {
            record << field;
            field.clear();
        } else if (c == u'\n' || (c == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n')) {
            if (c == u'\r') {
                ++i;
                // The LF skipped here never reaches the count at the top of the loop.
                ++line;
            }
            endRecord();
            recordLine = line;
        } else {
            field += c;
        }
    }
    if (quoted)
        return Unexpected{QStringLiteral("line %1: a quoted field never ends").arg(quoteLine)};
    // Takes a last record without a line end; after a final line end it adds nothing.
    endRecord();
    return records;
}
