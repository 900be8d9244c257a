// Answers the modal dialogs that a test's action opens: each new modal
// widget goes to the first handler that takes it.
#pragma once

#include <QApplication>
#include <QList>
#include <QPointer>
#include <QTimer>
#include <QWidget>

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
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal || m_seen.contains(modal))
            return;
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
