#include "BackupPage.h"

#include "ImageTask.h"
#include "MainWindow.h"
#include "ReadDialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <array>
#include <cstring>

namespace {

bool HasContent(const TMediumInfo& medium) {
    return medium.MediumStatus != mtEmptyDisk && medium.MediumUsedSize != 0;
}

} // namespace

BackupPage::BackupPage(Tfrm_Main& main) : main_(main) {
    auto* layout = new QVBoxLayout(this);
    auto* grid = new QGridLayout;
    int row = 0;

    cb_Device_Backup = new QComboBox(this);
    btn_Refresh_Backup = new QPushButton(QStringLiteral("Refresh"), this);
    grid->addWidget(new QLabel(QStringLiteral("Source drive:"), this), row, 0);
    grid->addWidget(cb_Device_Backup, row, 1);
    grid->addWidget(btn_Refresh_Backup, row++, 2);

    lbl_Media_Backup = new QLabel(QStringLiteral("-"), this);
    lbl_Content_Backup = new QLabel(QStringLiteral("-"), this);
    lbl_Label_Backup = new QLabel(QStringLiteral("-"), this);
    grid->addWidget(new QLabel(QStringLiteral("Media type:"), this), row, 0);
    grid->addWidget(lbl_Media_Backup, row++, 1);
    grid->addWidget(new QLabel(QStringLiteral("Disc content:"), this), row, 0);
    grid->addWidget(lbl_Content_Backup, row++, 1);
    grid->addWidget(new QLabel(QStringLiteral("Disc label:"), this), row, 0);
    grid->addWidget(lbl_Label_Backup, row++, 1);

    txt_Destination_Backup = new QLineEdit(this);
    btn_Browse_Backup = new QPushButton(QStringLiteral("Browse"), this);
    grid->addWidget(new QLabel(QStringLiteral("Destination:"), this), row, 0);
    grid->addWidget(txt_Destination_Backup, row, 1);
    grid->addWidget(btn_Browse_Backup, row++, 2);

    cb_Type_Backup = new QComboBox(this);
    cb_Type_Backup->addItems({QStringLiteral("ISO"), QStringLiteral("BIN")});
    cb_Type_Backup->setCurrentIndex(0);
    grid->addWidget(new QLabel(QStringLiteral("Image type:"), this), row, 0);
    grid->addWidget(cb_Type_Backup, row++, 1, Qt::AlignLeft);
    grid->setColumnStretch(1, 1);
    layout->addLayout(grid);

    chk_Verify_Backup = new QCheckBox(QStringLiteral("Verify output file"), this);
    layout->addWidget(chk_Verify_Backup);
    layout->addStretch();
    auto* buttons = new QHBoxLayout;
    btn_Backup_Backup = new QPushButton(QStringLiteral("Backup"), this);
    btn_Backup_Backup->setDefault(true);
    buttons->addStretch();
    buttons->addWidget(btn_Backup_Backup);
    layout->addLayout(buttons);

    tmr_Backup = new QTimer(this);
    tmr_Backup->setSingleShot(true);
    tmr_Backup->setInterval(10);
    imageTask = new ImageTask(main_, main_.Burner2, txt_Destination_Backup, cb_Type_Backup,
                              chk_Verify_Backup, this);

    connect(tmr_Backup, &QTimer::timeout, this, &BackupPage::tmr_BackupTimer);
    connect(cb_Device_Backup, &QComboBox::activated, this, &BackupPage::cb_Device_BackupChange);
    connect(cb_Type_Backup, &QComboBox::activated, this, &BackupPage::cb_Type_BackupSelect);
    connect(btn_Refresh_Backup, &QPushButton::clicked, this, &BackupPage::btn_Refresh_BackupClick);
    connect(btn_Browse_Backup, &QPushButton::clicked, this, &BackupPage::btn_Browse_BackupClick);
    connect(btn_Backup_Backup, &QPushButton::clicked, this, &BackupPage::btn_Backup_BackupClick);
    connect(&main_.Burner2, &TKivBurnerSDK::OnBurnDone, this, &BackupPage::Burner2BurnDone);
}

void BackupPage::StartDriveList() {
    tmr_Backup->start();
}

void BackupPage::ClearLabels() {
    lbl_Media_Backup->setText(QStringLiteral("-"));
    lbl_Content_Backup->setText(QStringLiteral("-"));
    lbl_Label_Backup->setText(QStringLiteral("-"));
}

void BackupPage::Clear() {
    ClearLabels();
    txt_Destination_Backup->clear();
}

void BackupPage::tmr_BackupTimer() {
    tmr_Backup->stop();
    cb_Device_Backup->clear();
    try {
        for (int i = 1; i <= main_.Burner2.DeviceCount(); ++i) {
            cb_Device_Backup->addItem(main_.Burner2.Devices(i));
        }
    } catch (const EKivBurnerSDK&) {
        // The list keeps what could be read.
    }
    if (cb_Device_Backup->count() > 0) {
        cb_Device_Backup->setCurrentIndex(0);
    }
    cb_Device_BackupChange();
}

