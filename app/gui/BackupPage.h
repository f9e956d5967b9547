// The Backup page: the source drive of the all-drives component, its medium labels and the
// destination image.
#pragma once

#include <QWidget>

class Tfrm_Main;

class BackupPage : public QWidget {
    Q_OBJECT

public:
    explicit BackupPage(Tfrm_Main& main);

    // The task's start step: fills the drive list (tmr_Backup).
    void StartDriveList();
    // Home: labels to "-", the destination cleared.
    void Clear();

public slots:
    void btn_Backup_BackupClick();
    void btn_Refresh_BackupClick();
    void btn_Browse_BackupClick();

private:
    Tfrm_Main& main_;
};
