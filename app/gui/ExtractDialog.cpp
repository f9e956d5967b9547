#include "ExtractDialog.h"

#include "ExtractPage.h"
#include "MainWindow.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace {

bool IsParentRow(const QTreeWidgetItem* row) {
    return ExtractPage::SubItemText(row, ExtractPage::siKind) == QLatin1String("2");
}

int SelectedRowCount(const QTreeWidget* files) {
    return static_cast<int>(files->selectedItems().size());
}

} // namespace

Tfrm_ExtractAudio::Tfrm_ExtractAudio(Tfrm_Main& main, QTreeWidget* files, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint), main_(main),
      files_(files) {
    setModal(true);
    auto* layout = new QVBoxLayout(this);
    lbl_Extract = new QLabel(this);
    layout->addWidget(lbl_Extract);
    auto* current = new QHBoxLayout;
    prg_Extract = new QProgressBar(this);
    prg_Extract->setRange(0, 100);
    prg_Extract->setTextVisible(false);
    lbl_Percent = new QLabel(QStringLiteral("0%"), this);
    current->addWidget(prg_Extract, 1);
    current->addWidget(lbl_Percent);
    layout->addLayout(current);
    auto* total = new QHBoxLayout;
    total->addWidget(new QLabel(QStringLiteral("Total:"), this));
    prg_Total = new QProgressBar(this);
    prg_Total->setRange(0, 100);
    prg_Total->setValue(0);
    prg_Total->setTextVisible(false);
    lbl_Of = new QLabel(this);
    total->addWidget(prg_Total, 1);
    total->addWidget(lbl_Of);
    layout->addLayout(total);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    btn_Cancel = new QPushButton(QStringLiteral("Cancel"), this);
    buttons->addWidget(btn_Cancel);
    layout->addLayout(buttons);
    prg_Extract->setValue(0);
    setMinimumWidth(400);
    connect(btn_Cancel, &QPushButton::clicked, this, &Tfrm_ExtractAudio::btn_CancelClick);
}

void Tfrm_ExtractAudio::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (started_) {
        return;
    }
    started_ = true;
    str_Saving = QStringLiteral("Saving");
    str_Track = QStringLiteral("track");
    str_Of = QStringLiteral("of");
    if (DataExtract) {
        setWindowTitle(QStringLiteral("Extracting data..."));
        QTimer::singleShot(1, this, &Tfrm_ExtractAudio::ExtractFiles);
    } else {
        setWindowTitle(QStringLiteral("Extracting tracks..."));
        QTimer::singleShot(1, this, &Tfrm_ExtractAudio::ExtractTracks);
    }
}

void Tfrm_ExtractAudio::ShowProgress(float percent) {
    const int position = std::clamp(static_cast<int>(std::trunc(percent)), 0, 100);
    prg_Extract->setValue(position);
    lbl_Percent->setText(QString::number(position) + QStringLiteral("%"));
    prg_Total->setValue(std::min(position + IX * 100, prg_Total->maximum()));
}

template <typename Label, typename Start>
void Tfrm_ExtractAudio::ExtractRows(Label label, Start start) {
    const int selected = SelectedRowCount(files_);
    prg_Total->setMaximum(std::max(selected * 100, 1));
    IX = 0;
    int count = 0;
    // The rows are taken first: nothing may change the list while the loop waits, but the
    // items must not be read through a list that did change.
    QList<QTreeWidgetItem*> rows;
    for (int i = 0; i < files_->topLevelItemCount(); ++i) {
        QTreeWidgetItem* row = files_->topLevelItem(i);
        if (row->isSelected() && !IsParentRow(row)) {
            rows.push_back(row);
        }
    }
    for (QTreeWidgetItem* row : rows) {
        if (!btn_Cancel->isEnabled()) {
            break;
        }
        ++count;
        lbl_Of->setText(QString::number(count) + QLatin1Char(' ') + str_Of + QLatin1Char(' ') +
                        QString::number(selected));
        lbl_Extract->setText(str_Saving + QLatin1Char(' ') + label(row) + QStringLiteral("..."));
        QCoreApplication::processEvents();
        main_.TrackExtracted = false;
        bool started = false;
        try {
            started = start(row);
        } catch (const EKivBurnerSDK& error) {
            main_.ShowMessage(error.Message(), QStringLiteral("Error"), QMessageBox::Critical);
            break;
        }
        if (!started) {
            main_.ShowMessage(main_.Burner.LastErrorText(), QStringLiteral("Error"),
                              QMessageBox::Critical);
            break;
        }
        WaitForJobDone();
        ++IX;
    }
    finished_ = true;
    accept();
}

void Tfrm_ExtractAudio::ExtractFiles() {
    ExtractRows(
        [](const QTreeWidgetItem* row) {
            return ExtractPage::SubItemText(row, ExtractPage::siFullPath)
                .section(QLatin1Char('\\'), -1);
        },
        [this](const QTreeWidgetItem* row) {
            return main_.Burner.ImportFile(ExtractPage::SubItemText(row, ExtractPage::siFullPath),
                                           Path);
        });
}

void Tfrm_ExtractAudio::ExtractTracks() {
    // The track number is one the page wrote itself, so the file name is always trackN.wav.
    const auto fileName = [](const QTreeWidgetItem* row) {
        return QStringLiteral("track") +
               QString::number(ExtractPage::SubItemText(row, ExtractPage::siOrigin).toInt()) +
               QStringLiteral(".wav");
    };
    ExtractRows(
        [&](const QTreeWidgetItem* row) { return str_Track + fileName(row).mid(5); },
        [&](const QTreeWidgetItem* row) {
            const QString target = Path + QLatin1Char('/') + fileName(row);
            const QFileInfo existing(target);
            if (existing.exists() || existing.isSymLink()) {
                if (main_.ShowMessage(QStringLiteral("The file \"%1\" already exists. "
                                                     "Do you want to replace it?")
                                          .arg(target),
                                      QStringLiteral("Confirm"), QMessageBox::Question,
                                      QMessageBox::Yes | QMessageBox::No) != QMessageBox::Yes) {
                    // Left alone: passed over like an item that failed.
                    main_.TrackExtracted = true;
                    return true;
                }
                // Removed first, so the new file is never written through a link.
                QFile::remove(target);
            }
            return main_.Burner.SaveTrackToFile(
                -1, ExtractPage::SubItemText(row, ExtractPage::siOrigin).toInt(), target, ffWave);
        });
}

void Tfrm_ExtractAudio::WaitForJobDone() {
    // A component that was deactivated sends no more events.
    while (!main_.TrackExtracted && main_.Burner.Active()) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents | QEventLoop::AllEvents, 50);
    }
}

void Tfrm_ExtractAudio::btn_CancelClick() {
    btn_Cancel->setEnabled(false);
    try {
        main_.Burner.Abort();
    } catch (const EKivBurnerSDK&) {
        // No engine: no job to stop; the loop ends before the next item anyway.
    }
}

void Tfrm_ExtractAudio::reject() {
    // Escape cancels like the button; the dialog closes when the loop has ended.
    if (finished_) {
        QDialog::reject();
    } else if (btn_Cancel->isEnabled()) {
        btn_CancelClick();
    }
}

void Tfrm_ExtractAudio::closeEvent(QCloseEvent* event) {
    if (!finished_) {
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}
