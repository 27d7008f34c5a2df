#include "exchangesheet.h"

#include "common/escapes.h"
#include "records/logcolumns.h"
#include "records/logpath.h"

#include "process/systemerror.h"

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <sys/mman.h>
#include <unistd.h>

#include <xlsxwriter.h>

namespace {

// What a cell and a sheet hold at the most.
constexpr qsizetype kCellCharacters = 32767;
constexpr int kSheetRows = 1048576;
const QString kCutMark = QStringLiteral("… [cut: a cell holds 32767 characters]");

// Runs work with standard error going to a memory file, whose words land in taken.
template <typename Work> auto withStandardErrorTaken(Work work, QByteArray &taken)
{
    std::fflush(stderr);
    const int saved = ::dup(STDERR_FILENO);
    const int memory = ::memfd_create("protokoll-sheet-words", MFD_CLOEXEC);
    const bool redirected = saved >= 0 && memory >= 0 && ::dup2(memory, STDERR_FILENO) >= 0;
    auto result = work();
    if (redirected) {
        std::fflush(stderr);
        ::dup2(saved, STDERR_FILENO);
        const off_t size = ::lseek(memory, 0, SEEK_END);
        taken.resize(qsizetype(std::clamp<off_t>(size, 0, 4096)));
        if (::pread(memory, taken.data(), size_t(taken.size()), 0) != taken.size())
            taken.clear();
    }
    if (saved >= 0)
        ::close(saved);
    if (memory >= 0)
        ::close(memory);
    return result;
}

lxw_datetime cellTime(const QDateTime &time)
{
    const QDate date = time.date();
    const QTime clock = time.time();
    return {date.year(),  date.month(),   date.day(),
            clock.hour(), clock.minute(), clock.second() + clock.msec() / 1000.0};
}

} // namespace

ExchangeSheet::ExchangeSheet() = default;

ExchangeSheet::~ExchangeSheet()
{
    // A sheet never finished is not written.
    if (m_workbook)
        workbook_close(m_workbook);
    if (m_file >= 0)
        ::close(m_file);
}

Expected<void, QString> ExchangeSheet::begin(const QString &path)
{
    if (const auto writable = mayWriteWholeFile(path); !writable)
        return writable;
    // The workbook is made in memory, and the library's own scratch files are unlinked as they
    // are made (tmpfile): a run that is killed leaves nothing behind.
    m_file = ::memfd_create("protokoll-sheet", MFD_CLOEXEC);
    if (m_file < 0)
        return Unexpected{
            QStringLiteral("no memory file for the workbook: %1").arg(systemText(errno))};
    m_path = path;
    const QByteArray file = "/proc/self/fd/" + QByteArray::number(m_file);
    lxw_workbook_options options{};
    options.constant_memory = LXW_TRUE;
    m_workbook = workbook_new_opt(file.constData(), &options);
    if (!m_workbook || !addSheet())
        return Unexpected{QStringLiteral("the workbook cannot be made")};
    m_timeFormat = workbook_add_format(m_workbook);
    format_set_num_format(m_timeFormat, "yyyy-mm-dd hh:mm:ss.000");
    m_secondsFormat = workbook_add_format(m_workbook);
    format_set_num_format(m_secondsFormat, "0.000");
    m_msFormat = workbook_add_format(m_workbook);
    format_set_num_format(m_msFormat, "0.00");
    return {};
}

// A sheet of its own for every 1,048,575 rows, each with the header row.
bool ExchangeSheet::addSheet()
{
    ++m_sheets;
    const QByteArray name =
        m_sheets == 1 ? QByteArray("exchanges") : "exchanges " + QByteArray::number(m_sheets);
    m_sheet = workbook_add_worksheet(m_workbook, name.constData());
    if (!m_sheet)
        return false;
    worksheet_set_column(m_sheet, 0, 0, 24, nullptr); // the time, with its milliseconds
    const QStringList &names = cliLogColumns();
    for (qsizetype c = 0; c < names.size(); ++c)
        worksheet_write_string(m_sheet, 0, lxw_col_t(c), names[c].toUtf8().constData(), nullptr);
    m_row = 1;
    return true;
}

void ExchangeSheet::append(const LogRow &row)
{
    if (!m_sheet || (m_row == kSheetRows && !addSheet()))
        return;
    const lxw_row_t r = lxw_row_t(m_row++);
    const QList<ExchangeLogColumn> &columns = exchangeLogColumns();
    for (qsizetype c = 0; c < columns.size(); ++c) {
        const ExchangeLogColumn &column = columns[c];
        const lxw_col_t at = lxw_col_t(c);
        switch (column.kind) {
        case ExchangeLogColumn::Kind::Time: {
            lxw_datetime time = cellTime(row.time);
            worksheet_write_datetime(m_sheet, r, at, &time, m_timeFormat);
            break;
        }
        case ExchangeLogColumn::Kind::Text: {
            const QString value = column.text(row);
            if (value.isEmpty())
                break;
            // A longer text would leave the cell empty: it is cut, with a mark, and said.
            const bool cut = value.size() > kCellCharacters;
            const QString shown =
                cut ? value.first(kCellCharacters - kCutMark.size()) + kCutMark : value;
            m_cutCells += cut ? 1 : 0;
            worksheet_write_string(m_sheet, r, at, shown.toUtf8().constData(), nullptr);
            break;
        }
        case ExchangeLogColumn::Kind::Seconds:
        case ExchangeLogColumn::Kind::Milliseconds:
        case ExchangeLogColumn::Kind::Number:
            if (const std::optional<double> value = column.number(row)) {
                lxw_format *format =
                    column.kind == ExchangeLogColumn::Kind::Seconds        ? m_secondsFormat
                    : column.kind == ExchangeLogColumn::Kind::Milliseconds ? m_msFormat
                                                                           : nullptr;
                worksheet_write_number(m_sheet, r, at, *value, format);
            }
            break;
        }
    }
}

Expected<void, QString> ExchangeSheet::finish()
{
    if (!m_workbook)
        return Unexpected{QStringLiteral("the workbook was never begun")};
    // The library says what went wrong on standard error in words of its own ("[ERROR] ..."):
    // they are taken in and handed back as the reason, behind the program's name.
    QByteArray libraryWords;
    const lxw_error closed = withStandardErrorTaken(
        [&] { return workbook_close(std::exchange(m_workbook, nullptr)); }, libraryWords);
    m_sheet = nullptr;
    if (closed != LXW_NO_ERROR) {
        const QString words = QString::fromUtf8(libraryWords).simplified();
        return Unexpected{QString::fromUtf8(lxw_strerror(closed)) +
                          (words.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(words))};
    }
    const off_t size = ::lseek(m_file, 0, SEEK_END);
    QByteArray made(qsizetype(std::max<off_t>(size, 0)), '\0');
    if (size < 0 || ::pread(m_file, made.data(), size_t(made.size()), 0) != size)
        return Unexpected{systemText(errno)};
    return writeWholeFile(m_path, made);
}
