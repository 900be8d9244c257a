// Helpers of the report tests: widgets found by object name, answers to
// modal dialogs, and a report page parsed with scripts off.
#pragma once

#include "../../support/notices.h"

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QTimer>
#include <QWebElement>
#include <QWebFrame>
#include <QWebPage>
#include <QWebSettings>
#include <QtTest>

#include <functional>
#include <memory>

template <class T = QWidget>
T* findWidget(const QString& objectName)
{
    for (QWidget* widget : QApplication::allWidgets()) {
        if (widget->objectName() == objectName) {
            if (T* typed = qobject_cast<T*>(widget))
                return typed;
        }
    }
    return nullptr;
}

// Calls handler with the next modal widget of type T once it is up (within
// a minute, a hang guard: beside the sanitizers on a loaded machine a file
// dialog took longer than five seconds, and left unanswered it held the
// test); later handlers may chain further answers. Deleting the
// returned watch gives up waiting.
template <class T>
QPointer<QTimer> onNextModal(std::function<void(T*)> handler)
{
    auto* timer = new QTimer(qApp);
    auto clock = std::make_shared<QElapsedTimer>();
    clock->start();
    QObject::connect(timer, &QTimer::timeout, [timer, clock, handler] {
        T* modal = qobject_cast<T*>(QApplication::activeModalWidget());
        if (!modal && clock->elapsed() < 60000)
            return;
        timer->stop();
        timer->deleteLater();
        if (modal)
            handler(modal);
    });
    timer->start(20);
    return timer;
}

// Clicks the box's first button (or the given one) and keeps its text.
inline QPointer<QTimer> answerBox(QString* text, QMessageBox::StandardButton button = QMessageBox::NoButton)
{
    return onNextModal<QMessageBox>([text, button](QMessageBox* box) {
        if (text)
            *text = box->text();
        QAbstractButton* target =
            button == QMessageBox::NoButton ? box->buttons().value(0) : torvatest::answerButton(box, button);
        if (target)
            target->click();
    });
}

// Chooses path in the next file dialog, typed as the operator would.
inline void answerFileDialog(const QString& path)
{
    onNextModal<QFileDialog>([path](QFileDialog* dialog) {
        if (auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit")))
            name->setText(path);
        static_cast<QDialog*>(dialog)->accept();
    });
}

// A stored page as a browser with scripts off shows it.
class StaticPage {
public:
    explicit StaticPage(const QString& path)
    {
        m_page.settings()->setAttribute(QWebSettings::JavascriptEnabled, false);
        QSignalSpy loaded(&m_page, &QWebPage::loadFinished);
        m_page.mainFrame()->load(QUrl::fromLocalFile(path));
        m_loaded = loaded.wait(torvatest::kQtryHangGuardMs) && loaded.value(0).value(0).toBool();
        m_page.setViewportSize(QSize(1000, 800));
    }

    bool loaded() const { return m_loaded; }
    QWebFrame* frame() { return m_page.mainFrame(); }
    QString text() { return frame()->toPlainText(); }
    QStringList texts(const QString& selector)
    {
        QStringList result;
        for (const QWebElement& element : frame()->findAllElements(selector))
            result << element.toPlainText();
        return result;
    }
    // Local files of the images the page shows, with their laid-out width.
    QList<QPair<QString, int>> images()
    {
        QList<QPair<QString, int>> result;
        for (const QWebElement& image : frame()->findAllElements(QStringLiteral("img"))) {
            const QUrl url = frame()->baseUrl().resolved(QUrl(image.attribute(QStringLiteral("src"))));
            result << qMakePair(url.toLocalFile(), image.geometry().width());
        }
        return result;
    }

private:
    QWebPage m_page;
    bool m_loaded = false;
};
