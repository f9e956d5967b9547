#include "ImageTask.h"

#include "LogPage.h"
#include "MainWindow.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QTextEdit>
#include <QTextStream>
#include <QTimer>

namespace {

const QStringList& SaveFilters() {
    static const QStringList filters{QStringLiteral("ISO Image File (*.iso)"),
                                     QStringLiteral("CUE/BIN Image File (*.cue *.bin)")};
    return filters;
}

bool RunFileDialog(QWidget* parent, QString& file, int& filterIndex) {
    QFileDialog dialog(parent);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setNameFilters(SaveFilters());
    dialog.selectNameFilter(SaveFilters().value(filterIndex));
    if (!file.isEmpty()) {
        dialog.selectFile(file);
    }
    // The dialog asks before an existing file is chosen (its default).
    const bool confirmed = dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty();
    if (confirmed) {
        file = dialog.selectedFiles().constFirst();
    }
    filterIndex = std::max(0, static_cast<int>(SaveFilters().indexOf(dialog.selectedNameFilter())));
    return confirmed;
}

} // namespace

ImageTask::ImageTask(Tfrm_Main& main, TKivBurnerSDK& component, QLineEdit* destination,
                     QComboBox* type, QCheckBox* verify, QObject* parent)
    : QObject(parent), main_(main), component_(component), destination_(destination), type_(type),
      verify_(verify) {
    RunSaveDialog = [this](QString& file, int& filterIndex) {
        return RunFileDialog(&main_, file, filterIndex);
    };
    connect(&component_, &TKivBurnerSDK::OnJobDone, this, [this] { JobDone(); });
}

QString ImageTask::CueSheetPath(const QString& imagePath) {
    const int slash = static_cast<int>(imagePath.lastIndexOf(QLatin1Char('/')));
    const int dot = static_cast<int>(imagePath.lastIndexOf(QLatin1Char('.')));
    return (dot > slash ? imagePath.left(dot) : imagePath) + QStringLiteral(".cue");
}

QString ImageTask::ReportPath(const QString& imagePath) {
    return imagePath + QStringLiteral(".verificate.txt");
}

TFileFormat ImageTask::ImageType(int typeIndex) {
    return typeIndex == 0 ? ffISO : ffBin;
}

void ImageTask::Browse() {
    QString file = destination_->text();
    int filterIndex = type_->currentIndex();
    if (RunSaveDialog(file, filterIndex)) {
        destination_->setText(file);
        confirmed_ = file;
    }
    type_->setCurrentIndex(std::clamp(filterIndex, 0, type_->count() - 1));
    TypeChanged();
}

void ImageTask::TypeChanged() {
    const QString path = destination_->text().trimmed();
    if (path.isEmpty()) {
        return;
    }
    const QString extension =
        type_->currentIndex() == 1 ? QStringLiteral(".bin") : QStringLiteral(".iso");
    const int slash = static_cast<int>(path.lastIndexOf(QLatin1Char('/')));
    const int dot = static_cast<int>(path.lastIndexOf(QLatin1Char('.')));
    destination_->setText((dot > slash ? path.left(dot) : path) + extension);
}

bool ImageTask::CheckDestination() {
    const QString path = destination_->text();
    if (path.isEmpty()) {
        main_.ShowMessage(QStringLiteral("Please specify destination image file."),
                          QStringLiteral("Warning"), QMessageBox::Warning);
        return false;
    }
    if (!QFileInfo(path).absoluteDir().exists()) {
        main_.ShowMessage(QStringLiteral("Unable to locate destination directory."),
                          QStringLiteral("Warning"), QMessageBox::Warning);
        return false;
    }
    return true;
}

