// The update check and the web page fetcher, against a small HTTP responder on 127.0.0.1:
// newer and equal versions, error statuses, oversized and garbled version files, no server,
// the download page, markers, shared pages, image and link references.
#include "MainWindow.h"
#include "QtTestApplication.h"
#include "WebData.h"

#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QMap>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QUrl>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

using guitest::WaitUntil;

// Answers each path with a fixed status and body (404 for paths it doesn't know) and keeps
// the heads of the requests it got. A silent path is never answered.
class HttpResponder {
public:
    struct Answer {
        int status = 200;
        QByteArray body;
        bool silent = false;
    };

    HttpResponder() {
        EXPECT_TRUE(server_.listen(QHostAddress::LocalHost, 0));
        QObject::connect(&server_, &QTcpServer::newConnection, &server_, [this] {
            while (QTcpSocket* socket = server_.nextPendingConnection()) {
                Serve(socket);
            }
        });
    }

    QString Address() const {
        return QStringLiteral("http://127.0.0.1:%1").arg(server_.serverPort());
    }
    void Set(const QByteArray& path, Answer answer) { answers_[path] = std::move(answer); }
    int Count(const QByteArray& path) const {
        int n = 0;
        for (const QByteArray& head : requests) {
            n += head.startsWith("GET " + path + " ") ? 1 : 0;
        }
        return n;
    }

    std::vector<QByteArray> requests;

private:
    void Serve(QTcpSocket* socket) {
        auto received = std::make_shared<QByteArray>();
        QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, received] {
            received->append(socket->readAll());
            const qsizetype end = received->indexOf("\r\n\r\n");
            if (end < 0) {
                return;
            }
            const QByteArray head = received->left(end);
            received->clear();
            requests.push_back(head);
            const QList<QByteArray> words = head.split(' ');
            const Answer answer =
                answers_.value(words.size() > 1 ? words[1] : QByteArray(), {404, "missing"});
            if (answer.silent) {
                return;
            }
            socket->write("HTTP/1.1 " + QByteArray::number(answer.status) +
                          " Answer\r\nContent-Length: " + QByteArray::number(answer.body.size()) +
                          "\r\nConnection: close\r\n\r\n" + answer.body);
            socket->disconnectFromHost();
        });
    }

    QTcpServer server_;
    QMap<QByteArray, Answer> answers_;
};

// Stands in for the desktop's handler of web addresses.
class UrlRecorder : public QObject {
    Q_OBJECT

public slots:
    void Open(const QUrl& url) { opened.push_back(url); }

public:
    std::vector<QUrl> opened;
};

struct Message {
    QString text;
    QString caption;
    QMessageBox::Icon icon;
    QMessageBox::StandardButtons buttons;
    bool onWindowThread;
};

class UpdateWindow : public Tfrm_Main {
public:
    QMessageBox::StandardButton ShowMessage(const QString& text, const QString& caption,
                                            QMessageBox::Icon icon,
                                            QMessageBox::StandardButtons buttons) override {
        messages.push_back(
            {text, caption, icon, buttons, QThread::currentThread() == qApp->thread()});
        return answer;
    }

    // Runs one check to its end: true when the fetcher finished in time.
    bool Check() {
        Checkforupdate1Click();
        bool done = false;
        QObject::connect(Update, &TWebData::OnCollectDone, Update, [&done] { done = true; });
        const bool finished = WaitUntil([&] { return done; });
        QCoreApplication::processEvents();
        return finished;
    }

    QMessageBox::StandardButton answer = QMessageBox::No;
    std::vector<Message> messages;
};

const QString kDownloadPage = QStringLiteral("http://127.0.0.1/tessary/download");

class UpdateCheckTest : public ::testing::Test {
protected:
    void SetUp() override {
        qputenv("TESSARY_UPDATE_SERVER", (server.Address() + "/").toUtf8());
        qputenv("TESSARY_DOWNLOAD_PAGE", kDownloadPage.toUtf8());
        QDesktopServices::setUrlHandler(QStringLiteral("http"), &browser, "Open");
    }
    void TearDown() override {
        QDesktopServices::unsetUrlHandler(QStringLiteral("http"));
        qunsetenv("TESSARY_UPDATE_SERVER");
        qunsetenv("TESSARY_DOWNLOAD_PAGE");
    }

