#pragma once

#include <QString>

class QWidget;

// Where an error that escapes a handler goes: the operator reads it, and the program goes on.
class ErrorDisplay
{
public:
    virtual ~ErrorDisplay() = default;
    virtual void showError(const QString &message, const QString &detail) = 0;
};

// A modal critical message box titled with the application's name, its text the error's
// message exactly; the detail, when there is one, behind the box's "Show Details".
class MessageBoxErrorDisplay : public ErrorDisplay
{
public:
    explicit MessageBoxErrorDisplay(QWidget *parent)
        : m_parent(parent)
    {}
    void showError(const QString &message, const QString &detail) override;

private:
    QWidget *m_parent;
};
