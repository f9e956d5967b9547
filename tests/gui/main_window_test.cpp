// The main window: welcome page, task start behind the initialisation dialog, Home, the log
// page's lines, progress and time texts, closing while a job runs, and the small dialogs.
#include "AboutDialog.h"
#include "BindingTestSupport.h"
#include "InitDialog.h"
#include "LogPage.h"
#include "MainWindow.h"
#include "QtTestApplication.h"
#include "ReadDialog.h"
#include "TestSupport.h"
#include "WelcomePage.h"

#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QStackedWidget>
#include <QTextBlock>
#include <QTextEdit>
#include <QTimer>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <vector>

namespace {

using guitest::WaitUntil;

struct Message {
    QString text;
    QString caption;
    QMessageBox::Icon icon;
};

// Records message boxes and the end of the program instead of showing and doing them.
class TestWindow : public Tfrm_Main {
public:
    explicit TestWindow(const QString& image = QString()) : Tfrm_Main(image) {
        for (TKivBurnerSDK* c : {&Burner, &Burner2, &Burner3}) {
            c->SetDLLName(QString::fromLatin1(bindingtest::kStub));
        }
    }
    QMessageBox::StandardButton ShowMessage(const QString& text, const QString& caption,
                                            QMessageBox::Icon icon,
                                            QMessageBox::StandardButtons) override {
        messages.push_back({text, caption, icon});
        return QMessageBox::Ok;
    }
    void EndProgram() override { ended = true; }

    std::vector<Message> messages;
    bool ended = false;
};

class MainWindowTest : public ::testing::Test {};

bool TaskMenusHidden(const Tfrm_Main& w) {
    for (QMenu* menu : {w.mnu_Extract, w.mnu_Backup, w.mnu_Convert, w.mnu_Burn}) {
        if (menu->menuAction()->isVisible()) {
            return false;
        }
    }
    return true;
}

QColor LineColour(const QTextEdit* log, int line) {
    const QTextBlock block = log->document()->findBlockByNumber(line);
    return block.begin().fragment().charFormat().foreground().color();
}

TEST_F(MainWindowTest, StartsOnTheWelcomePageWithItsTiles) {
    TestWindow w;
    w.show();
    QCoreApplication::processEvents();
    EXPECT_EQ(w.CurrentPage(), Tfrm_Main::tab_Welcome);
    EXPECT_EQ(w.pc_Main->count(), 6);
    EXPECT_EQ(w.windowTitle(), "Tessary");
    EXPECT_EQ(w.StatusText(), "Ready");
    EXPECT_FALSE(w.Home1->isEnabled());
    EXPECT_TRUE(w.mnu_File_Burn->isEnabled());
    EXPECT_TRUE(TaskMenusHidden(w));
    EXPECT_EQ(w.welcomePage->lbl_Pick->text(), "Pick a task...");
    EXPECT_EQ(w.welcomePage->pnl_Burn->Caption()->text(), "Burn");
    EXPECT_EQ(w.welcomePage->pnl_Backup->Tip()->text(), "Copy disc to ISO or CUE image file.");
    EXPECT_EQ(w.Home1->shortcut(), QKeySequence(Qt::ALT | Qt::Key_Backspace));
    EXPECT_EQ(w.mnu_Burn_Erase->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_W));
    for (TKivBurnerSDK* c : {&w.Burner, &w.Burner2, &w.Burner3}) {
        EXPECT_FALSE(c->Active());
    }
    // The components' fixed settings.
    EXPECT_TRUE(w.Burner.EnableImageDevice());
    EXPECT_FALSE(w.Burner3.EnableImageDevice());
    EXPECT_EQ(w.Burner3.ProjectType(), ptData);
    EXPECT_TRUE(w.Burner3.Options().Switches().Contains(osTestBurn));
    EXPECT_FALSE(w.Burner2.Options().Switches().Contains(osEjectAfterBurn));
    EXPECT_FALSE(w.Burner.ReadErrorCorrectionParams().ErrorCorrection);
    EXPECT_EQ(w.Burner.ReadErrorCorrectionParams().HardwareRetryCount, 1);
    EXPECT_EQ(Tfrm_Main().Burner.DLLName(), "Tessary.so");
}

