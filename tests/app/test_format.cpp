// Formatting helpers: tables of byte and bit counts, rates, numbers,
// durations, dates and addresses.
#include "qbvformat.h"

#include <QtTest>

// Each slot with a _data partner runs once per row that partner adds, reading that row's columns
// through QFETCH; the others run once.
class TestFormat : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void units_data();
    void units();
    void numbers_data();
    void numbers();
    void durations_data();
    void durations();
    void dates();
    void addresses();
    void addressTexts_data();
    void addressTexts();
    void locationWithoutDatabase();
    void countryFromDistributionData();
};

// Qt Test calls this before any test slot, so TZ is already set when the dates slot formats its
// times: the epoch, 0, reads as 08:00:00 at UTC+8.
void TestFormat::initTestCase()
{
    // Dates are local time; the table is written for UTC+8.
    qputenv("TZ", "Asia/Shanghai");
}

// Which member of the unit family a row calls.
enum Formatter { Byte, Bit, BytePerSecond, BitPerSecond };
// Without this, QTest::addColumn<Formatter> would not compile, since a column's type must be known
// to QMetaType.
Q_DECLARE_METATYPE(Formatter)

void TestFormat::units_data()
{
    // The unit column holds a plain int, so rows can also pass values outside the enum, such as 7
    // and -1.
    QTest::addColumn<Formatter>("formatter");
    QTest::addColumn<qint64>("count");
    QTest::addColumn<int>("unit");
    QTest::addColumn<int>("width");
    QTest::addColumn<QString>("text");

    // 1536 / 1024 = 1.5, the first step where the value is at least 1 but below 1024, which gives
    // "1.50 KB".
    QTest::newRow("byte auto 1536") << Byte << 1536LL << 0 << 0 << "1.50 KB";
    QTest::newRow("byte auto 1023") << Byte << 1023LL << 0 << 0 << "1,023.00 B";
    // 1048575 / 1024 = 1023.999, which stays in KB and only rounds to 1,024.00 when printed.
    QTest::newRow("byte auto rounds up") << Byte << 1048575LL << 0 << 0 << "1,024.00 KB";
    QTest::newRow("byte auto 0") << Byte << 0LL << 0 << 0 << "0.00 B";
    QTest::newRow("byte auto negative") << Byte << -5000LL << 0 << 0 << "-5,000.00 B";
    QTest::newRow("byte auto GB") << Byte << 3LL * 1024 * 1024 * 1024 << 0 << 0 << "3.00 GB";
    QTest::newRow("byte auto TB") << Byte << 1649267441664LL << 0 << 0 << "1.50 TB";
    QTest::newRow("byte fixed B") << Byte << 1536LL << 1 << 0 << "1,536.00 B";
    QTest::newRow("byte fixed MB") << Byte << 1572864LL << 3 << 0 << "1.50 MB";
    // At a fixed MB the expected fraction is .00, which matches single precision: a float this
    // large holds no fraction.
    QTest::newRow("byte fixed MB single precision") << Byte << 123456789012345LL << 3 << 0 << "117,737,568.00 MB";
    QTest::newRow("byte auto TB keeps the digits") << Byte << 123456789012345LL << 0 << 0 << "112.28 TB";
    QTest::newRow("byte unit 7 is auto") << Byte << 1536LL << 7 << 0 << "1.50 KB";
    QTest::newRow("byte unit -1 is auto") << Byte << 1536LL << -1 << 0 << "1.50 KB";
    // Bit counts step by 1000, not 1024, so 999 stays in b and 1000 becomes 1.00 Kb.
    QTest::newRow("bit auto 999") << Bit << 999LL << 0 << 0 << "999.00 b";
    QTest::newRow("bit auto 1000") << Bit << 1000LL << 0 << 0 << "1.00 Kb";
    QTest::newRow("bit fixed Gb") << Bit << 2500000000LL << 4 << 0 << "2.50 Gb";
    QTest::newRow("Bps fixed B") << BytePerSecond << 512LL << 1 << 0 << "512.00 Bps";
    QTest::newRow("Bps auto") << BytePerSecond << 512LL << 0 << 0 << "512.00 Bps";
    QTest::newRow("Bps width ignored") << BytePerSecond << 1500000LL << 3 << 12 << "1.50 MBps";
    QTest::newRow("bps auto width ignored") << BitPerSecond << 1500000LL << 0 << 2 << "1.50 Mbps";
    // "1,500.00" is eight characters, so width 10 pads it with two spaces on the left; the
    // negative width in the next row puts them after the number instead.
    QTest::newRow("bps fixed Kb padded") << BitPerSecond << 1500000LL << 2 << 10 << "  1,500.00 Kbps";
    QTest::newRow("bps fixed Kb left") << BitPerSecond << 1500000LL << 2 << -10 << "1,500.00   Kbps";
    // In these rows, padding shows only for a bit rate at a fixed Kb; the fixed b here and the
    // fixed MB byte rate above come out unpadded.
    QTest::newRow("bps fixed b width ignored") << BitPerSecond << 100LL << 1 << 10 << "100.00 bps";
    QTest::newRow("bps auto Tb") << BitPerSecond << 2000000000000LL << 0 << 0 << "2.00 Tbps";
}

