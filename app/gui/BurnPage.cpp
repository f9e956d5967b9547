#include "BurnPage.h"

#include "EraseDialog.h"
#include "LogPage.h"
#include "MainWindow.h"
#include "ReadDialog.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMimeData>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

#include <cmath>

namespace {

const QString kDash = QStringLiteral("-");

bool HasExtension(const QString& path, const char* extension) {
    return path.endsWith(QLatin1String(extension), Qt::CaseInsensitive);
}

bool IsCue(const QString& path) {
    return HasExtension(path, ".cue");
}

// "#.##": at most two decimals, no trailing zeros.
QString TwoDecimals(double value) {
    QString text = QLocale::system().toString(std::round(value * 100.0) / 100.0, 'f', 2);
    const QString point = QLocale::system().decimalPoint();
    text.remove(QLocale::system().groupSeparator());
    while (text.endsWith(QLatin1Char('0')) && text.contains(point)) {
        text.chop(1);
    }
    if (text.endsWith(point)) {
        text.chop(point.size());
    }
    return text;
}

// The UDF text by the volume's version code; empty for a code without its own text.
QString UdfVersionText(int version) {
    switch (version) {
        case 0:
        case 0x102:
            return QStringLiteral("UDF (1.02)");
        case 0x150:
            return QStringLiteral("UDF (1.50)");
        case 0x200:
            return QStringLiteral("UDF (2.00)");
        case 0x201:
            return QStringLiteral("UDF (2.01)");
        case 0x250:
            return QStringLiteral("UDF (2.50)");
        case 0x260:
            return QStringLiteral("UDF (2.60)");
        default:
            return QString();
    }
}

bool Erasable(TMediumTypeCode code) {
    switch (code) {
        case mtcCD_RW:
        case mtcDVD_RW_RO:
        case mtcDVD_RW:
        case mtcDVD_RW_SR:
        case mtcDVD_PLUS_RW:
        case mtcDVD_RWDL_Plus:
        case mtcBluray_RE:
            return true;
        default:
            return false;
    }
}

QTimer* OneShot(QObject* owner) {
    auto* timer = new QTimer(owner);
    timer->setSingleShot(true);
    timer->setInterval(10);
    return timer;
}

} // namespace

