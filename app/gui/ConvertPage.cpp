#include "ConvertPage.h"

#include "ExtractPage.h"
#include "ImageLabels.h"
#include "ImageTask.h"
#include "MainWindow.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

ConvertPage::ConvertPage(Tfrm_Main& main) : main_(main) {
    auto* layout = new QVBoxLayout(this);
    auto* grid = new QGridLayout;
    int row = 0;

    txt_Source_Convert = new QLineEdit(this);
    txt_Source_Convert->setReadOnly(true);
    btn_Select_Convert = new QPushButton(QStringLiteral("Load"), this);
    grid->addWidget(new QLabel(QStringLiteral("Source image:"), this), row, 0);
    grid->addWidget(txt_Source_Convert, row, 1);
    grid->addWidget(btn_Select_Convert, row++, 2);

    lbl_Label_Convert = new QLabel(QStringLiteral("-"), this);
    lbl_Size_Convert = new QLabel(QStringLiteral("-"), this);
    lbl_System_Convert = new QLabel(QStringLiteral("-"), this);
    grid->addWidget(new QLabel(QStringLiteral("Volume label:"), this), row, 0);
    grid->addWidget(lbl_Label_Convert, row++, 1);
    grid->addWidget(new QLabel(QStringLiteral("Data size:"), this), row, 0);
    grid->addWidget(lbl_Size_Convert, row++, 1);
    grid->addWidget(new QLabel(QStringLiteral("File system:"), this), row, 0);
    grid->addWidget(lbl_System_Convert, row++, 1);

    txt_Destination_Convert = new QLineEdit(this);
    btn_Browse_Convert = new QPushButton(QStringLiteral("Browse"), this);
    grid->addWidget(new QLabel(QStringLiteral("Destination:"), this), row, 0);
    grid->addWidget(txt_Destination_Convert, row, 1);
    grid->addWidget(btn_Browse_Convert, row++, 2);

    cb_Type_Convert = new QComboBox(this);
    cb_Type_Convert->addItems({QStringLiteral("ISO"), QStringLiteral("BIN")});
    cb_Type_Convert->setCurrentIndex(0);
    grid->addWidget(new QLabel(QStringLiteral("Image type:"), this), row, 0);
    grid->addWidget(cb_Type_Convert, row++, 1, Qt::AlignLeft);
    grid->setColumnStretch(1, 1);
    layout->addLayout(grid);

    chk_Verify_Convert = new QCheckBox(QStringLiteral("Verify output file"), this);
    layout->addWidget(chk_Verify_Convert);
    layout->addStretch();
    auto* buttons = new QHBoxLayout;
    btn_Convert_Convert = new QPushButton(QStringLiteral("Convert"), this);
    btn_Convert_Convert->setDefault(true);
    buttons->addStretch();
    buttons->addWidget(btn_Convert_Convert);
    layout->addLayout(buttons);
    // A drop target with no action attached.
    setAcceptDrops(true);

    imageTask = new ImageTask(main_, main_.Burner, txt_Destination_Convert, cb_Type_Convert,
                              chk_Verify_Convert, this);
    RunSourceDialog = [this] {
        return QFileDialog::getOpenFileName(&main_, QString(), QString(), SourceImageFilter());
    };

    connect(cb_Type_Convert, &QComboBox::activated, this, &ConvertPage::cb_Type_ConvertSelect);
    connect(btn_Select_Convert, &QPushButton::clicked, this, &ConvertPage::btn_Select_ConvertClick);
    connect(btn_Browse_Convert, &QPushButton::clicked, this, &ConvertPage::btn_Browse_ConvertClick);
    connect(btn_Convert_Convert, &QPushButton::clicked, this,
            &ConvertPage::btn_Convert_ConvertClick);
    connect(&main_.Burner, &TKivBurnerSDK::OnBurnDone, this, &ConvertPage::BurnerBurnDone);
}

QString ConvertPage::SourceImageFilter() {
    return QStringLiteral("All Supported (*.iso *.bin *.nrg *.cdi *.mdf *.img *.gi *.pdi *.dmg "
                          "*.b5i *.b6i)");
}

void ConvertPage::ClearLabels() {
    lbl_Label_Convert->setText(QStringLiteral("-"));
    lbl_Size_Convert->setText(QStringLiteral("-"));
    lbl_System_Convert->setText(QStringLiteral("-"));
}

void ConvertPage::Clear() {
    ClearLabels();
    txt_Source_Convert->clear();
    txt_Destination_Convert->clear();
}

