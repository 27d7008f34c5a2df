#pragma once

#include <QByteArray>
#include <QChar>
#include <QList>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

#include <ostream>

// Readable failure messages for the Qt types the tests compare.
inline void PrintTo(const QString &text, std::ostream *os)
{
    *os << '"' << text.toStdString() << '"';
}

inline void PrintTo(QChar c, std::ostream *os)
{
    *os << '\'' << QString(c).toStdString() << "' (U+"
        << QString::number(c.unicode(), 16).toStdString() << ')';
}

inline void PrintTo(const QByteArray &bytes, std::ostream *os)
{
    *os << '"' << bytes.toPercentEncoding(" []?").toStdString() << '"';
}

inline void PrintTo(const QStringList &list, std::ostream *os)
{
    *os << '(' << list.join(", ").toStdString() << ')';
}

inline void PrintTo(const QList<QByteArray> &list, std::ostream *os)
{
    *os << '(';
    for (qsizetype i = 0; i < list.size(); ++i) {
        if (i > 0)
            *os << ", ";
        PrintTo(list.at(i), os);
    }
    *os << ')';
}

// An expected literal beside a QString or a QByteArray is shown as the text it is, as Google Test
// shows one beside a std::string, not as its address.
namespace testing::internal {
#define PROTOKOLL_FORMAT_C_STRING_AS_STRING(CharType, OtherStringType)                             \
    template <> class FormatForComparison<CharType *, OtherStringType>                             \
    {                                                                                              \
    public:                                                                                        \
        static std::string Format(CharType *value) { return ::testing::PrintToString(value); }     \
    }
PROTOKOLL_FORMAT_C_STRING_AS_STRING(char, QString);
PROTOKOLL_FORMAT_C_STRING_AS_STRING(const char, QString);
PROTOKOLL_FORMAT_C_STRING_AS_STRING(char, QByteArray);
PROTOKOLL_FORMAT_C_STRING_AS_STRING(const char, QByteArray);
#undef PROTOKOLL_FORMAT_C_STRING_AS_STRING
} // namespace testing::internal
