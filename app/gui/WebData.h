// A fetcher of web pages: downloads a list of addresses into files, cuts a piece of text out of
// each page between marker strings and collects the image and link references of each page.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QThread>

#include <atomic>
#include <deque>

class QNetworkAccessManager;
class TWebData;

// Which image references a run collects.
enum TImageType { itAll, itGIF, itJPG, itPNG };

// One address to fetch, its markers and its results.
struct TWebDataItem {
    QString URL; // also the item's display name
    // The data is the text after ScanFirst, then after ScanFrom, up to ScanTo (case-sensitive).
    // An empty ScanFirst takes the whole page; an empty ScanFrom or ScanTo is never found.
    QString ScanFirst;
    QString ScanFrom;
    QString ScanTo;
    QString Data;
    bool Success = false;
    QString FileName; // where the page is stored; empty: a new temporary file
    bool AutoDelete = true;
    bool Enable = true;
    int Tag = 0;
    QString FullPageCode;
};

// The items of a fetcher. References to items stay valid while items are added.
class TWebDataCollection {
public:
    TWebDataItem& Add();
    int Count() const { return static_cast<int>(items_.size()); }
    TWebDataItem& operator[](int index) { return items_.at(static_cast<std::size_t>(index)); }
    const TWebDataItem& operator[](int index) const {
        return items_.at(static_cast<std::size_t>(index));
    }
    void Delete(int index);
    void Clear() { items_.clear(); }

private:
    std::deque<TWebDataItem> items_;
};

// The worker of TWebData::ThreadCollectData: runs one CollectData and deletes itself when done.
class TWDInetThread : public QThread {
    Q_OBJECT

public:
    explicit TWDInetThread(TWebData& webdata) : Webdata(webdata) {}
    TWebData& Webdata;

protected:
    void run() override;
};

// While a worker runs, the items and the reference lists belong to it: the owner reads them
// after OnCollectDone. OnProgress, OnData and OnCollectError are emitted on the thread that
// runs CollectData; connected to an object of the window thread they arrive there queued.
class TWebData : public QObject {
    Q_OBJECT

public:
    // OnCollectError's codes besides an HTTP status.
    static constexpr int kOpenFailed = -1; // the address could not be opened or read
    static constexpr int kTooLarge = -2;   // the body is longer than MaxSize
    static constexpr qint64 kDefaultMaxSize = qint64{4} << 20;
    static constexpr int kTransferTimeoutMs = 30000;

    explicit TWebData(QObject* parent = nullptr);
    // Stops a running worker (its request is aborted) and waits for it.
    ~TWebData() override;

    QString Agent = QStringLiteral("WebData");
    // "host[:port]" of an HTTP proxy; empty: the system's configured access.
    QString Proxy;
    // Put into http:// addresses as their user information.
    QString ProxyUserID;
    QString ProxyPassword;
    TWebDataCollection Data;
    TImageType ImageType = itAll;
    // When not empty, only links that contain it (case-insensitive) are collected.
    QString HyperLinkType;
    // Longest body accepted; a longer one fails the item with kTooLarge.
    qint64 MaxSize = kDefaultMaxSize;

    const QStringList& ImageRefs() const { return imageRefs_; }
    const QStringList& Hyperlinks() const { return hyperlinks_; }
    static QString Version() { return QStringLiteral("1.2.0.0"); }

    // Fetches and scans every item in the calling thread.
    void CollectData();
    // Clears every item's Success, runs CollectData and answers whether every item succeeded.
    bool Execute();
    // Runs CollectData on a worker thread; OnCollectDone follows on this object's thread. False
    // (and nothing started) while an earlier run of this fetcher is still going.
    bool ThreadCollectData();
    bool Running() const;

    // A reference found on the page at pageAddress, made absolute against it.
    static QString AbsoluteReference(const QString& pageAddress, const QString& reference);

signals:
    void OnProgress(TWebData* Sender, int iItem);
    void OnData(TWebData* Sender, int iItem, const QString& data);
    void OnCollectError(TWebData* Sender, int iItem, int errcode);
    void OnCollectDone(TWebData* Sender);

private:
    bool Fetch(QNetworkAccessManager& net, int iItem, const QString& address,
               const QString& fileName);
    void Scan(int iItem, const QString& page);
    void CollectImageRefs(const QString& pageAddress, QString text);
    void CollectHyperlinks(const QString& pageAddress, QString text);
    void UseProxy(QNetworkAccessManager& net) const;

    QStringList imageRefs_;
    QStringList hyperlinks_;
    std::atomic<bool> stop_{false};
    QPointer<TWDInetThread> worker_; // touched on this object's thread only
};