void TestFormat::units()
{
    QFETCH(Formatter, formatter);
    QFETCH(qint64, count);
    QFETCH(int, unit);
    QFETCH(int, width);
    QFETCH(QString, text);

    // The int is cast unchecked, so values outside the enum reach the formatter, which the rows
    // expect to fall back to auto.
    const auto format = static_cast<QBV_BYTES_FORMAT>(unit);
    switch (formatter) {
    case Byte:
        QCOMPARE(QbvFormat::FormatByte(count, format), text);
        break;
    case Bit:
        QCOMPARE(QbvFormat::FormatBit(count, format), text);
        break;
    case BytePerSecond:
        QCOMPARE(QbvFormat::FormatBytePerSecond(count, format, width), text);
        break;
    case BitPerSecond:
        QCOMPARE(QbvFormat::FormatBitPerSecond(count, format, width), text);
        break;
    }
}

void TestFormat::numbers_data()
{
    QTest::addColumn<double>("value");
    QTest::addColumn<bool>("group");
    QTest::addColumn<int>("precision");
    QTest::addColumn<QString>("text");

    QTest::newRow("grouped") << 1234567.891 << true << 2 << "1,234,567.89";
    QTest::newRow("grouped 1023") << 1023.0 << true << 2 << "1,023.00";
    QTest::newRow("grouped negative short") << -123.0 << true << 2 << "-123.00";
    QTest::newRow("grouped negative long") << -1234.5 << true << 1 << "-1,234.5";
    QTest::newRow("grouped no decimals") << 1234567.0 << true << 0 << "1,234,567";
    // Without grouping, precision 2 does not force two decimals: 1234.5 keeps one, and tiny values
    // turn to exponent form.
    QTest::newRow("plain") << 1234.5 << false << 2 << "1234.5";
    QTest::newRow("plain small") << 0.000012345 << false << 2 << "1.2345e-05";
}

void TestFormat::numbers()
{
    QFETCH(double, value);
    QFETCH(bool, group);
    QFETCH(int, precision);
    QFETCH(QString, text);
    QCOMPARE(QbvFormat::FormatNumber(value, group, precision), text);
}

void TestFormat::durations_data()
{
    QTest::addColumn<qint64>("seconds");
    QTest::addColumn<QString>("text");

    QTest::newRow("0") << 0LL << "00:00:00";
    QTest::newRow("5") << 5LL << "00:00:05";
    QTest::newRow("59") << 59LL << "00:00:59";
    QTest::newRow("60") << 60LL << "00:01:00";
    QTest::newRow("3599") << 3599LL << "00:59:59";
    QTest::newRow("3600") << 3600LL << "01:00:00";
    QTest::newRow("86399") << 86399LL << "23:59:59";
    // Hours do not wrap at 24, so 360000 s gives 100 hours.
    QTest::newRow("360000") << 360000LL << "100:00:00";
    // A negative count lands only in the seconds field, unpadded.
    QTest::newRow("negative") << -5LL << "00:00:-5";
}

void TestFormat::durations()
{
    QFETCH(qint64, seconds);
    QFETCH(QString, text);
    QCOMPARE(QbvFormat::formatDurationTime(seconds), text);
}

