#include "simline.h"

#include "heldport.h"

#include "discovery/portnames.h"
#include "guard/lineholders.h"
#include "link/comsettings.h"
#include "link/tcomport.h"
#include "process/systemerror.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace {

bool setLine(int fd)
{
    termios t{};
    if (::tcgetattr(fd, &t) != 0)
        return false;
    ::cfmakeraw(&t);
    t.c_cflag &= ~(CSIZE | PARENB | CSTOPB | CRTSCTS);
    t.c_cflag |= CS8 | CLOCAL | CREAD;
    t.c_iflag &= ~(IXON | IXOFF | IXANY);
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;
    // glibc takes the rate as a number as well as a B constant.
    ::cfsetspeed(&t, speed_t(TComSettings().bitsPerSecond()));
    return ::tcsetattr(fd, TCSANOW, &t) == 0;
}

QString linkTarget(const QString &path)
{
    char buffer[4096];
    const ssize_t n = ::readlink(path.toLocal8Bit().constData(), buffer, sizeof buffer - 1);
    return n < 0 ? QString() : QString::fromLocal8Bit(buffer, n);
}

// A link may be replaced only when it points to a pseudo-terminal that no longer exists, or
// to the one just made for us: a device that was killed left it behind, and the system has
// given its number to us since.
Expected<void, QString> mayReplace(const QString &path, const QString &ownPty)
{
    struct stat st
    {};
    if (::lstat(path.toLocal8Bit().constData(), &st) != 0)
        return {};
    if (!S_ISLNK(st.st_mode))
        return Unexpected{
            QStringLiteral("%1 exists and is not a link; it is left alone").arg(path)};
    const QString target = linkTarget(path);
    if (!isPseudoTerminalPath(target))
        return Unexpected{
            QStringLiteral("%1 links to %2, not to a pseudo-terminal; it is left alone")
                .arg(path, target)};
    if (target != ownPty && QFileInfo::exists(target)) {
        const qint64 server = farEndOf(target);
        return Unexpected{
            QStringLiteral("%1 is in use: %2 serves it on %3; stop that, or give this one "
                           "another path with --link")
                .arg(path, server ? holderName(server) : QStringLiteral("another program"),
                     target)};
    }
    if (::unlink(path.toLocal8Bit().constData()) == 0 || errno == ENOENT)
        return {};
    return Unexpected{
        QStringLiteral("%1, a leftover link, cannot be removed: %2").arg(path, systemText(errno))};
}

} // namespace

Expected<std::unique_ptr<SimLine>, Failure> SimLine::createVirtual(const QString &linkPath)
{
    std::unique_ptr<SimLine> line(new SimLine);
    char name[256] = {};
    if (::openpty(&line->m_fd, &line->m_keepOpen, name, nullptr, nullptr) != 0)
        return failed(ExitStatus::UsageError,
                      QStringLiteral("cannot create a pseudo-terminal: %1").arg(systemText(errno)));
    ::fcntl(line->m_fd, F_SETFL, ::fcntl(line->m_fd, F_GETFL) | O_NONBLOCK);
    line->m_ptyPath = QString::fromLocal8Bit(name);
    if (!setLine(line->m_keepOpen))
        return failed(
            ExitStatus::UsageError,
            QStringLiteral("cannot set up %1: %2").arg(line->m_ptyPath, systemText(errno)));
    if (const auto replaceable = mayReplace(linkPath, line->m_ptyPath); !replaceable)
        return failed(ExitStatus::UsageError, replaceable.error());
    if (::symlink(name, linkPath.toLocal8Bit().constData()) != 0)
        return failed(ExitStatus::UsageError,
                      QStringLiteral("cannot link %1 to %2: %3")
                          .arg(linkPath, line->m_ptyPath, systemText(errno)));
    line->m_portPath = linkPath;
    return line;
}

Expected<std::unique_ptr<SimLine>, Failure> SimLine::openDevice(const QString &devicePath)
{
    std::unique_ptr<SimLine> line(new SimLine);
    auto port = openHeldPort(devicePath, TComSettings().bitsPerSecond());
    if (!port)
        return Unexpected{port.error()};
    line->m_port = std::move(*port);
    line->m_fd = line->m_port->handle();
    line->m_portPath = devicePath;
    return line;
}

Expected<QString, Failure> SimLine::defaultLinkPath()
{
    if (::access("/dev", W_OK) == 0)
        return QStringLiteral("/dev/ttyV0");
    const QString folder = userPortDir();
    if (folder.isEmpty())
        return failed(
            ExitStatus::UsageError,
            QStringLiteral("only root may make a virtual port in /dev, and this user has no "
                           "runtime folder of their own for one (XDG_RUNTIME_DIR is not set, "
                           "and the folder in /tmp that stands in for it is not theirs); "
                           "set XDG_RUNTIME_DIR or give --link"));
    return QDir(folder).filePath(QStringLiteral("ttyV0"));
}

