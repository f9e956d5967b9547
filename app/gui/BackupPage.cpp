#include "BackupPage.h"

#include "MainWindow.h"

#include <QLabel>
#include <QVBoxLayout>

BackupPage::BackupPage(Tfrm_Main& main) : main_(main) {
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(QStringLiteral("Backup"), this));
    layout->addStretch();
}

void BackupPage::StartDriveList() {}
void BackupPage::Clear() {}
void BackupPage::btn_Backup_BackupClick() {}
void BackupPage::btn_Refresh_BackupClick() {}
void BackupPage::btn_Browse_BackupClick() {}
