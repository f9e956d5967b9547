// The image job shared by the Backup and Convert pages: the destination and its type, the
// question before replacing files, the create job with its optional verify pass and the
// verify report shown on the log page.
#pragma once

#include "KivBurnerSDKEnums.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>

class QCheckBox;
class QComboBox;
class QLineEdit;
class TKivBurnerSDK;
class Tfrm_Main;

class ImageTask : public QObject {
    Q_OBJECT

public:
    // The save dialog: file is the proposed name in and the chosen one out, filterIndex the
    // 0-based filter in and out; true when the user confirmed. Tests replace it.
    using SaveDialog = std::function<bool(QString& file, int& filterIndex)>;

    // component: the one that makes the image (Burner2 for Backup, Burner for Convert). The
    // controls are the page's own.
    ImageTask(Tfrm_Main& main, TKivBurnerSDK& component, QLineEdit* destination, QComboBox* type,
              QCheckBox* verify, QObject* parent);

    SaveDialog RunSaveDialog;

    // The type list's index when the job started: 0 ISO, 1 BIN.
    int VerifyImageType = 0;

    // Browse: the save dialog, then the type follows its filter, confirmed or not.
    void Browse();
    // The destination's extension follows the type.
    void TypeChanged();
    // The destination is given and its folder exists; else the warning. True to go on.
    bool CheckDestination();
    // Asks before the job replaces files that exist (the image, a BIN image's sheet, the
    // report); true when nothing is in the way or the user agreed.
    bool ConfirmReplace();
    // Enters the log page, sets up the verify pass and starts the create job. errorLine,
    // successLines: the timed lines of a refused and an accepted start.
    void Start(const QStringList& taskLines, const QString& errorLine,
               const QStringList& successLines);
    // A job of this task runs (until its task is over on the log page).
    bool Running() const { return running_; }

    // The component's burn-done and job-done events.
    void BurnDone(const QString& error);
    void JobDone();

    // The cue sheet a BIN image gets beside it: the path up to the file name's last '.',
    // then ".cue".
    static QString CueSheetPath(const QString& imagePath);
    static QString ReportPath(const QString& imagePath);

private:
    // The step after a job: start the verify pass, or show the report and end the task.
    void FinishImageTask();
    static TFileFormat ImageType(int typeIndex);
    void ClearVerifyState();

    Tfrm_Main& main_;
    TKivBurnerSDK& component_;
    QLineEdit* destination_;
    QComboBox* type_;
    QCheckBox* verify_;
    // The name the save dialog last confirmed: it asked about that file already.
    QString confirmed_;
    bool running_ = false;
    bool finishing_ = false;
    bool finishPending_ = false;
};
