/*
 * Decides for each request whether its URL may be loaded. A local one goes on to the ordinary
 * network manager, any other gets a reply that is finished and failed from the start. The factory
 * supplies the engine with managers that have this check built in.
 */
#include "app/kit/LocalNetworkAccess.h"

#include <QNetworkReply>
#include <QTimer>

namespace {

// A reply that fails at once with "access denied" and carries no data.
class RefusedReply : public QNetworkReply
{
public:
    RefusedReply(QNetworkAccessManager::Operation op, const QNetworkRequest &request, QObject *parent)
        : QNetworkReply(parent)
    {
        setRequest(request);
        setUrl(request.url());
        setOperation(op);
        open(QIODevice::ReadOnly);
        const QString message = QStringLiteral("Only local content can be loaded.");
        setError(QNetworkReply::ContentAccessDenied, message);
        setFinished(true);
        // The signals wait for the event loop, because the caller can connect to the reply only
        // after createRequest() has returned. With the reply as context object, nothing is emitted
        // if it is deleted first.
        QTimer::singleShot(0, this, [this] {
            emit errorOccurred(QNetworkReply::ContentAccessDenied);
            emit finished();
        });
    }
    void abort() override {}
    qint64 bytesAvailable() const override { return 0; }
    bool isSequential() const override { return true; }

protected:
    qint64 readData(char *, qint64) override { return -1; }
};

} // namespace

bool isLocalUrl(const QUrl &url)
{
    if (!url.isValid())
        return false;
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("qrc") || scheme == QLatin1String("data"))
        return true;
    if (scheme == QLatin1String("file")) {
        // The host of a file URL can stand for a network share, as in a UNC path on Windows, so
        // only an empty one or localhost passes.
        const QString host = url.host().toLower();
        return host.isEmpty() || host == QLatin1String("localhost");
    }
    return false;
}

QNetworkReply *LocalOnlyNetworkAccessManager::createRequest(Operation op, const QNetworkRequest &request,
                                                            QIODevice *outgoingData)
{
    if (!isLocalUrl(request.url()))
        return new RefusedReply(op, request, this);
    return QNetworkAccessManager::createRequest(op, request, outgoingData);
}

QNetworkAccessManager *LocalOnlyNetworkAccessManagerFactory::create(QObject *parent)
{
    return new LocalOnlyNetworkAccessManager(parent);
}
