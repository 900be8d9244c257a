/*
 * Turns numbers, byte and bit counts, rates, durations, times and addresses into display text, and
 * checks address texts. The four unit kinds share formatWithUnit, which picks a unit index into a
 * UnitFamily table and groups the digits with FormatNumber. Location lookups go through one shared
 * library object that initalize creates and release deletes; each query returns empty text while
 * that object is absent.
 */
#include "qbvformat.h"

#include "bvfmt.h"

#include <QDateTime>
#include <QHostAddress>

#include <cstring>

#ifdef QBV_HAVE_BVIPL
#include "bvipl.h"
#endif

namespace {

// One unit family: the divisor, the format texts for bytes/bits and the four
// larger units, and whether fixed large units round through float.
struct UnitFamily {
    // Step between adjacent units: 1024 for bytes, 1000 for the other families.
    qint64 divisor;
    const char* texts[5];
    bool singlePrecision;
};

const UnitFamily kBytes = {1024, {"%1 B", "%1 KB", "%1 MB", "%1 GB", "%1 TB"}, true};
const UnitFamily kBits = {1000, {"%1 b", "%1 Kb", "%1 Mb", "%1 Gb", "%1 Tb"}, false};
const UnitFamily kBytesPerSecond = {1000, {"%1 Bps", "%1 KBps", "%1 MBps", "%1 GBps", "%1 TBps"}, false};
const UnitFamily kBitsPerSecond = {1000, {"%1 bps", "%1 Kbps", "%1 Mbps", "%1 Gbps", "%1 Tbps"}, false};

// Divisor of unit index 0 (plain) to 4 (tera).
qint64 unitDivisor(const UnitFamily& family, int index)
{
    // For bytes, index 2 gives 1024 × 1024 = 1048576; index 4 in a 1000 family is 10^12, well
    // inside qint64.
    qint64 divisor = 1;
    for (int i = 0; i < index; ++i)
        divisor *= family.divisor;
    return divisor;
}

// width applies to fixed units above the plain one; 0 leaves the text as is.
QString formatWithUnit(const UnitFamily& family, qint64 count, QBV_BYTES_FORMAT unit, int width)
{
    int index = 0;
    double quotient = static_cast<double>(count);
    if (unit >= QBV_BYTES_B && unit <= QBV_BYTES_TB) {
        index = unit - QBV_BYTES_B;
        if (index > 0) {
            quotient = static_cast<double>(count) / static_cast<double>(unitDivisor(family, index));
            // The quotient passes through float, keeping about seven significant digits before the
            // two-decimal text is made.
            if (family.singlePrecision)
                quotient = static_cast<double>(static_cast<float>(quotient));
        } else {
            width = 0;
        }
    } else {
        // Automatic unit: the largest index whose divisor goes into count at least once, with no
        // padding. 1536 bytes gives index 1 and "1.50 KB"; counts below 1, negatives included,
        // stay in the plain unit, so -2048 gives "-2,048.00 B".
        width = 0;
        for (index = 4; index > 0; --index) {
            if (count / unitDivisor(family, index) >= 1)
                break;
        }
        quotient = static_cast<double>(count) / static_cast<double>(unitDivisor(family, index));
    }
    // A positive width right-aligns the number in that many characters, padding with spaces.
    return QString::fromLatin1(family.texts[index]).arg(QbvFormat::FormatNumber(quotient, true, 2), width);
}

QString twoDigits(qint64 value)
{
    // Pads to two digits only: 5 gives 05, while 100 stays 100.
    return QString::number(value).rightJustified(2, QLatin1Char('0'));
}

// The formatting library reads validity texts from a fixed buffer.
constexpr int kValidityBufferLength = 256;

template <class Test>
bool testAddressText(const QString& text, Test test)
{
    // A text of 256 or more UTF-16 units is refused, so the copy always leaves a zero after it in
    // the zero-filled buffer.
    if (text.size() >= kValidityBufferLength)
        return false;
    char16_t buffer[kValidityBufferLength] = {};
    std::memcpy(buffer, text.utf16(), sizeof(char16_t) * static_cast<size_t>(text.size()));
    return test(buffer) != 0;
}

#ifdef QBV_HAVE_BVIPL
CBVIPLLib* g_location = nullptr;
#endif

} // namespace

QString QbvFormat::FormatNumber(double value, bool group, int precision)
{
    // Without grouping the default number format is used and precision plays no part.
    if (!group)
        return QString::number(value);
    QString text = QString::number(value, 'f', precision);
    int end = text.indexOf(QLatin1Char('.'));
    if (end < 0)
        end = text.size();
    // A leading sign is skipped, so -123456 with precision 2 becomes -123,456.00 and not
    // -,123,456.00.
    const int begin = (text.startsWith(QLatin1Char('-')) || text.startsWith(QLatin1Char('+'))) ? 1 : 0;
    for (int position = end - 3; position > begin; position -= 3)
        text.insert(position, QLatin1Char(','));
    return text;
}

