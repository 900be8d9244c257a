// Values of the INI settings files read as strictly as the settings class
// writes them: a value stored as any other text is refused, so that the
// reader keeps what it had. A threshold "450x" is neither 450 nor a 0 that
// switches its check off, and "maybe" switches nothing on.
#pragma once

#include <QDateTime>
#include <QSettings>
#include <QString>
#include <QVariant>

#include <cmath>

namespace settingsvalue {

// A value comes back as its stored text, or as itself while the settings
// object still holds what this process set.
inline bool isStoredText(const QVariant& stored)
{
    return stored.type() == QVariant::String;
}

inline bool isStoredNumber(const QVariant& stored)
{
    switch (stored.type()) {
    case QVariant::Int:
    case QVariant::UInt:
    case QVariant::LongLong:
    case QVariant::ULongLong:
    case QVariant::Double:
        return true;
    default:
        return false;
    }
}

inline bool toBool(const QVariant& stored, bool* value)
{
    if (stored.type() == QVariant::Bool) {
        *value = stored.toBool();
        return true;
    }
    if (!isStoredText(stored))
        return false;
    const QString text = stored.toString();
    if (text != QLatin1String("true") && text != QLatin1String("false"))
        return false;
    *value = text == QLatin1String("true");
    return true;
}

// A number stored as text in base 10, or held as a number.
template <class T, class FromText, class FromNumber>
inline bool toNumber(const QVariant& stored, T* value, FromText fromText, FromNumber fromNumber)
{
    bool ok = false;
    T parsed = T();
    if (isStoredText(stored))
        parsed = fromText(stored.toString(), &ok);
    else if (isStoredNumber(stored))
        parsed = fromNumber(stored, &ok);
    if (ok)
        *value = parsed;
    return ok;
}

inline bool toInt(const QVariant& stored, int* value)
{
    return toNumber(
        stored, value, [](const QString& text, bool* ok) { return text.toInt(ok, 10); },
        [](const QVariant& number, bool* ok) { return number.toInt(ok); });
}

inline bool toUInt(const QVariant& stored, uint* value)
{
    return toNumber(
        stored, value, [](const QString& text, bool* ok) { return text.toUInt(ok, 10); },
        [](const QVariant& number, bool* ok) { return number.toUInt(ok); });
}

inline bool toInt64(const QVariant& stored, qint64* value)
{
    return toNumber(
        stored, value, [](const QString& text, bool* ok) { return text.toLongLong(ok, 10); },
        [](const QVariant& number, bool* ok) { return number.toLongLong(ok); });
}

// Not-a-number and infinities compare with nothing: refused as well.
inline bool toDouble(const QVariant& stored, double* value)
{
    double parsed = 0;
    if (!toNumber(
            stored, &parsed, [](const QString& text, bool* ok) { return text.toDouble(ok); },
            [](const QVariant& number, bool* ok) { return number.toDouble(ok); }) ||
        !std::isfinite(parsed))
        return false;
    *value = parsed;
    return true;
}

// The settings class stores a date-time as its own variant; an ISO text is
// taken too.
inline bool toDateTime(const QVariant& stored, QDateTime* value)
{
    if (stored.type() == QVariant::DateTime) {
        *value = stored.toDateTime();
        return true;
    }
    if (!isStoredText(stored))
        return false;
    const QDateTime parsed = QDateTime::fromString(stored.toString(), Qt::ISODate);
    if (!parsed.isValid())
        return false;
    *value = parsed;
    return true;
}

// What a reader takes for a key of the current group: `missing` when the
// file lacks it, the stored value when it parses, else `current`, the
// value in force.
template <class T, class Convert>
inline T storedOr(const QSettings& settings, const QString& key, T missing, T current, Convert convert)
{
    if (!settings.contains(key))
        return missing;
    T value = current;
    convert(settings.value(key), &value);
    return value;
}

inline int storedInt(const QSettings& settings, const QString& key, int missing, int current)
{
    return storedOr(settings, key, missing, current, toInt);
}

inline double storedDouble(const QSettings& settings, const QString& key, double missing, double current)
{
    return storedOr(settings, key, missing, current, toDouble);
}

} // namespace settingsvalue