    HttpResponder server;
    UrlRecorder browser;
};

TEST_F(UpdateCheckTest, TheVersionFileDecidesWhichBoxIsShown) {
    const QString newer = QStringLiteral(
        "A new version is available: %1\n\nDo you want to visit the download page now?");
    const QString none = QStringLiteral("No update available.");
    struct Case {
        int status;
        QByteArray body;
        QString expected; // empty: no message
    };
    const Case cases[] = {
        {200, "1.2", newer.arg("1.2")},
        {200, "1.1.5", newer.arg("1.1.5")},
        {200, "2.0.0.1\r\n", newer.arg("2.0.0.1")}, // only the version is shown
        {200, "1.1", none},
        {200, "1.1.0", none},
        {200, "1.1.0.0", none},
        {200, "1.0.9", none},
        {200, "1.2\n", {}}, // five characters: the padding meets the line break
        {200, "1.1.5\n", {}},
        {200, "12", {}},
        {200, "x.y.z.w", {}},
        {200, "<html><body>Not here</body></html>", {}},
        {200, "", {}},
        {200, "9.9.9.9" + QByteArray(1000, ' '), {}}, // longer than a version file
        {404, "1.2", {}},
        {500, "1.2", {}},
        {302, "1.2", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(QString::fromLatin1(c.body.left(20)).toStdString() + " / " +
                     std::to_string(c.status));
        server.Set("/upd_tessary.ini", {c.status, c.body});
        UpdateWindow w;
        ASSERT_TRUE(w.Check());
        if (c.expected.isEmpty()) {
            EXPECT_TRUE(w.messages.empty());
            continue;
        }
        ASSERT_EQ(w.messages.size(), 1u);
        const Message& m = w.messages[0];
        EXPECT_EQ(m.text, c.expected);
        EXPECT_EQ(m.caption, "Update");
        EXPECT_EQ(m.icon, QMessageBox::Information);
        EXPECT_EQ(m.buttons, c.expected == none ? QMessageBox::StandardButtons(QMessageBox::Ok)
                                                : QMessageBox::Yes | QMessageBox::No);
        EXPECT_TRUE(m.onWindowThread);
    }
    EXPECT_TRUE(browser.opened.empty()); // every box was answered No
    ASSERT_FALSE(server.requests.empty());
    const QByteArray& head = server.requests.front();
    EXPECT_TRUE(head.startsWith("GET /upd_tessary.ini HTTP/1.1\r\n")) << head.toStdString();
    EXPECT_TRUE(head.contains("\r\nUser-Agent: WebData")) << head.toStdString();
}

TEST_F(UpdateCheckTest, YesOpensTheDownloadPageOnly) {
    server.Set("/upd_tessary.ini", {200, "1.3"});
    UpdateWindow w;
    w.answer = QMessageBox::Yes;
    ASSERT_TRUE(w.Check());
    ASSERT_EQ(w.messages.size(), 1u);
    ASSERT_EQ(browser.opened.size(), 1u);
    EXPECT_EQ(browser.opened[0], QUrl(kDownloadPage));

    // A second check has its own fetcher; the first stays with the window.
    TWebData* first = w.Update;
    ASSERT_TRUE(w.Check());
    EXPECT_NE(w.Update, first);
    EXPECT_EQ(first->parent(), &w);
    EXPECT_EQ(browser.opened.size(), 2u);
}

TEST_F(UpdateCheckTest, NoServerShowsNothing) {
    quint16 freePort = 0;
    {
        QTcpServer probe;
        ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
        freePort = probe.serverPort();
    }
    qputenv("TESSARY_UPDATE_SERVER",
            QByteArray("http://127.0.0.1:") + QByteArray::number(freePort));
    UpdateWindow w;
    w.Checkforupdate1Click();
    std::vector<int> errors;
    QObject::connect(w.Update, &TWebData::OnCollectError, w.Update,
                     [&errors](TWebData*, int, int code) { errors.push_back(code); });
    bool done = false;
    QObject::connect(w.Update, &TWebData::OnCollectDone, w.Update, [&done] { done = true; });
    ASSERT_TRUE(WaitUntil([&] { return done; }));
    QCoreApplication::processEvents();
    EXPECT_EQ(errors, std::vector<int>{TWebData::kOpenFailed});
    EXPECT_TRUE(w.messages.empty());
}

// --- The fetcher on its own.

class WebDataTest : public ::testing::Test {
protected:
    // Records the fetcher's events (emitted on the calling thread by Execute).
    void Watch(TWebData& web) {
        QObject::connect(&web, &TWebData::OnProgress, &web,
                         [this](TWebData*, int item) { progress.push_back(item); });
        QObject::connect(&web, &TWebData::OnData, &web, [this](TWebData*, int item, QString d) {
            data.emplace_back(item, std::move(d));
        });
        QObject::connect(
            &web, &TWebData::OnCollectError, &web,
            [this](TWebData*, int item, int code) { errors.emplace_back(item, code); });
    }

    HttpResponder server;
    std::vector<int> progress;
    std::vector<std::pair<int, QString>> data;
    std::vector<std::pair<int, int>> errors;
};

const QByteArray kPage = "<html><p>Version: <b>1.4</b></p>"
                         "<IMG src=\"img/a.gif\"><img border=0 SRC=\"/top.png\">"
                         "<a href=\"sub/next.html\">next</a><a href=/abs.html>abs</a>"
                         "<A HREF=\"http://other.org/x\">other</A><img alt=none></html>";

TEST_F(WebDataTest, ItemsOfOnePageShareOneFetchAndMarkersCutTheData) {
    server.Set("/dir/page.html", {200, kPage});
    const QString page = server.Address() + "/dir/page.html";
    const QString host = server.Address().mid(7);
    TWebData web;
    Watch(web);
    TWebDataItem& marked = web.Data.Add();
    marked.URL = page;
    marked.ScanFirst = "Version:";
    marked.ScanFrom = "<b>";
    marked.ScanTo = "</b>";
    web.Data.Add().URL = page; // whole page, same fetch
    TWebDataItem& unmatched = web.Data.Add();
    unmatched.URL = page;
    unmatched.ScanFirst = "Version:";
    unmatched.ScanFrom = "<i>";
    unmatched.ScanTo = "</b>";
    web.Data.Add().URL = server.Address() + "/missing";
    TWebDataItem& disabled = web.Data.Add();
    disabled.URL = page;
    disabled.Enable = false;

    EXPECT_FALSE(web.Execute());
    EXPECT_EQ(server.Count("/dir/page.html"), 1);
    EXPECT_TRUE(web.Data[0].Success);
    EXPECT_EQ(web.Data[0].Data, "1.4");
    EXPECT_EQ(web.Data[0].FullPageCode, QString::fromLatin1(kPage));
    EXPECT_TRUE(web.Data[1].Success);
    EXPECT_EQ(web.Data[1].Data, QString::fromLatin1(kPage));
    EXPECT_FALSE(web.Data[2].Success);
    EXPECT_TRUE(web.Data[2].Data.isEmpty());
    EXPECT_FALSE(web.Data[3].Success);
    EXPECT_FALSE(web.Data[4].Success);
    EXPECT_EQ(web.Data[0].FileName, web.Data[1].FileName);
    EXPECT_TRUE(QFileInfo(web.Data[0].FileName).fileName().startsWith("WD"));
    EXPECT_FALSE(QFile::exists(web.Data[0].FileName)); // temporary files are deleted
    EXPECT_FALSE(QFile::exists(web.Data[3].FileName));
    EXPECT_EQ(server.Count("/missing"), 1);

    EXPECT_EQ(progress, (std::vector<int>{0, 1, 2}));
    ASSERT_EQ(data.size(), 2u);
    EXPECT_EQ(data[0], std::make_pair(0, QStringLiteral("1.4")));
    EXPECT_EQ(data[1].first, 1);
    EXPECT_EQ(errors, (std::vector<std::pair<int, int>>{{3, 404}}));

    // Each scanned item adds the page's references again.
    const QStringList images = {"HTTP://" + host + "/dir/img/a.gif", "HTTP://" + host + "/top.png"};
    EXPECT_EQ(web.ImageRefs(), images + images + images);
    const QStringList links = {"HTTP://" + host + "/dir/sub/next.html",
                               "HTTP://" + host + "/abs.html", "http://other.org/x"};
    EXPECT_EQ(web.Hyperlinks(), links + links + links);

    web.Data.Delete(4);
    web.Data.Delete(3);
    web.Data.Delete(2);
    web.Data.Delete(1);
    web.ImageType = itPNG;
    web.HyperLinkType = "OTHER";
    EXPECT_TRUE(web.Execute());
    EXPECT_EQ(web.ImageRefs(), QStringList{"HTTP://" + host + "/top.png"});
    EXPECT_EQ(web.Hyperlinks(), QStringList{"http://other.org/x"});
}

TEST_F(WebDataTest, OnlyASuccessStatusWithABodyWithinTheLimitCounts) {
    server.Set("/error", {500, "1.2"});
    server.Set("/moved", {301, "elsewhere"});
    server.Set("/empty", {200, ""});
    server.Set("/big", {200, QByteArray(101, 'x')});
    server.Set("/fits", {200, QByteArray(100, 'x')});
    TWebData web;
    web.MaxSize = 100;
    Watch(web);
    for (const char* path : {"/error", "/moved", "/empty", "/big", "/fits"}) {
        web.Data.Add().URL = server.Address() + path;
    }
    EXPECT_FALSE(web.Execute());
    EXPECT_EQ(errors,
              (std::vector<std::pair<int, int>>{{0, 500}, {1, 301}, {3, TWebData::kTooLarge}}));
    ASSERT_EQ(data.size(), 1u);
    EXPECT_EQ(data[0].first, 4);
    EXPECT_EQ(data[0].second.size(), 100);
    for (int i = 0; i < 4; ++i) {
        EXPECT_FALSE(web.Data[i].Success) << i;
    }
}

TEST_F(WebDataTest, AGivenFileKeepsThePageWhenNotAutoDeleted) {
    server.Set("/v", {200, "1.2.3.4"});
    const QString path = QDir::tempPath() + "/update_check_test_page.txt";
    QFile::remove(path);
    TWebData web;
    TWebDataItem& item = web.Data.Add();
    item.URL = server.Address() + "/v";
    item.FileName = path;
    item.AutoDelete = false;
    EXPECT_TRUE(web.Execute());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), "1.2.3.4");
    file.remove();
}