void TestFormat::dates()
{
    QCOMPARE(QbvFormat::formatDateTime(0), QStringLiteral("1970-01-01 08:00:00"));
    QCOMPARE(QbvFormat::formatDateTime(1781252673000LL), QStringLiteral("2026-06-12 16:24:33"));
    QCOMPARE(QbvFormat::FormatPercent(50, 2), QStringLiteral("50.00%"));
}

void TestFormat::addresses()
{
    // The lowest byte prints first, so 0x00 leads and 0x5E ends.
    QCOMPARE(QbvFormat::formatMacAddress(0x5E4D3C2B1A00ULL), QStringLiteral("00:1A:2B:3C:4D:5E"));
    // Packet order: first octet in the lowest byte.
    QCOMPARE(QbvFormat::formatIpAddress(0x0A01A8C0u), QStringLiteral("192.168.1.10"));
    // Numeric order.
    QCOMPARE(QbvFormat::getIpAddress(QStringLiteral("192.168.1.1")), (192u << 24) | (168u << 16) | (1u << 8) | 1u);
    // Text that does not parse, and IPv6 text, both yield 0.
    QCOMPARE(QbvFormat::getIpAddress(QStringLiteral("abc")), 0u);
    QCOMPARE(QbvFormat::getIpAddress(QStringLiteral("2001:db8::1")), 0u);
    // In packet order, 24 bits fill the three low bytes, which reads as 255.255.255.0.
    QCOMPARE(QbvFormat::bitsToMask(24), 0x00FFFFFFu);
    // Counts above 32 yield 0.
    QCOMPARE(QbvFormat::bitsToMask(33), 0u);
}

void TestFormat::addressTexts_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("address");
    QTest::addColumn<bool>("mask");

    QTest::newRow("address") << "192.168.1.10" << true << false;
    QTest::newRow("mask") << "255.255.255.0" << true << true;
    QTest::newRow("not a mask") << "255.0.255.0" << true << false;
    QTest::newRow("leading zero") << "192.168.01.1" << false << false;
    QTest::newRow("empty") << "" << false << false;
    // Three hundred digits fail both checks.
    QTest::newRow("too long for the buffer") << QString(300, QLatin1Char('1')) << false << false;
}

void TestFormat::addressTexts()
{
    QFETCH(QString, text);
    QFETCH(bool, address);
    QFETCH(bool, mask);
    QCOMPARE(QbvFormat::isValidIpAddress(text), address);
    QCOMPARE(QbvFormat::isValidIpMask(text), mask);
}

void TestFormat::locationWithoutDatabase()
{
    // Release comes before any initalize, and both calls repeat, so the test expects unmatched and
    // repeated calls to be tolerated.
    QbvFormat::release();
    QbvFormat::initalize();
    QbvFormat::initalize();
    // No location database is installed beside the tests.
    QCOMPARE(QbvFormat::queryIPChinaInfo(0x0A01A8C0u), QString());
    QbvFormat::release();
    QbvFormat::release();
}

// The runnable tree links the distribution's GeoIP country edition.
void TestFormat::countryFromDistributionData()
{
    // The test is skipped rather than failed when the data file is absent.
    if (!QFile::exists(QStringLiteral("/usr/share/GeoIP/GeoIP.dat")))
        QSKIP("no GeoIP country data");
    QbvFormat::initalize();
    // Each octet of 0x08080808 and 0x72727272 is the same, so byte order cannot change which
    // address is looked up.
    QCOMPARE(QbvFormat::queryGeoIPInfo(0x08080808u, true), QStringLiteral("United States"));
    QCOMPARE(QbvFormat::queryGeoIPInfo(0x72727272u, false), QStringLiteral("China"));
    QVERIFY(QbvFormat::queryAutoIpInfo(0x08080808u).startsWith(QStringLiteral("Geo country: ID = ")));
    QbvFormat::release();
    // After release, the same lookup returns an empty string.
    QCOMPARE(QbvFormat::queryGeoIPInfo(0x08080808u, true), QString());
}

// The test needs no GUI, so it runs under a QCoreApplication.
QTEST_GUILESS_MAIN(TestFormat)
#include "test_format.moc"
