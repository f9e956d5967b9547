// The Backup and Convert pages over the real engine library: a pressed CD in an emulated drive
// backed up into ISO and BIN images, real images of other formats converted, each with its
// verify pass and report; the page checks, the question before files are replaced, and the
// destination's type following the save dialog.
#include "BackupPage.h"
#include "BindingTestSupport.h"
#include "ConvertPage.h"
#include "ImageLabels.h"
#include "ImageTask.h"
#include "LogPage.h"
#include "MainWindow.h"
#include "QtTestApplication.h"
#include "TestSupport.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTextEdit>
#include <QTimer>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <vector>

namespace {

using guitest::WaitUntil;

namespace fs = std::filesystem;

QString Q(const fs::path& path) {
    return QString::fromStdString(path.string());
}

bool SameBytes(const fs::path& a, const fs::path& b) {
    return testsupport::Run("cmp -s '" + a.string() + "' '" + b.string() + "'") == 0;
}

// The BIN image base.bin with its sheet base.cue in folder holds the user data of iso, as
// bchunk reads it (its first track's file is named "<base>-ref01.iso").
bool BinHolds(const fs::path& folder, const std::string& base, const fs::path& iso) {
    if (!fs::exists(folder / (base + ".cue")) || fs::file_size(folder / (base + ".bin")) % 2352) {
        return false;
    }
    if (testsupport::Run("cd '" + folder.string() + "' && bchunk " + base + ".bin " + base +
                         ".cue " + base + "-ref > /dev/null") != 0) {
        return false;
    }
    return SameBytes(folder / (base + "-ref01.iso"), iso);
}

// Saves a picture of the window when TESSARY_SCREENSHOTS names a folder.
void Snap(QWidget& window, const char* name) {
    if (const char* folder = std::getenv("TESSARY_SCREENSHOTS")) {
        QCoreApplication::processEvents();
        window.grab().save(QString::fromLocal8Bit(folder) + "/" + name + ".png");
    }
}

// Records the message boxes; a question is answered with `answer`.
class TestWindow : public Tfrm_Main {
public:
    TestWindow() {
        for (TKivBurnerSDK* c : {&Burner, &Burner2, &Burner3}) {
            c->SetDLLName(QStringLiteral(TESSARY_BIN_DIR "/Tessary.so"));
        }
    }
    QMessageBox::StandardButton ShowMessage(const QString& text, const QString& caption,
                                            QMessageBox::Icon icon,
                                            QMessageBox::StandardButtons) override {
        messages.push_back(text);
        captions.push_back(caption);
        icons.push_back(icon);
        return icon == QMessageBox::Question ? answer : QMessageBox::Ok;
    }
    void EndProgram() override {}
    void Forget() {
        messages.clear();
        captions.clear();
        icons.clear();
    }

