// The Burn page: the source image analysed by the image component, the recorder list and the
// burn options; burn, disc verify and erase run on the recorder component.
#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTimer;
class TKivBurnerSDK;
class Tfrm_Erase;
class Tfrm_Main;

class BurnPage : public QWidget {
    Q_OBJECT

public:
    explicit BurnPage(Tfrm_Main& main);

    // The task's start step: fills the recorder list (tmr_Burn).
    void StartRecorderList();
    // Advance back to this page: returns to the image component (tmr_Revert).
    void StartRevert();
    // Home: labels to "-", the source cleared.
    void Clear();
    // Cancel on the log page: no disc verify may start any more.
    void MarkDiscVerifyDone();
    // An erase or a disc verify runs: the recorder's progress is not shown on the log page.
    bool ProgressSuppressed() const;
    // The recorder reported its finalize step for the running burn.
    bool FinalizeReported() const;
    // The 0-based row chosen in the recorder list; -1 none.
    int SelectedRecorder() const;

    // Analyses a source image on the image component and fills the labels.
    void LoadBurnImage(const QString& path);
    // A chosen or dropped file: only ".iso" and ".cue" files are loaded, others are ignored.
    void ChooseSource(const QString& path);
    // "12.5 MB (13,107,200 bytes)" for a data size in bytes.
    static QString SizeText(double bytes);

    // Controls.
    QLineEdit* txt_Source_Burn = nullptr;
    QPushButton* btn_Select_Burn = nullptr;
    QLabel* lbl_Label_Burn = nullptr;
    QLabel* lbl_Size_Burn = nullptr;
    QLabel* lbl_System_Burn = nullptr;
    QComboBox* cb_Device_Burn = nullptr;
    QPushButton* btn_Erase_Burn = nullptr;
    QCheckBox* chk_Verify_Burn = nullptr;
    QCheckBox* chk_TestWrite = nullptr;
    QCheckBox* chk_Eject = nullptr;
    QPushButton* btn_Burn_Burn = nullptr;
    QTimer* tmr_Burn = nullptr;
    QTimer* tmr_Revert = nullptr;

    // --- State of the burn and the erase.
    bool BurnFailed = false;
    bool DiscVerifyDone = false;
    bool DiscVerifyRan = false;
    int VerifiedFileCount = 0;
    bool EraseRunning = false;
    QString EraseErrorText;
    int EraseElapsedSeconds = 0;

    // The erase dialog's start: the fast erase on the recorder. False (with EraseErrorText)
    // when the component refused it.
    bool StartErase();

public slots:
    void btn_Burn_BurnClick();
    void btn_Select_BurnClick();
    void btn_Erase_BurnClick();
    void tmr_BurnTimer();
    void tmr_RevertTimer();

    void Burner3Finalize(TKivBurnerSDK* Sender);
    void Burner3BurnDone(TKivBurnerSDK* Sender, const QString& Error);
    void Burner3JobDone(TKivBurnerSDK* Sender);
    void Burner3VerifyFile(TKivBurnerSDK* Sender, const QString& FileName);
    void Burner3VerifyError(TKivBurnerSDK* Sender, const QString& FileName, const QString& Error);
    void Burner3EraseDone(TKivBurnerSDK* Sender, const QString& Error);

protected:
    void dragEnterEvent(class QDragEnterEvent* event) override;
    void dropEvent(class QDropEvent* event) override;

private:
    void ClearLabels();
    // Reads the selected recorder's medium through "Getting disc information..." and answers
    // whether a disc is there; else reports it and reverts.
    bool ReadRecorderMedium();
    // The step after a burn or after the disc verify: the disc verify, or the end of the task.
    void FinishBurnTask();
    bool StartDiscVerify();
    void EndBurnTask();

    Tfrm_Main& main_;
    bool finalizeReported_ = false;
    // A log-page job of this page (burn or disc verify) waits for its job-done event.
    bool burnJobPending_ = false;
    // An erase job waits for its job-done event.
    bool eraseJobPending_ = false;
    // The burn-done handler is writing its lines; the job-done step waits for their end.
    bool inBurnDone_ = false;
    bool finishAfterBurnDone_ = false;
    QPointer<Tfrm_Erase> eraseDialog_;
};
