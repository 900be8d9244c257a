// Answers the modal dialogs that a test's action opens, and the windows
// that open by themselves holding others up: each new one goes to the first
// handler that takes it.
#pragma once

#include "../../support/notices.h"

#include <QApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QMessageBox>
#include <QAbstractButton>
#include <QList>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <functional>

class ModalDriver : public QObject {
public:
    using Handler = std::function<bool(QWidget*)>;

    explicit ModalDriver(QList<Handler> handlers) : m_handlers(std::move(handlers))
    {
        connect(&m_timer, &QTimer::timeout, this, [this] { poll(); });
        m_timer.start(20);
    }

    // Modal widgets that no handler took.
    QStringList unexpected;

private:
    void poll()
    {
        const QList<QWidget*> holding = torvatest::holdingWindows();
        // A box that opened by itself, once it answers.
        const auto unseen = std::find_if(holding.begin(), holding.end(), [this](QWidget* each) {
            auto* box = qobject_cast<QMessageBox*>(each);
            return !m_seen.contains(each) && (!box || torvatest::answersNow(box));
        });
        if (unseen == holding.end())
            return;
        QWidget* modal = *unseen;
        m_seen.append(modal);
        for (const Handler& handler : m_handlers) {
            if (handler(modal))
                return;
        }
        unexpected << QString::fromLatin1(modal->metaObject()->className()) + QLatin1Char(' ') + modal->objectName();
        QMetaObject::invokeMethod(modal, "reject", Qt::QueuedConnection);
    }

    QList<Handler> m_handlers;
    QList<QPointer<QWidget>> m_seen;
    QTimer m_timer;
};

// The file dialog takes path (a folder or a file) as its one answer.
inline ModalDriver::Handler chooseInFileDialog(const QString& path)
{
    return [path](QWidget* modal) {
        auto* dialog = qobject_cast<QFileDialog*>(modal);
        if (!dialog)
            return false;
        if (QFileInfo(path).isDir()) {
            dialog->setDirectory(path);
        } else {
            // The file list fills later; the typed name counts at once.
            dialog->setDirectory(QFileInfo(path).path());
            dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))->setText(path);
        }
        QMetaObject::invokeMethod(dialog, "accept", Qt::QueuedConnection);
        return true;
    };
}

inline ModalDriver::Handler recordMessage(QStringList* texts)
{
    return [texts](QWidget* modal) {
        auto* box = qobject_cast<QMessageBox*>(modal);
        if (!box)
            return false;
        texts->append(box->text());
        QMetaObject::invokeMethod(box->buttons().first(), "click", Qt::QueuedConnection);
        return true;
    };
}
