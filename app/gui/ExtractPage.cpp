#include "ExtractPage.h"

#include "MainWindow.h"

#include <QLabel>
#include <QVBoxLayout>

ExtractPage::ExtractPage(Tfrm_Main& main) : main_(main) {
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(QStringLiteral("Extract"), this));
    layout->addStretch();
}

void ExtractPage::OpenImage(const QString& path) {
    Q_UNUSED(path);
}

void ExtractPage::Clear() {}

bool ExtractPage::ExtractionProgress(float percent, double bytesWritten, double imageSize) {
    Q_UNUSED(percent);
    Q_UNUSED(bytesWritten);
    Q_UNUSED(imageSize);
    return ExtractionDialogOpen();
}

bool ExtractPage::ExtractionDialogOpen() const {
    return false;
}

void ExtractPage::btn_Extract_ExtractClick() {}
void ExtractPage::btn_Load_ExtractClick() {}
void ExtractPage::Selectall1Click() {}
void ExtractPage::Properties2Click() {}