TEST_F(MainWindowTest, TileColoursFollowTheMouseAndAClickStartsTheTask) {
    bindingtest::StubEngine stub;
    TestWindow w;
    w.show();
    TaskTile* tile = w.welcomePage->pnl_Convert;
    EXPECT_EQ(tile->Colour(), QColor(Qt::white));
    QEvent enter(QEvent::Enter);
    QApplication::sendEvent(tile->Tip(), &enter);
    EXPECT_EQ(tile->Colour(), QColor(224, 232, 246));
    const QPoint inside(5, 5);
    QMouseEvent press(QEvent::MouseButtonPress, inside, tile->Caption()->mapToGlobal(inside),
                      Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(tile->Caption(), &press);
    EXPECT_EQ(tile->Colour(), QColor(193, 210, 238));
    QMouseEvent release(QEvent::MouseButtonRelease, inside, tile->Caption()->mapToGlobal(inside),
                        Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(tile->Caption(), &release);
    EXPECT_EQ(tile->Colour(), QColor(224, 232, 246));
    EXPECT_TRUE(WaitUntil([&] { return w.CurrentPage() == Tfrm_Main::tab_Convert; }));
}

TEST_F(MainWindowTest, ATaskOpensBehindTheInitialisationDialogAndHomeReturns) {
    bindingtest::StubEngine stub;
    TestWindow w;
    w.show();
    w.mnu_File_Convert->trigger();
    ASSERT_TRUE(WaitUntil([&] { return w.CurrentPage() == Tfrm_Main::tab_Convert; }));
    EXPECT_TRUE(w.messages.empty());
    EXPECT_TRUE(w.Burner.Active());
    EXPECT_EQ(w.windowTitle(), "Tessary - Convert");
    EXPECT_TRUE(w.Home1->isEnabled());
    EXPECT_FALSE(w.mnu_File_Extract->isEnabled());
    EXPECT_TRUE(w.mnu_Convert->menuAction()->isVisible());
    EXPECT_TRUE(w.mnu_Convert_Load->isEnabled());
    EXPECT_FALSE(w.mnu_Extract->menuAction()->isVisible());
    EXPECT_FALSE(w.mnu_Extract_Load->isEnabled()); // Ctrl+O belongs to the shown menu

    w.Home1->trigger();
    EXPECT_EQ(w.CurrentPage(), Tfrm_Main::tab_Welcome);
    EXPECT_FALSE(w.Burner.Active());
    EXPECT_EQ(w.windowTitle(), "Tessary");
    EXPECT_FALSE(w.Home1->isEnabled());
    EXPECT_TRUE(w.mnu_File_Extract->isEnabled());
    EXPECT_TRUE(TaskMenusHidden(w));
    EXPECT_EQ(w.StatusText(), "Ready");
}

TEST_F(MainWindowTest, AnImageOnTheCommandLineStartsTheExtractTask) {
    bindingtest::StubEngine stub;
    TestWindow w(QStringLiteral("/tmp/some.iso"));
    EXPECT_EQ(w.str_LoadImage, "/tmp/some.iso");
    w.show();
    ASSERT_TRUE(WaitUntil([&] { return w.CurrentPage() == Tfrm_Main::tab_Extract; }));
    EXPECT_EQ(w.windowTitle(), "Tessary - Extract");
    EXPECT_TRUE(w.str_LoadImage.isEmpty());
}

TEST_F(MainWindowTest, StartingAnyTaskDeactivatesTheRecorderLeftActiveByHome) {
    bindingtest::StubEngine stub;
    TestWindow w;
    w.show();
    w.Burner3.SetActive(true);
    ASSERT_TRUE(w.Burner3.Active());
    w.Home1Click();
    EXPECT_TRUE(w.Burner3.Active());
    w.img_ExtractClick();
    ASSERT_TRUE(WaitUntil([&] { return w.CurrentPage() == Tfrm_Main::tab_Extract; }));
    EXPECT_FALSE(w.Burner3.Active());
    EXPECT_TRUE(w.Burner.Active());
}

TEST_F(MainWindowTest, BurnWithoutARecorderStaysOnTheWelcomePage) {
    bindingtest::StubEngine stub;
    TestWindow w;
    w.show();
    w.img_BurnClick();
    ASSERT_TRUE(WaitUntil([&] { return !w.messages.empty(); }));
    EXPECT_EQ(w.messages[0].text, "Optical disc drive is not found.");
    EXPECT_EQ(w.messages[0].caption, "Error");
    EXPECT_EQ(w.messages[0].icon, QMessageBox::Critical);
    EXPECT_FALSE(w.ended);
    EXPECT_EQ(w.CurrentPage(), Tfrm_Main::tab_Welcome);
    EXPECT_FALSE(w.Home1->isEnabled());
    EXPECT_TRUE(TaskMenusHidden(w));
    EXPECT_EQ(w.windowTitle(), "Tessary");
}

// The real engine with an emulated recorder holding a blank CD-R.
TEST_F(MainWindowTest, BurnAndBackupOpenWithAnEmulatedRecorderAndReadItsDisc) {
    testsupport::TempDir dir;
    std::ofstream(dir / "drives.ini")
        << "[E]\nmedium = CD-R\nstate = " << (dir / "e.state").string() << "\n";
    ::setenv("TESSARY_EMULATED_DRIVES", (dir / "drives.ini").c_str(), 1);
    TestWindow w;
    for (TKivBurnerSDK* c : {&w.Burner, &w.Burner2, &w.Burner3}) {
        c->SetDLLName(QStringLiteral(TESSARY_BIN_DIR "/Tessary.so"));
    }
    w.show();
    w.img_BurnClick();
    WaitUntil([&] { return w.CurrentPage() == Tfrm_Main::tab_Burn || !w.messages.empty(); });
    if (w.Burner3.LastError() == TKivBurnerSDK::kErrorExportMissing) {
        ::unsetenv("TESSARY_EMULATED_DRIVES");
        GTEST_SKIP() << "the engine library does not export every call the program uses yet";
    }
    ASSERT_TRUE(WaitUntil([&] { return w.CurrentPage() == Tfrm_Main::tab_Burn; }))
        << (w.messages.empty() ? std::string() : w.messages[0].text.toStdString()) << " "
        << w.Burner3.LastError() << " " << w.Burner3.LastErrorText().toStdString();
    EXPECT_TRUE(w.messages.empty());
    EXPECT_TRUE(w.Burner3.Active());
    EXPECT_TRUE(w.Burner3.BurningDevicesOnly());
    EXPECT_GE(w.Burner3.DeviceCount(), 1);
    EXPECT_EQ(w.windowTitle(), "Tessary - Burn");
    EXPECT_TRUE(w.mnu_Burn->menuAction()->isVisible());

    w.Home1Click();
    EXPECT_TRUE(w.Burner3.Active()); // Home leaves the recorder as it is
    w.img_BackupClick();
    ASSERT_TRUE(WaitUntil([&] { return w.CurrentPage() == Tfrm_Main::tab_Backup; }));
    EXPECT_FALSE(w.Burner3.Active());
    EXPECT_TRUE(w.Burner2.Active());
    EXPECT_FALSE(w.Burner2.BurningDevicesOnly());
    EXPECT_GE(w.Burner2.DeviceCount(), 1);
    w.Burner2.SetReadDevice(1);
    w.Burner2.SetBurnDevice(1);
    {
        Tfrm_Read read(w);
        read.bool_Burner3 = false;
        read.exec();
    }
    EXPECT_EQ(w.Burner2.LastError(), 0) << w.Burner2.LastErrorText().toStdString();
    EXPECT_EQ(w.Burner2.MediumInformation().MediumStatus, mtEmptyDisk);
    EXPECT_NE(w.Burner2.MediumInformation().MediumTypeCode, mtcUnknown);
    w.Home1Click();
    ::unsetenv("TESSARY_EMULATED_DRIVES");
}

TEST_F(MainWindowTest, AFailedActivationEndsTheProgramAfterItsMessage) {
    TestWindow w;
    w.Burner.SetDLLName(QStringLiteral("NoSuchEngine.so"));
    w.show();
    w.img_ExtractClick();
    ASSERT_TRUE(WaitUntil([&] { return w.ended; }));
    ASSERT_EQ(w.messages.size(), 1u);
    EXPECT_EQ(w.messages[0].text, "Initialization failed. Please re-install the program.");
    EXPECT_EQ(w.messages[0].caption, "Error");
    EXPECT_TRUE(w.err_Init);
    EXPECT_EQ(w.CurrentPage(), Tfrm_Main::tab_Welcome);
}

TEST_F(MainWindowTest, ClosingIsRefusedWhileAJobRuns) {
    TestWindow w;
    w.show();
    w.ShowPage(Tfrm_Main::tab_Burn);
    w.logPage->EnterLogPage({QStringLiteral("1 - Burn ISO to disc")});
    EXPECT_EQ(w.CurrentPage(), Tfrm_Main::tab_Log);
    EXPECT_EQ(w.logPage->ReturnPage, Tfrm_Main::tab_Burn);
    EXPECT_EQ(w.StatusText(), "Processing...");
    EXPECT_FALSE(w.mnu_File->menuAction()->isEnabled());
    EXPECT_FALSE(w.Exit1->isEnabled());
    EXPECT_FALSE(w.mnu_Help->menuAction()->isEnabled());
    EXPECT_FALSE(w.close());
    EXPECT_TRUE(w.isVisible());
    w.logPage->FinishJob();
    EXPECT_TRUE(w.close());
}

TEST_F(MainWindowTest, LogLinesCarryTheirColoursAndTimes) {
    TestWindow w;
    LogPage& log = *w.logPage;
    log.EnterLogPage({QStringLiteral("1 - Save disc to ISO"), QStringLiteral("2 - Verify")});
    log.AddTimedLog(QStringLiteral("Preparing disc... OK"), clGreen);
    log.AddTimedLog(QStringLiteral("Preparing disc... Error"), clRed);
    const QStringList lines = log.log_Main->toPlainText().split(QLatin1Char('\n'));
    ASSERT_EQ(lines.size(), 7);
    EXPECT_EQ(lines.mid(0, 5), (QStringList{"Tasks:", "1 - Save disc to ISO", "2 - Verify", "",
                                            "Task #1 started..."}));
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\[\\d{1,2}:\\d\\d:\\d\\d\\S*\\] "
                                                  "Preparing disc\\.\\.\\. OK$"))
                    .match(lines[5])
                    .hasMatch())
        << lines[5].toStdString();
    EXPECT_EQ(LineColour(log.log_Main, 0), clBlack);
    EXPECT_EQ(LineColour(log.log_Main, 5), QColor(0, 128, 0));
    EXPECT_EQ(LineColour(log.log_Main, 6), QColor(255, 0, 0));
}

