/*
 * Appends CSV rows to a file or to standard output, once the file has proved fit to take them.
 * Opening leaves behind a descriptor, a name for messages and a flag that says whether a header is
 * due; a file that already has content must begin with exactly the header these columns make.
 * Header and rows then share one write routine, which cuts a partial row off a regular file and
 * keeps the cause of a failure in two flags. A successful open has to come first, then the header,
 * then the rows.
 */
#include "csvlog.h"

#include "logcolumns.h"
#include "logpath.h"

#include "process/outputdeadline.h"
#include "process/systemerror.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#ifdef _WIN32
#include <io.h>
#endif

namespace {

// Reads from the start of the file without moving where the next row is written.
qint64 readAt(int fd, char *data, qsizetype size, qint64 offset)
{
#ifdef _WIN32
    // A log is opened for appending: every write goes to its end, wherever reading left off.
    if (::_lseeki64(fd, offset, SEEK_SET) < 0)
        return -1;
    return ::_read(fd, data, unsigned(size));
#else
    return ::pread(fd, data, size_t(size), offset);
#endif
}

// Whether the file is one's own to append to. Windows keeps no owner in a file's status; a
// file it lets one open for writing is one's own.
bool isOwnFile(const struct stat &st)
{
#ifdef _WIN32
    Q_UNUSED(st);
    return true;
#else
    return st.st_uid == ::geteuid();
#endif
}

} // namespace

CsvLog::CsvLog(QStringList columns)
    : m_columns(std::move(columns))
{}

CsvLog::~CsvLog()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

Expected<void, Failure> CsvLog::open(const QString &path)
{
    if (const auto opened = openFile(path); !opened)
        return failed(ExitStatus::UsageError,
                      QStringLiteral("cannot write the log %1: %2").arg(path, opened.error()));
    return {};
}

Expected<void, QString> CsvLog::openFile(const QString &path)
{
    if (path == QLatin1String("-")) {
        // A duplicate, so the destructor closes this copy and the process's own standard output
        // stays open.
        m_fd = ::dup(STDOUT_FILENO);
        m_path = QStringLiteral("standard output");
        // Set without looking where standard output leads: a header is due even if the shell
        // appends to a filled file.
        m_isNew = true;
        if (m_fd < 0)
            return Unexpected{systemText(errno)};
        return {};
    }
    const auto fd = openLogFile(path);
    if (!fd)
        return Unexpected{fd.error()};
    struct stat st
    {};
    // Asked of the open descriptor, not the path, so owner and size belong to the very file the
    // rows go to, even if the path is renamed meanwhile.
    if (::fstat(*fd, &st) != 0 || !isOwnFile(st)) {
        ::close(*fd);
        return Unexpected{QStringLiteral("it belongs to another user, and the log is only ever "
                                         "appended to a file of one's own")};
    }
    // Set before the header check, which reads through m_fd; after a refusal there the destructor
    // closes it.
    m_fd = *fd;
    m_path = path;
    m_isNew = st.st_size == 0;
    if (!m_isNew && !hasOurHeader()) {
        const QString whose = programOfHeader(firstLine());
        return Unexpected{whose.isEmpty()
                              ? QStringLiteral("its header names other columns (a log of an "
                                               "older version?); rows of ours would not fit them")
                              : QStringLiteral("it is a log of %1, whose columns rows of ours "
                                               "would not fit; give this run a log of its own")
                                    .arg(whose)};
    }
    return {};
}

bool CsvLog::hasOurHeader() const
{
    // The line end is compared too: with columns a and b, a file starting "a,b,c" differs at the
    // second comma, where CR is expected.
    const QByteArray header = m_columns.join(u',').toUtf8() + "\r\n";
    QByteArray first(header.size(), '\0');
    return readAt(m_fd, first.data(), first.size(), 0) == first.size() && first == header;
}

QByteArray CsvLog::firstLine() const
{
    QByteArray start(4096, '\0');
    const qint64 n = readAt(m_fd, start.data(), start.size(), 0);
    // A failed read gives -1 and so an empty line.
    start.truncate(qsizetype(std::max<qint64>(n, 0)));
    const qsizetype end = start.indexOf("\r\n");
    return end < 0 ? start : start.left(end);
}

Expected<void, Failure> CsvLog::writeHeaderIfNew()
{
    if (!m_isNew)
        return {};
    return writeRecord(m_columns);
}

Expected<void, Failure> CsvLog::writeRecord(const QStringList &fields)
{
    QStringList escaped;
    for (const QString &field : fields)
        escaped << csvField(field);
    const QByteArray line = escaped.join(u',').toUtf8() + "\r\n";

    // The size before the write is the length to cut back to: if 30 bytes of an 80-byte row reach
    // a 500-byte file, it returns to 500. A pipe or terminal cannot be cut, hence the test for a
    // regular file.
    struct stat before
    {};
    const bool regular = ::fstat(m_fd, &before) == 0 && S_ISREG(before.st_mode);
    const OutputWrite write = writeOutput(m_fd, line.constData(), line.size());
    if (write.complete())
        return {};
    m_readerGone = write.error == EPIPE;
    m_abandoned = write.abandoned;
    QString why =
        write.abandoned ? QStringLiteral("nobody read it after the stop") : systemText(write.error);
    // Half a row would read as a damaged record; the file ends after the last whole one.
    if (regular && write.written > 0 && ::ftruncate(m_fd, before.st_size) != 0)
        why += QStringLiteral("; the half-written row could not be cut away (%1)")
                   .arg(systemText(errno));
    return failed(ExitStatus::LogFailure,
                  QStringLiteral("cannot write the log %1: %2").arg(m_path, why));
}

Expected<void, Failure> CsvLog::append(const QStringList &fields)
{
    Q_ASSERT(fields.size() == m_columns.size());
    return writeRecord(fields);
}