BurnPage::BurnPage(Tfrm_Main& main) : main_(main) {
    setAcceptDrops(true);
    auto* layout = new QVBoxLayout(this);

    auto* source = new QGroupBox(QStringLiteral("Source"), this);
    auto* sourceLayout = new QGridLayout(source);
    txt_Source_Burn = new QLineEdit(source);
    txt_Source_Burn->setReadOnly(true);
    btn_Select_Burn = new QPushButton(QStringLiteral("Load"), source);
    sourceLayout->addWidget(txt_Source_Burn, 0, 0, 1, 2);
    sourceLayout->addWidget(btn_Select_Burn, 0, 2);
    lbl_Label_Burn = new QLabel(kDash, source);
    lbl_Size_Burn = new QLabel(kDash, source);
    lbl_System_Burn = new QLabel(kDash, source);
    int row = 1;
    for (const auto& [caption, value] :
         {std::pair{"Volume label:", lbl_Label_Burn}, std::pair{"Data size:", lbl_Size_Burn},
          std::pair{"File system:", lbl_System_Burn}}) {
        sourceLayout->addWidget(new QLabel(QString::fromLatin1(caption), source), row, 0);
        sourceLayout->addWidget(value, row, 1, 1, 2);
        ++row;
    }
    sourceLayout->setColumnStretch(1, 1);
    layout->addWidget(source);

    auto* recorder = new QGroupBox(QStringLiteral("Recorder"), this);
    auto* recorderLayout = new QGridLayout(recorder);
    cb_Device_Burn = new QComboBox(recorder);
    btn_Erase_Burn = new QPushButton(QStringLiteral("Erase"), recorder);
    recorderLayout->addWidget(cb_Device_Burn, 0, 0);
    recorderLayout->addWidget(btn_Erase_Burn, 0, 1);
    chk_Verify_Burn = new QCheckBox(QStringLiteral("Verify disc"), recorder);
    chk_TestWrite = new QCheckBox(QStringLiteral("Test write"), recorder);
    chk_Eject = new QCheckBox(QStringLiteral("Eject disc after burn"), recorder);
    recorderLayout->addWidget(chk_Verify_Burn, 1, 0, 1, 2);
    recorderLayout->addWidget(chk_TestWrite, 2, 0, 1, 2);
    recorderLayout->addWidget(chk_Eject, 3, 0, 1, 2);
    recorderLayout->setColumnStretch(0, 1);
    layout->addWidget(recorder);
    layout->addStretch();

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    btn_Burn_Burn = new QPushButton(QStringLiteral("Burn"), this);
    btn_Burn_Burn->setDefault(true);
    buttons->addWidget(btn_Burn_Burn);
    layout->addLayout(buttons);

    tmr_Burn = OneShot(this);
    tmr_Revert = OneShot(this);
    connect(tmr_Burn, &QTimer::timeout, this, &BurnPage::tmr_BurnTimer);
    connect(tmr_Revert, &QTimer::timeout, this, &BurnPage::tmr_RevertTimer);
    connect(btn_Select_Burn, &QPushButton::clicked, this, &BurnPage::btn_Select_BurnClick);
    connect(btn_Erase_Burn, &QPushButton::clicked, this, &BurnPage::btn_Erase_BurnClick);
    connect(btn_Burn_Burn, &QPushButton::clicked, this, &BurnPage::btn_Burn_BurnClick);

    TKivBurnerSDK& burner3 = main.Burner3;
    connect(&burner3, &TKivBurnerSDK::OnFinalize, this, &BurnPage::Burner3Finalize);
    connect(&burner3, &TKivBurnerSDK::OnBurnDone, this, &BurnPage::Burner3BurnDone);
    connect(&burner3, &TKivBurnerSDK::OnJobDone, this, &BurnPage::Burner3JobDone);
    connect(&burner3, &TKivBurnerSDK::OnVerifyFile, this, &BurnPage::Burner3VerifyFile);
    connect(&burner3, &TKivBurnerSDK::OnVerifyError, this, &BurnPage::Burner3VerifyError);
    connect(&burner3, &TKivBurnerSDK::OnEraseDone, this, &BurnPage::Burner3EraseDone);
}

void BurnPage::StartRecorderList() {
    tmr_Burn->start();
}

void BurnPage::StartRevert() {
    tmr_Revert->start();
}

void BurnPage::ClearLabels() {
    lbl_Label_Burn->setText(kDash);
    lbl_Size_Burn->setText(kDash);
    lbl_System_Burn->setText(kDash);
    txt_Source_Burn->clear();
}

void BurnPage::Clear() {
    ClearLabels();
}

void BurnPage::MarkDiscVerifyDone() {
    // Cancel of another page's job must not keep a later burn from its verify.
    if (main_.logPage->ReturnPage == Tfrm_Main::tab_Burn) {
        DiscVerifyDone = true;
    }
}

bool BurnPage::ProgressSuppressed() const {
    return EraseRunning || DiscVerifyRan;
}

bool BurnPage::FinalizeReported() const {
    return finalizeReported_;
}

int BurnPage::SelectedRecorder() const {
    return cb_Device_Burn->currentIndex();
}

void BurnPage::tmr_BurnTimer() {
    tmr_Burn->stop();
    cb_Device_Burn->clear();
    try {
        for (int i = 1; i <= main_.Burner3.DeviceCount(); ++i) {
            cb_Device_Burn->addItem(main_.Burner3.Devices(i));
        }
        if (cb_Device_Burn->count() > 0) {
            cb_Device_Burn->setCurrentIndex(0);
        }
        main_.Burner3.SetActive(false);
        main_.Burner.SetActive(true);
    } catch (const EKivBurnerSDK&) {
        // An image component that cannot start fails the next image load with its message.
    }
}