TEST_F(MainWindowTest, ARefusedStartEndsOnTheAdvanceButton) {
    TestWindow w;
    LogPage& log = *w.logPage;
    w.ShowPage(Tfrm_Main::tab_Convert);
    // The inactive component refuses any call.
    const bool started = log.StartJob(
        {QStringLiteral("1 - Convert NRG to ISO")}, w.Burner, [&] { w.Burner.CheckActive(); },
        QStringLiteral("Preparing a.nrg... Error"), {QStringLiteral("Converting...")});
    EXPECT_FALSE(started);
    const QStringList lines = log.log_Main->toPlainText().split(QLatin1Char('\n'));
    ASSERT_EQ(lines.size(), 6);
    EXPECT_TRUE(lines[4].endsWith("] Preparing a.nrg... Error"));
    EXPECT_TRUE(lines[5].contains("Active")) << lines[5].toStdString();
    EXPECT_EQ(LineColour(log.log_Main, 5), QColor(255, 0, 0));
    EXPECT_TRUE(log.btn_Advance->isEnabled());
    EXPECT_FALSE(log.btn_Cancel->isEnabled());
    EXPECT_FALSE(log.tmr_Elapsed->isActive());

    log.btn_Advance->click();
    EXPECT_EQ(w.CurrentPage(), Tfrm_Main::tab_Convert);
    EXPECT_TRUE(log.log_Main->toPlainText().isEmpty());
    EXPECT_FALSE(log.btn_Advance->isEnabled());
    EXPECT_TRUE(w.Exit1->isEnabled());
    EXPECT_EQ(w.StatusText(), "Ready");
}