bool ImageTask::ConfirmReplace() {
    const QString path = destination_->text();
    QStringList files;
    // The save dialog already asked about the file it confirmed.
    if (path != confirmed_) {
        files << path;
    }
    if (type_->currentIndex() == 1) {
        files << CueSheetPath(path);
    }
    if (verify_->isChecked()) {
        files << ReportPath(path);
    }
    QStringList existing;
    for (const QString& file : files) {
        if (QFileInfo::exists(file) && !existing.contains(file)) {
            existing << file;
        }
    }
    if (existing.isEmpty()) {
        return true;
    }
    const bool one = existing.size() == 1;
    const QString text = (one ? QStringLiteral("This file already exists:\n")
                              : QStringLiteral("These files already exist:\n")) +
                         existing.join(QLatin1Char('\n')) +
                         (one ? QStringLiteral("\nDo you want to replace it?")
                              : QStringLiteral("\nDo you want to replace them?"));
    return main_.ShowMessage(text, QStringLiteral("Confirm"), QMessageBox::Question,
                             QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
}

void ImageTask::ClearVerifyState() {
    main_.logPage->VerifyImagePath.clear();
    main_.logPage->VerifyReportPath.clear();
}

void ImageTask::Start(const QStringList& taskLines, const QString& errorLine,
                      const QStringList& successLines) {
    LogPage& log = *main_.logPage;
    QStringList lines = taskLines;
    if (verify_->isChecked()) {
        lines << QStringLiteral("2 - Verify output file");
    }
    const QString path = destination_->text();
    log.EnterLogPage(lines);
    VerifyImageType = type_->currentIndex();
    log.VerifyPhase = false;
    if (verify_->isChecked()) {
        log.VerifyImagePath = path;
        log.VerifyReportPath = ReportPath(path);
        log.ShowVerifyLog(true);
    } else {
        log.VerifyImagePath.clear();
        log.VerifyReportPath.clear();
    }
    int error = 0;
    QString errorText;
    try {
        component_.CreateImage(path, QString(), ImageType(VerifyImageType), 1);
        error = component_.LastError();
        errorText = component_.LastErrorText();
    } catch (const EKivBurnerSDK& e) {
        error = -1;
        errorText = e.Message();
    }
    if (error != 0) {
        ClearVerifyState();
        log.RefuseStart(errorLine, errorText);
        return;
    }
    running_ = true;
    log.AcceptStart(successLines);
}

void ImageTask::BurnDone(const QString& error) {
    if (!running_) {
        return;
    }
    if (!error.isEmpty()) {
        ClearVerifyState();
    }
    // A job-done event let through by the log lines waits until they are written.
    const bool outer = !finishing_;
    finishing_ = true;
    main_.logPage->LogJobResult(error);
    if (outer) {
        finishing_ = false;
        if (finishPending_) {
            JobDone();
        }
    }
}

void ImageTask::JobDone() {
    if (!running_) {
        return;
    }
    // Log lines let queued events through: a verify pass that ends while its start is still
    // being logged is finished once that is done.
    if (finishing_) {
        finishPending_ = true;
        return;
    }
    do {
        finishPending_ = false;
        finishing_ = true;
        FinishImageTask();
        finishing_ = false;
    } while (finishPending_ && running_);
}

void ImageTask::FinishImageTask() {
    LogPage& log = *main_.logPage;
    log.LastBytesWritten = 0;
    log.LastImageSize = 0;
    log.RemainingTicks = 0;
    log.lbl_Written->clear();
    log.lbl_Remaining->clear();
    main_.SetStatus(QStringLiteral("Ready"));
    log.prg_Main->setValue(0);

    if (!log.VerifyImagePath.isEmpty()) {
        const QString image = log.VerifyImagePath;
        const QString name = QFileInfo(image).fileName();
        log.VerifyPhase = true;
        log.AddLog(QString(), clBlack);
        log.AddLog(QStringLiteral("Task #2 started..."), clBlack);
        bool started = false;
        try {
            started = component_.CreateImage(image, QString(), ImageType(VerifyImageType), 2);
        } catch (const EKivBurnerSDK&) {
            started = false;
        }
        log.VerifyImagePath.clear();
        if (!started) {
            log.AddTimedLog(QStringLiteral("Verifying ") + name + QStringLiteral("... Error"),
                            clRed);
            QApplication::beep();
            ClearVerifyState();
            running_ = false;
            log.FinishJob();
            return;
        }
        log.AddTimedLog(QStringLiteral("Creating report file... OK"), clGreen);
        log.AddTimedLog(QStringLiteral("Verifying ") + name + QStringLiteral("..."), clGreen);
        log.log_Verify->append(QStringLiteral("Generating verification report..."));
        log.VerifyImagePath.clear();
        log.tmr_Remaining->start();
        return;
    }

    if (!log.VerifyReportPath.isEmpty()) {
        const QString report = log.VerifyReportPath;
        QFile file(report);
        if (file.open(QIODevice::ReadOnly | QIODevice::Text)) {
            QTextStream in(&file);
            log.log_Verify->clear();
            while (!in.atEnd()) {
                log.log_Verify->append(in.readLine());
            }
            file.close();
            file.remove();
        } else {
            log.log_Verify->append(QStringLiteral("Unable to locate report file ") + report);
        }
    }
    running_ = false;
    log.VerifyReportPath.clear();
    log.FinishJob();
}