void BurnPage::tmr_RevertTimer() {
    tmr_Revert->stop();
    try {
        main_.Burner3.SetActive(false);
        main_.Burner.SetActive(true);
    } catch (const EKivBurnerSDK&) {
        // As above: the next image load reports the inactive component.
    }
}

QString BurnPage::SizeText(double bytes) {
    QLocale locale = QLocale::system();
    locale.setNumberOptions(QLocale::DefaultNumberOptions);
    const QString exact = locale.toString(static_cast<qlonglong>(std::llround(bytes)));
    double unit = 1048576.0;
    const char* name = " MB (";
    if (bytes > 1024.0 && bytes < 1048576.0) {
        unit = 1024.0;
        name = " KB (";
    } else if (bytes > 1073741824.0) {
        unit = 1073741824.0;
        name = " GB (";
    }
    return TwoDecimals(bytes / unit) + QLatin1String(name) + exact + QStringLiteral(" bytes)");
}

void BurnPage::ChooseSource(const QString& path) {
    if (HasExtension(path, ".iso") || IsCue(path)) {
        LoadBurnImage(path);
    }
}

void BurnPage::btn_Select_BurnClick() {
    const QString path = QFileDialog::getOpenFileName(
        this, QString(), QString(), QStringLiteral("All Supported (*.iso *.cue)"));
    if (!path.isEmpty()) {
        ChooseSource(path);
    }
}

void BurnPage::dragEnterEvent(QDragEnterEvent* event) {
    if (event->mimeData()->hasUrls()) {
        event->acceptProposedAction();
    }
}

void BurnPage::dropEvent(QDropEvent* event) {
    const QList<QUrl> urls = event->mimeData()->urls();
    if (!urls.isEmpty() && urls.first().isLocalFile()) {
        event->acceptProposedAction();
        ChooseSource(urls.first().toLocalFile());
    }
}

void BurnPage::LoadBurnImage(const QString& path) {
    TKivBurnerSDK& burner = main_.Burner;
    const auto corrupt = [&](const QString& message) {
        main_.ShowMessage(message, QStringLiteral("Error"), QMessageBox::Critical);
        ClearLabels();
        burner.SetDiskSession(-1);
        burner.SetImageFilePath(QString());
    };
    try {
        ClearLabels();
        burner.SetImageFilePath(QString());
        if (!QFileInfo(path).isFile()) {
            return;
        }
        // The image-file drive opens a CUE image through the BIN file beside its sheet.
        burner.SetImageFilePath(IsCue(path) ? path.left(path.size() - 4) + QStringLiteral(".bin")
                                            : path);
        if (!burner.GetMediumInformation(-1)) {
            corrupt(QStringLiteral("Unknown image file format."));
            return;
        }
        txt_Source_Burn->setText(path);
        lbl_Size_Burn->setText(SizeText(burner.MediumInformation().MediumFreeSize));

        // The record keeps the last image's values when the call fails: never show those.
        if (!burner.GetTrackInformation(-1, 1)) {
            corrupt(QStringLiteral("Image file is corrupted."));
            return;
        }
        const TTrackInfo& track = burner.TrackInformation();
        if (track.Format == tftAudio) {
            lbl_Label_Burn->setText(QStringLiteral("Audio CD"));
            lbl_System_Burn->setText(kDash);
            chk_Verify_Burn->setChecked(false);
            chk_Verify_Burn->setEnabled(false);
            burner.SetImageFilePath(QString());
            return;
        }
        const QString isoText =
            track.FileSystem.Contains(fstISO9660) ? QStringLiteral("ISO 9660") : QString();
        QString udfText = track.FileSystem.Contains(fstUDF) ? QStringLiteral("UDF") : QString();
        const QString bootText =
            track.FileSystem.Contains(fstBootable) ? QStringLiteral(", Bootable") : QString();
        bool opened = burner.GetSessionInformation(-1, 1);
        if (opened) {
            burner.SetDiskSession(1);
            opened = burner.LastError() == 0;
        }
        if (!opened) {
            corrupt(QStringLiteral("Image file is corrupted."));
            return;
        }
        if (burner.GetUDFVolumeInformation()) {
            lbl_Label_Burn->setText(burner.UDFVolumeInformation().VolumeLabel);
            const QString versioned = UdfVersionText(burner.UDFVolumeInformation().Version);
            if (!versioned.isEmpty()) {
                udfText = versioned;
            }
        }
        if (!isoText.isEmpty() && !udfText.isEmpty()) {
            udfText.prepend(QStringLiteral(", "));
        }
        lbl_System_Burn->setText(isoText + udfText + bootText);
        if (lbl_Label_Burn->text() == kDash && burner.GetISOVolumeInformation()) {
            lbl_Label_Burn->setText(burner.ISOVolumeInformation().VolumeLabel);
        }
        burner.SetDiskSession(-1);
        burner.SetImageFilePath(QString());
    } catch (const EKivBurnerSDK& e) {
        main_.ShowMessage(e.Message(), QStringLiteral("Error"), QMessageBox::Critical);
        ClearLabels();
    }
}

