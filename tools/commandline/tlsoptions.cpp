/*
 * Declares the TLS file options and reads them back into one TlsFiles. The parser finds values by
 * name, so the names in both functions must stay the same.
 */
#include "tlsoptions.h"

QList<QCommandLineOption> tlsOptions()
{
    return {
        QCommandLineOption(QStringList{QStringLiteral("tls-ca")},
                           QStringLiteral("For rfc2217+tls:// and socket+tls://: the PEM file of "
                                          "the CA that signs the server's certificate, in place "
                                          "of the system's."),
                           QStringLiteral("file")),
        QCommandLineOption(QStringList{QStringLiteral("tls-cert")},
                           QStringLiteral("For a server that asks for the client's certificate: "
                                          "ours, a PEM file, with --tls-key."),
                           QStringLiteral("file")),
        QCommandLineOption(QStringList{QStringLiteral("tls-key")},
                           QStringLiteral("The PEM file of the key of --tls-cert."),
                           QStringLiteral("file")),
    };
}

Expected<TlsFiles, QString> tlsFilesOf(const QCommandLineParser &parser)
{
    // The braces fill TlsFiles by position, so the order here matters. An option that was not
    // given has no default and yields an empty string.
    TlsFiles files{parser.value(QStringLiteral("tls-ca")), parser.value(QStringLiteral("tls-cert")),
                   parser.value(QStringLiteral("tls-key"))};
    // The two differ only when exactly one is empty: both or neither pass, and --tls-ca may stand
    // alone. No file is opened here.
    if (files.certificate.isEmpty() != files.key.isEmpty())
        return Unexpected{QStringLiteral("--tls-cert and --tls-key go together")};
    return files;
}