TEST_F(WebDataTest, AWorkerRunsOneAtATimeAndStopsWhenItsFetcherGoes) {
    server.Set("/slow", {200, {}, true});
    auto web = std::make_unique<TWebData>();
    web->Data.Add().URL = server.Address() + "/slow";
    bool done = false;
    QObject::connect(web.get(), &TWebData::OnCollectDone, web.get(), [&done] { done = true; });
    ASSERT_TRUE(web->ThreadCollectData());
    EXPECT_FALSE(web->ThreadCollectData());
    ASSERT_TRUE(WaitUntil([&] { return server.Count("/slow") == 1; }));
    EXPECT_TRUE(web->Running());
    web.reset(); // aborts the request and waits for the worker
    QCoreApplication::processEvents();
    EXPECT_FALSE(done);
}

TEST(WebDataReferences, AreMadeAbsoluteAgainstThePage) {
    struct Case {
        const char* page;
        const char* reference;
        const char* expected;
    };
    const Case cases[] = {
        {"http://host/dir/page.html", "img/a.gif", "HTTP://host/dir/img/a.gif"},
        {"HTTP://host/dir/sub/", "a.gif", "HTTP://host/dir/sub/a.gif"},
        {"http://host/dir/page.html", "/a.gif", "HTTP://host/a.gif"},
        {"http://host/dir/page.html", "\\a.gif", "HTTP://host\\a.gif"},
        {"http://host", "a.gif", "HTTP://host/a.gif"},
        {"http://host\\dir\\page.html", "a.gif", "HTTP://host\\dir\\a.gif"},
        {"https://host/dir/page.html", "a.gif", "HTTPS://host/dir/a.gif"},
        {"host/dir/page.html", "a.gif", "host/dir/a.gif"},
        {"http://host/dir/", "Http://else/b.png", "Http://else/b.png"},
        {"http://host/dir/", "https://else/b.png", "https://else/b.png"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(TWebData::AbsoluteReference(c.page, c.reference), c.expected)
            << c.page << " + " << c.reference;
    }
}

} // namespace

#include "update_check_test.moc"
