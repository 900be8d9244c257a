// Helpers of the settings tests: answering the modal message boxes that
// the pages and dialogs show, and reading a settings file's raw bytes.
#pragma once

#include "../../support/own_config.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFile>
#include <QMessageBox>
#include <QObject>
#include <QStringList>
#include <QTemporaryDir>
#include <QtTest>
#include <QTimer>

// While it lives, every modal message box is recorded and answered with the
// button whose text is answer (or the first button).
class MessageBoxAnswerer : public QObject {
public:
    explicit MessageBoxAnswerer(const QString& answer = QString()) : m_answer(answer)
    {
        connect(&m_timer, &QTimer::timeout, this, [this] { poll(); });
        m_timer.start(10);
    }

    QStringList texts;
    QStringList titles;

private:
    void poll()
    {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || box->property("answered").toBool())
            return;
        box->setProperty("answered", true);
        texts.append(box->text());
        titles.append(box->windowTitle());
        QList<QAbstractButton*> buttons = box->buttons();
        QAbstractButton* chosen = buttons.value(0);
        for (QAbstractButton* button : buttons) {
            if (button->text() == m_answer)
                chosen = button;
        }
        if (chosen)
            chosen->click();
    }

    QString m_answer;
    QTimer m_timer;
};

inline QByteArray fileBytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

using torvatest::runWithOwnConfig;
