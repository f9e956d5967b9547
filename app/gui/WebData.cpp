// The web page fetcher.
#include "WebData.h"

#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkProxyFactory>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTemporaryFile>
#include <QTimer>
#include <QUrl>

#include <array>
#include <memory>

namespace {

constexpr Qt::CaseSensitivity kNoCase = Qt::CaseInsensitive;
constexpr qint64 kBlockSize = 4096;
constexpr int kStopPollMs = 50;

// The system's configured access, asked for each request.
class SystemProxies : public QNetworkProxyFactory {
public:
    QList<QNetworkProxy> queryProxy(const QNetworkProxyQuery& query) override {
        return systemProxyForQuery(query);
    }
};

// The scheme prefixes a page address may carry; references keep them in upper case.
QString SchemeOf(const QString& address) {
    for (const QString& scheme : {QStringLiteral("http://"), QStringLiteral("https://")}) {
        if (address.startsWith(scheme, kNoCase)) {
            return scheme;
        }
    }
    return QString();
}

int FirstSeparator(const QString& text) {
    const int slash = static_cast<int>(text.indexOf(QLatin1Char('/')));
    const int backslash = static_cast<int>(text.indexOf(QLatin1Char('\\')));
    if (slash < 0) {
        return backslash;
    }
    return backslash < 0 ? slash : std::min(slash, backslash);
}

// A new empty file "WD..." in the temporary folder; empty when none could be made.
QString NewTemporaryFile() {
    QTemporaryFile file(QDir::tempPath() + QStringLiteral("/WDXXXXXX"));
    file.setAutoRemove(false);
    return file.open() ? file.fileName() : QString();
}

// Drops the text up to and including the first marker (case-insensitive); false when the
// marker isn't there.
bool CutAfter(QString& text, const QString& marker) {
    const qsizetype at = text.indexOf(marker, 0, kNoCase);
    if (at < 0) {
        return false;
    }
    text.remove(0, at + marker.size());
    return true;
}

bool IsSuccessStatus(const QVariant& status) {
    bool ok = false;
    const int code = status.toInt(&ok);
    return ok && code >= 200 && code < 300;
}

} // namespace

TWebDataItem& TWebDataCollection::Add() {
    return items_.emplace_back();
}

void TWebDataCollection::Delete(int index) {
    items_.erase(items_.begin() + index);
}

void TWDInetThread::run() {
    Webdata.CollectData();
}

TWebData::TWebData(QObject* parent) : QObject(parent) {}

TWebData::~TWebData() {
    stop_ = true;
    if (worker_) {
        worker_->wait();
        delete worker_.data();
    }
}

bool TWebData::Running() const {
    return worker_ && !worker_->isFinished();
}

bool TWebData::Execute() {
    for (int i = 0; i < Data.Count(); ++i) {
        Data[i].Success = false;
    }
    CollectData();
    for (int i = 0; i < Data.Count(); ++i) {
        if (!Data[i].Success) {
            return false;
        }
    }
    return true;
}

bool TWebData::ThreadCollectData() {
    if (Running()) {
        return false;
    }
    delete worker_.data(); // a finished worker whose deletion is still pending
    auto* thread = new TWDInetThread(*this);
    worker_ = thread;
    // finished comes from the worker; both connections are queued to this object's thread.
    connect(thread, &QThread::finished, this, [this] { emit OnCollectDone(this); });
    connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    thread->start();
    return true;
}

void TWebData::UseProxy(QNetworkAccessManager& net) const {
    if (Proxy.isEmpty()) {
        net.setProxyFactory(new SystemProxies); // the manager owns it
        return;
    }
    const QUrl proxy(Proxy.contains(QStringLiteral("://")) ? Proxy
                                                           : QStringLiteral("http://") + Proxy);
    net.setProxy(QNetworkProxy(QNetworkProxy::HttpProxy, proxy.host(),
                               static_cast<quint16>(proxy.port(80))));
}

