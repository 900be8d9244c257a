// A small element tree for the filter document: enough to build it in
// order and to walk it back, written and read with Qt's stream classes.
#pragma once

#include <QPair>
#include <QString>
#include <QVector>

struct QbvXmlElement {
    explicit QbvXmlElement(const QString& tag = QString()) : tag(tag) {}

    void setAttribute(const QString& name, const QString& value);
    // "" when missing.
    QString attribute(const QString& name) const;
    QbvXmlElement& appendChild(const QString& tag);

    QString tag;
    QVector<QPair<QString, QString>> attributes;
    QString text;
    QVector<QbvXmlElement> children;
};

// The element as a document of its own, indented by one space per level,
// without XML declaration.
QString qbvWriteXml(const QbvXmlElement& root);
// false when the text is not well-formed XML.
bool qbvReadXml(const QString& text, QbvXmlElement* root);
