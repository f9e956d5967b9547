// The Burn page on the real engine with emulated recorders: images analysed by the image
// component, burns of tool-made ISO images with the disc verify, test writes, the refusals,
// and the erase of a rewritable disc.
#include "BurnPage.h"
#include "EraseDialog.h"
#include "LogPage.h"
#include "MainWindow.h"
#include "QtTestApplication.h"
#include "TestSupport.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDropEvent>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMimeData>
#include <QPushButton>
#include <QTextEdit>
#include <QUrl>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <vector>

namespace {

using guitest::WaitUntil;

struct Message {
    QString text;
    QString caption;
    QMessageBox::Icon icon;
};

// The real engine; message boxes are recorded and answered with `answer`.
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
        messages.push_back({text, caption, icon});
        return answer;
    }
    void EndProgram() override {}

    std::vector<Message> messages;
    QMessageBox::StandardButton answer = QMessageBox::Ok;
};

class BurnPageTest : public ::testing::Test {
protected:
    void TearDown() override { ::unsetenv("TESSARY_EMULATED_DRIVES"); }

    // Drives E, F, ... with the given media; then the Burn task opened on the window.
    bool OpenBurnPage(TestWindow& w, const std::vector<const char*>& media) {
        std::ofstream ini(dir_ / "drives.ini");
        char letter = 'E';
        for (const char* medium : media) {
            ini << "[" << letter << "]\nmedium = " << medium << "\nstate = " << letter
                << ".state\n";
            ++letter;
        }
        ini.close();
        ::setenv("TESSARY_EMULATED_DRIVES", (dir_ / "drives.ini").c_str(), 1);
        w.show();
        w.img_BurnClick();
        return WaitUntil(
            [&] { return w.CurrentPage() == Tfrm_Main::tab_Burn && w.Burner.Active(); });
    }

    // An ISO image of a small tree made by genisoimage.
    std::string MakeIso(const char* name, const char* options) {
        const auto tree = dir_ / "tree";
        std::filesystem::create_directories(tree / "sub");
        std::ofstream(tree / "a.txt") << "hello\n";
        std::ofstream big(tree / "sub" / "b.bin", std::ios::binary);
        for (int i = 0; i < 40000; ++i) {
            big << "record " << i << "\n";
        }
        big.close();
        const std::string iso = (dir_ / name).string();
        EXPECT_EQ(testsupport::Run("genisoimage -quiet " + std::string(options) + " -o '" + iso +
                                   "' '" + tree.string() + "'"),
                  0);
        return iso;
    }

    static QStringList LogLines(const Tfrm_Main& w) {
        return w.logPage->log_Main->toPlainText().split(QLatin1Char('\n'));
    }
    static bool HasLine(const Tfrm_Main& w, const QString& text) {
        for (const QString& line : LogLines(w)) {
            if (line == text || line.endsWith(QStringLiteral("] ") + text)) {
                return true;
            }
        }
        return false;
    }

    testsupport::TempDir dir_;
};

TEST(BurnPageSizeText, UnitsByTheSizeWithTwoDecimalsAtMost) {
    // The whole number with the locale's thousands separator, also where the locale's own
    // default leaves it out (C).
    QLocale locale = QLocale::system();
    locale.setNumberOptions(QLocale::DefaultNumberOptions);
    const auto exact = [&](qlonglong bytes) {
        return locale.toString(bytes) + QStringLiteral(" bytes)");
    };
    EXPECT_TRUE(exact(734003200).contains(locale.groupSeparator()));
    const QString point = locale.decimalPoint();
    EXPECT_EQ(BurnPage::SizeText(675840), "660 KB (" + exact(675840));
    EXPECT_EQ(BurnPage::SizeText(1536), "1" + point + "5 KB (" + exact(1536));
    EXPECT_EQ(BurnPage::SizeText(1048576), "1 MB (" + exact(1048576));
    EXPECT_EQ(BurnPage::SizeText(734003200), "700 MB (" + exact(734003200));
    EXPECT_EQ(BurnPage::SizeText(1073741824), "1024 MB (" + exact(1073741824));
    EXPECT_EQ(BurnPage::SizeText(4700000000.0), "4" + point + "38 GB (" + exact(4700000000LL));
}

