#include "LogPage.h"

#include "BurnPage.h"
#include "MainWindow.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QProgressBar>
#include <QPushButton>
#include <QSplitter>
#include <QTextEdit>
#include <QTime>
#include <QTimer>
#include <QVBoxLayout>

#include <cmath>
#include <exception>

namespace {

QTextEdit* NewLog(QWidget* parent) {
    auto* log = new QTextEdit(parent);
    log->setReadOnly(true);
    log->setLineWrapMode(QTextEdit::NoWrap);
    log->setAcceptRichText(false);
    return log;
}

// The long time format without its zone, as a time of day shows it.
QString LongTime(const QTime& time) {
    QString format = QLocale::system().timeFormat(QLocale::LongFormat);
    format.remove(QLatin1Char('t'));
    return QLocale::system().toString(time, format.trimmed());
}

} // namespace

LogPage::LogPage(Tfrm_Main& main) : main_(main) {
    auto* layout = new QVBoxLayout(this);
    log_Main = NewLog(this);
    log_Verify = NewLog(this);
    spl_Log = new QSplitter(Qt::Vertical, this);
    spl_Log->addWidget(log_Main);
    spl_Log->addWidget(log_Verify);
    spl_Log->setChildrenCollapsible(false);
    log_Verify->hide();
    spl_Log->handle(1)->hide();
    layout->addWidget(spl_Log, 1);

    auto* amounts = new QHBoxLayout;
    lbl_Elapsed = new QLabel(this);
    lbl_Written = new QLabel(this);
    lbl_Written->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    amounts->addWidget(lbl_Elapsed);
    amounts->addStretch();
    amounts->addWidget(lbl_Written);
    layout->addLayout(amounts);
    prg_Main = new QProgressBar(this);
    prg_Main->setRange(0, 100);
    prg_Main->setValue(0);
    prg_Main->setTextVisible(false);
    layout->addWidget(prg_Main);

    auto* bottom = new QHBoxLayout;
    lbl_Remaining = new QLabel(this);
    btn_Advance = new QPushButton(QStringLiteral("Advance"), this);
    btn_Advance->setDefault(true);
    btn_Advance->setAutoDefault(true);
    btn_Advance->setEnabled(false);
    btn_Cancel = new QPushButton(QStringLiteral("Cancel"), this);
    bottom->addWidget(lbl_Remaining);
    bottom->addStretch();
    bottom->addWidget(btn_Advance);
    bottom->addWidget(btn_Cancel);
    layout->addLayout(bottom);
    connect(btn_Advance, &QPushButton::clicked, this, &LogPage::btn_AdvanceClick);
    connect(btn_Cancel, &QPushButton::clicked, this, &LogPage::btn_CancelClick);

    tmr_Elapsed = new QTimer(this);
    tmr_Elapsed->setInterval(1000);
    connect(tmr_Elapsed, &QTimer::timeout, this, &LogPage::tmr_ElapsedTimer);
    tmr_Remaining = new QTimer(this);
    tmr_Remaining->setInterval(1000);
    connect(tmr_Remaining, &QTimer::timeout, this, &LogPage::tmr_RemainingTimer);
}

void LogPage::AddLog(const QString& text, const QColor& colour) {
    try {
        log_Main->setTextColor(colour);
        log_Main->append(text);
        log_Main->setTextColor(clBlack);
        QApplication::processEvents();
    } catch (const std::exception&) {
        // A log line never stops the job's handlers.
    }
}

QString LogPage::TimedLine(const QString& text) {
    return QStringLiteral("[") + LongTime(QTime::currentTime()) + QStringLiteral("] ") + text;
}

void LogPage::AddTimedLog(const QString& text, const QColor& colour) {
    AddLog(TimedLine(text), colour);
}

void LogPage::EnterLogPage(const QStringList& taskLines) {
    ReturnPage = main_.CurrentPage();
    main_.ShowPage(Tfrm_Main::tab_Log);
    for (QMenu* menu :
         {main_.mnu_File, main_.mnu_Backup, main_.mnu_Convert, main_.mnu_Burn, main_.mnu_Help}) {
        Tfrm_Main::SetMenuEnabled(menu, false);
    }
    main_.SetStatus(QStringLiteral("Processing..."));
    btn_Advance->setEnabled(false);
    btn_Cancel->setEnabled(true);

    AddLog(QStringLiteral("Tasks:"), clBlack);
    for (const QString& line : taskLines) {
        AddLog(line, clBlack);
    }
    AddLog(QString(), clBlack);
    AddLog(QStringLiteral("Task #1 started..."), clBlack);
    RemainingTicks = 0;
    LastBytesWritten = 0;
    LastImageSize = 0;
}

void LogPage::RefuseStart(const QString& errorLine, const QString& errorText) {
    AddTimedLog(errorLine, clRed);
    AddLog(errorText, clRed);
    QApplication::beep();
    btn_Cancel->setEnabled(false);
    btn_Advance->setEnabled(true);
}

void LogPage::AcceptStart(const QStringList& successLines) {
    for (const QString& line : successLines) {
        AddTimedLog(line, clGreen);
    }
    ElapsedSeconds = 0;
    tmr_Elapsed->start();
    tmr_Remaining->start();
}

bool LogPage::StartJob(const QStringList& taskLines, TKivBurnerSDK& component,
                       const std::function<void()>& startCall, const QString& errorLine,
                       const QStringList& successLines) {
    EnterLogPage(taskLines);
    int error = 0;
    QString errorText;
    try {
        startCall();
        error = component.LastError();
        errorText = component.LastErrorText();
    } catch (const EKivBurnerSDK& e) {
        error = -1;
        errorText = e.Message();
    }
    if (error != 0) {
        RefuseStart(errorLine, errorText);
        return false;
    }
    AcceptStart(successLines);
    return true;
}

