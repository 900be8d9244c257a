// The built report page as the web engine reads it: a slice at a time, one
// slice a turn of the event loop. Given in one call (setHtml), the engine
// parses the whole page before the call returns and holds the window's
// thread for as long; read slice by slice, it shows the head first and the
// window answers between the slices.
#pragma once

#include <QByteArray>
#include <QNetworkAccessManager>
#include <QUrl>

class CReportPageFeed : public QNetworkAccessManager {
    Q_OBJECT
public:
    explicit CReportPageFeed(QObject* parent = nullptr);

    // The next load of url reads page instead of the file; every other
    // request goes to the files as before.
    void offer(const QUrl& url, const QByteArray& page);

protected:
    QNetworkReply* createRequest(Operation operation, const QNetworkRequest& request, QIODevice* data) override;

private:
    QUrl m_url;
    QByteArray m_page;
};
