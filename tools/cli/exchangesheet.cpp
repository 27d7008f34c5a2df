#include "exchangesheet.h"

#include "commandline/escapes.h"
#include "records/logcolumns.h"
#include "records/logpath.h"

#include <QFile>

#include <xlsxwriter.h>

namespace {

enum Column : lxw_col_t {
    kTime,
    kUtcOffset,
    kElapsed,
    kCom,
    kDevice,
    kTelegram,
    kOutcome,
    kCount,
    kValue,
    kAnswerHex,
    kAnswerShown,
    kFirstByte,
    kLastByte,
    kErrorMessage,
    kErrorDetail,
    kUnixTime,
    kVerdict,
};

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
    // A sheet never finished is not written; its scratch folder goes with it.
    if (m_workbook)
        workbook_close(m_workbook);
}

Expected<void, QString> ExchangeSheet::begin(const QString &path)
{
    if (const auto writable = mayWriteWholeFile(path); !writable)
        return writable;
    m_scratch = std::make_unique<QTemporaryDir>();
    if (!m_scratch->isValid())
        return Unexpected{
            QStringLiteral("no scratch folder for the workbook: %1").arg(m_scratch->errorString())};
    m_path = path;
    const QByteArray file = QFile::encodeName(m_scratch->filePath(QStringLiteral("sheet.xlsx")));
    const QByteArray tmpdir = QFile::encodeName(m_scratch->path());
    lxw_workbook_options options{};
    options.constant_memory = LXW_TRUE;
    options.tmpdir = const_cast<char *>(tmpdir.constData());
    m_workbook = workbook_new_opt(file.constData(), &options);
    m_sheet = m_workbook ? workbook_add_worksheet(m_workbook, "exchanges") : nullptr;
    if (!m_sheet)
        return Unexpected{QStringLiteral("the workbook cannot be made")};
    m_timeFormat = workbook_add_format(m_workbook);
    format_set_num_format(m_timeFormat, "yyyy-mm-dd hh:mm:ss.000");
    m_secondsFormat = workbook_add_format(m_workbook);
    format_set_num_format(m_secondsFormat, "0.000");
    m_msFormat = workbook_add_format(m_workbook);
    format_set_num_format(m_msFormat, "0.00");
    worksheet_set_column(m_sheet, kTime, kTime, 24, nullptr);
    const QStringList &names = cliLogColumns();
    for (qsizetype c = 0; c < names.size(); ++c)
        worksheet_write_string(m_sheet, 0, lxw_col_t(c), names[c].toUtf8().constData(), nullptr);
    m_row = 1;
    return {};
}

void ExchangeSheet::append(const LogRow &row)
{
    if (!m_sheet)
        return;
    const lxw_row_t r = lxw_row_t(m_row++);
    const auto text = [&](Column column, const QString &value) {
        if (!value.isEmpty())
            worksheet_write_string(m_sheet, r, column, value.toUtf8().constData(), nullptr);
    };
    const auto number = [&](Column column, std::optional<double> value, lxw_format *format) {
        if (value)
            worksheet_write_number(m_sheet, r, column, *value, format);
    };
    lxw_datetime time = cellTime(row.time);
    worksheet_write_datetime(m_sheet, r, kTime, &time, m_timeFormat);
    text(kUtcOffset, utcOffset(row.time));
    number(kElapsed, row.elapsedS, m_secondsFormat);
    text(kCom, row.comName);
    text(kDevice, row.device);
    text(kTelegram, escape(row.telegram));
    text(kOutcome, QString::fromLatin1(factsOf(row.outcome).word));
    number(kCount, row.count ? std::optional<double>(*row.count) : std::nullopt, nullptr);
    bool isNumber = false;
    const double value = row.value.toDouble(&isNumber);
    number(kValue, isNumber ? std::optional(value) : std::nullopt, nullptr);
    text(kAnswerHex, hexText(row.answer));
    text(kAnswerShown, row.shown);
    number(kFirstByte, row.firstByteMs, m_msFormat);
    number(kLastByte, row.lastByteMs, m_msFormat);
    text(kErrorMessage, row.message);
    text(kErrorDetail, row.detail);
    number(kUnixTime, double(row.time.toMSecsSinceEpoch()) / 1000.0, m_secondsFormat);
    text(kVerdict, row.verdict);
}

Expected<void, QString> ExchangeSheet::finish()
{
    if (!m_workbook)
        return Unexpected{QStringLiteral("the workbook was never begun")};
    const lxw_error closed = workbook_close(std::exchange(m_workbook, nullptr));
    m_sheet = nullptr;
    if (closed != LXW_NO_ERROR)
        return Unexpected{QString::fromUtf8(lxw_strerror(closed))};
    QFile made(m_scratch->filePath(QStringLiteral("sheet.xlsx")));
    if (!made.open(QIODevice::ReadOnly))
        return Unexpected{made.errorString()};
    return writeWholeFile(m_path, made.readAll());
}
