#pragma once

#include "exchange/resultline.h"
#include "exchange/resultsink.h"

#include <QByteArray>
#include <QList>

// Keeps every result line an exchange shows, in order.
struct RecordingSink : ResultSink
{
    void setResultLine(const ResultLine &line) override { lines << line.text(); }
    QByteArray last() const { return lines.isEmpty() ? QByteArray() : lines.last(); }

    QList<QByteArray> lines;
};
