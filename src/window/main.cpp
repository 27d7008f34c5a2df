#include "portnames.h"
#include "unit1.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    TForm1 Form1(systemPorts());
    Form1.show();
    return app.exec();
}