void ConvertPage::btn_Select_ConvertClick() {
    const QString path = RunSourceDialog();
    if (!path.isEmpty()) {
        LoadConvertImage(path);
    }
}

void ConvertPage::LoadConvertImage(const QString& path) {
    TKivBurnerSDK& image = main_.Burner;
    const auto corrupted = [&] {
        main_.ShowMessage(QStringLiteral("Image file is corrupted."), QStringLiteral("Error"),
                          QMessageBox::Critical);
        ClearLabels();
        txt_Source_Convert->clear();
        image.SetImageFilePath(QString());
    };
    try {
        ClearLabels();
        txt_Source_Convert->clear();
        image.SetImageFilePath(QString());
        if (!QFileInfo(path).isFile()) {
            return;
        }
        image.SetImageFilePath(path);
        if (!image.GetMediumInformation(-1)) {
            main_.ShowMessage(QStringLiteral("Unknown image file format."), QStringLiteral("Error"),
                              QMessageBox::Critical);
            image.SetImageFilePath(QString());
            return;
        }
        txt_Source_Convert->setText(path);
        lbl_Size_Convert->setText(
            ImageLabels::DataSizeText(image.MediumInformation().MediumFreeSize));
        // A failed track query leaves the record of an earlier image: judged as damage.
        if (!image.GetTrackInformation(-1, 1)) {
            corrupted();
            return;
        }
        if (image.TrackInformation().Format == tftAudio) {
            lbl_Label_Convert->setText(QStringLiteral("Audio CD"));
            lbl_System_Convert->setText(QStringLiteral("-"));
            image.SetImageFilePath(QString());
            return;
        }
        const TFileSystemTypes systems = image.TrackInformation().FileSystem;
        const bool session = image.GetSessionInformation(-1, 1);
        if (session) {
            image.SetDiskSession(1);
        }
        if (!session || image.LastError() != 0) {
            corrupted();
            return;
        }
        int udfVersion = -1;
        if (image.GetUDFVolumeInformation()) {
            lbl_Label_Convert->setText(image.UDFVolumeInformation().VolumeLabel);
            udfVersion = image.UDFVolumeInformation().Version;
        }
        lbl_System_Convert->setText(ImageLabels::FileSystemText(systems, udfVersion));
        if (lbl_Label_Convert->text() == QStringLiteral("-") && image.GetISOVolumeInformation()) {
            lbl_Label_Convert->setText(image.ISOVolumeInformation().VolumeLabel);
        }
        // The labels are read; the session is not needed for the conversion.
        image.SetDiskSession(-1);
    } catch (const EKivBurnerSDK& e) {
        main_.ShowMessage(e.Message(), QStringLiteral("Error"), QMessageBox::Critical);
        return;
    }
    if (txt_Destination_Convert->text().isEmpty()) {
        txt_Destination_Convert->setText(path);
        cb_Type_ConvertSelect();
    }
}

void ConvertPage::btn_Browse_ConvertClick() {
    imageTask->Browse();
}

void ConvertPage::cb_Type_ConvertSelect() {
    imageTask->TypeChanged();
}

void ConvertPage::btn_Convert_ConvertClick() {
    const QString source = txt_Source_Convert->text();
    if (source.isEmpty() || !QFileInfo(source).isFile()) {
        main_.ShowMessage(QStringLiteral("Please select source image file."),
                          QStringLiteral("Warning"), QMessageBox::Warning);
        return;
    }
    if (!imageTask->CheckDestination()) {
        return;
    }
    if (txt_Destination_Convert->text() == source) {
        main_.ShowMessage(QStringLiteral("Destination file must differ from source file."),
                          QStringLiteral("Warning"), QMessageBox::Warning);
        return;
    }
    if (!imageTask->ConfirmReplace()) {
        return;
    }
    const QFileInfo sourceInfo(source);
    const QString sourceName = sourceInfo.fileName();
    const QString destinationName = QFileInfo(txt_Destination_Convert->text()).fileName();
    imageTask->Start({QStringLiteral("1 - Convert ") + sourceInfo.suffix().toUpper() +
                      QStringLiteral(" to ") + cb_Type_Convert->currentText()},
                     QStringLiteral("Preparing ") + sourceName + QStringLiteral("... Error"),
                     {QStringLiteral("Preparing ") + sourceName + QStringLiteral("... OK"),
                      QStringLiteral("Converting to ") + destinationName + QStringLiteral("...")});
}

void ConvertPage::BurnerBurnDone(TKivBurnerSDK* /*Sender*/, const QString& Error) {
    if (main_.extractPage->ExtractionDialogOpen()) {
        return;
    }
    imageTask->BurnDone(Error);
}
