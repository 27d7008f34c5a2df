/*
 * Writes exchanges as CSV rows straight to a file descriptor, with no buffer of its own between
 * rows. open() settles the descriptor and whether the log is new, writeHeaderIfNew() then has to
 * run before the first append(), and both send their fields through writeRecord(), which escapes
 * them and undoes a partial write. The free functions format single fields and keep no state
 * between calls.
 */
#include "exchangelog.h"

#include "logpath.h"

#include "commandline/escapes.h"
#include "process/systemerror.h"

#include <QFile>
#include <QRegularExpression>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A time that was not measured becomes an empty field, which stays distinct from a measured 0.00.
QString milliseconds(const std::optional<double> &ms)
{
    return ms ? QString::number(*ms, 'f', 2) : QString();
}

QString hexOf(const QByteArray &bytes)
{
    return QString::fromLatin1(bytes.toHex(' ').toUpper());
}

} // namespace

QString csvField(const QString &text)
{
    QString field = text;
    static const QString formulaStarts = QStringLiteral("=+-@\t\r");
    // Only a minus sign is accepted here, so "-3.50" stays as it is while "+5" becomes "'+5".
    static const QRegularExpression plainNumber(QStringLiteral("^-?[0-9]+(\\.[0-9]+)?$"));
    if (!field.isEmpty() && formulaStarts.contains(field.front()) &&
        !plainNumber.match(field).hasMatch())
        field.prepend(u'\'');
    // Quoting comes after the apostrophe, so that the apostrophe ends up inside the quotes: =A1,B1
    // becomes "'=A1,B1".
    if (field.contains(u',') || field.contains(u'"') || field.contains(u'\n') ||
        field.contains(u'\r')) {
        field.replace(QStringLiteral("\""), QStringLiteral("\"\""));
        field = u'"' + field + u'"';
    }
    return field;
}

QString logTime(const QDateTime &time)
{
    return time.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
}

QString unixTime(const QDateTime &time)
{
    const qint64 ms = time.toMSecsSinceEpoch();
    // The remainder is padded to three digits: 5007 ms gives "5.007", where an unpadded 7 would
    // read as seven tenths.
    return QStringLiteral("%1.%2").arg(ms / 1000).arg(ms % 1000, 3, 10, QChar(u'0'));
}

QString utcOffset(const QDateTime &time)
{
    const int offset = time.offsetFromUtc();
    // The sign is put aside first, so that hours and minutes divide as positive numbers: -12600 s
    // gives 210 minutes and "UTC-03:30".
    const int minutes = std::abs(offset) / 60;
    return QStringLiteral("UTC%1%2:%3")
        .arg(QLatin1Char(offset < 0 ? '-' : '+'))
        .arg(minutes / 60, 2, 10, QChar(u'0'))
        .arg(minutes % 60, 2, 10, QChar(u'0'));
}

QString firstNumberIn(const QByteArray &answer)
{
    // The fraction needs a digit after its point, so "12." yields "12". Latin-1 maps each byte to
    // one character, so no answer fails to decode.
    static const QRegularExpression number(QStringLiteral("([+-]?)([0-9]+)(\\.[0-9]+)?"));
    const auto match = number.match(QString::fromLatin1(answer));
    if (!match.hasMatch())
        return {};
    QString whole = match.captured(2);
    // The last digit is kept even when it is a zero: "000" becomes "0", and "000.5" becomes "0.5".
    while (whole.size() > 1 && whole.front() == u'0')
        whole.remove(0, 1);
    const QString plain = whole + match.captured(3);
    // A value without a digit from 1 to 9 loses its minus sign, so "-0.00" is logged as "0.00".
    const bool zero = !plain.contains(QRegularExpression(QStringLiteral("[1-9]")));
    return (match.captured(1) == QLatin1String("-") && !zero ? QStringLiteral("-") : QString()) +
           plain;
}

const QStringList &ExchangeLog::columns()
{
    // The order has to match the field list in append(). Any change here also makes hasOurHeader()
    // refuse logs written with the former names.
    static const QStringList names = {
        "time",         "utc_offset",    "elapsed_s",    "com",
        "device",       "telegram",      "outcome",      "count",
        "value",        "answer_hex",    "answer_shown", "first_byte_ms",
        "last_byte_ms", "error_message", "error_detail", "unix_time",
    };
    return names;
}