    QStringList messages;
    QStringList captions;
    std::vector<QMessageBox::Icon> icons;
    QMessageBox::StandardButton answer = QMessageBox::Yes;
};

QStringList Lines(const QTextEdit* log) {
    return log->toPlainText().split(QLatin1Char('\n'));
}

// The log's lines without the "[time] " in front.
QStringList UntimedLines(const QTextEdit* log) {
    QStringList lines;
    for (QString line : Lines(log)) {
        if (line.startsWith(QLatin1Char('['))) {
            line = line.mid(line.indexOf(QStringLiteral("] ")) + 2);
        }
        lines << line;
    }
    return lines;
}

// An audio CD's tracks as one BIN file (a real image made by another program).
fs::path AudioBin() {
    return testsupport::SharedFixtures() / "external" / "cdda.bin";
}

// The emulated drives of the whole program run (the engine reads their configuration once):
// E a CD-ROM pressed from an ISO that genisoimage made, F a blank CD-R, G a DVD-RW formatted
// to restricted overwrite, H a drive without a disc, I an audio CD pressed from a BIN image.
struct EmulatedDrives {
    EmulatedDrives() {
        const fs::path tree = dir / "tree";
        fs::create_directories(tree / "sub");
        std::ofstream(tree / "a.txt") << "pressed";
        std::ofstream(tree / "sub" / "b.txt") << std::string(90000, 'p');
        iso = dir / "pressed.iso";
        made = testsupport::Run("genisoimage -quiet -J -r -V BACKUPME -o " + iso.string() + " " +
                                tree.string()) == 0;
        std::ofstream(dir / "drives.ini")
            << "[E]\nmedium = CD-ROM\ncontent = pressed.iso\nstate = e.state\n"
            << "[F]\nmedium = CD-R\nstate = f.state\n"
            << "[G]\nmedium = DVD-RW-RO\nstate = g.state\ncapacity = 20000\n"
            << "[H]\nmedium = none\n"
            << "[I]\nmedium = CD-ROM\ncontent = " << AudioBin().string() << "\nstate = i.state\n";
        ::setenv("TESSARY_EMULATED_DRIVES", (dir / "drives.ini").c_str(), 1);
    }
    testsupport::TempDir dir;
    fs::path iso;
    bool made = false;
};

const EmulatedDrives& Drives() {
    static const EmulatedDrives drives;
    return drives;
}

class BackupConvert : public ::testing::Test {
protected:
    void SetUp() override {
        if (!testsupport::HaveTool("genisoimage") || !testsupport::HaveTool("bchunk")) {
            GTEST_SKIP() << "genisoimage or bchunk is not installed";
        }
        const fs::path tree = dir / "tree";
        fs::create_directories(tree / "sub");
        std::ofstream(tree / "a.txt") << "alpha";
        std::ofstream(tree / "sub" / "b.txt") << std::string(70000, 'b');
        iso = dir / "disc.iso";
        ASSERT_EQ(testsupport::Run("genisoimage -quiet -J -r -V BACKUPME -o " + iso.string() + " " +
                                   tree.string()),
                  0);
    }

    void TearDown() override { window.reset(); }

    // The window with the task on its page.
    void Open(Tfrm_Main::Task task) {
        ASSERT_TRUE(Drives().made);
        window = std::make_unique<TestWindow>();
        window->show();
        const int page =
            task == Tfrm_Main::Task::Backup ? Tfrm_Main::tab_Backup : Tfrm_Main::tab_Convert;
        if (task == Tfrm_Main::Task::Backup) {
            window->img_BackupClick();
        } else {
            window->img_ConvertClick();
        }
        ASSERT_TRUE(WaitUntil([&] { return window->CurrentPage() == page; }))
            << window->messages.join(QLatin1Char(' ')).toStdString();
        QCoreApplication::processEvents();
    }

    BackupPage& Backup() { return *window->backupPage; }
    ConvertPage& Convert() { return *window->convertPage; }
    LogPage& Log() { return *window->logPage; }

    // Waits until the task is over on the log page.
    void WaitForTheEnd() {
        ASSERT_TRUE(WaitUntil([&] { return Log().btn_Advance->isEnabled(); }))
            << Log().log_Main->toPlainText().toStdString();
    }