TEST_F(MainWindowTest, AnAcceptedStartRunsTheClocksAndTheResultLinesSumUp) {
    TestWindow w;
    LogPage& log = *w.logPage;
    EXPECT_TRUE(log.StartJob({QStringLiteral("1 - x")}, w.Burner, [] {}, QStringLiteral("bad"),
                             {QStringLiteral("Saving to a.iso...")}));
    EXPECT_TRUE(log.tmr_Elapsed->isActive());
    EXPECT_TRUE(log.tmr_Remaining->isActive());
    log.ElapsedSeconds = 61;
    log.LogJobResult(QString(), {QStringLiteral("12 files checked")});
    EXPECT_FALSE(log.tmr_Remaining->isActive());
    const QStringList lines = log.log_Main->toPlainText().split(QLatin1Char('\n'));
    ASSERT_GE(lines.size(), 3);
    EXPECT_TRUE(lines[lines.size() - 3].endsWith("] Process completed successfully"));
    EXPECT_EQ(LineColour(log.log_Main, static_cast<int>(lines.size()) - 3), QColor(0, 128, 0));
    EXPECT_EQ(lines[lines.size() - 2], "12 files checked");
    EXPECT_EQ(lines.last(), "Done in 1 minutes and 1 seconds.");
}

TEST_F(MainWindowTest, CancelAbortsTheComponentOfTheJobAndDropsThePendingVerify) {
    bindingtest::StubEngine stub;
    TestWindow w;
    stub.SetResult("Abort", 19);
    w.Burner.SetActive(true);
    ASSERT_TRUE(w.Burner.Active());
    w.ShowPage(Tfrm_Main::tab_Convert);
    LogPage& log = *w.logPage;
    log.EnterLogPage({QStringLiteral("1 - Convert NRG to ISO")});
    log.VerifyImagePath = QStringLiteral("/tmp/out.iso");
    log.VerifyReportPath = QStringLiteral("/tmp/out.iso.verificate.txt");
    log.btn_Cancel->click();
    EXPECT_TRUE(log.VerifyImagePath.isEmpty());
    EXPECT_TRUE(log.VerifyReportPath.isEmpty());
    // The stub answers Abort with "not implemented", so the code shows which component it reached.
    EXPECT_EQ(w.Burner.LastError(), 19);
    EXPECT_EQ(w.Burner2.LastError(), 0);
    EXPECT_EQ(w.Burner3.LastError(), 0);
    w.Burner.SetActive(false);
}

