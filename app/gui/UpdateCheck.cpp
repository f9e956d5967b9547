// Help > Check for Update...: fetches the version file from the update server on a worker
// thread and offers the download page when it names a newer version.
#include "AboutDialog.h"
#include "MainWindow.h"
#include "WebData.h"

#include <QDesktopServices>
#include <QSettings>
#include <QUrl>

#include <optional>

namespace {

// The version file holds a few characters; anything longer is not one.
constexpr qint64 kVersionFileMaxSize = 256;

// A setting of the update check: the environment variable, else the key in the program's
// settings file (~/.config/Tessary/Tessary.conf), else the maker's site.
QString UpdateSetting(const char* variable, const QString& key) {
    const QString fromEnvironment = qEnvironmentVariable(variable);
    if (!fromEnvironment.isEmpty()) {
        return fromEnvironment;
    }
    const QSettings settings(QStringLiteral("Tessary"), QStringLiteral("Tessary"));
    return settings.value(key, Tfrm_About::kWebAddress).toString();
}

QString UpdateServer() {
    QString server = UpdateSetting("TESSARY_UPDATE_SERVER", QStringLiteral("Update/Server"));
    while (server.endsWith(QLatin1Char('/'))) {
        server.chop(1);
    }
    return server;
}

QString DownloadPage() {
    return UpdateSetting("TESSARY_DOWNLOAD_PAGE", QStringLiteral("Update/DownloadPage"));
}

// Versions are one-digit numbers joined by points ("1.1", "1.1.5", "1.1.0.0"): the short forms
// are padded with ".0" to four numbers, which read together give one decimal number.
QString PaddedVersion(QString text) {
    if (text.size() == 3) {
        text += QStringLiteral(".0.0");
    } else if (text.size() == 5) {
        text += QStringLiteral(".0");
    }
    return text;
}

std::optional<int> VersionNumber(const QString& text) {
    const QString padded = PaddedVersion(text);
    if (padded.size() < 7) {
        return std::nullopt;
    }
    int number = 0;
    for (const int at : {0, 2, 4, 6}) {
        const char16_t c = padded.at(at).unicode();
        if (c < u'0' || c > u'9') {
            return std::nullopt;
        }
        number = number * 10 + (c - u'0');
    }
    return number;
}

// The version as the user sees it: only its digits, as many numbers as the file gave.
QString ShownVersion(const QString& text) {
    const int numbers = text.size() == 3 ? 2 : text.size() == 5 ? 3 : 4;
    const QString padded = PaddedVersion(text);
    QStringList digits;
    for (int i = 0; i < numbers; ++i) {
        digits.append(padded.at(2 * i));
    }
    return digits.join(QLatin1Char('.'));
}

} // namespace

void Tfrm_Main::Checkforupdate1Click() {
    Update = new TWebData(this);
    Update->MaxSize = kVersionFileMaxSize;
    Update->Data.Add().URL = UpdateServer() + QStringLiteral("/upd_tessary.ini");
    // Emitted on the worker: queued to the window thread.
    connect(Update, &TWebData::OnData, this, &Tfrm_Main::UpdateDataReceived);
    Update->ThreadCollectData();
}

void Tfrm_Main::UpdateDataReceived(TWebData* /*Sender*/, int /*iItem*/, const QString& data) {
    if (data.isEmpty()) {
        return;
    }
    const std::optional<int> remote = VersionNumber(data);
    const std::optional<int> own = VersionNumber(AppVersion);
    if (!remote || !own) {
        return;
    }
    const QString caption = QStringLiteral("Update");
    if (*remote > *own) {
        const QString text = QStringLiteral("A new version is available: ") + ShownVersion(data) +
                             QStringLiteral("\n\nDo you want to visit the download page now?");
        if (ShowMessage(text, caption, QMessageBox::Information,
                        QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes) {
            QDesktopServices::openUrl(QUrl(DownloadPage()));
        }
    } else {
        ShowMessage(QStringLiteral("No update available."), caption, QMessageBox::Information);
    }
}
