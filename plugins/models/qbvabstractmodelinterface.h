// The small interface every model of the general data models shares: its
// own settings and the insertion of one entry. Reached through
// qt_metacast("QbvAbstractModelInterface").
#pragma once

#include <QList>
#include <QVariant>

class QSettings;

class QbvAbstractModelInterface {
public:
    virtual bool load(QSettings& settings) = 0;
    virtual bool save(QSettings& settings) = 0;
    virtual bool insertItem(const QList<QVariant>& values) = 0;

protected:
    ~QbvAbstractModelInterface() = default;
};
