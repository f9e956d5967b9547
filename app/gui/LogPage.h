// The log page on which Burn, Backup and Convert run their jobs: coloured log lines, the
// progress bar, the written amount, elapsed and remaining time, Advance and Cancel.
#pragma once

#include <QColor>
#include <QStringList>
#include <QWidget>

#include <functional>

class QLabel;
class QProgressBar;
class QPushButton;
class QSplitter;
class QTextEdit;
class QTimer;
class TKivBurnerSDK;
class Tfrm_Main;

class LogPage : public QWidget {
    Q_OBJECT

public:
    explicit LogPage(Tfrm_Main& main);

    QTextEdit* log_Main = nullptr;
    QTextEdit* log_Verify = nullptr;
    QSplitter* spl_Log = nullptr;
    QLabel* lbl_Elapsed = nullptr;
    QLabel* lbl_Written = nullptr;
    QProgressBar* prg_Main = nullptr;
    QLabel* lbl_Remaining = nullptr;
    QPushButton* btn_Advance = nullptr;
    QPushButton* btn_Cancel = nullptr;
    QTimer* tmr_Elapsed = nullptr;
    QTimer* tmr_Remaining = nullptr;

    // --- The state of the job on the page.
    int ReturnPage = 0;          // page to return to; also names the job's component
    int ElapsedSeconds = 0;      // since the job's work started
    int RemainingTicks = 0;      // seconds since the job first reported written data
    double LastBytesWritten = 0; // the last progress event's amounts, in its own unit
    double LastImageSize = 0;
    bool VerifyPhase = false; // an image verify pass runs: "Verifying" texts
    // The image verify still to run after the create job (cleared by Cancel).
    QString VerifyImagePath;
    QString VerifyReportPath;

    // Appends one line in the colour; an empty text gives an empty line. Never raises.
    void AddLog(const QString& text, const QColor& colour);
    // The same with "[time] " before the text.
    void AddTimedLog(const QString& text, const QColor& colour);
    static QString TimedLine(const QString& text);

    // Steps of a job start on the page. EnterLogPage: remembers the task page, shows the log
    // page, disables the menus and logs "Tasks:", the numbered task lines, an empty line and
    // "Task #1 started...". Then the task makes its start call(s) and ends with RefuseStart
    // (timed red errorLine, the component's error text in red, beep, Advance offered) or
    // AcceptStart (timed green lines, elapsed and remaining time running).
    void EnterLogPage(const QStringList& taskLines);
    void RefuseStart(const QString& errorLine, const QString& errorText);
    void AcceptStart(const QStringList& successLines);
    // The three steps for a job started by one call: the call's result is the component's
    // LastError. True when the job started.
    bool StartJob(const QStringList& taskLines, TKivBurnerSDK& component,
                  const std::function<void()>& startCall, const QString& errorLine,
                  const QStringList& successLines);
    // The job result lines of a burn-done event: the error in red (or "Process completed
    // successfully" in green), then extraLines in black, then "Done in ...".
    void LogJobResult(const QString& error, const QStringList& extraLines = {});
    // The task is over: Advance enabled, Cancel disabled, both timers stopped.
    void FinishJob();
    // Shows or hides log_Verify and its splitter.
    void ShowVerifyLog(bool shown);
    // The page is shown and Advance is still disabled.
    bool JobRunning() const;

    // Progress texts. percent: the event's Percent; bytesWritten, imageSize: the amounts in
    // bytes; lastWritten, lastSize: the event's amounts in its own unit. bufferText: for the
    // recorder, " (buffer usage: N%)" after the percent; no "Verifying" texts then.
    void ShowProgress(float percent, double bytesWritten, double imageSize, double lastWritten,
                      double lastSize);
    void ShowRecorderProgress(float percent, float deviceBuffer, double bytesWritten,
                              double imageSize, bool finalized);

    // "Done in 60 seconds." / "Done in 1 minutes and 1 seconds."
    static QString DoneText(int seconds);
    // "nn:ss": minutes of the hour and seconds.
    static QString ClockText(qint64 seconds);
    // MiB with thousands separators, no decimals.
    static QString MegabyteText(double bytes);

public slots:
    void tmr_ElapsedTimer();
    void tmr_RemainingTimer();
    void btn_AdvanceClick();
    void btn_CancelClick();

private:
    void SetWritten(const QString& text);
    Tfrm_Main& main_;
};