ExchangeLog::~ExchangeLog()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

bool ExchangeLog::open(const QString &path, QString *error)
{
    if (path == QLatin1String("-")) {
        // A duplicate is taken because the destructor closes m_fd, and standard output itself must
        // stay open.
        m_fd = ::dup(STDOUT_FILENO);
        m_path = QStringLiteral("standard output");
        m_isNew = true;
        return m_fd >= 0;
    }
    const int fd = openLogFile(path, error);
    if (fd < 0)
        return false;
    struct stat st
    {};
    // The check uses the open descriptor, not the path, so it judges the very file the rows will
    // go to. m_fd is not set yet, so this branch closes fd itself; after a later failure the
    // destructor does.
    if (::fstat(fd, &st) != 0 || st.st_uid != ::geteuid()) {
        ::close(fd);
        *error = QStringLiteral("it belongs to another user, and the log is only ever appended "
                                "to a file of one's own");
        return false;
    }
    m_fd = fd;
    m_path = path;
    // A file that exists but is empty counts as new too and gets a header.
    m_isNew = st.st_size == 0;
    if (!m_isNew && !hasOurHeader()) {
        *error = QStringLiteral("its header names other columns (a log of an older version?); "
                                "rows of ours would not fit them");
        return false;
    }
    return true;
}

bool ExchangeLog::hasOurHeader() const
{
    const QByteArray header = columns().join(u',').toUtf8() + "\r\n";
    QByteArray first(header.size(), '\0');
    // A file shorter than the header gives a short read and is refused. The line end is part of
    // the comparison, so a header that merely begins with our columns does not pass.
    return ::pread(m_fd, first.data(), size_t(first.size()), 0) == first.size() && first == header;
}

bool ExchangeLog::writeHeaderIfNew(QString *error)
{
    // m_isNew stays set after the write, so a second call would add a second header.
    return !m_isNew || writeRecord(columns(), error);
}

bool ExchangeLog::append(const LogRow &row, QString *error)
{
    return writeRecord(
        {
            logTime(row.time),
            utcOffset(row.time),
            QString::number(row.elapsedS, 'f', 3),
            row.comName,
            row.device,
            escape(row.telegram),
            QString::fromLatin1(factsOf(row.outcome).word),
            row.count ? QString::number(*row.count) : QString(),
            row.value,
            hexOf(row.answer),
            row.shown,
            milliseconds(row.firstByteMs),
            milliseconds(row.lastByteMs),
            row.message,
            row.detail,
            unixTime(row.time),
        },
        error);
}

bool ExchangeLog::writeRecord(const QStringList &fields, QString *error)
{
    QStringList escaped;
    for (const QString &field : fields)
        escaped << csvField(field);
    const QByteArray line = escaped.join(u',').toUtf8() + "\r\n";

    struct stat before
    {};
    // The size before the write marks where the last whole row ends. A pipe or terminal has no
    // such length to return to, so only a regular file is cut back.
    const bool regular = ::fstat(m_fd, &before) == 0 && S_ISREG(before.st_mode);
    qsizetype done = 0;
    while (done < line.size()) {
        // write() may take only part of the row, and the loop goes on from there. If 40 of 100
        // bytes fit after a size of 900 and the next call fails, the file is cut back to 900.
        const ssize_t n = ::write(m_fd, line.constData() + done, size_t(line.size() - done));
        if (n > 0) {
            done += n;
            continue;
        }
        // A signal interrupted the call before any byte was written, so it is simply repeated.
        if (n < 0 && errno == EINTR)
            continue;
        // EPIPE arrives here only while SIGPIPE does not end the process. errno is used before
        // ftruncate() can overwrite it, and a write of 0 bytes, which sets no errno, is reported
        // as a full disk.
        m_readerGone = n < 0 && errno == EPIPE;
        *error = systemText(n < 0 ? errno : ENOSPC);
        // Half a row would read as a damaged record; the file ends after the last whole one.
        if (regular && done > 0 && ::ftruncate(m_fd, before.st_size) != 0)
            *error += QStringLiteral("; the half-written row could not be cut away (%1)")
                          .arg(systemText(errno));
        return false;
    }
    return true;
}
