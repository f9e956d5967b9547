// "Erasing disc...  00:00": the modal dialog that runs the recorder's fast erase and shows the
// elapsed time until the erase-done event has come.
#pragma once

#include "BusyDialog.h"

class BurnPage;
class QTimer;
class Tfrm_Main;

class Tfrm_Erase : public TBusyDialog {
    Q_OBJECT

public:
    Tfrm_Erase(Tfrm_Main& main, BurnPage& page);

    // The erase-done event has come (or the erase could not start).
    bool bool_Done = false;

    QTimer* tmr_Elapsed = nullptr;
    QTimer* Timer1 = nullptr;

public slots:
    void tmr_ElapsedTimer();
    void Timer1Timer();

protected:
    void showEvent(QShowEvent* event) override;
    // Starts the erase (the dialog's one-shot work timer) and waits in its own loop for the end.
    void Work() override;

private:
    BurnPage& page_;
    class QEventLoop* wait_ = nullptr;
};