TEST_F(BurnPageTest, LabelsOfToolMadeImagesAndRefusedFiles) {
    if (!testsupport::HaveTool("genisoimage")) {
        GTEST_SKIP() << "genisoimage is not installed";
    }
    TestWindow w;
    ASSERT_TRUE(OpenBurnPage(w, {"CD-R"}));
    BurnPage& page = *w.burnPage;
    EXPECT_EQ(page.cb_Device_Burn->count(), 1);
    EXPECT_EQ(page.SelectedRecorder(), 0);
    EXPECT_FALSE(w.Burner3.Active());

    const std::string iso = MakeIso("t.iso", "-V BURNTEST -J");
    page.LoadBurnImage(QString::fromStdString(iso));
    EXPECT_TRUE(w.messages.empty());
    EXPECT_EQ(page.txt_Source_Burn->text().toStdString(), iso);
    EXPECT_EQ(page.lbl_Label_Burn->text(), "BURNTEST");
    EXPECT_EQ(page.lbl_System_Burn->text(), "ISO 9660");
    EXPECT_EQ(page.lbl_Size_Burn->text(),
              BurnPage::SizeText(w.Burner.MediumInformation().MediumFreeSize));

    const std::string udf = MakeIso("u.iso", "-V UDFTEST -J -udf");
    page.LoadBurnImage(QString::fromStdString(udf));
    EXPECT_EQ(page.lbl_Label_Burn->text(), "UDFTEST");
    EXPECT_EQ(page.lbl_System_Burn->text(), "ISO 9660, UDF (1.02)");
    if (const char* shots = std::getenv("TESSARY_SCREENSHOTS")) {
        w.grab().save(QString::fromLocal8Bit(shots) + QStringLiteral("/burn-page.png"));
    }

    // Refused files: the labels go back to "-" and the source is cleared. Any file opens as
    // 2048-byte sectors, so one without a file system is a corrupted image.
    std::ofstream(dir_ / "junk.iso") << "not an image";
    std::ofstream(dir_ / "alone.cue") << "FILE \"alone.bin\" BINARY\n";
    for (const auto& [name, message] : {std::pair{"junk.iso", "Image file is corrupted."},
                                        std::pair{"alone.cue", "Unknown image file format."}}) {
        w.messages.clear();
        page.LoadBurnImage(QString::fromStdString((dir_ / name).string()));
        ASSERT_EQ(w.messages.size(), 1u) << name;
        EXPECT_EQ(w.messages[0].text, message);
        EXPECT_EQ(w.messages[0].caption, "Error");
        EXPECT_EQ(page.lbl_Label_Burn->text(), "-");
        EXPECT_EQ(page.lbl_Size_Burn->text(), "-");
        EXPECT_TRUE(page.txt_Source_Burn->text().isEmpty());
    }
    // Other file types are ignored without a message.
    w.messages.clear();
    page.ChooseSource(QString::fromStdString(iso).replace(".iso", ".txt"));
    EXPECT_TRUE(w.messages.empty());
    EXPECT_TRUE(page.txt_Source_Burn->text().isEmpty());

    // A file dropped on the page is loaded like a chosen one.
    QMimeData mime;
    mime.setUrls({QUrl::fromLocalFile(QString::fromStdString(iso))});
    QDropEvent drop(QPointF(5, 5), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    // Straight to the page: the application passes drop events on only during a drag.
    static_cast<QObject&>(page).event(&drop);
    EXPECT_EQ(page.lbl_Label_Burn->text(), "BURNTEST");
    w.Home1Click();
    EXPECT_EQ(page.lbl_Label_Burn->text(), "-");
    EXPECT_TRUE(page.txt_Source_Burn->text().isEmpty());
    w.img_BurnClick();
    ASSERT_TRUE(WaitUntil([&] { return w.Burner.Active(); }));

    // A CUE sheet opens through the BIN file beside it.
    const auto fixtures = testsupport::SharedFixtures();
    const auto cue = fixtures / "generated" / "bincue" / "fixture.cue";
    if (std::filesystem::exists(cue)) {
        page.ChooseSource(QString::fromStdString(cue.string()));
        EXPECT_TRUE(w.messages.empty()) << w.messages[0].text.toStdString();
        EXPECT_EQ(page.lbl_Label_Burn->text(), "FIXTURE_BINCUE");
        EXPECT_TRUE(page.lbl_System_Burn->text().startsWith("ISO 9660"));
        EXPECT_TRUE(page.chk_Verify_Burn->isEnabled());
    }
}

TEST_F(BurnPageTest, BurnsAnIsoOntoACdrAndVerifiesTheWrittenDisc) {
    if (!testsupport::HaveTool("genisoimage")) {
        GTEST_SKIP() << "genisoimage is not installed";
    }
    TestWindow w;
    ASSERT_TRUE(OpenBurnPage(w, {"CD-R"}));
    BurnPage& page = *w.burnPage;

    // Nothing loaded yet.
    page.btn_Burn_BurnClick();
    ASSERT_EQ(w.messages.size(), 1u);
    EXPECT_EQ(w.messages[0].text, "Please select source image file.");
    EXPECT_EQ(w.messages[0].caption, "Warning");
    w.messages.clear();

    const std::string iso = MakeIso("t.iso", "-V BURNTEST -J -R");
    page.LoadBurnImage(QString::fromStdString(iso));
    page.chk_Verify_Burn->setChecked(true);
    page.btn_Burn_BurnClick();
    ASSERT_TRUE(w.messages.empty()) << w.messages[0].text.toStdString();
    ASSERT_TRUE(WaitUntil([&] { return w.logPage->btn_Advance->isEnabled(); }, 60000))
        << w.logPage->log_Main->toPlainText().toStdString();
    const QString log = w.logPage->log_Main->toPlainText();
    EXPECT_TRUE(HasLine(w, "1 - Burn ISO to disc")) << log.toStdString();
    EXPECT_TRUE(HasLine(w, "2 - Verify disc"));
    EXPECT_TRUE(HasLine(w, "Preparing disc... OK"));
    EXPECT_TRUE(HasLine(w, "Burning disc..."));
    EXPECT_TRUE(HasLine(w, "Task #2 started..."));
    EXPECT_TRUE(HasLine(w, "Verification started..."));
    EXPECT_EQ(log.count("Process completed successfully"), 2) << log.toStdString();
    // genisoimage's tree holds two files.
    EXPECT_TRUE(HasLine(w, "2 files checked")) << log.toStdString();
    EXPECT_EQ(w.StatusText(), "Ready");
    EXPECT_FALSE(w.logPage->btn_Cancel->isEnabled());
    EXPECT_FALSE(page.ProgressSuppressed());

    // The disc holds the image's sectors.
    std::ifstream in(iso, std::ios::binary);
    std::vector<char> image((std::istreambuf_iterator<char>(in)), {});
    const int sectors = static_cast<int>(image.size() / 2048);
    std::vector<char> disc(image.size());
    for (int lba = 0; lba < sectors; lba += 16) {
        const int count = std::min(16, sectors - lba);
        ASSERT_TRUE(w.Burner3.ReadSectors(0, lba, count, false, disc.data() + lba * 2048))
            << lba << " " << w.Burner3.LastErrorText().toStdString();
    }
    EXPECT_TRUE(disc == image);

    // Back to the page: the image component again; the written disc is refused.
    w.logPage->btn_AdvanceClick();
    ASSERT_TRUE(WaitUntil([&] { return w.Burner.Active(); }));
    EXPECT_EQ(w.CurrentPage(), Tfrm_Main::tab_Burn);
    page.LoadBurnImage(QString::fromStdString(iso));
    page.btn_Burn_BurnClick();
    ASSERT_EQ(w.messages.size(), 1u);
    EXPECT_EQ(w.messages[0].text, "The disc is not empty.");
    EXPECT_EQ(w.messages[0].icon, QMessageBox::Warning);
    EXPECT_TRUE(WaitUntil([&] { return w.Burner.Active(); }));
}

TEST_F(BurnPageTest, AnAudioCueShowsAudioCdAndTurnsTheDiscVerifyOff) {
    TestWindow w;
    ASSERT_TRUE(OpenBurnPage(w, {"CD-R"}));
    BurnPage& page = *w.burnPage;
    // Three seconds of silence as one audio track.
    testsupport::WriteAll(dir_ / "music.bin", std::vector<std::uint8_t>(225 * 2352, 0));
    std::ofstream(dir_ / "music.cue")
        << "FILE \"music.bin\" BINARY\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n";
    page.chk_Verify_Burn->setChecked(true);
    page.ChooseSource(QString::fromStdString((dir_ / "music.cue").string()));
    ASSERT_TRUE(w.messages.empty()) << w.messages[0].text.toStdString();
    EXPECT_EQ(page.lbl_Label_Burn->text(), "Audio CD");
    EXPECT_EQ(page.lbl_System_Burn->text(), "-");
    EXPECT_EQ(page.lbl_Size_Burn->text(),
              BurnPage::SizeText(w.Burner.MediumInformation().MediumFreeSize));
    EXPECT_FALSE(page.chk_Verify_Burn->isChecked());
    EXPECT_FALSE(page.chk_Verify_Burn->isEnabled());
}

TEST_F(BurnPageTest, AFailedBurnDoesNotVerifyButUnlocksAndEjects) {
    if (!testsupport::HaveTool("genisoimage")) {
        GTEST_SKIP() << "genisoimage is not installed";
    }
    TestWindow w;
    ASSERT_TRUE(OpenBurnPage(w, {"CD-R\nfaults = write-error 100000"}));
    BurnPage& page = *w.burnPage;
    page.LoadBurnImage(QString::fromStdString(MakeIso("t.iso", "-V BURNTEST -J")));
    page.chk_Verify_Burn->setChecked(true);
    page.chk_Eject->setChecked(true);
    page.btn_Burn_BurnClick();
    ASSERT_TRUE(WaitUntil([&] { return w.logPage->btn_Advance->isEnabled(); }, 60000));
    const QString log = w.logPage->log_Main->toPlainText();
    EXPECT_TRUE(page.BurnFailed);
    EXPECT_FALSE(log.contains("Process completed successfully")) << log.toStdString();
    EXPECT_FALSE(log.contains("Task #2 started...")) << log.toStdString();
    EXPECT_TRUE(log.contains("Done in ")) << log.toStdString();
    EXPECT_EQ(w.StatusText(), "Ready");
    // The tray is open: no medium to read.
    EXPECT_TRUE(!w.Burner3.GetMediumInformation(0) ||
                w.Burner3.MediumInformation().MediumTypeCode == mtcUnknown);
}

TEST_F(BurnPageTest, CancelKeepsTheDiscVerifyFromStartingAfterASuccessfulBurn) {
    if (!testsupport::HaveTool("genisoimage")) {
        GTEST_SKIP() << "genisoimage is not installed";
    }
    TestWindow w;
    ASSERT_TRUE(OpenBurnPage(w, {"CD-R"}));
    BurnPage& page = *w.burnPage;
    page.LoadBurnImage(QString::fromStdString(MakeIso("t.iso", "-V BURNTEST -J")));
    page.chk_Verify_Burn->setChecked(true);
    page.btn_Burn_BurnClick();
    // What Cancel tells the page; the abort itself may come too late to stop the burn.
    page.MarkDiscVerifyDone();
    ASSERT_TRUE(WaitUntil([&] { return w.logPage->btn_Advance->isEnabled(); }, 60000));
    const QString log = w.logPage->log_Main->toPlainText();
    EXPECT_TRUE(log.contains("Process completed successfully")) << log.toStdString();
    EXPECT_FALSE(log.contains("Task #2 started...")) << log.toStdString();
    EXPECT_FALSE(page.DiscVerifyDone);
}

TEST_F(BurnPageTest, BurnsACueImageWithItsBin) {
    if (!testsupport::HaveTool("genisoimage")) {
        GTEST_SKIP() << "genisoimage is not installed";
    }
    TestWindow w;
    ASSERT_TRUE(OpenBurnPage(w, {"CD-R"}));
    BurnPage& page = *w.burnPage;
    // genisoimage's image as the one MODE1/2048 track of a sheet.
    std::filesystem::rename(MakeIso("t.iso", "-V CUETEST -J"), dir_ / "data.bin");
    std::ofstream(dir_ / "data.cue")
        << "FILE \"data.bin\" BINARY\n  TRACK 01 MODE1/2048\n    INDEX 01 00:00:00\n";
    page.LoadBurnImage(QString::fromStdString((dir_ / "data.cue").string()));
    EXPECT_EQ(page.lbl_Label_Burn->text(), "CUETEST");
    page.chk_Verify_Burn->setChecked(true);
    page.btn_Burn_BurnClick();
    ASSERT_TRUE(WaitUntil([&] { return w.logPage->btn_Advance->isEnabled(); }, 60000));
    const QString log = w.logPage->log_Main->toPlainText();
    EXPECT_TRUE(HasLine(w, "1 - Burn CUE to disc")) << log.toStdString();
    EXPECT_TRUE(HasLine(w, "2 - Verify disc"));
    EXPECT_TRUE(HasLine(w, "Loading BIN... OK")) << log.toStdString();
    EXPECT_EQ(log.count("Process completed successfully"), 2) << log.toStdString();
    EXPECT_TRUE(HasLine(w, "2 files checked")) << log.toStdString();
}

// Reads of the written disc fail from the start (its session opens under no project type, the
// verify is refused) or once the file system has been read (the file's error is logged).
TEST_F(BurnPageTest, ReadErrorsOfTheDiscVerifyAreLogged) {
    if (!testsupport::HaveTool("genisoimage")) {
        GTEST_SKIP() << "genisoimage is not installed";
    }
    for (const int after : {0, 5}) {
        SCOPED_TRACE(after);
        TestWindow w;
        const std::string drive =
            "CD-R\nfaults = not-ready 100000 on 28,A8,BE after " + std::to_string(after);
        std::filesystem::remove(dir_ / "E.state");
        ASSERT_TRUE(OpenBurnPage(w, {drive.c_str()}));
        BurnPage& page = *w.burnPage;
        page.LoadBurnImage(QString::fromStdString(MakeIso("t.iso", "-V BURNTEST -J")));
        page.chk_Verify_Burn->setChecked(true);
        page.btn_Burn_BurnClick();
        ASSERT_TRUE(WaitUntil([&] { return w.logPage->btn_Advance->isEnabled(); }, 60000));
        const QStringList lines = LogLines(w);
        const QString log = lines.join(QLatin1Char('\n'));
        // The burn's own result comes before the verify's start.
        const qsizetype started = lines.indexOf(QStringLiteral("Task #2 started..."));
        ASSERT_GT(started, 0) << log.toStdString();
        EXPECT_TRUE(lines[started - 2].startsWith("Done in ")) << log.toStdString();
        EXPECT_TRUE(lines[started + 1].endsWith("] Verification started..."));
        if (after == 0) {
            ASSERT_EQ(lines.size(), started + 3) << log.toStdString();
            EXPECT_FALSE(lines.last().isEmpty());
            EXPECT_FALSE(log.contains("files checked"));
        } else {
            EXPECT_TRUE(lines[started + 2].startsWith("Verifying \\sub\\b.bin... "))
                << log.toStdString();
            EXPECT_TRUE(HasLine(w, "2 files checked")) << log.toStdString();
        }
        EXPECT_EQ(w.StatusText(), "Ready");
    }
}

TEST_F(BurnPageTest, ATestWriteNeitherVerifiesNorEjectsAndLeavesTheDiscEmpty) {
    if (!testsupport::HaveTool("genisoimage")) {
        GTEST_SKIP() << "genisoimage is not installed";
    }
    TestWindow w;
    ASSERT_TRUE(OpenBurnPage(w, {"DVD+R"}));
    BurnPage& page = *w.burnPage;
    page.LoadBurnImage(QString::fromStdString(MakeIso("t.iso", "-V BURNTEST -J")));
    page.chk_Verify_Burn->setChecked(true);
    page.chk_TestWrite->setChecked(true);
    page.chk_Eject->setChecked(true);
    page.btn_Burn_BurnClick();
    ASSERT_TRUE(WaitUntil([&] { return w.logPage->btn_Advance->isEnabled(); }, 60000));
    const QString log = w.logPage->log_Main->toPlainText();
    EXPECT_TRUE(HasLine(w, "1 - Burn ISO to disc (simulate burning)")) << log.toStdString();
    EXPECT_FALSE(log.contains("Verify")) << log.toStdString();
    EXPECT_TRUE(HasLine(w, "Process completed successfully"));
    EXPECT_TRUE(w.Burner3.Options().Switches().Contains(osTestBurn));
    // Still in the tray and still blank.
    ASSERT_TRUE(w.Burner3.GetMediumInformation(0)) << w.Burner3.LastErrorText().toStdString();
    EXPECT_EQ(w.Burner3.MediumInformation().MediumTypeCode, mtcDVD_PLUS_R);
    EXPECT_EQ(w.Burner3.MediumInformation().MediumUsedSize, 0);
}

TEST_F(BurnPageTest, EraseAsksChecksTheMediumAndErasesARewritableDisc) {
    TestWindow w;
    ASSERT_TRUE(
        OpenBurnPage(w, {"none", "DVD-RAM", "CD-R", "CD-RW\nfaults = write-protect", "CD-RW"}));
    BurnPage& page = *w.burnPage;
    ASSERT_EQ(page.cb_Device_Burn->count(), 5);

    // No: nothing changes.
    page.cb_Device_Burn->setCurrentIndex(4);
    w.answer = QMessageBox::No;
    page.btn_Erase_BurnClick();
    ASSERT_EQ(w.messages.size(), 1u);
    EXPECT_EQ(w.messages[0].text, "Are you sure you want to erase the disc?\n"
                                  "Erasing will remove all information from the disc.");
    EXPECT_EQ(w.messages[0].caption, "Warning");
    EXPECT_TRUE(w.Burner.Active());

    // A failed erase, then a good one: its own message, not the one before.
    w.answer = QMessageBox::Yes;
    struct Case {
        int row;
        const char* message; // nullptr: the engine's error text
    };
    for (const Case& c : {Case{0, "Disc is not inserted."}, Case{1, "Disc is not erasable."},
                          Case{2, "Disc is not erasable."}, Case{3, nullptr},
                          Case{4, "Disc was successfully erased."}}) {
        w.messages.clear();
        page.cb_Device_Burn->setCurrentIndex(c.row);
        page.btn_Erase_BurnClick();
        ASSERT_EQ(w.messages.size(), 2u) << c.row;
        if (c.message != nullptr) {
            EXPECT_EQ(w.messages[1].text, c.message) << c.row;
        } else {
            EXPECT_FALSE(w.messages[1].text.isEmpty());
            EXPECT_NE(w.messages[1].text, "Disc was successfully erased.");
            EXPECT_EQ(w.messages[1].text, page.EraseErrorText);
        }
        EXPECT_EQ(w.messages[1].caption, c.row == 4 ? "Information" : "Error");
        EXPECT_TRUE(WaitUntil([&] { return w.Burner.Active(); })) << c.row;
        EXPECT_EQ(w.StatusText(), "Ready");
        EXPECT_FALSE(page.EraseRunning);
    }
    // The Burn refusal for a missing disc goes the same way.
    w.messages.clear();
    page.cb_Device_Burn->setCurrentIndex(0);
    page.LoadBurnImage(QString()); // nothing loaded: the source check comes first
    page.txt_Source_Burn->setText(QString::fromStdString((dir_ / "drives.ini").string()));
    page.btn_Burn_BurnClick();
    ASSERT_EQ(w.messages.size(), 1u);
    EXPECT_EQ(w.messages[0].text, "Disc is not inserted.");
    EXPECT_TRUE(WaitUntil([&] { return w.Burner.Active(); }));
}

TEST_F(BurnPageTest, AnErasedCdRwTakesTheNextBurn) {
    if (!testsupport::HaveTool("genisoimage")) {
        GTEST_SKIP() << "genisoimage is not installed";
    }
    TestWindow w;
    ASSERT_TRUE(OpenBurnPage(w, {"CD-RW"}));
    BurnPage& page = *w.burnPage;
    const QString iso = QString::fromStdString(MakeIso("t.iso", "-V BURNTEST -J"));
    const auto burn = [&] {
        page.LoadBurnImage(iso);
        page.btn_Burn_BurnClick();
        if (w.CurrentPage() != Tfrm_Main::tab_Log) {
            return false;
        }
        const bool ended = WaitUntil([&] { return w.logPage->btn_Advance->isEnabled(); }, 60000);
        const bool good =
            ended && w.logPage->log_Main->toPlainText().contains("Process completed successfully");
        w.logPage->btn_AdvanceClick();
        return WaitUntil([&] { return w.Burner.Active(); }) && good;
    };
    ASSERT_TRUE(burn());
    EXPECT_FALSE(burn());
    ASSERT_EQ(w.messages.size(), 1u);
    EXPECT_EQ(w.messages[0].text, "The disc is not empty.");
    ASSERT_TRUE(WaitUntil([&] { return w.Burner.Active(); }));

    w.messages.clear();
    w.answer = QMessageBox::Yes;
    page.btn_Erase_BurnClick();
    ASSERT_EQ(w.messages.size(), 2u);
    EXPECT_EQ(w.messages[1].text, "Disc was successfully erased.");
    ASSERT_TRUE(WaitUntil([&] { return w.Burner.Active(); }));
    w.messages.clear();
    EXPECT_TRUE(burn());
    EXPECT_TRUE(w.messages.empty());
}

TEST_F(BurnPageTest, TheEraseDialogCountsItsTime) {
    TestWindow w;
    Tfrm_Erase dialog(w, *w.burnPage);
    EXPECT_EQ(dialog.Caption()->text(), "Erasing disc...  00:00");
    for (int i = 0; i < 75; ++i) {
        dialog.tmr_ElapsedTimer();
    }
    EXPECT_EQ(dialog.Caption()->text(), "Erasing disc...  01:15");
}

} // namespace
