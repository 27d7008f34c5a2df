#include "graphicalsession.h"

#include "discovery/portnames.h"

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <cstdio>
#include <cstdlib>

namespace {

QtMessageHandler s_previous = nullptr;

QByteArray whatWasLookedAt()
{
    if (qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        return "QT_QPA_PLATFORM=" + qgetenv("QT_QPA_PLATFORM") + " could not be started";
    if (qEnvironmentVariableIsSet("WAYLAND_DISPLAY") && !qEnvironmentVariableIsSet("DISPLAY"))
        return "WAYLAND_DISPLAY=" + qgetenv("WAYLAND_DISPLAY") + " names no session it can open";
    if (!qEnvironmentVariableIsEmpty("DISPLAY"))
        return "DISPLAY=" + qgetenv("DISPLAY") + " names no display it can open";
    return "DISPLAY is not set";
}

void onMessage(QtMsgType type, const QMessageLogContext &context, const QString &text)
{
    // Qt's own account of the missing platform: the line below says it.
    if (context.category && QByteArrayView(context.category).startsWith("qt.qpa"))
        return;
    // Where no session set XDG_RUNTIME_DIR, its stand-in is what the tool uses on purpose.
    if (isRuntimeFolderWarning(type, text))
        return;
    if (type != QtFatalMsg) {
        s_previous(type, context, text);
        return;
    }
    std::fprintf(stderr, "protokoll-test needs a graphical session: %s\n",
                 whatWasLookedAt().constData());
    std::_Exit(1);
}

} // namespace

GraphicalSessionCheck::GraphicalSessionCheck()
{
    s_previous = qInstallMessageHandler(onMessage);
}

GraphicalSessionCheck::~GraphicalSessionCheck()
{
    qInstallMessageHandler(s_previous);
}

void refuseToStartASessionBus()
{
    // An address of no known kind fails at once; only an unset one starts a bus.
    if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
        qputenv("DBUS_SESSION_BUS_ADDRESS", "disabled:");
}