Expected<void, Failure> SimLine::prepareFolderOf(const QString &linkPath)
{
    const QString folder = userPortDir();
    if (folder.isEmpty() || QFileInfo(linkPath).absolutePath() != folder)
        return {};
    const QByteArray path = QFile::encodeName(folder);
    if (::mkdir(path.constData(), 0700) != 0 && errno != EEXIST)
        return failed(ExitStatus::UsageError,
                      QStringLiteral("cannot make %1: %2").arg(folder, systemText(errno)));
    // Only a folder of our own, not a link planted in its place, takes our ports.
    struct stat st
    {};
    if (::lstat(path.constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid())
        return failed(
            ExitStatus::UsageError,
            QStringLiteral("%1 is not a folder of this user's; it is left alone").arg(folder));
    return {};
}

Expected<std::unique_ptr<SimLine>, Failure> SimLine::virtualPortAt(const QString &linkPath)
{
    QString path = linkPath;
    if (path.isEmpty()) {
        const auto chosen = defaultLinkPath();
        if (!chosen)
            return Unexpected{chosen.error()};
        path = *chosen;
    }
    if (const auto prepared = prepareFolderOf(path); !prepared)
        return Unexpected{prepared.error()};
    return createVirtual(path);
}

SimLine::~SimLine()
{
    // Only our own link goes: another device may have taken the path since.
    if (!m_ptyPath.isEmpty() && !m_portPath.isEmpty() && linkTarget(m_portPath) == m_ptyPath)
        ::unlink(m_portPath.toLocal8Bit().constData());
    // A real port's descriptor is its TComPort's, which lets the line go as the tool does.
    if (m_fd >= 0 && !m_port)
        ::close(m_fd);
    if (m_keepOpen >= 0)
        ::close(m_keepOpen);
}

std::optional<QString> SimLine::clearLeftoverExclusiveMode()
{
    int exclusive = 0;
    if (!isVirtual() || ::ioctl(m_keepOpen, TIOCGEXCL, &exclusive) != 0 || !exclusive) {
        m_exclusiveHolder = 0;
        return std::nullopt;
    }
    // Only processes of this user's can hold our terminal in exclusive mode (root passes it by,
    // others may not open it), and /proc shows all of theirs.
    if (const qint64 holder = processHolding(m_ptyPath)) {
        m_exclusiveHolder = holder;
        m_exclusiveHolderName = holderName(holder);
        return std::nullopt;
    }
    // A client may close and open the line again while we look: the look is made again at the
    // moment of clearing, and once more after it, and whoever has the line open by then gets
    // its exclusive mode back. A mode its holder cleared itself meanwhile (a program of ours
    // closing its port) is none to clear, nor to give back to the next program, which sets
    // its own: given back, it would refuse that program's own open.
    if (processHolding(m_ptyPath) != 0 || ::ioctl(m_keepOpen, TIOCGEXCL, &exclusive) != 0 ||
        !exclusive || ::ioctl(m_keepOpen, TIOCNXCL) != 0)
        return std::nullopt;
    if (processHolding(m_ptyPath) != 0) {
        ::ioctl(m_keepOpen, TIOCEXCL);
        return std::nullopt;
    }
    const bool sawItEnd = m_exclusiveHolder != 0 && !processRuns(m_exclusiveHolder);
    m_exclusiveHolder = 0;
    return sawItEnd ? QStringLiteral("%1, which has ended").arg(m_exclusiveHolderName)
                    : QStringLiteral("a program that no longer has the line open");
}

QString SimLine::comEntry() const
{
    for (const PortEntry &entry : systemPorts()) {
        if (entry.devicePath == m_portPath)
            return entry.name;
    }
    return {};
}

QString SimLine::servingNote() const
{
    if (!isVirtual())
        return {};
    const QString com = comEntry();
    if (!com.isEmpty())
        return QStringLiteral("the tool lists it as %1").arg(com);
    return QStringLiteral("the tool lists only links in /dev and in %1")
        .arg(userPortDir().isEmpty() ? QStringLiteral("the runtime folder's protokoll-test")
                                     : userPortDir());
}

QString SimLine::description() const
{
    if (m_ptyPath.isEmpty())
        return QStringLiteral("serial port %1").arg(m_portPath);
    return QStringLiteral("virtual port %1 (%2)").arg(m_portPath, m_ptyPath);
}
