// Prints what the core library's location helpers say about each address
// given on the command line, one line each:
//   address|range text|GeoIP country|diagnostic text with CR LF as ';'
// Run by test_ipl_installed.cpp against a copy of BVIPL with data beside it.
#include "qbvformat.h"

#include <QCoreApplication>
#include <QtEndian>

#include <cstdio>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QbvFormat::initalize();
    for (int i = 1; i < argc; ++i) {
        const quint32 packet = qToBigEndian(QbvFormat::getIpAddress(QString::fromLatin1(argv[i])));
        QString diagnostic = QbvFormat::queryAutoIpInfo(packet);
        diagnostic.replace(QStringLiteral("\r\n"), QStringLiteral(";"));
        std::printf("%s|%s|%s|%s\n", qPrintable(QbvFormat::formatIpAddress(packet)),
                    QbvFormat::queryIPChinaInfo(packet).toUtf8().constData(),
                    QbvFormat::queryGeoIPInfo(packet, true).toUtf8().constData(), diagnostic.toUtf8().constData());
    }
    QbvFormat::release();
    return 0;
}
