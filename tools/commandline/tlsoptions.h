#pragma once

#include "network/netaddress.h"
#include "process/expected.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QList>
#include <QString>

// --tls-ca, --tls-cert and --tls-key, as every program that reaches a line through TLS takes
// them.
QList<QCommandLineOption> tlsOptions();
// The files they name; or why they do not go together.
Expected<TlsFiles, QString> tlsFilesOf(const QCommandLineParser &parser);