bool BurnPage::ReadRecorderMedium() {
    try {
        main_.Burner.SetActive(false);
    } catch (const EKivBurnerSDK&) {
        // Deactivation does not raise.
    }
    {
        Tfrm_Read read(main_);
        read.bool_Burner3 = true;
        read.exec();
    }
    const TKivBurnerSDK& recorder = main_.Burner3;
    if (!recorder.Active() || recorder.LastError() != 0 ||
        recorder.MediumInformation().MediumTypeCode == mtcUnknown) {
        main_.ShowMessage(QStringLiteral("Disc is not inserted."), QStringLiteral("Error"),
                          QMessageBox::Critical);
        tmr_Revert->start();
        return false;
    }
    return true;
}

void BurnPage::btn_Burn_BurnClick() {
    const QString path = txt_Source_Burn->text();
    if (path.isEmpty() || !QFileInfo(path).isFile()) {
        main_.ShowMessage(QStringLiteral("Please select source image file."),
                          QStringLiteral("Warning"), QMessageBox::Warning);
        return;
    }
    if (!ReadRecorderMedium()) {
        return;
    }
    TKivBurnerSDK& recorder = main_.Burner3;
    if (recorder.MediumInformation().MediumUsedSize != 0) {
        main_.ShowMessage(QStringLiteral("The disc is not empty."), QStringLiteral("Warning"),
                          QMessageBox::Warning);
        tmr_Revert->start();
        return;
    }
    const bool cue = IsCue(path);
    const bool testWrite = chk_TestWrite->isChecked();
    LogPage& log = *main_.logPage;
    try {
        recorder.SetProjectType(cue ? ptCue : ptData);
        TBurningOptionSwitches switches = recorder.Options().Switches();
        if (testWrite) {
            switches.Include(osTestBurn);
        } else {
            switches.Exclude(osTestBurn);
        }
        recorder.Options().SetSwitches(switches);
    } catch (const EKivBurnerSDK&) {
        // The start call below reports the component's state.
    }

    finalizeReported_ = false;
    BurnFailed = false;
    DiscVerifyRan = false;
    DiscVerifyDone = false;
    QStringList tasks{QStringLiteral("1 - Burn ") +
                      (cue ? QStringLiteral("CUE") : QStringLiteral("ISO")) +
                      QStringLiteral(" to disc") +
                      (testWrite ? QStringLiteral(" (simulate burning)") : QString())};
    if (!testWrite && chk_Verify_Burn->isChecked()) {
        tasks << QStringLiteral("2 - Verify disc");
    }
    log.EnterLogPage(tasks);
    log.VerifyPhase = false;

    const auto refused = [&](const char* line) {
        log.RefuseStart(QString::fromLatin1(line), recorder.LastErrorText());
    };
    try {
        if (cue) {
            if (!recorder.AddFile(path, QStringLiteral("\\"), QFileInfo(path).fileName(), false,
                                  spDontSavePath)) {
                refused("Loading BIN... Error");
                return;
            }
            log.AddTimedLog(QStringLiteral("Loading BIN... OK"), clGreen);
            if (!recorder.Prepare()) {
                refused("Preparing disc... Error");
                return;
            }
            if (!recorder.Burn()) {
                refused("Preparing disc... Error");
                return;
            }
        } else if (!recorder.BurnISO(path)) {
            refused("Preparing disc... Error");
            return;
        }
    } catch (const EKivBurnerSDK& e) {
        log.RefuseStart(QStringLiteral("Preparing disc... Error"), e.Message());
        return;
    }
    burnJobPending_ = true;
    log.AcceptStart({QStringLiteral("Preparing disc... OK"), QStringLiteral("Burning disc...")});
}