QString LogPage::DoneText(int seconds) {
    if (seconds <= 60) {
        return QStringLiteral("Done in %1 seconds.").arg(seconds);
    }
    return QStringLiteral("Done in %1 minutes and %2 seconds.").arg(seconds / 60).arg(seconds % 60);
}

void LogPage::LogJobResult(const QString& error, const QStringList& extraLines) {
    tmr_Remaining->stop();
    if (!error.isEmpty()) {
        AddTimedLog(error, clRed);
    } else {
        AddTimedLog(QStringLiteral("Process completed successfully"), clGreen);
    }
    QApplication::beep();
    for (const QString& line : extraLines) {
        AddLog(line, clBlack);
    }
    AddLog(DoneText(ElapsedSeconds), clBlack);
}

void LogPage::FinishJob() {
    tmr_Elapsed->stop();
    tmr_Remaining->stop();
    btn_Cancel->setEnabled(false);
    btn_Advance->setEnabled(true);
}

void LogPage::ShowVerifyLog(bool shown) {
    log_Verify->setVisible(shown);
    spl_Log->handle(1)->setVisible(shown);
}

bool LogPage::JobRunning() const {
    return main_.CurrentPage() == Tfrm_Main::tab_Log && !btn_Advance->isEnabled();
}

QString LogPage::ClockText(qint64 seconds) {
    const qint64 minutes = (seconds / 60) % 60;
    return QStringLiteral("%1:%2")
        .arg(minutes, 2, 10, QLatin1Char('0'))
        .arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

QString LogPage::MegabyteText(double bytes) {
    QLocale locale = QLocale::system();
    locale.setNumberOptions(QLocale::DefaultNumberOptions);
    return locale.toString(std::round(bytes / 1048576.0), 'f', 0);
}

void LogPage::tmr_ElapsedTimer() {
    ++ElapsedSeconds;
    lbl_Elapsed->setText(QStringLiteral("Time elapsed: ") + ClockText(ElapsedSeconds));
}

void LogPage::tmr_RemainingTimer() {
    if (!(LastBytesWritten > 0)) {
        return;
    }
    ++RemainingTicks;
    const double remaining =
        LastImageSize / LastBytesWritten * RemainingTicks - static_cast<double>(RemainingTicks);
    // An estimate that is not a time (a size below the written amount) is not shown.
    if (!std::isfinite(remaining) || remaining < 0 || remaining > 1e9) {
        return;
    }
    lbl_Remaining->setText(QStringLiteral("Time remaining: ") +
                           ClockText(static_cast<qint64>(remaining)));
}

void LogPage::SetWritten(const QString& text) {
    if (lbl_Written->text() != text) {
        lbl_Written->setText(text);
    }
}

void LogPage::ShowProgress(float percent, double bytesWritten, double imageSize, double lastWritten,
                           double lastSize) {
    const int position = static_cast<int>(percent);
    prg_Main->setValue(position);
    main_.SetStatus(
        (VerifyPhase ? QStringLiteral("Verifying... ") : QStringLiteral("Processing... ")) +
        QString::number(position) + QStringLiteral("%"));
    LastBytesWritten = lastWritten;
    LastImageSize = lastSize;
    SetWritten(
        (VerifyPhase ? QStringLiteral("Bytes verified: ") : QStringLiteral("Bytes written: ")) +
        MegabyteText(bytesWritten) + QStringLiteral(" of ") + MegabyteText(imageSize) +
        QStringLiteral(" MB"));
    QApplication::processEvents();
}

void LogPage::ShowRecorderProgress(float percent, float deviceBuffer, double bytesWritten,
                                   double imageSize, bool finalized) {
    const int position = finalized ? 100 : static_cast<int>(percent);
    prg_Main->setValue(position);
    main_.SetStatus(QStringLiteral("Processing... ") + QString::number(position) +
                    QStringLiteral("% (buffer usage: ") +
                    QString::number(static_cast<int>(std::lround(deviceBuffer))) +
                    QStringLiteral("%)"));
    LastBytesWritten = bytesWritten;
    LastImageSize = imageSize;
    SetWritten(QStringLiteral("Bytes written: ") + MegabyteText(bytesWritten) +
               QStringLiteral(" of ") + MegabyteText(imageSize) + QStringLiteral(" MB"));
    QApplication::processEvents();
}

void LogPage::btn_AdvanceClick() {
    for (QMenu* menu :
         {main_.mnu_Backup, main_.mnu_Convert, main_.mnu_Burn, main_.mnu_File, main_.mnu_Help}) {
        Tfrm_Main::SetMenuEnabled(menu, true);
    }
    log_Main->clear();
    log_Verify->clear();
    btn_Advance->setEnabled(false);
    btn_Cancel->setEnabled(true);
    ShowVerifyLog(false);
    main_.SetStatus(QStringLiteral("Ready"));
    main_.ShowPage(ReturnPage);
    if (ReturnPage == Tfrm_Main::tab_Burn) {
        main_.burnPage->StartRevert();
    }
}

void LogPage::btn_CancelClick() {
    VerifyImagePath.clear();
    VerifyReportPath.clear();
    main_.burnPage->MarkDiscVerifyDone();
    TKivBurnerSDK* component = nullptr;
    switch (ReturnPage) {
        case Tfrm_Main::tab_Backup:
            component = &main_.Burner2;
            break;
        case Tfrm_Main::tab_Convert:
            component = &main_.Burner;
            break;
        case Tfrm_Main::tab_Burn:
            component = &main_.Burner3;
            break;
        default:
            break;
    }
    if (component == nullptr) {
        return;
    }
    try {
        component->Abort();
    } catch (const EKivBurnerSDK&) {
        // An inactive component has no job to stop.
    }
}
