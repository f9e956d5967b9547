#include "EraseDialog.h"

#include "BurnPage.h"
#include "LogPage.h"
#include "MainWindow.h"

#include <QEventLoop>
#include <QLabel>
#include <QTimer>

Tfrm_Erase::Tfrm_Erase(Tfrm_Main& main, BurnPage& page)
    : TBusyDialog(QStringLiteral("Erasing disc...  00:00"), QStringLiteral("media-optical"), &main),
      page_(page) {
    tmr_Elapsed = new QTimer(this);
    tmr_Elapsed->setInterval(1000);
    connect(tmr_Elapsed, &QTimer::timeout, this, &Tfrm_Erase::tmr_ElapsedTimer);
    Timer1 = new QTimer(this);
    Timer1->setInterval(100);
    connect(Timer1, &QTimer::timeout, this, &Tfrm_Erase::Timer1Timer);
    Timer1->start();
}

void Tfrm_Erase::showEvent(QShowEvent* event) {
    if (!tmr_Elapsed->isActive() && !bool_Done) {
        page_.EraseElapsedSeconds = 0;
        tmr_Elapsed->start();
    }
    TBusyDialog::showEvent(event);
}

void Tfrm_Erase::Work() {
    if (!page_.StartErase()) {
        bool_Done = true;
    }
    if (bool_Done) {
        Timer1Timer();
        return;
    }
    // The engine's events and the timers are served here until Timer1 sees the end.
    QEventLoop wait;
    wait_ = &wait;
    wait.exec();
    wait_ = nullptr;
}

void Tfrm_Erase::tmr_ElapsedTimer() {
    ++page_.EraseElapsedSeconds;
    Caption()->setText(QStringLiteral("Erasing disc...  ") +
                       LogPage::ClockText(page_.EraseElapsedSeconds));
}

void Tfrm_Erase::Timer1Timer() {
    if (!bool_Done) {
        return;
    }
    Timer1->stop();
    tmr_Elapsed->stop();
    if (wait_ != nullptr) {
        wait_->quit();
    }
}