void BurnPage::Burner3Finalize(TKivBurnerSDK*) {
    if (!burnJobPending_) {
        return;
    }
    finalizeReported_ = true;
    main_.logPage->tmr_Remaining->stop();
    main_.logPage->lbl_Remaining->clear();
    main_.logPage->AddTimedLog(QStringLiteral("Closing track..."), clGreen);
}

void BurnPage::Burner3BurnDone(TKivBurnerSDK*, const QString& Error) {
    if (EraseRunning) {
        EraseRunning = false;
        return;
    }
    if (!burnJobPending_) {
        return;
    }
    BurnFailed = !Error.isEmpty();
    QStringList extra;
    if (DiscVerifyRan) {
        extra << QString::number(VerifiedFileCount) + QStringLiteral(" files checked");
    }
    // Logging serves the event loop, so the job-done event may come in the middle of it.
    inBurnDone_ = true;
    main_.logPage->LogJobResult(Error, extra);
    inBurnDone_ = false;
    if (finishAfterBurnDone_) {
        finishAfterBurnDone_ = false;
        FinishBurnTask();
    }
}

void BurnPage::Burner3JobDone(TKivBurnerSDK*) {
    if (eraseJobPending_) {
        eraseJobPending_ = false;
        // An erase job that ended without its own events still ends the dialog.
        EraseRunning = false;
        if (eraseDialog_ != nullptr) {
            eraseDialog_->bool_Done = true;
        }
        tmr_Revert->start();
        return;
    }
    if (burnJobPending_) {
        burnJobPending_ = false;
        if (inBurnDone_) {
            finishAfterBurnDone_ = true;
        } else {
            FinishBurnTask();
        }
    }
}

void BurnPage::Burner3VerifyFile(TKivBurnerSDK*, const QString& FileName) {
    if (!DiscVerifyRan) {
        return;
    }
    ++VerifiedFileCount;
    main_.SetStatus(QStringLiteral("Verifying... ") + FileName);
}

void BurnPage::Burner3VerifyError(TKivBurnerSDK*, const QString& FileName, const QString& Error) {
    if (!DiscVerifyRan) {
        return;
    }
    main_.logPage->AddLog(QStringLiteral("Verifying ") + FileName + QStringLiteral("... ") + Error,
                          clRed);
}

void BurnPage::FinishBurnTask() {
    LogPage& log = *main_.logPage;
    log.LastBytesWritten = 0;
    log.LastImageSize = 0;
    log.RemainingTicks = 0;
    log.lbl_Written->clear();
    log.lbl_Remaining->clear();
    DiscVerifyRan = false;
    if (!DiscVerifyDone && chk_Verify_Burn->isChecked() && !chk_TestWrite->isChecked() &&
        !BurnFailed) {
        if (StartDiscVerify()) {
            return;
        }
    }
    EndBurnTask();
}

