/*
 * Splits CSV text into records in one pass, where a single flag, being inside quotes or not,
 * decides whether commas and line breaks separate fields or belong to them.
 */
#include "csvrecords.h"

Expected<QList<QStringList>, QString> csvRecords(const QString &text)
{
    QList<QStringList> records;
    QStringList record;
    QString field;
    bool quoted = false;
    int line = 1;
    int quoteLine = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c == u'\n')
            ++line;
        if (quoted) {
            // The doubled quote is tried before the closing one, so that "a""b" gives a"b.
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
            // Skipping the LF keeps it from the count at the loop's head, so it is counted here.
            if (c == u'\r') {
                ++i;
                ++line;
            }
            records << (record << field);
            record.clear();
            field.clear();
        } else {
            field += c;
        }
    }
    if (quoted)
        return Unexpected{QStringLiteral("line %1: a quoted field never ends").arg(quoteLine)};
    // A last record needs no line break; after a final line break nothing is left to add.
    if (!field.isEmpty() || !record.isEmpty())
        records << (record << field);
    return records;
}
