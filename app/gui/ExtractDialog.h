// The modal progress dialog that extracts the selected rows of the Extract page's list, one
// engine job after another: files and folders by import, audio tracks as WAVE files.
#pragma once

#include <QDialog>
#include <QString>

class QLabel;
class QProgressBar;
class QPushButton;
class QTreeWidget;
class Tfrm_Main;

class Tfrm_ExtractAudio : public QDialog {
    Q_OBJECT

public:
    // files: the page's list, whose selected rows are extracted.
    Tfrm_ExtractAudio(Tfrm_Main& main, QTreeWidget* files, QWidget* parent);

    // The image component's progress of the running item (percent 0 to 100).
    void ShowProgress(float percent);

    QString Path;
    bool DataExtract = true;
    int IX = 0;
    QString str_Saving;
    QString str_Track;
    QString str_Of;

    QLabel* lbl_Extract = nullptr;
    QProgressBar* prg_Extract = nullptr;
    QLabel* lbl_Percent = nullptr;
    QProgressBar* prg_Total = nullptr;
    QLabel* lbl_Of = nullptr;
    QPushButton* btn_Cancel = nullptr;

public slots:
    void btn_CancelClick();
    void reject() override;

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void ExtractFiles();
    void ExtractTracks();
    // The loop of both modes; start runs the item's job and answers false when it was refused.
    template <typename Label, typename Start>
    void ExtractRows(Label label, Start start);
    // Keeps the message loop running until the image component's job-done event.
    void WaitForJobDone();

    Tfrm_Main& main_;
    QTreeWidget* files_;
    bool started_ = false;
    bool finished_ = false;
};