bool BurnPage::StartDiscVerify() {
    VerifiedFileCount = 0;
    DiscVerifyRan = true;
    DiscVerifyDone = true;
    {
        Tfrm_Read read(main_);
        read.bool_Burner3 = true;
        read.exec();
    }
    LogPage& log = *main_.logPage;
    main_.SetStatus(QStringLiteral("Verifying..."));
    log.AddLog(QString(), clBlack);
    log.AddLog(QStringLiteral("Task #2 started..."), clBlack);
    log.AddTimedLog(QStringLiteral("Verification started..."), clGreen);
    TKivBurnerSDK& recorder = main_.Burner3;
    QString errorText;
    try {
        const int session = recorder.MediumInformation().LastSession;
        // The written disc's last session under the first project type that opens it.
        for (TProjectType type : {ptData, ptUDFDVD, ptISOUDF}) {
            recorder.SetProjectType(type);
            recorder.SetDiskSession(session);
            if (recorder.LastError() == 0) {
                break;
            }
        }
        if (recorder.VerifyFile(QString())) {
            burnJobPending_ = true;
            return true;
        }
        errorText = recorder.LastErrorText();
    } catch (const EKivBurnerSDK& e) {
        errorText = e.Message();
    }
    DiscVerifyRan = false;
    log.AddLog(errorText, clRed);
    QApplication::beep();
    return false;
}

void BurnPage::EndBurnTask() {
    LogPage& log = *main_.logPage;
    DiscVerifyDone = false;
    main_.SetStatus(QStringLiteral("Ready"));
    log.prg_Main->setValue(0);
    log.FinishJob();
    TKivBurnerSDK& recorder = main_.Burner3;
    try {
        recorder.SetDiskSession(-1);
        recorder.ClearAll();
        recorder.UnlockDevice(-1);
        if (chk_Eject->isChecked() && !chk_TestWrite->isChecked()) {
            recorder.EjectDevice(-1);
        }
    } catch (const EKivBurnerSDK&) {
        // An inactive recorder has nothing to unlock or eject.
    }
}

void BurnPage::btn_Erase_BurnClick() {
    if (main_.ShowMessage(QStringLiteral("Are you sure you want to erase the disc?\n"
                                         "Erasing will remove all information from the disc."),
                          QStringLiteral("Warning"), QMessageBox::Warning,
                          QMessageBox::Yes | QMessageBox::No) != QMessageBox::Yes) {
        return;
    }
    if (!ReadRecorderMedium()) {
        return;
    }
    if (!Erasable(main_.Burner3.MediumInformation().MediumTypeCode)) {
        main_.ShowMessage(QStringLiteral("Disc is not erasable."), QStringLiteral("Error"),
                          QMessageBox::Critical);
        tmr_Revert->start();
        return;
    }
    main_.SetStatus(QStringLiteral("Erasing disc..."));
    EraseRunning = true;
    {
        Tfrm_Erase dialog(main_, *this);
        eraseDialog_ = &dialog;
        dialog.bool_Done = false;
        dialog.exec();
    }
    main_.SetStatus(QStringLiteral("Ready"));
    if (!EraseErrorText.isEmpty()) {
        main_.ShowMessage(EraseErrorText, QStringLiteral("Error"), QMessageBox::Critical);
    } else {
        main_.ShowMessage(QStringLiteral("Disc was successfully erased."),
                          QStringLiteral("Information"), QMessageBox::Information);
    }
}

bool BurnPage::StartErase() {
    TKivBurnerSDK& recorder = main_.Burner3;
    EraseErrorText.clear();
    try {
        if (recorder.Erase(true, false)) {
            eraseJobPending_ = true;
            return true;
        }
        EraseErrorText = recorder.LastErrorText();
        // A refusal must never read as a successful erase.
        if (EraseErrorText.isEmpty()) {
            EraseErrorText = QStringLiteral("Error %1").arg(recorder.LastError());
        }
    } catch (const EKivBurnerSDK& e) {
        EraseErrorText = e.Message();
    }
    EraseRunning = false;
    tmr_Revert->start();
    return false;
}

void BurnPage::Burner3EraseDone(TKivBurnerSDK*, const QString& Error) {
    EraseErrorText = Error;
    if (eraseDialog_ != nullptr) {
        eraseDialog_->bool_Done = true;
    }
}
