// The Backup page: the source drive of the all-drives component, its medium labels and the
// destination image.
#pragma once

#include <QString>
#include <QWidget>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTimer;
class ImageTask;
class TKivBurnerSDK;
class Tfrm_Main;

class BackupPage : public QWidget {
    Q_OBJECT

public:
    explicit BackupPage(Tfrm_Main& main);

    // The task's start step: fills the drive list (tmr_Backup).
    void StartDriveList();
    // Home: labels to "-", the destination cleared.
    void Clear();

    // The volume label of the disc in the drive with this letter; empty when it cannot be read.
    QString GetDriveVolumeLabel(QChar letter);

    QComboBox* cb_Device_Backup = nullptr;
    QPushButton* btn_Refresh_Backup = nullptr;
    QLabel* lbl_Media_Backup = nullptr;
    QLabel* lbl_Content_Backup = nullptr;
    QLabel* lbl_Label_Backup = nullptr;
    QLineEdit* txt_Destination_Backup = nullptr;
    QPushButton* btn_Browse_Backup = nullptr;
    QComboBox* cb_Type_Backup = nullptr;
    QCheckBox* chk_Verify_Backup = nullptr;
    QPushButton* btn_Backup_Backup = nullptr;
    QTimer* tmr_Backup = nullptr;
    // The destination, the job and its verify pass.
    ImageTask* imageTask = nullptr;

public slots:
    void btn_Backup_BackupClick();
    void btn_Refresh_BackupClick();
    void btn_Browse_BackupClick();
    void tmr_BackupTimer();
    void cb_Device_BackupChange();
    void cb_Type_BackupSelect();
    void Burner2BurnDone(TKivBurnerSDK* Sender, const QString& Error);

private:
    void ClearLabels();
    // Shows the disc-reading dialog on the all-drives component.
    void ReadDisc();
    Tfrm_Main& main_;
};
