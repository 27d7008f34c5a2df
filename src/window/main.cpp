#include "portnames.h"
#include "unit1.h"

#include <QApplication>
#include <QIcon>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/icons/protokoll-test.png")));
    QGuiApplication::setDesktopFileName(QStringLiteral("protokoll-test"));
    TForm1 Form1(systemPorts());
    Form1.show();
    return app.exec();
}
