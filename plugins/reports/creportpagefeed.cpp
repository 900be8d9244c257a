/*
 * Serves one prepared page to the web engine in place of a file load, offered a slice at a time.
 * offer stores a url and a page. The next GET of that url in createRequest takes both, once, and
 * wraps the page in a SlicedPageReply; every other request goes to the base manager. The reply
 * offers one slice and emits readyRead. It offers the next slice only on a later event loop turn,
 * after the engine has read every offered byte, and it finishes after the last slice.
 */
#include "creportpagefeed.h"

#include <QNetworkReply>
#include <QTimer>

#include <cstring>
#include <utility>

namespace {

// About a hundred table rows: each slice is parsed in a few milliseconds,
// also on a loaded machine.
constexpr qint64 kSliceBytes = 4096;

class SlicedPageReply : public QNetworkReply {
    Q_OBJECT
public:
    SlicedPageReply(const QNetworkRequest& request, QByteArray page, QObject* parent)
        : QNetworkReply(parent), m_page(std::move(page))
    {
        setRequest(request);
        setUrl(request.url());
        setOperation(QNetworkAccessManager::GetOperation);
        setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("text/html; charset=utf-8"));
        setHeader(QNetworkRequest::ContentLengthHeader, m_page.size());
        open(QIODevice::ReadOnly | QIODevice::Unbuffered);
        // The engine connects to the reply once it has it.
        QTimer::singleShot(0, this, [this] {
            emit metaDataChanged();
            offerNextSlice();
        });
    }

    void abort() override
    {
        // The flag stops any queued offerNextSlice from emitting after the abort.
        m_aborted = true;
        close();
    }
    bool isSequential() const override { return true; }
    // Counts bytes offered but not yet read, plus whatever the base class buffers.
    qint64 bytesAvailable() const override { return m_offered - m_read + QNetworkReply::bytesAvailable(); }

protected:
    qint64 readData(char* data, qint64 maxSize) override
    {
        const qint64 count = qMin(maxSize, m_offered - m_read);
        // Returning -1 ends the stream only once the whole page was offered; 0 tells the engine to
        // wait for the next slice.
        if (count <= 0)
            return m_offered == m_page.size() ? -1 : 0;
        std::memcpy(data, m_page.constData() + m_read, size_t(count));
        m_read += count;
        // The next slice once the engine has taken this one, after a turn.
        if (m_read == m_offered)
            QTimer::singleShot(0, this, [this] { offerNextSlice(); });
        return count;
    }

private:
    void offerNextSlice()
    {
        if (m_aborted)
            return;
        // An empty page finishes on the first call.
        if (m_offered == m_page.size()) {
            setFinished(true);
            emit finished();
            return;
        }
        // A 10000-byte page is offered up to 4096, then 8192, then 10000 bytes.
        m_offered = qMin<qint64>(m_page.size(), m_offered + kSliceBytes);
        emit readyRead();
    }

    QByteArray m_page;
    qint64 m_offered = 0;
    qint64 m_read = 0;
    bool m_aborted = false;
};

} // namespace

CReportPageFeed::CReportPageFeed(QObject* parent) : QNetworkAccessManager(parent)
{
}

void CReportPageFeed::offer(const QUrl& url, const QByteArray& page)
{
    m_url = url;
    m_page = page;
}

QNetworkReply* CReportPageFeed::createRequest(Operation operation, const QNetworkRequest& request, QIODevice* data)
{
    if (operation == GetOperation && !m_url.isEmpty() && request.url() == m_url) {
        // Clearing the url means only the first matching load gets the page; exchange leaves
        // m_page empty.
        m_url.clear();
        return new SlicedPageReply(request, std::exchange(m_page, {}), this);
    }
    return QNetworkAccessManager::createRequest(operation, request, data);
}

#include "creportpagefeed.moc"
