#pragma once

#include "exchangelog.h"
#include "process/expected.h"

#include <QString>
#include <QTemporaryDir>

#include <memory>

struct lxw_workbook;
struct lxw_worksheet;
struct lxw_format;

// The exchanges of a run as a spreadsheet file (.xlsx), for spreadsheets in any language: the
// CSV's columns with typed cells, so that a reading, a time in seconds or milliseconds and the
// Unix time are numbers wherever the reader's decimal separator is, the time a date-time cell
// shown with its milliseconds, and everything else text (never a formula). Rows go to the
// workbook as they come, held in a scratch folder of the run's own rather than in memory; the
// file is written when the run ends, whole, by the log's rules for its path.
class ExchangeSheet
{
public:
    ExchangeSheet();
    ~ExchangeSheet();
    ExchangeSheet(const ExchangeSheet &) = delete;
    ExchangeSheet &operator=(const ExchangeSheet &) = delete;

    // Begins the workbook for path; the reason where it cannot be written there.
    Expected<void, QString> begin(const QString &path);
    void append(const LogRow &row);
    // Writes the file in its place; the reason where it could not be.
    Expected<void, QString> finish();

private:
    QString m_path;
    std::unique_ptr<QTemporaryDir> m_scratch; // made by begin(): a run without a sheet makes none
    lxw_workbook *m_workbook = nullptr;
    lxw_worksheet *m_sheet = nullptr;
    lxw_format *m_timeFormat = nullptr;
    lxw_format *m_secondsFormat = nullptr;
    lxw_format *m_msFormat = nullptr;
    int m_row = 0;
};
