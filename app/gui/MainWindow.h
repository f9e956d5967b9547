// The program's one main window: the welcome page, the four task pages and the log page, the
// three engine components the tasks share, the menus, task start and Home.
#pragma once

#include "KivBurnerSDKMain.h"

#include <QColor>
#include <QMainWindow>
#include <QMessageBox>
#include <QString>

class QAction;
class QLabel;
class QMenu;
class QStackedWidget;
class QTimer;

class WelcomePage;
class ExtractPage;
class BackupPage;
class ConvertPage;
class BurnPage;
class LogPage;
class TWebData;

// Log line colours.
inline const QColor clBlack{0, 0, 0};
inline const QColor clRed{255, 0, 0};
inline const QColor clGreen{0, 128, 0};

class Tfrm_Main : public QMainWindow {
    Q_OBJECT

public:
    // Indexes of the pages of pc_Main.
    enum Page : int {
        tab_Welcome = 0,
        tab_Extract = 1,
        tab_Backup = 2,
        tab_Convert = 3,
        tab_Burn = 4,
        tab_Log = 5,
    };
    // The tasks a tile or a File command starts.
    enum class Task { Extract, Backup, Convert, Burn };

    // imagePath: the program's first argument, opened by the Extract task when not empty.
    explicit Tfrm_Main(const QString& imagePath = QString(), QWidget* parent = nullptr);
    ~Tfrm_Main() override;

    // --- The three engine components (image, all drives, recorders) and their number for
    // the initialisation dialog (1, 2, 3).
    TKivBurnerSDK Burner;
    TKivBurnerSDK Burner2;
    TKivBurnerSDK Burner3;
    TKivBurnerSDK* Component(int number);

    // --- Fields shared with the task pages and dialogs.
    QString str_LoadImage;
    bool err_Init = false;
    bool TrackExtracted = false;
    // The fetcher of the last update check (each check makes its own; the window owns them).
    TWebData* Update = nullptr;

    // --- Controls.
    QStackedWidget* pc_Main = nullptr;
    WelcomePage* welcomePage = nullptr;
    ExtractPage* extractPage = nullptr;
    BackupPage* backupPage = nullptr;
    ConvertPage* convertPage = nullptr;
    BurnPage* burnPage = nullptr;
    LogPage* logPage = nullptr;

    QMenu* mnu_File = nullptr;
    QMenu* mnu_Extract = nullptr;
    QMenu* mnu_Backup = nullptr;
    QMenu* mnu_Convert = nullptr;
    QMenu* mnu_Burn = nullptr;
    QMenu* mnu_Help = nullptr;
    QAction* Home1 = nullptr;
    QAction* mnu_File_Extract = nullptr;
    QAction* mnu_File_Backup = nullptr;
    QAction* mnu_File_Convert = nullptr;
    QAction* mnu_File_Burn = nullptr;
    QAction* Exit1 = nullptr;
    // The Extract menu's commands; the file list's pop-up menu shows the same actions.
    QAction* mnu_Extract_Extract = nullptr;
    QAction* mnu_Extract_Load = nullptr;
    QAction* Selectall1 = nullptr;
    QAction* Properties2 = nullptr;
    QAction* mnu_Backup_Backup = nullptr;
    QAction* mnu_Backup_Refresh = nullptr;
    QAction* mnu_Backup_Browse = nullptr;
    QAction* mnu_Convert_Convert = nullptr;
    QAction* mnu_Convert_Load = nullptr;
    QAction* mnu_Convert_Browse = nullptr;
    QAction* mnu_Burn_Burn = nullptr;
    QAction* mnu_Burn_Load = nullptr;
    QAction* mnu_Burn_Erase = nullptr;
    QAction* Help2 = nullptr;
    QAction* Checkforupdate1 = nullptr;
    QAction* About1 = nullptr;

    // One-shot task-start timers (10 ms).
    QTimer* tmr_Init_Extract = nullptr;
    QTimer* tmr_Init_Backup = nullptr;
    QTimer* tmr_Init_Convert = nullptr;
    QTimer* tmr_Init_Burn = nullptr;

    int CurrentPage() const;
    void ShowPage(int index);
    // The status bar's one panel; set only when the text differs.
    QString StatusText() const;
    void SetStatus(const QString& text);
    // Shows a task menu and enables its commands, or hides and disables them.
    void ShowTaskMenu(QMenu* menu, bool shown);
    // Enables or disables a whole menu with its commands (the log page does this while a job
    // runs).
    static void SetMenuEnabled(QMenu* menu, bool enabled);

    // A message box owned by the window. Tests replace it to see the message without a loop.
    virtual QMessageBox::StandardButton
    ShowMessage(const QString& text, const QString& caption, QMessageBox::Icon icon,
                QMessageBox::StandardButtons buttons = QMessageBox::Ok);
    // Ends the program after a fatal start-up error.
    virtual void EndProgram();
    // The program's folder with its trailing separator.
    static QString ProgramFolder();

public slots:
    void img_ExtractClick();
    void img_BackupClick();
    void img_ConvertClick();
    void img_BurnClick();
    void Home1Click();
    void Exit1Click();
    void Help2Click();
    // The update check (its own file).
    void Checkforupdate1Click();
    // The update check's answer: the text of the version file.
    void UpdateDataReceived(TWebData* Sender, int iItem, const QString& data);
    void About1Click();

    void tmr_Init_ExtractTimer();
    void tmr_Init_BackupTimer();
    void tmr_Init_ConvertTimer();
    void tmr_Init_BurnTimer();

    // Progress of the three components.
    void BurnerProcess(TKivBurnerSDK* Sender, float Percent, float DeviceBuffer, float Cache,
                       double BytesWritten, double ImageSize);
    void Burner2Process(TKivBurnerSDK* Sender, float Percent, float DeviceBuffer, float Cache,
                        double BytesWritten, double ImageSize);
    void Burner3Process(TKivBurnerSDK* Sender, float Percent, float DeviceBuffer, float Cache,
                        double BytesWritten, double ImageSize);

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void CreateMenus();
    void SetUpComponent(TKivBurnerSDK& component, bool imageDevice, TProjectType projectType,
                        TBurningOptionSwitches switches);
    void StartTask(Task task);
    // The client area: white on the welcome page, the button colour on a task page.
    void SetClientAreaWhite(bool white);

    bool shown_ = false;
};