    testsupport::TempDir dir;
    fs::path iso;
    std::unique_ptr<TestWindow> window;
};

TEST_F(BackupConvert, APressedDataCDIsBackedUpIntoISOAndBINAndVerified) {
    Open(Tfrm_Main::Task::Backup);
    const fs::path& iso = Drives().iso;
    ASSERT_TRUE(WaitUntil([&] {
        return Backup().cb_Device_Backup->count() > 0 && Backup().lbl_Media_Backup->text() != "-";
    }));
    EXPECT_TRUE(Backup().cb_Device_Backup->currentText().startsWith("E:"));
    EXPECT_EQ(Backup().lbl_Media_Backup->text(), "CD-ROM");
    EXPECT_EQ(Backup().lbl_Content_Backup->text(), "Data disc");
    EXPECT_EQ(Backup().lbl_Label_Backup->text(), "BACKUPME");
    EXPECT_EQ(Backup().cb_Type_Backup->currentText(), "ISO");

    // ISO with the verify pass.
    const fs::path out = dir / "copy.iso";
    Backup().txt_Destination_Backup->setText(Q(out));
    Backup().chk_Verify_Backup->setChecked(true);
    Snap(*window, "backup");
    Backup().btn_Backup_Backup->click();
    WaitForTheEnd();
    Snap(*window, "backup-log");
    EXPECT_TRUE(window->messages.isEmpty()) << window->messages.join(' ').toStdString();
    const QStringList lines = UntimedLines(Log().log_Main);
    for (const char* line :
         {"Tasks:", "1 - Save disc to ISO", "2 - Verify output file", "Task #1 started...",
          "Preparing disc... OK", "Saving to copy.iso...", "Process completed successfully",
          "Task #2 started...", "Creating report file... OK", "Verifying copy.iso..."}) {
        EXPECT_TRUE(lines.contains(line)) << line << "\n" << lines.join('\n').toStdString();
    }
    EXPECT_EQ(lines.count("Process completed successfully"), 2);
    EXPECT_TRUE(SameBytes(out, iso));
    EXPECT_TRUE(Log().log_Verify->isVisible());
    EXPECT_EQ(Lines(Log().log_Verify), QStringList{"No errors"});
    EXPECT_FALSE(fs::exists(dir / "copy.iso.verificate.txt"));
    EXPECT_FALSE(Log().VerifyPhase && !Log().VerifyImagePath.isEmpty());
    EXPECT_EQ(window->StatusText(), "Ready");
    EXPECT_EQ(Log().prg_Main->value(), 0);
    EXPECT_FALSE(Log().btn_Cancel->isEnabled());

    // Back on the page: BIN, whose report keeps the ".bin" in its name; the raw sectors hold
    // the same user data as the source, as an independent reader sees them.
    Log().btn_Advance->click();
    ASSERT_EQ(window->CurrentPage(), Tfrm_Main::tab_Backup);
    const fs::path bin = dir / "copy.bin";
    Backup().txt_Destination_Backup->setText(Q(bin));
    Backup().cb_Type_Backup->setCurrentIndex(1);
    Backup().btn_Backup_Backup->click();
    WaitForTheEnd();
    EXPECT_TRUE(UntimedLines(Log().log_Main).contains("1 - Save disc to BIN"));
    EXPECT_EQ(Lines(Log().log_Verify), QStringList{"No errors"});
    EXPECT_FALSE(fs::exists(dir / "copy.bin.verificate.txt"));
    EXPECT_TRUE(BinHolds(dir.Path(), "copy", iso));
}

TEST_F(BackupConvert, DriveLabelsAndThePageChecksBeforeABackup) {
    Open(Tfrm_Main::Task::Backup);
    BackupPage& page = Backup();
    ASSERT_TRUE(WaitUntil([&] { return page.lbl_Media_Backup->text() != "-"; }));
    struct Drive {
        char letter;
        const char* media;
        const char* content;
    };
    // A restricted-overwrite DVD-RW reads as a written disc; whatever the engine calls it, it is
    // a "DVD-RW".
    const Drive drives[] = {{'E', "CD-ROM", "Data disc"},
                            {'F', "CD-R", "Empty disc"},
                            {'G', "DVD-RW", nullptr},
                            {'H', "No disc", "-"},
                            {'I', "CD-ROM", "Audio disc"}};
    for (const Drive& drive : drives) {
        const int row = page.cb_Device_Backup->findText(QString(QLatin1Char(drive.letter)),
                                                        Qt::MatchStartsWith);
        ASSERT_GE(row, 0) << drive.letter;
        page.cb_Device_Backup->setCurrentIndex(row);
        page.cb_Type_Backup->setCurrentIndex(0);
        page.txt_Destination_Backup->setText(Q(dir / "out.iso"));
        page.cb_Device_BackupChange();
        EXPECT_EQ(page.lbl_Media_Backup->text(), drive.media) << drive.letter;
        if (drive.content != nullptr) {
            EXPECT_EQ(page.lbl_Content_Backup->text(), drive.content) << drive.letter;
        }
    }

    // The audio CD switched the type to BIN; ISO chosen again is refused. Its BIN image holds
    // the raw sectors of the image the disc was pressed from.
    const int audio = page.cb_Device_Backup->findText("I", Qt::MatchStartsWith);
    page.cb_Device_Backup->setCurrentIndex(audio);
    page.cb_Device_BackupChange();
    EXPECT_EQ(page.cb_Type_Backup->currentText(), "BIN");
    EXPECT_EQ(page.txt_Destination_Backup->text(), Q(dir / "out.bin"));
    page.cb_Type_Backup->setCurrentIndex(0);
    window->Forget();
    page.btn_Backup_BackupClick();
    ASSERT_EQ(window->messages.size(), 1);
    EXPECT_EQ(window->messages[0], "Audio CD can be saved to BIN format only.");
    page.cb_Type_Backup->setCurrentIndex(1);
    page.txt_Destination_Backup->setText(Q(dir / "audio.bin"));
    page.btn_Backup_BackupClick();
    WaitForTheEnd();
    EXPECT_TRUE(UntimedLines(Log().log_Main).contains("Process completed successfully"))
        << Log().log_Main->toPlainText().toStdString();
    EXPECT_TRUE(SameBytes(dir / "audio.bin", AudioBin()));
    EXPECT_TRUE(fs::exists(dir / "audio.cue"));
    EXPECT_FALSE(Log().log_Verify->isVisible());
    Log().btn_Advance->click();

    struct Case {
        QString destination;
        int row;
        const char* message;
    };
    const int blank = page.cb_Device_Backup->findText("F", Qt::MatchStartsWith);
    page.cb_Type_Backup->setCurrentIndex(0);
    const Case cases[] = {
        {QString(), blank, "Please specify destination image file."},
        {Q(dir / "missing" / "out.iso"), blank, "Unable to locate destination directory."},
        {Q(dir / "out.iso"), blank, "Source disc is empty."},
    };
    for (const Case& c : cases) {
        window->Forget();
        page.cb_Device_Backup->setCurrentIndex(c.row);
        page.cb_Device_BackupChange();
        page.txt_Destination_Backup->setText(c.destination);
        page.btn_Backup_BackupClick();
        ASSERT_EQ(window->messages.size(), 1) << c.message;
        EXPECT_EQ(window->messages[0], c.message);
        EXPECT_EQ(window->captions[0], "Warning");
        EXPECT_EQ(window->icons[0], QMessageBox::Warning);
        EXPECT_EQ(window->CurrentPage(), Tfrm_Main::tab_Backup);
    }
    EXPECT_FALSE(fs::exists(dir / "out.iso"));

    // Home clears the labels and the destination.
    window->Home1Click();
    EXPECT_EQ(page.lbl_Media_Backup->text(), "-");
    EXPECT_TRUE(page.txt_Destination_Backup->text().isEmpty());
}

TEST_F(BackupConvert, ABinCueImageIsConvertedToISOAndVerified) {
    const fs::path source = testsupport::SharedFixtures() / "external" / "isofs-m1.bin";
    if (!fs::exists(source)) {
        GTEST_SKIP() << "the shared fixtures are missing";
    }
    Open(Tfrm_Main::Task::Convert);
    ConvertPage& page = Convert();
    page.RunSourceDialog = [&] { return Q(source); };
    page.btn_Select_Convert->click();
    EXPECT_TRUE(window->messages.isEmpty()) << window->messages.join(' ').toStdString();
    EXPECT_EQ(page.txt_Source_Convert->text(), Q(source));
    EXPECT_EQ(page.lbl_System_Convert->text(), "ISO 9660");
    EXPECT_NE(page.lbl_Label_Convert->text(), "-");
    EXPECT_TRUE(page.lbl_Size_Convert->text().endsWith(" bytes)"));
    // The destination proposed beside the source, with the type's extension.
    EXPECT_EQ(page.txt_Destination_Convert->text(), Q(source.parent_path() / "isofs-m1.iso"));

    const fs::path out = dir / "converted.iso";
    page.txt_Destination_Convert->setText(Q(out));
    page.chk_Verify_Convert->setChecked(true);
    Snap(*window, "convert");
    page.btn_Convert_Convert->click();
    WaitForTheEnd();
    const QStringList lines = UntimedLines(Log().log_Main);
    for (const char* line :
         {"1 - Convert BIN to ISO", "2 - Verify output file", "Preparing isofs-m1.bin... OK",
          "Converting to converted.iso...", "Task #2 started...", "Verifying converted.iso..."}) {
        EXPECT_TRUE(lines.contains(line)) << line << "\n" << lines.join('\n').toStdString();
    }
    EXPECT_EQ(lines.count("Process completed successfully"), 2) << lines.join('\n').toStdString();
    EXPECT_EQ(Lines(Log().log_Verify), QStringList{"No errors"});
    EXPECT_FALSE(fs::exists(dir / "converted.iso.verificate.txt"));
    ASSERT_EQ(testsupport::Run("cd '" + dir.Path().string() + "' && bchunk '" + source.string() +
                               "' '" + (source.parent_path() / "isofs-m1.cue").string() +
                               "' ref > /dev/null"),
              0);
    EXPECT_TRUE(SameBytes(out, dir / "ref01.iso"));
}

TEST_F(BackupConvert, AnAudioImageGivesAudioCDAndItsConvertReachesTheEngineWithNoImage) {
    const fs::path source = testsupport::SharedFixtures() / "external" / "p1.nrg";
    if (!fs::exists(source)) {
        GTEST_SKIP() << "the shared fixtures are missing";
    }
    Open(Tfrm_Main::Task::Convert);
    ConvertPage& page = Convert();
    page.LoadConvertImage(Q(source));
    EXPECT_EQ(page.lbl_Label_Convert->text(), "Audio CD");
    EXPECT_EQ(page.lbl_System_Convert->text(), "-");
    EXPECT_TRUE(page.txt_Destination_Convert->text().isEmpty());

    page.txt_Destination_Convert->setText(Q(dir / "p1.bin"));
    page.cb_Type_Convert->setCurrentIndex(1);
    page.chk_Verify_Convert->setChecked(true);
    page.btn_Convert_ConvertClick();
    WaitForTheEnd();
    const QStringList lines = UntimedLines(Log().log_Main);
    EXPECT_TRUE(lines.contains("1 - Convert NRG to BIN"));
    // Either the start is refused or the job ends with an error: no verify pass either way.
    EXPECT_FALSE(lines.contains("Process completed successfully"))
        << lines.join('\n').toStdString();
    EXPECT_FALSE(lines.contains("Task #2 started..."));
    EXPECT_TRUE(Log().VerifyImagePath.isEmpty());
    EXPECT_TRUE(Log().VerifyReportPath.isEmpty());
}

TEST_F(BackupConvert, ConvertChecksAndTheQuestionBeforeReplacingFiles) {
    Open(Tfrm_Main::Task::Convert);
    ConvertPage& page = Convert();
    const fs::path source = dir / "disc.iso";
    page.LoadConvertImage(Q(source));
    EXPECT_EQ(page.lbl_Label_Convert->text(), "BACKUPME");
    EXPECT_EQ(page.lbl_System_Convert->text(), "ISO 9660");
    // The proposal is the source itself: refused before any engine call.
    EXPECT_EQ(page.txt_Destination_Convert->text(), Q(source));

    struct Case {
        QString source;
        QString destination;
        const char* message;
    };
    const Case cases[] = {
        {Q(dir / "none.iso"), Q(dir / "x.iso"), "Please select source image file."},
        {Q(source), QString(), "Please specify destination image file."},
        {Q(source), Q(dir / "missing" / "x.iso"), "Unable to locate destination directory."},
        {Q(source), Q(source), "Destination file must differ from source file."},
    };
    for (const Case& c : cases) {
        window->Forget();
        page.txt_Source_Convert->setText(c.source);
        page.txt_Destination_Convert->setText(c.destination);
        page.btn_Convert_ConvertClick();
        ASSERT_EQ(window->messages.size(), 1) << c.message;
        EXPECT_EQ(window->messages[0], c.message);
        EXPECT_EQ(window->captions[0], "Warning");
        EXPECT_EQ(window->CurrentPage(), Tfrm_Main::tab_Convert);
    }

    // An existing destination and its sheet: asked about; No leaves them alone.
    page.txt_Source_Convert->setText(Q(source));
    const fs::path bin = dir / "old.bin";
    std::ofstream(bin) << "keep me";
    std::ofstream(dir / "old.cue") << "keep me too";
    page.cb_Type_Convert->setCurrentIndex(1);
    page.txt_Destination_Convert->setText(Q(bin));
    window->Forget();
    window->answer = QMessageBox::No;
    page.btn_Convert_ConvertClick();
    ASSERT_EQ(window->messages.size(), 1);
    EXPECT_EQ(window->icons[0], QMessageBox::Question) << window->messages[0].toStdString();
    EXPECT_TRUE(window->messages[0].contains(Q(bin)));
    EXPECT_TRUE(window->messages[0].contains(Q(dir / "old.cue")));
    EXPECT_EQ(window->CurrentPage(), Tfrm_Main::tab_Convert);
    EXPECT_EQ(testsupport::Run("grep -qx 'keep me' '" + bin.string() + "'"), 0);

    // Yes: replaced by the conversion; the BIN holds the ISO's 2048-byte sectors.
    window->Forget();
    window->answer = QMessageBox::Yes;
    page.btn_Convert_ConvertClick();
    EXPECT_EQ(window->messages.size(), 1);
    WaitForTheEnd();
    EXPECT_TRUE(UntimedLines(Log().log_Main).contains("1 - Convert ISO to BIN"));
    EXPECT_TRUE(BinHolds(dir.Path(), "old", iso)) << Log().log_Main->toPlainText().toStdString();
    EXPECT_FALSE(Log().log_Verify->isVisible());
}

TEST_F(BackupConvert, TheTypeFollowsTheSaveDialogConfirmedOrNot) {
    Open(Tfrm_Main::Task::Convert);
    ConvertPage& page = Convert();
    int offeredFilter = -1;
    QString answerFile;
    int answerFilter = 0;
    bool confirm = true;
    page.imageTask->RunSaveDialog = [&](QString& file, int& filter) {
        offeredFilter = filter;
        file = answerFile;
        filter = answerFilter;
        return confirm;
    };
    // The CUE/BIN filter and a name ending in ".cue": the same name ending in ".bin", BIN.
    answerFile = Q(dir / "new.cue");
    answerFilter = 1;
    page.btn_Browse_Convert->click();
    EXPECT_EQ(offeredFilter, 0);
    EXPECT_EQ(page.txt_Destination_Convert->text(), Q(dir / "new.bin"));
    EXPECT_EQ(page.cb_Type_Convert->currentText(), "BIN");

    // Cancelled: the name stays, the filter choice still goes to the type list.
    confirm = false;
    answerFilter = 0;
    page.btn_Browse_Convert->click();
    EXPECT_EQ(offeredFilter, 1);
    EXPECT_EQ(page.txt_Destination_Convert->text(), Q(dir / "new.iso"));
    EXPECT_EQ(page.cb_Type_Convert->currentText(), "ISO");

    // A confirmed name is not asked about again at the start, its sheet would be.
    EXPECT_EQ(ImageTask::CueSheetPath("/a.b/c.d.bin"), "/a.b/c.d.cue");
    EXPECT_EQ(ImageTask::CueSheetPath("/a.b/c"), "/a.b/c.cue");
    EXPECT_EQ(ImageTask::ReportPath("/x/y.bin"), "/x/y.bin.verificate.txt");
}

// The course of a job driven by the component's events over the stub engine: a refused start,
// an error at the end of the create job, the verify pass with its report, a missing report and
// a refused verify pass.
TEST(ImageTaskEvents, TheVerifyPassAndItsEndingsFollowTheJobEvents) {
    bindingtest::StubEngine stub;
    testsupport::TempDir dir;
    const fs::path source = dir / "in.nrg";
    std::ofstream(source) << "not read here";
    const fs::path out = dir / "out.iso";
    const fs::path report = dir / "out.iso.verificate.txt";
    TestWindow w;
    for (TKivBurnerSDK* c : {&w.Burner, &w.Burner2, &w.Burner3}) {
        c->SetDLLName(QString::fromLatin1(bindingtest::kStub));
    }
    w.show();
    w.Burner.SetActive(true);
    ASSERT_TRUE(w.Burner.Active());
    w.ShowPage(Tfrm_Main::tab_Convert);
    ConvertPage& page = *w.convertPage;
    LogPage& log = *w.logPage;
    const auto start = [&] {
        page.txt_Source_Convert->setText(Q(source));
        page.txt_Destination_Convert->setText(Q(out));
        page.chk_Verify_Convert->setChecked(true);
        page.btn_Convert_ConvertClick();
    };
    const auto jobEnds = [&](const QString& error) {
        emit w.Burner.OnBurnDone(&w.Burner, error);
        emit w.Burner.OnJobDone(&w.Burner);
    };
    const auto back = [&] {
        ASSERT_TRUE(log.btn_Advance->isEnabled());
        log.btn_Advance->click();
        ASSERT_EQ(w.CurrentPage(), Tfrm_Main::tab_Convert);
    };

    // Refused at once: red lines, no verify pass pending.
    stub.SetResult("CreateImage", 19);
    start();
    QStringList lines = UntimedLines(log.log_Main);
    EXPECT_TRUE(lines.contains("1 - Convert NRG to ISO"));
    EXPECT_TRUE(lines.contains("Preparing in.nrg... Error")) << lines.join('\n').toStdString();
    EXPECT_TRUE(log.VerifyImagePath.isEmpty());
    EXPECT_TRUE(log.VerifyReportPath.isEmpty());
    back();

    // An error at the end of the create job: no verify pass, and an old report stays.
    stub.SetResult("CreateImage", 0);
    std::ofstream(report) << "an old report";
    start();
    EXPECT_EQ(log.VerifyReportPath, Q(report));
    jobEnds("Operation aborted");
    lines = UntimedLines(log.log_Main);
    EXPECT_TRUE(lines.contains("Operation aborted"));
    EXPECT_FALSE(lines.contains("Task #2 started..."));
    EXPECT_TRUE(fs::exists(report));
    fs::remove(report);
    back();

    // The verify pass (task 2 of the same call) and its report, shown and deleted.
    const std::string before = stub.Calls();
    start();
    jobEnds(QString());
    EXPECT_NE(stub.Calls().substr(before.size()).find("CreateImage(2)"), std::string::npos);
    EXPECT_TRUE(log.VerifyPhase);
    lines = UntimedLines(log.log_Main);
    for (const char* line :
         {"Task #2 started...", "Creating report file... OK", "Verifying out.iso..."}) {
        EXPECT_TRUE(lines.contains(line)) << line;
    }
    EXPECT_EQ(Lines(log.log_Verify), QStringList{"Generating verification report..."});
    EXPECT_FALSE(log.btn_Advance->isEnabled());
    std::ofstream(report, std::ios::binary)
        << "Wrong sector (LBA: 5)\r\nWrong sector (LBA: 9)\r\n\r\n"
           "\t2 error(s) was (were) found during verification";
    jobEnds(QString());
    EXPECT_EQ(Lines(log.log_Verify),
              (QStringList{"Wrong sector (LBA: 5)", "Wrong sector (LBA: 9)", "",
                           "\t2 error(s) was (were) found during verification"}));
    EXPECT_FALSE(fs::exists(report));
    EXPECT_FALSE(log.tmr_Elapsed->isActive());
    back();

    // The verify pass left no report.
    start();
    jobEnds(QString());
    jobEnds(QString());
    EXPECT_EQ(Lines(log.log_Verify), (QStringList{"Generating verification report...",
                                                  "Unable to locate report file " + Q(report)}));
    back();

    // The verify pass refused.
    start();
    stub.SetResult("CreateImage", 19);
    jobEnds(QString());
    lines = UntimedLines(log.log_Main);
    EXPECT_TRUE(lines.contains("Verifying out.iso... Error")) << lines.join('\n').toStdString();
    EXPECT_TRUE(log.VerifyReportPath.isEmpty());
    back();
    w.Burner.SetActive(false);
}

TEST(ImageLabelTexts, SizesAndFileSystems) {
    EXPECT_EQ(ImageLabels::DataSizeText(1536), "1.5 KB (1,536 bytes)");
    EXPECT_EQ(ImageLabels::DataSizeText(1048576), "1 MB (1,048,576 bytes)");
    EXPECT_EQ(ImageLabels::DataSizeText(1000), "0 MB (1,000 bytes)");
    EXPECT_EQ(ImageLabels::DataSizeText(3221225472.0), "3 GB (3,221,225,472 bytes)");
    TFileSystemTypes all;
    all.Include(fstISO9660);
    all.Include(fstUDF);
    all.Include(fstBootable);
    EXPECT_EQ(ImageLabels::FileSystemText(all, 0x201), "ISO 9660, UDF (2.01), Bootable");
    EXPECT_EQ(ImageLabels::FileSystemText(all, 0x999), "ISO 9660, UDF, Bootable");
    TFileSystemTypes udf;
    udf.Include(fstUDF);
    EXPECT_EQ(ImageLabels::FileSystemText(udf, 0), "UDF (1.02)");
    EXPECT_EQ(ImageLabels::FileSystemText(TFileSystemTypes(), -1), "");
}

} // namespace
