/*
 * Entry point for test programs that run with a QApplication.
 */
#include "qtmain.h"

#include <QApplication>

int main(int argc, char **argv)
{
    return runTestsWithApplication<QApplication>(argc, argv);
}
