// The Burn page: the source image analysed by the image component, the recorder list and the
// burn options; burn, disc verify and erase run on the recorder component.
#pragma once

#include <QWidget>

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

public slots:
    void btn_Burn_BurnClick();
    void btn_Select_BurnClick();
    void btn_Erase_BurnClick();

private:
    Tfrm_Main& main_;
};