TEST_F(MainWindowTest, ReadingTheDiscOnTheLogPageLeavesTheRecorderAsTheBurnLeftIt) {
    bindingtest::StubEngine stub;
    TestWindow w;
    w.show();
    stub.SetResult("GetMediumInformation", 19);
    w.Burner3.SetActive(true);
    ASSERT_TRUE(w.Burner3.Active());
    w.ShowPage(Tfrm_Main::tab_Log);
    const std::string before = stub.Calls();
    {
        Tfrm_Read read(w);
        read.bool_Burner3 = true;
        read.exec();
    }
    const std::string calls = stub.Calls().substr(before.size());
    EXPECT_EQ(calls.find("Initialize"), std::string::npos) << calls;
    EXPECT_EQ(calls.find("DeInitialize"), std::string::npos) << calls;
    EXPECT_TRUE(w.Burner3.Active());
    EXPECT_EQ(w.Burner3.LastError(), 19); // the medium read reached the stub
    w.Burner3.SetActive(false);
}

TEST_F(MainWindowTest, TimeTexts) {
    EXPECT_EQ(LogPage::DoneText(0), "Done in 0 seconds.");
    EXPECT_EQ(LogPage::DoneText(60), "Done in 60 seconds.");
    EXPECT_EQ(LogPage::DoneText(61), "Done in 1 minutes and 1 seconds.");
    EXPECT_EQ(LogPage::DoneText(120), "Done in 2 minutes and 0 seconds.");
    EXPECT_EQ(LogPage::ClockText(3725), "02:05");
    EXPECT_EQ(LogPage::ClockText(59), "00:59");

    TestWindow w;
    LogPage& log = *w.logPage;
    log.ElapsedSeconds = 3724;
    log.tmr_ElapsedTimer();
    EXPECT_EQ(log.lbl_Elapsed->text(), "Time elapsed: 02:05");

    // No remaining time before written data has been reported.
    log.tmr_RemainingTimer();
    EXPECT_TRUE(log.lbl_Remaining->text().isEmpty());
    EXPECT_EQ(log.RemainingTicks, 0);
    w.Burner2Process(&w.Burner2, 25.0F, 0, 0, 25, 100);
    log.tmr_RemainingTimer();
    EXPECT_EQ(log.lbl_Remaining->text(), "Time remaining: 00:03");
    log.tmr_RemainingTimer();
    EXPECT_EQ(log.lbl_Remaining->text(), "Time remaining: 00:06");
}

