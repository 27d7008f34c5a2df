/*
 * Shows an error in a modal box and returns only once it is closed.
 */
#include "errordisplay.h"

#include <QCoreApplication>
#include <QMessageBox>

void MessageBoxErrorDisplay::showError(const QString &message, const QString &detail)
{
    QMessageBox box(QMessageBox::Critical, QCoreApplication::applicationName(), message,
                    QMessageBox::Ok, m_parent);
    // Otherwise a message that looks like HTML would be rendered as such.
    box.setTextFormat(Qt::PlainText);
    if (!detail.isEmpty())
        box.setDetailedText(detail);
    box.exec();
}
