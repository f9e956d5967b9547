#include "BurnPage.h"

#include "MainWindow.h"

#include <QLabel>
#include <QVBoxLayout>

BurnPage::BurnPage(Tfrm_Main& main) : main_(main) {
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(QStringLiteral("Burn"), this));
    layout->addStretch();
}

void BurnPage::StartRecorderList() {}
void BurnPage::StartRevert() {}
void BurnPage::Clear() {}
void BurnPage::MarkDiscVerifyDone() {}

bool BurnPage::ProgressSuppressed() const {
    return false;
}

bool BurnPage::FinalizeReported() const {
    return false;
}

int BurnPage::SelectedRecorder() const {
    return -1;
}

void BurnPage::btn_Burn_BurnClick() {}
void BurnPage::btn_Select_BurnClick() {}
void BurnPage::btn_Erase_BurnClick() {}
