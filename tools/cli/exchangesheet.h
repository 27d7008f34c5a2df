#pragma once

#include "process/expected.h"
#include "records/exchangelog.h"

#include <QString>

struct lxw_workbook;
struct lxw_worksheet;
struct lxw_format;

// The exchanges of a run as a spreadsheet file (.xlsx), for spreadsheets in any language: the
// CSV's columns with typed cells, so that a reading, a time in seconds or milliseconds and the
// Unix time are numbers wherever the reader's decimal separator is, the time a date-time cell
// shown with its milliseconds, and everything else text (never a formula). Rows go to the
// workbook as they come, in a memory file of the run's own that nothing outlives; the file is
// written when the run ends, whole, by the log's rules for its path. A text longer than a cell
// holds is cut with a mark, and a run longer than a sheet goes on in the next.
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
    // How many cells were cut, and how many sheets the rows took.
    int cutCells() const { return m_cutCells; }
    int sheets() const { return m_sheets; }

private:
    bool addSheet();

    QString m_path;
    int m_file = -1; // the workbook as it is made
    lxw_workbook *m_workbook = nullptr;
    lxw_worksheet *m_sheet = nullptr;
    lxw_format *m_timeFormat = nullptr;
    lxw_format *m_secondsFormat = nullptr;
    lxw_format *m_msFormat = nullptr;
    int m_row = 0;
    int m_sheets = 0;
    int m_cutCells = 0;
};
