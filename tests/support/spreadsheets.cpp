/*
 * Has ssconvert turn a spreadsheet into Gnumeric's own format, unpacks that with gzip and picks
 * the cells out of the XML. The conversion runs in the environment scratchHome builds, with its
 * home under the scratch folder.
 */
#include "spreadsheets.h"

#include <QDir>
#include <QProcess>
#include <QRegularExpression>

QProcessEnvironment scratchHome(const QString &folder)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char *name : {"HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_DATA_HOME"}) {
        // Each variable gets a folder named after itself, such as folder/XDG_CACHE_HOME.
        const QString place = folder + u'/' + QLatin1String(name);
        QDir().mkpath(place);
        env.insert(QLatin1String(name), place);
    }
    return env;
}

QMap<std::pair<int, int>, GnumericCell> gnumericCells(const QString &file,
                                                      const QString &scratchFolder)
{
    const QString sheet = scratchFolder + QStringLiteral("/converted.gnumeric");
    QProcess convert;
    convert.setProcessEnvironment(scratchHome(scratchFolder + QStringLiteral("/home")));
    convert.start(QStringLiteral("ssconvert"), {file, sheet});
    convert.waitForFinished(60000);
    QProcess unpack;
    unpack.start(QStringLiteral("gzip"), {QStringLiteral("-dc"), sheet});
    unpack.waitForFinished(10000);
    const QString xml = QString::fromUtf8(unpack.readAllStandardOutput());
    // The three attributes must stand side by side in this order. The value runs up to the next
    // tag, and XML entities in it stay as written.
    static const QRegularExpression pattern(QStringLiteral(
        "<gnm:Cell Row=\"(\\d+)\" Col=\"(\\d+)\" ValueType=\"(\\d+)\"[^>]*>([^<]*)<"));
    QMap<std::pair<int, int>, GnumericCell> cells;
    for (auto it = pattern.globalMatch(xml); it.hasNext();) {
        const auto match = it.next();
        // Row="2" Col="0" ValueType="40" with the text 21.47 is stored as {2, 0} -> {"40",
        // "21.47"}.
        cells.insert({match.captured(1).toInt(), match.captured(2).toInt()},
                     {match.captured(3), match.captured(4)});
    }
    return cells;
}
