#include "discovery/portnames.h"
#include "graphicalsession.h"
#include "process/standardstreams.h"
#include "process/stopsignals.h"
#include "unit1.h"

#include <QApplication>
#include <QIcon>
#include <QTimer>

#include <optional>

namespace {

// Reading the icon's PNG makes Qt load every image-format plugin first, which takes longer
// than building the whole window. The icon is set once the window has painted.
class IconAfterFirstPaint : public QObject
{
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Paint) {
            watched->removeEventFilter(this);
            QTimer::singleShot(0, this, [this] {
                QApplication::setWindowIcon(QIcon(QStringLiteral(":/icons/protokoll-test.png")));
                deleteLater();
            });
        }
        return false;
    }
};

} // namespace

int main(int argc, char *argv[])
{
    openClosedStandardStreams();
    StopSignals::install();
    refuseToStartASessionBus();
    std::optional<GraphicalSessionCheck> session(std::in_place);
    QApplication app(argc, argv);
    session.reset();
    QGuiApplication::setDesktopFileName(QStringLiteral("protokoll-test"));
    TForm1 Form1(systemPorts());
    Form1.installEventFilter(new IconAfterFirstPaint(&app));
    // A stop signal ends the program as closing the window does: the exchange in progress
    // runs to its end and closes the port, and nothing new starts.
    StopSignals stops;
    QObject::connect(&stops, &StopSignals::stopRequested, &Form1, [&Form1](int signal) {
        Form1.setEnabled(false);
        QCoreApplication::exit(StopSignals::exitStatusFor(signal));
    });
    Form1.show();
    return app.exec();
}