void TWebData::CollectData() {
    if (Data.Count() == 0) {
        return;
    }
    imageRefs_.clear();
    hyperlinks_.clear();
    QNetworkAccessManager net;
    UseProxy(net);

    QString lastAddress;
    QString lastFile;
    int lastItem = -1; // the item that used lastFile
    for (int i = 0; i < Data.Count() && !stop_; ++i) {
        TWebDataItem& item = Data[i];
        item.Success = false;
        if (!item.Enable) {
            continue;
        }
        bool fetched = true;
        QString file = lastFile;
        if (lastAddress.isEmpty() || item.URL != lastAddress) {
            if (lastItem >= 0 && Data[lastItem].AutoDelete) {
                QFile::remove(lastFile);
            }
            file = item.FileName.isEmpty() ? NewTemporaryFile() : item.FileName;
            fetched = Fetch(net, i, item.URL, file);
        }
        item.FileName = file;
        lastFile = file;
        lastItem = i;
        lastAddress = fetched ? item.URL : QString();

        QFile page(file);
        if (fetched && page.open(QIODevice::ReadOnly)) {
            // One character per byte, as the page came.
            Scan(i, QString::fromLatin1(page.read(MaxSize)));
        }
    }
    if (lastItem >= 0 && Data[lastItem].AutoDelete && QFileInfo::exists(lastFile)) {
        QFile::remove(lastFile);
    }
}

bool TWebData::Fetch(QNetworkAccessManager& net, int iItem, const QString& address,
                     const QString& fileName) {
    QUrl url(address);
    if (!ProxyUserID.isEmpty() && address.startsWith(QStringLiteral("http://"), kNoCase)) {
        url = QUrl(QStringLiteral("http://") + address.mid(7));
        url.setUserName(ProxyUserID, QUrl::DecodedMode);
        url.setPassword(ProxyPassword, QUrl::DecodedMode);
    }
    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::UserAgentHeader, Agent);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute,
                         QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    request.setTransferTimeout(kTransferTimeoutMs);
    const std::unique_ptr<QNetworkReply> reply(net.get(request));

    QFile file(fileName);
    bool checked = false; // the status was looked at
    bool statusOk = false;
    bool refused = false; // the body too long or the file not writable: the transfer ends
    bool tooLarge = false;
    bool writeFailed = false;
    qint64 received = 0;
    auto copyBlocks = [&] {
        if (refused) {
            return;
        }
        if (!checked) {
            checked = true;
            statusOk = IsSuccessStatus(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute));
            if (statusOk && !file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
                refused = writeFailed = true;
                reply->abort();
                return;
            }
        }
        // The body of an error answer is read and dropped, within the same limit.
        std::array<char, kBlockSize> block{};
        while (reply->bytesAvailable() > 0) {
            const qint64 n = reply->read(block.data(), kBlockSize);
            if (n <= 0) {
                break;
            }
            if (received + n > MaxSize) {
                refused = tooLarge = true;
                reply->abort();
                return;
            }
            if (statusOk && file.write(block.data(), n) != n) {
                refused = writeFailed = true;
                reply->abort();
                return;
            }
            received += n;
        }
    };

    QEventLoop loop;
    connect(reply.get(), &QNetworkReply::readyRead, &loop, copyBlocks);
    connect(reply.get(), &QNetworkReply::finished, &loop, &QEventLoop::quit);
    QTimer stopPoll;
    connect(&stopPoll, &QTimer::timeout, &loop, [&] {
        if (stop_) {
            reply->abort();
        }
    });
    stopPoll.start(kStopPollMs);
    if (!reply->isFinished()) {
        loop.exec();
    }
    copyBlocks(); // what came with the end of the transfer
    if (tooLarge) {
        file.resize(0); // no partial page is left behind
    }
    file.close();

    if (stop_) {
        return false;
    }
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (status.isValid() && !IsSuccessStatus(status)) {
        emit OnCollectError(this, iItem, status.toInt());
        return false;
    }
    if (tooLarge) {
        emit OnCollectError(this, iItem, kTooLarge);
        return false;
    }
    // No HTTP answer at all (refused, unreachable, timed out, not an HTTP address), a broken
    // transfer or a file that could not be written.
    if (!status.isValid() || writeFailed || reply->error() != QNetworkReply::NoError) {
        emit OnCollectError(this, iItem, kOpenFailed);
        return false;
    }
    return received > 0;
}

