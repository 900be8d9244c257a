// A threshold put into an event-threshold item the two ways it gets there:
// typed into the editor's cell, or read from "eventThreshold.ini". The text
// is the threshold, or both numbers of an item that has two ("10/50").
#pragma once

#include "AnalysisDataEntry.h"

#include <QSettings>
#include <QStringList>
#include <QTemporaryDir>
#include <QtTest>

#include <initializer_list>

namespace thresholdentry {

enum class Way { Typed, Stored };

inline void enter(EVENT_THRESHOLD_ITEM& item, Way way, const QString& text)
{
    if (way == Way::Typed) {
        item.setValue(text);
        return;
    }
    QTemporaryDir dir;
    QSettings settings(dir.filePath(QStringLiteral("eventThreshold.ini")), QSettings::IniFormat);
    const QStringList values = text.split(QLatin1Char('/'));
    settings.setValue(QStringLiteral("eventId"), item.eventId);
    settings.setValue(QStringLiteral("severity"), int(item.severity));
    settings.setValue(QStringLiteral("currentValue"), values[0].toInt());
    if (values.size() > 1)
        settings.setValue(QStringLiteral("analysisValue"), values[1].toInt());
    item.load(&settings);
}

// One threshold put into one item, and the value text it shows after it
// was typed and after it was read.
struct Case {
    const char* item;
    const char* text;
    const char* typed;
    const char* stored;
};

} // namespace thresholdentry

Q_DECLARE_METATYPE(thresholdentry::Way)

namespace thresholdentry {

// The columns item, way, text and valueText, and a row each way for every
// case.
inline void addRows(std::initializer_list<Case> cases)
{
    QTest::addColumn<QString>("item");
    QTest::addColumn<Way>("way");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("valueText");
    for (const Case& each : cases) {
        for (Way way : {Way::Typed, Way::Stored}) {
            const bool typed = way == Way::Typed;
            QTest::newRow(qPrintable(QStringLiteral("%1 %2 %3")
                                         .arg(QLatin1String(each.item), QLatin1String(typed ? "typed" : "stored"),
                                              QLatin1String(each.text))))
                << QString::fromLatin1(each.item) << way << QString::fromLatin1(each.text)
                << QString::fromLatin1(typed ? each.typed : each.stored);
        }
    }
}

} // namespace thresholdentry