QString QbvFormat::FormatPercent(double value, int precision)
{
    // The value is printed as given, not scaled by 100: 0.25 with precision 2 gives 0.25%.
    return QStringLiteral("%1%").arg(QString::number(value, 'f', precision));
}

QString QbvFormat::FormatByte(qint64 count, QBV_BYTES_FORMAT unit)
{
    return formatWithUnit(kBytes, count, unit, 0);
}

QString QbvFormat::FormatBit(qint64 count, QBV_BYTES_FORMAT unit)
{
    return formatWithUnit(kBits, count, unit, 0);
}

QString QbvFormat::FormatBytePerSecond(qint64 rate, QBV_BYTES_FORMAT unit, int)
{
    return formatWithUnit(kBytesPerSecond, rate, unit, 0);
}

QString QbvFormat::FormatBitPerSecond(qint64 rate, QBV_BYTES_FORMAT unit, int width)
{
    return formatWithUnit(kBitsPerSecond, rate, unit, width);
}

QString QbvFormat::formatDurationTime(qint64 seconds)
{
    // 3725 seconds gives 01:02:05; hours past 99 keep all their digits.
    if (seconds < 60)
        return QStringLiteral("00:00:%1").arg(twoDigits(seconds));
    if (seconds < 3600)
        return QStringLiteral("00:%1:%2").arg(twoDigits(seconds / 60), twoDigits(seconds % 60));
    const qint64 rest = seconds % 3600;
    return QStringLiteral("%1:%2:%3").arg(twoDigits(seconds / 3600), twoDigits(rest / 60), twoDigits(rest % 60));
}

QString QbvFormat::formatDateTime(qint64 milliseconds)
{
    return QDateTime::fromMSecsSinceEpoch(milliseconds).toString(QStringLiteral("yyyy-MM-dd hh:mm:ss"));
}

QString QbvFormat::formatMacAddress(quint64 address)
{
    CBVDataFormat format;
    return QString::fromUtf16(format.FormatMacAddress(static_cast<uint64_t>(address)));
}

QString QbvFormat::formatIpAddress(quint32 address)
{
    CBVDataFormat format;
    return QString::fromUtf16(format.FormatIpAddress(address));
}

quint32 QbvFormat::getIpAddress(const QString& text, bool*)
{
    const QHostAddress address(text);
    if (address.protocol() != QAbstractSocket::IPv4Protocol)
        return 0;
    return address.toIPv4Address();
}

quint32 QbvFormat::bitsToMask(unsigned char bits)
{
    return BVFMT_BitsToMask(bits);
}

bool QbvFormat::isValidIpAddress(const QString& text)
{
    return testAddressText(text, BVFMT_IsValidIpAddress);
}

bool QbvFormat::isValidIpMask(const QString& text)
{
    return testAddressText(text, BVFMT_IsValidIpMask);
}

#ifdef QBV_HAVE_BVIPL

void QbvFormat::initalize()
{
    // A second call while the object exists changes nothing.
    if (g_location)
        return;
    g_location = new CBVIPLLib();
    BVIPL_EnabledLoadDetailGeoIPLib();
    g_location->InitDefaultFile();
    g_location->AutoLoad();
}

void QbvFormat::release()
{
    // Cleared after deleting, so later queries return empty text and initalize can build a new
    // object.
    delete g_location;
    g_location = nullptr;
}

QString QbvFormat::queryIPChinaInfo(quint32 address)
{
    return g_location ? QString::fromUtf16(g_location->QueryIPChinaInfo(address)) : QString();
}

QString QbvFormat::queryAutoIpInfo(quint32 address)
{
    return g_location ? QString::fromUtf16(g_location->QueryAutoIpInfo(address)) : QString();
}

QString QbvFormat::queryGeoIPInfo(quint32 address, bool region)
{
    if (!g_location)
        return QString();
    const auto* record = g_location->QueryGeoIPInfo(address, region ? 1 : 0);
    // Empty text when the library finds no record.
    return record ? QString::fromUtf16(record->countryName) : QString();
}

#else

// Without the IP location library no address has a location.
void QbvFormat::initalize() {}
void QbvFormat::release() {}
QString QbvFormat::queryIPChinaInfo(quint32)
{
    return QString();
}
QString QbvFormat::queryAutoIpInfo(quint32)
{
    return QString();
}
QString QbvFormat::queryGeoIPInfo(quint32, bool)
{
    return QString();
}

#endif