void TWebData::Scan(int iItem, const QString& page) {
    TWebDataItem& item = Data[iItem];
    item.Data.clear();
    emit OnProgress(this, iItem);
    item.FullPageCode = page;

    if (item.ScanFirst.isEmpty()) {
        item.Data = page;
        item.Success = true;
    } else if (const qsizetype first = page.indexOf(item.ScanFirst); first >= 0) {
        QString rest = page.mid(first + item.ScanFirst.size());
        if (const qsizetype from = item.ScanFrom.isEmpty() ? -1 : rest.indexOf(item.ScanFrom);
            from >= 0) {
            rest = rest.mid(from + item.ScanFrom.size());
            if (const qsizetype to = item.ScanTo.isEmpty() ? -1 : rest.indexOf(item.ScanTo);
                to >= 0) {
                item.Data = rest.left(to);
                item.Success = true;
            }
        }
    }
    if (item.Success) {
        emit OnData(this, iItem, item.Data);
    }
    CollectImageRefs(item.URL, page);
    CollectHyperlinks(item.URL, page);
}

void TWebData::CollectImageRefs(const QString& pageAddress, QString text) {
    static const QString kTypes[] = {QString(), QStringLiteral(".GIF"), QStringLiteral(".JPG"),
                                     QStringLiteral(".PNG")};
    while (CutAfter(text, QStringLiteral("<IMG")) && CutAfter(text, QStringLiteral("SRC=\""))) {
        const qsizetype end = text.indexOf(QLatin1Char('"'));
        if (end < 0) {
            return;
        }
        const QString reference = AbsoluteReference(pageAddress, text.left(end));
        if (ImageType == itAll || reference.contains(kTypes[ImageType], kNoCase)) {
            imageRefs_.append(reference);
        }
    }
}

void TWebData::CollectHyperlinks(const QString& pageAddress, QString text) {
    while (CutAfter(text, QStringLiteral("<A")) && CutAfter(text, QStringLiteral("HREF="))) {
        if (text.startsWith(QLatin1Char('"'))) {
            text.remove(0, 1);
        }
        const qsizetype quote = text.indexOf(QLatin1Char('"'));
        const qsizetype close = text.indexOf(QLatin1Char('>'));
        if (quote < 0 || close < 0) {
            return;
        }
        QString link = text.left(std::min(quote, close));
        if (!link.contains(QStringLiteral("://"))) {
            link = AbsoluteReference(pageAddress, link);
        }
        if (HyperLinkType.isEmpty() || link.contains(HyperLinkType, kNoCase)) {
            hyperlinks_.append(link);
        }
    }
}

QString TWebData::AbsoluteReference(const QString& pageAddress, const QString& reference) {
    if (reference.startsWith(QStringLiteral("http:"), kNoCase) ||
        reference.startsWith(QStringLiteral("https:"), kNoCase)) {
        return reference;
    }
    const QString scheme = SchemeOf(pageAddress);
    const QString rest = pageAddress.mid(scheme.size());
    const int separator = FirstSeparator(rest);
    const QString host = separator < 0 ? rest : rest.left(separator);
    const QString prefix = scheme.toUpper() + host;
    if (reference.startsWith(QLatin1Char('/')) || reference.startsWith(QLatin1Char('\\'))) {
        return prefix + reference;
    }
    QString folder = separator < 0 ? QString() : rest.mid(separator);
    const qsizetype last =
        std::max(folder.lastIndexOf(QLatin1Char('/')), folder.lastIndexOf(QLatin1Char('\\')));
    folder = last < 0 ? QStringLiteral("/") : folder.left(last + 1);
    return prefix + folder + reference;
}
