#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

// The columns of the logs our programs write, in order: protokoll-cli's a row an exchange,
// protokoll-tap's a row a read.
const QStringList &cliLogColumns();
const QStringList &tapLogColumns();

// "protokoll-cli" or "protokoll-tap" for the header row of its log ("time,utc_offset,…"
// without its line end); empty for a header of none of ours.
QString programOfHeader(const QByteArray &header);