TEST_F(MainWindowTest, ProgressTextsOfTheThreeComponents) {
    TestWindow w;
    LogPage& log = *w.logPage;
    // Sectors: 512 of 1,048,576 sectors are 1 of 2,048 MiB.
    w.Burner2Process(&w.Burner2, 42.9F, 0, 0, 512, 1048576);
    EXPECT_EQ(log.prg_Main->value(), 42);
    EXPECT_EQ(w.StatusText(), "Processing... 42%");
    EXPECT_EQ(log.lbl_Written->text(), "Bytes written: 1 of 2,048 MB");
    EXPECT_EQ(log.LastBytesWritten, 512);
    EXPECT_EQ(log.LastImageSize, 1048576);

    log.VerifyPhase = true;
    w.BurnerProcess(&w.Burner, 50.0F, 0, 0, 1024, 2048);
    EXPECT_EQ(w.StatusText(), "Verifying... 50%");
    EXPECT_EQ(log.lbl_Written->text(), "Bytes verified: 2 of 4 MB");

    // The recorder counts bytes and shows its buffer; no verify texts.
    w.Burner3Process(&w.Burner3, 7.5F, 87.6F, 0, 3.0 * 1048576, 10.0 * 1048576);
    EXPECT_EQ(log.prg_Main->value(), 7);
    EXPECT_EQ(w.StatusText(), "Processing... 7% (buffer usage: 88%)");
    EXPECT_EQ(log.lbl_Written->text(), "Bytes written: 3 of 10 MB");
}

TEST_F(MainWindowTest, HelpWithoutItsFileSaysSo) {
    TestWindow w;
    w.Help2->trigger();
    ASSERT_EQ(w.messages.size(), 1u);
    EXPECT_EQ(w.messages[0].text, "The help file is not found. Please re-install the program.");
    EXPECT_EQ(w.messages[0].caption, "Information");
    EXPECT_EQ(w.messages[0].icon, QMessageBox::Information);
}

TEST_F(MainWindowTest, TheSmallDialogs) {
    TestWindow w;
    w.show();
    {
        Tfrm_Init init(w);
        EXPECT_EQ(init.Caption()->text(), "Initialization...");
        EXPECT_EQ(init.size(), QSize(332, 68));
        init.int_Burner = 0; // nothing to activate: closes at once
        EXPECT_EQ(init.exec(), QDialog::Accepted);
        EXPECT_FALSE(w.err_Init);
    }
    {
        Tfrm_Read read(w);
        EXPECT_EQ(read.Caption()->text(), "Getting disc information...");
        EXPECT_TRUE(read.windowFlags().testFlag(Qt::FramelessWindowHint));
        read.exec(); // an inactive component: the results stay for the caller
    }
    Tfrm_About about(&w);
    EXPECT_EQ(about.windowTitle(), "About");
    EXPECT_EQ(about.lbl_BA->text(), "Tessary");
    EXPECT_TRUE(about.lbl_Version->text().startsWith("Version 1.1\n"));
    EXPECT_EQ(about.Button1->text(), "OK");
    EXPECT_TRUE(about.Button1->isDefault());
    EXPECT_FALSE(about.txt_Licence->toPlainText().isEmpty());
    QTimer::singleShot(50, about.Button1, &QPushButton::click);
    EXPECT_EQ(about.exec(), QDialog::Accepted);
}

TEST_F(MainWindowTest, ScreenshotsWhenAsked) {
    const char* folder = std::getenv("TESSARY_SCREENSHOTS");
    if (folder == nullptr) {
        GTEST_SKIP() << "set TESSARY_SCREENSHOTS to a folder to save the pages";
    }
    TestWindow w;
    w.show();
    QCoreApplication::processEvents();
    w.grab().save(QString::fromLocal8Bit(folder) + "/welcome.png");
    w.logPage->EnterLogPage({QStringLiteral("1 - Burn ISO to disc")});
    w.logPage->AddTimedLog(QStringLiteral("Preparing disc... OK"), clGreen);
    w.logPage->AddTimedLog(QStringLiteral("Burning disc..."), clGreen);
    w.Burner3Process(&w.Burner3, 37, 95, 0, 200.0 * 1048576, 650.0 * 1048576);
    w.logPage->ElapsedSeconds = 41;
    w.logPage->tmr_ElapsedTimer();
    w.logPage->tmr_RemainingTimer();
    QCoreApplication::processEvents();
    w.grab().save(QString::fromLocal8Bit(folder) + "/log.png");
    Tfrm_About about(&w);
    about.show();
    QCoreApplication::processEvents();
    about.grab().save(QString::fromLocal8Bit(folder) + "/about.png");
    Tfrm_Init init(w);
    init.grab().save(QString::fromLocal8Bit(folder) + "/init.png");
}

} // namespace
