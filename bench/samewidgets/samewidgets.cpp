// The yardstick for start-up: the tool's form, from the same form file, with the same widgets
// and the same port entries (named in PROTOKOLL_BENCH_PORTS, comma-separated), and none of the
// tool's code: no port scan, no stop signals, no session check, no icon.

#include "ui_unit1.h"

#include <QApplication>
#include <QScreen>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QWidget window;
    Ui::TForm1 form;
    form.setupUi(&window);
    window.setBackgroundRole(QPalette::Button);
    window.setAutoFillBackground(true);
    form.ComRadioGroup1->addEntries(
        qEnvironmentVariable("PROTOKOLL_BENCH_PORTS").split(u',', Qt::SkipEmptyParts));
    if (const QScreen *screen = window.screen())
        window.move(screen->availableGeometry().center() - QPoint(177, 171));
    window.show();
    return app.exec();
}