void BackupPage::ReadDisc() {
    Tfrm_Read dialog(main_);
    dialog.bool_Burner3 = false;
    dialog.exec();
}

void BackupPage::cb_Device_BackupChange() {
    ClearLabels();
    const int row = cb_Device_Backup->currentIndex();
    if (row < 0) {
        lbl_Media_Backup->setText(QStringLiteral("No disc"));
        return;
    }
    TKivBurnerSDK& drives = main_.Burner2;
    try {
        drives.SetBurnDevice(row + 1);
        drives.SetReadDevice(row + 1);
    } catch (const EKivBurnerSDK&) {
        lbl_Media_Backup->setText(QStringLiteral("No disc"));
        return;
    }
    ReadDisc();
    const TMediumInfo& medium = drives.MediumInformation();
    if (medium.MediumTypeCode == mtcUnknown || drives.LastError() != 0) {
        lbl_Media_Backup->setText(QStringLiteral("No disc"));
        return;
    }
    lbl_Media_Backup->setText(medium.MediumTypeCode == mtcDVD_RW_RO ||
                                      medium.MediumTypeCode == mtcDVD_RW_SR
                                  ? QStringLiteral("DVD-RW")
                                  : medium.MediumType);
    if (!HasContent(medium)) {
        lbl_Content_Backup->setText(QStringLiteral("Empty disc"));
        return;
    }
    const TExtendedMediumType kind = medium.ExtendedMediumType;
    const QString entry = cb_Device_Backup->currentText();
    lbl_Label_Backup->setText(GetDriveVolumeLabel(entry.isEmpty() ? QChar() : entry.at(0)));
    switch (kind) {
        case emtCD_Audio:
            lbl_Content_Backup->setText(QStringLiteral("Audio disc"));
            cb_Type_Backup->setCurrentIndex(1);
            cb_Type_BackupSelect();
            break;
        case emtCD_MixedMode:
            lbl_Content_Backup->setText(QStringLiteral("Mixed-mode disc"));
            break;
        case emtCD_Enhanced:
            lbl_Content_Backup->setText(QStringLiteral("Enhanced disc"));
            break;
        case emtCD_Multisession:
            lbl_Content_Backup->setText(QStringLiteral("Multisession disc"));
            break;
        default:
            lbl_Content_Backup->setText(QStringLiteral("Data disc"));
            break;
    }
}

QString BackupPage::GetDriveVolumeLabel(QChar letter) {
    // The drive letters are the engine's own, with no mount point on this system: the label is
    // the volume identifier of the disc's primary volume descriptor, read from the drive.
    TKivBurnerSDK& drives = main_.Burner2;
    try {
        const int row = cb_Device_Backup->currentIndex();
        if (letter.isNull() || row < 0 || !drives.Devices(row + 1).startsWith(letter)) {
            return QString();
        }
        std::array<char, 2048> sector{};
        // Engine index 0: the drive chosen as BurnDevice, which is the selected entry.
        if (!drives.ReadSectors(0, 16, 1, false, sector.data())) {
            return QString();
        }
        if (sector[0] != 1 || std::memcmp(sector.data() + 1, "CD001", 5) != 0) {
            return QString();
        }
        return QString::fromLatin1(sector.data() + 40, 32).trimmed();
    } catch (const EKivBurnerSDK&) {
        return QString();
    }
}

void BackupPage::btn_Refresh_BackupClick() {
    cb_Device_BackupChange();
}

void BackupPage::btn_Browse_BackupClick() {
    imageTask->Browse();
}

void BackupPage::cb_Type_BackupSelect() {
    imageTask->TypeChanged();
}

void BackupPage::btn_Backup_BackupClick() {
    if (!imageTask->CheckDestination()) {
        return;
    }
    ReadDisc();
    TKivBurnerSDK& drives = main_.Burner2;
    if (!HasContent(drives.MediumInformation())) {
        main_.ShowMessage(QStringLiteral("Source disc is empty."), QStringLiteral("Warning"),
                          QMessageBox::Warning);
        return;
    }
    if (drives.MediumInformation().ExtendedMediumType == emtCD_Audio &&
        cb_Type_Backup->currentIndex() == 0) {
        main_.ShowMessage(QStringLiteral("Audio CD can be saved to BIN format only."),
                          QStringLiteral("Warning"), QMessageBox::Warning);
        return;
    }
    if (!imageTask->ConfirmReplace()) {
        return;
    }
    const QString name = QFileInfo(txt_Destination_Backup->text()).fileName();
    imageTask->Start({QStringLiteral("1 - Save disc to ") + cb_Type_Backup->currentText()},
                     QStringLiteral("Preparing disc... Error"),
                     {QStringLiteral("Preparing disc... OK"),
                      QStringLiteral("Saving to ") + name + QStringLiteral("...")});
}

void BackupPage::Burner2BurnDone(TKivBurnerSDK* /*Sender*/, const QString& Error) {
    imageTask->BurnDone(Error);
}
