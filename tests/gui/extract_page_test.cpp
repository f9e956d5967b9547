// The Extract page with the real engine: images made by genisoimage and sox, opened from the
// command line; folders, sorting, properties, and extraction checked against the source files
// and against bchunk's tracks.
#include "ExtractDialog.h"
#include "ExtractPage.h"
#include "FileTypes.h"
#include "MainWindow.h"
#include "PropertiesDialog.h"
#include "QtTestApplication.h"
#include "TestSupport.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace fs = std::filesystem;

// Readable texts in failure messages.
QT_BEGIN_NAMESPACE
inline void PrintTo(const QString& text, std::ostream* out) {
    *out << '"' << text.toStdString() << '"';
}
inline void PrintTo(const QStringList& texts, std::ostream* out) {
    *out << '"' << texts.join(QStringLiteral("\", \"")).toStdString() << '"';
}
QT_END_NAMESPACE

namespace {

using guitest::WaitUntil;

struct Message {
    QString text;
    QString caption;
    QMessageBox::Icon icon;
};

// The real engine; message boxes are recorded, the folder dialog answers `destination`.
class TestWindow : public Tfrm_Main {
public:
    explicit TestWindow(const QString& image) : Tfrm_Main(image) {
        for (TKivBurnerSDK* c : {&Burner, &Burner2, &Burner3}) {
            c->SetDLLName(QStringLiteral(TESSARY_BIN_DIR "/Tessary.so"));
        }
        extractPage->ChooseFolder = [this](QWidget*) { return destination; };
        extractPage->RunProperties = [this](Tfrm_Properties& dialog) {
            properties = {dialog.windowTitle(),
                          dialog.txt_Name->text(),
                          dialog.txt_Type->text(),
                          dialog.txt_Source->text(),
                          dialog.txt_Size->text(),
                          dialog.txt_Modified->text(),
                          dialog.IsFolder ? "folder" : "file"};
        };
    }
    QMessageBox::StandardButton ShowMessage(const QString& text, const QString& caption,
                                            QMessageBox::Icon icon,
                                            QMessageBox::StandardButtons) override {
        messages.push_back({text, caption, icon});
        return answer;
    }
    void EndProgram() override {}

    std::vector<Message> messages;
    QMessageBox::StandardButton answer = QMessageBox::Yes;
    QString destination;
    QStringList properties;
};

QString Q(const fs::path& path) {
    return QString::fromStdString(path.string());
}

void Write(const fs::path& path, std::size_t size, unsigned seed) {
    std::vector<std::uint8_t> bytes(size);
    for (std::size_t i = 0; i < size; ++i) {
        seed = seed * 1103515245u + 12345u;
        bytes[i] = static_cast<std::uint8_t>(seed >> 16);
    }
    testsupport::WriteAll(path, bytes);
}

// The images, made once for the whole program.
struct Images {
    testsupport::TempDir dir;
    fs::path tree;
    fs::path iso;
    fs::path bin;
    fs::path cue;
    fs::path bchunkWav; // prefix of bchunk's tracks
    std::string skip;
};

Images& Fixture() {
    static Images* images = [] {
        auto* made = new Images; // lives to the end of the program, with its folder
        Images& m = *made;
        for (const char* tool : {"genisoimage", "sox", "bchunk", "cmp"}) {
            if (!testsupport::HaveTool(tool)) {
                m.skip = std::string(tool) + " is not installed";
                return made;
            }
        }
        m.tree = m.dir / "tree";
        fs::create_directories(m.tree / "docs" / "sub");
        Write(m.tree / "a.txt", 1536, 1);
        Write(m.tree / "b.dat", 300000, 2);
        Write(m.tree / "C.iso", 5000, 3);
        Write(m.tree / "docs" / "readme.txt", 100, 4);
        Write(m.tree / "docs" / "sub" / "deep.bin", 70000, 5);
        const std::string t = m.tree.string();
        // Dates against the names' order: b.dat oldest, then C.iso, then a.txt.
        testsupport::Run("touch -d '2020-01-01 10:00:00' " + t + "/b.dat");
        testsupport::Run("touch -d '2021-06-01 10:00:00' " + t + "/C.iso");
        testsupport::Run("touch -d '2022-03-01 10:00:00' " + t + "/a.txt");
        m.iso = m.dir / "data.iso";
        if (testsupport::Run("genisoimage -quiet -J -R -V DATA -o " + m.iso.string() + " " + t) !=
            0) {
            m.skip = "genisoimage failed";
        }
        // Ten audio tracks of different lengths (each a whole number of sectors).
        m.bin = m.dir / "audio.bin";
        m.cue = m.dir / "audio.cue";
        std::ofstream cue(m.cue);
        cue << "FILE \"audio.bin\" BINARY\r\n";
        std::string parts;
        int frames = 0;
        for (int n = 1; n <= 10; ++n) {
            const fs::path raw = m.dir / ("t" + std::to_string(n) + ".raw");
            const int sectors = 75 + n * 10;
            testsupport::Run(
                "sox -D -r 44100 -c 2 -n -t raw -r 44100 -c 2 -b 16 -e signed-integer -L " +
                raw.string() + " synth " + std::to_string(sectors * 588) + "s sine " +
                std::to_string(200 + 50 * n) + " vol 0.5");
            char line[96];
            std::snprintf(line, sizeof line,
                          "  TRACK %02d AUDIO\r\n    INDEX 01 %02d:%02d:%02d\r\n", n, frames / 4500,
                          frames / 75 % 60, frames % 75);
            cue << line;
            frames += sectors;
            parts += " " + raw.string();
        }
        cue.close();
        testsupport::Run("cat" + parts + " > " + m.bin.string());
        m.bchunkWav = m.dir / "bchunk";
        if (testsupport::Run("cd " + m.dir.Path().string() + " && bchunk -w audio.bin audio.cue " +
                             "bchunk > /dev/null") != 0) {
            m.skip = "bchunk failed";
        }
        std::ofstream(m.dir / "drives.ini") << "# no drives\n";
        return made;
    }();
    return *images;
}

class ExtractPageTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!Fixture().skip.empty()) {
            GTEST_SKIP() << Fixture().skip;
        }
        ::setenv("TESSARY_EMULATED_DRIVES", (Fixture().dir / "drives.ini").c_str(), 1);
    }
    void TearDown() override { ::unsetenv("TESSARY_EMULATED_DRIVES"); }

    // A window that opened `image` from the command line.
    std::unique_ptr<TestWindow> Open(const fs::path& image) {
        auto w = std::make_unique<TestWindow>(Q(image));
        w->show();
        EXPECT_TRUE(WaitUntil([&] {
            return w->extractPage->lw_Files->topLevelItemCount() > 0 || !w->messages.empty();
        })) << "nothing listed";
        return w;
    }
};

QStringList Captions(const QTreeWidget* list) {
    QStringList captions;
    for (int i = 0; i < list->topLevelItemCount(); ++i) {
        captions << list->topLevelItem(i)->text(0);
    }
    return captions;
}

QTreeWidgetItem* Row(const QTreeWidget* list, const QString& caption) {
    for (int i = 0; i < list->topLevelItemCount(); ++i) {
        if (list->topLevelItem(i)->text(0) == caption) {
            return list->topLevelItem(i);
        }
    }
    return nullptr;
}

void SelectOnly(QTreeWidget* list, const QStringList& captions) {
    list->clearSelection();
    for (const QString& caption : captions) {
        Row(list, caption)->setSelected(true);
    }
}

void Key(QWidget* widget, int key) {
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
    QApplication::sendEvent(widget, &press);
}

bool SameFile(const fs::path& a, const fs::path& b) {
    return testsupport::Run("cmp -s " + a.string() + " " + b.string()) == 0;
}

// The samples of a WAVE file, as sox reads them.
bool SameSamples(const fs::path& a, const fs::path& b, const fs::path& scratch) {
    const std::string x = (scratch / "x.raw").string();
    const std::string y = (scratch / "y.raw").string();
    return testsupport::Run("sox " + a.string() + " -t raw " + x) == 0 &&
           testsupport::Run("sox " + b.string() + " -t raw " + y) == 0 &&
           testsupport::Run("cmp -s " + x + " " + y) == 0;
}

// Records the extraction dialog's title and total range while it is open.
struct DialogWatch {
    QString title;
    int totalMaximum = -1;
    QString of;
    bool pageSawDialog = false;
    ExtractPage* page;
    QTimer timer;
    explicit DialogWatch(ExtractPage* watched = nullptr) : page(watched) {
        QObject::connect(&timer, &QTimer::timeout, [this] {
            if (auto* d = qobject_cast<Tfrm_ExtractAudio*>(QApplication::activeModalWidget())) {
                title = d->windowTitle();
                totalMaximum = d->prg_Total->maximum();
                of = d->lbl_Of->text();
                pageSawDialog = page != nullptr && page->ExtractionDialogOpen();
            }
        });
        timer.start(1);
    }
};

TEST_F(ExtractPageTest, DataImageListsFoldersFirstAndMovesBetweenThem) {
    auto w = Open(Fixture().iso);
    ExtractPage& page = *w->extractPage;
    QTreeWidget* list = page.lw_Files;
    ASSERT_TRUE(w->messages.empty()) << w->messages[0].text.toStdString();
    EXPECT_EQ(w->CurrentPage(), Tfrm_Main::tab_Extract);
    EXPECT_EQ(page.txt_Source_Extract->text(), Q(Fixture().iso));
    EXPECT_FALSE(page.AudioImageLoaded);
    // The root: no ".." row, folders first, then the names without regard to case.
    EXPECT_EQ(Captions(list), QStringList({"docs", "a.txt", "b.dat", "C.iso"}));
    EXPECT_EQ(w->StatusText(), "\\");
    QTreeWidgetItem* a = Row(list, "a.txt");
    EXPECT_EQ(a->text(1), "1,536");
    EXPECT_FALSE(a->text(2).isEmpty());
    EXPECT_EQ(Row(list, "docs")->text(1), "<Folder>");
    EXPECT_EQ(ExtractPage::SubItemText(a, ExtractPage::siFullPath), "\\a.txt");
    EXPECT_EQ(ExtractPage::SubItemText(a, ExtractPage::siRawSize), "1536");
    EXPECT_EQ(list->headerItem()->text(3), "Date Modified");
    EXPECT_EQ(list->columnWidth(0), 250);

    // A file row: neither double-click nor Enter does anything.
    SelectOnly(list, {"a.txt"});
    page.lw_FilesDblClick();
    Key(list, Qt::Key_Return);
    EXPECT_EQ(page.CurrentDir, "\\");
    EXPECT_EQ(list->topLevelItemCount(), 4);

    // Into a folder: the ".." row on top; deeper, then back with Backspace and "..".
    SelectOnly(list, {"docs"});
    Key(list, Qt::Key_Return);
    ASSERT_EQ(page.CurrentDir.toStdString(), "\\docs")
        << (w->messages.empty() ? std::string() : w->messages.back().text.toStdString());
    EXPECT_EQ(Captions(list), QStringList({"..", "sub", "readme.txt"}));
    EXPECT_EQ(w->StatusText(), "\\docs");
    SelectOnly(list, {"sub"});
    page.lw_FilesDblClick();
    EXPECT_EQ(page.CurrentDir, "\\docs\\sub");
    EXPECT_EQ(ExtractPage::SubItemText(Row(list, "deep.bin"), ExtractPage::siFullPath),
              "\\docs\\sub\\deep.bin");
    Key(list, Qt::Key_Backspace);
    EXPECT_EQ(page.CurrentDir, "\\docs");
    EXPECT_EQ(list->selectedItems().size(), 1);
    EXPECT_EQ(list->selectedItems()[0]->text(0), "sub");
    SelectOnly(list, {".."});
    page.lw_FilesDblClick();
    EXPECT_EQ(page.CurrentDir, "\\");
    ASSERT_EQ(list->selectedItems().size(), 1);
    EXPECT_EQ(list->selectedItems()[0]->text(0), "docs");
    // Backspace in the root does nothing.
    Key(list, Qt::Key_Backspace);
    EXPECT_EQ(list->topLevelItemCount(), 4);
    EXPECT_TRUE(w->messages.empty());
}

TEST_F(ExtractPageTest, SortingKeepsFoldersFirstAndDatesOnlyMoveFiles) {
    auto w = Open(Fixture().iso);
    ExtractPage& page = *w->extractPage;
    QTreeWidget* list = page.lw_Files;
    page.lw_FilesColumnClick(1);
    EXPECT_EQ(Captions(list), QStringList({"docs", "a.txt", "C.iso", "b.dat"}));
    EXPECT_EQ(list->header()->sortIndicatorOrder(), Qt::AscendingOrder);
    page.lw_FilesColumnClick(1);
    EXPECT_TRUE(page.SortDescending);
    EXPECT_EQ(list->header()->sortIndicatorSection(), 1);
    EXPECT_EQ(list->header()->sortIndicatorOrder(), Qt::DescendingOrder);
    EXPECT_EQ(Captions(list), QStringList({"docs", "b.dat", "C.iso", "a.txt"}));
    page.lw_FilesColumnClick(3);
    EXPECT_FALSE(page.SortDescending);
    EXPECT_EQ(Captions(list), QStringList({"docs", "b.dat", "C.iso", "a.txt"}));
    page.lw_FilesColumnClick(3);
    EXPECT_EQ(Captions(list), QStringList({"docs", "a.txt", "C.iso", "b.dat"}));
    page.lw_FilesColumnClick(0);
    EXPECT_EQ(Captions(list), QStringList({"docs", "a.txt", "b.dat", "C.iso"}));
    page.lw_FilesColumnClick(0);
    EXPECT_EQ(Captions(list), QStringList({"docs", "C.iso", "b.dat", "a.txt"}));
    // A folder listing keeps its ".." row on top in every order.
    SelectOnly(list, {"docs"});
    page.lw_FilesDblClick();
    EXPECT_EQ(Captions(list), QStringList({"..", "sub", "readme.txt"}));
    page.lw_FilesColumnClick(0);
    EXPECT_EQ(Captions(list), QStringList({"..", "sub", "readme.txt"}));
}

TEST_F(ExtractPageTest, PropertiesShowTheSizeInTheLargestUnitAndInBytes) {
    auto w = Open(Fixture().iso);
    QTreeWidget* list = w->extractPage->lw_Files;
    SelectOnly(list, {"a.txt"});
    w->extractPage->Properties2Click();
    ASSERT_EQ(w->properties.size(), 7);
    EXPECT_EQ(w->properties[0], "Properties");
    EXPECT_EQ(w->properties[1], "a.txt");
    EXPECT_EQ(w->properties[2], Row(list, "a.txt")->text(2));
    EXPECT_EQ(w->properties[3], "\\a.txt");
    EXPECT_EQ(w->properties[4], "2 KB (1,536 bytes)");
    EXPECT_EQ(w->properties[5], Row(list, "a.txt")->text(3));
    EXPECT_EQ(w->properties[6], "file");
    SelectOnly(list, {"docs"});
    w->extractPage->Properties2Click();
    EXPECT_EQ(w->properties[4], "0 bytes (<Folder> bytes)");
    EXPECT_EQ(w->properties[6], "folder");

    struct Case {
        std::int64_t size;
        const char* text;
    };
    for (const Case& c :
         {Case{0, "0 bytes"}, Case{1023, "1,023 bytes"}, Case{1024, "1 KB"}, Case{1535, "1 KB"},
          Case{1536, "2 KB"}, Case{1048575, "1,024 KB"}, Case{1572864, "1.5 MB"},
          Case{1048576 + 10486, "1.01 MB"}, Case{3LL << 30, "3 GB"},
          Case{(5LL << 30) + (1LL << 28), "5.25 GB"}, Case{1500LL << 30, "1,500 GB"}}) {
        EXPECT_EQ(Tfrm_Properties::SizeText(c.size), c.text) << c.size;
    }
}

TEST_F(ExtractPageTest, ExtractsFilesAndFoldersButNotTheParentRow) {
    auto w = Open(Fixture().iso);
    ExtractPage& page = *w->extractPage;
    QTreeWidget* list = page.lw_Files;
    testsupport::TempDir out;
    w->destination = Q(out.Path());
    SelectOnly(list, {"docs", "a.txt", "b.dat"});
    DialogWatch watch(&page);
    page.btn_Extract_ExtractClick();
    EXPECT_TRUE(w->messages.empty()) << w->messages[0].text.toStdString();
    EXPECT_EQ(watch.title, "Extracting data...");
    EXPECT_EQ(watch.totalMaximum, 300);
    EXPECT_EQ(watch.of, "3 of 3");
    // While the dialog is open the image component's progress goes to it, not to the log page.
    EXPECT_TRUE(watch.pageSawDialog);
    const fs::path& tree = Fixture().tree;
    EXPECT_TRUE(SameFile(out / "a.txt", tree / "a.txt"));
    EXPECT_TRUE(SameFile(out / "b.dat", tree / "b.dat"));
    EXPECT_TRUE(SameFile(out / "docs/readme.txt", tree / "docs/readme.txt"));
    EXPECT_TRUE(SameFile(out / "docs/sub/deep.bin", tree / "docs/sub/deep.bin"));
    EXPECT_FALSE(fs::exists(out / "C.iso"));
    EXPECT_FALSE(page.ExtractionDialogOpen());

    // In a folder, with ".." selected too: only the files; the total still counts "..".
    SelectOnly(list, {"docs"});
    page.lw_FilesDblClick();
    testsupport::TempDir out2;
    w->destination = Q(out2.Path());
    page.Selectall1Click();
    EXPECT_EQ(list->selectedItems().size(), 3);
    page.btn_Extract_ExtractClick();
    EXPECT_EQ(watch.totalMaximum, 300);
    EXPECT_EQ(watch.of, "2 of 3");
    EXPECT_TRUE(SameFile(out2 / "readme.txt", tree / "docs/readme.txt"));
    EXPECT_TRUE(SameFile(out2 / "sub/deep.bin", tree / "docs/sub/deep.bin"));
    EXPECT_EQ(std::distance(fs::directory_iterator(out2.Path()), fs::directory_iterator()), 2);
    // The list is unchanged by the extraction.
    EXPECT_EQ(Captions(list), QStringList({"..", "sub", "readme.txt"}));
    EXPECT_TRUE(w->messages.empty());

    // A file that is there already is left alone without a message; the next item follows.
    testsupport::TempDir out3;
    w->destination = Q(out3.Path());
    testsupport::WriteAll(out3 / "readme.txt", {'o', 'l', 'd'});
    page.Selectall1Click();
    page.btn_Extract_ExtractClick();
    EXPECT_TRUE(w->messages.empty());
    EXPECT_EQ(testsupport::ReadAll(out3 / "readme.txt"),
              std::vector<std::uint8_t>({'o', 'l', 'd'}));
    EXPECT_TRUE(SameFile(out3 / "sub/deep.bin", tree / "docs/sub/deep.bin"));
}

TEST_F(ExtractPageTest, ProgressMovesTheItemAndTheTotalBars) {
    TestWindow w{QString()};
    Tfrm_ExtractAudio dialog(w, w.extractPage->lw_Files, &w);
    EXPECT_EQ(dialog.lbl_Percent->text(), "0%");
    dialog.prg_Total->setMaximum(300);
    dialog.IX = 1;
    dialog.ShowProgress(42.7f);
    EXPECT_EQ(dialog.prg_Extract->value(), 42);
    EXPECT_EQ(dialog.lbl_Percent->text(), "42%");
    EXPECT_EQ(dialog.prg_Total->value(), 142);
    dialog.ShowProgress(250.0f); // kept inside the bar
    EXPECT_EQ(dialog.prg_Extract->value(), 100);
    EXPECT_EQ(dialog.prg_Total->value(), 200);
    // Without the dialog the log page gets the progress.
    EXPECT_FALSE(w.extractPage->ExtractionProgress(10, 0, 0));
}

TEST_F(ExtractPageTest, CancelStopsBeforeTheNextItem) {
    auto w = Open(Fixture().iso);
    ExtractPage& page = *w->extractPage;
    testsupport::TempDir out;
    w->destination = Q(out.Path());
    SelectOnly(page.lw_Files, {"a.txt", "b.dat", "C.iso"});
    QTimer cancel;
    QObject::connect(&cancel, &QTimer::timeout, [&] {
        if (auto* d = qobject_cast<Tfrm_ExtractAudio*>(QApplication::activeModalWidget())) {
            if (d->btn_Cancel->isEnabled()) {
                d->btn_Cancel->click();
            }
        }
    });
    cancel.start(0);
    page.btn_Extract_ExtractClick();
    EXPECT_FALSE(page.ExtractionDialogOpen());
    EXPECT_FALSE(fs::exists(out / "b.dat"));
    EXPECT_FALSE(fs::exists(out / "C.iso"));
    EXPECT_TRUE(w->messages.empty());
    // A dropped image is opened like a loaded one.
    page.drop_ExtractDrop({Q(Fixture().bin)});
    EXPECT_TRUE(page.AudioImageLoaded);
    EXPECT_EQ(page.lw_Files->topLevelItemCount(), 10);
}

TEST_F(ExtractPageTest, AudioImageListsTracksAndSavesThemAsWave) {
    auto w = Open(Fixture().bin);
    ExtractPage& page = *w->extractPage;
    QTreeWidget* list = page.lw_Files;
    ASSERT_TRUE(w->messages.empty()) << w->messages[0].text.toStdString();
    EXPECT_TRUE(page.AudioImageLoaded);
    ASSERT_EQ(list->topLevelItemCount(), 10);
    EXPECT_EQ(list->topLevelItem(0)->text(0), "Track 1");
    EXPECT_EQ(list->topLevelItem(9)->text(0), "Track 10");
    EXPECT_EQ(list->topLevelItem(9)->text(1), "411,600"); // 175 sectors
    EXPECT_EQ(list->topLevelItem(9)->text(3), "-");
    EXPECT_EQ(list->topLevelItem(9)->text(2), MrsGetFileType("track.cda", false));
    // Tracks are no folders: double-click and Backspace leave the list alone.
    SelectOnly(list, {"Track 3"});
    page.lw_FilesDblClick();
    Key(list, Qt::Key_Backspace);
    EXPECT_EQ(list->topLevelItemCount(), 10);
    // Tracks sort by size; by date (all "-") they keep their order.
    page.lw_FilesColumnClick(1);
    page.lw_FilesColumnClick(1);
    EXPECT_EQ(list->topLevelItem(0)->text(0), "Track 10");
    page.lw_FilesColumnClick(3);
    EXPECT_EQ(list->topLevelItem(0)->text(0), "Track 10");
    EXPECT_EQ(list->topLevelItem(9)->text(0), "Track 1");

    testsupport::TempDir out;
    w->destination = Q(out.Path());
    SelectOnly(list, {"Track 2", "Track 10"});
    DialogWatch watch;
    page.btn_Extract_ExtractClick();
    EXPECT_TRUE(w->messages.empty()) << w->messages[0].text.toStdString();
    EXPECT_EQ(watch.title, "Extracting tracks...");
    EXPECT_EQ(watch.of, "2 of 2");
    const fs::path prefix = Fixture().bchunkWav;
    EXPECT_TRUE(SameSamples(out / "track10.wav", prefix.string() + "10.wav", out.Path()));
    EXPECT_TRUE(SameSamples(out / "track2.wav", prefix.string() + "02.wav", out.Path()));
    EXPECT_FALSE(fs::exists(out / "track3.wav"));

    // An existing file is replaced only when the user says so.
    testsupport::WriteAll(out / "track2.wav", {1, 2, 3});
    w->answer = QMessageBox::No;
    SelectOnly(list, {"Track 2"});
    page.btn_Extract_ExtractClick();
    ASSERT_EQ(w->messages.size(), 1);
    EXPECT_EQ(w->messages[0].icon, QMessageBox::Question);
    EXPECT_EQ(fs::file_size(out / "track2.wav"), 3);
    w->answer = QMessageBox::Yes;
    page.btn_Extract_ExtractClick();
    EXPECT_TRUE(SameSamples(out / "track2.wav", prefix.string() + "02.wav", out.Path()));
}

TEST_F(ExtractPageTest, BadImagesAndMissingChoicesGiveTheirMessages) {
    testsupport::TempDir dir;
    Write(dir / "noise.xyz", 100000, 7);
    Write(dir / "noise.iso", 100000, 7);
    auto w = Open(dir / "noise.xyz");
    ExtractPage& page = *w->extractPage;
    ASSERT_EQ(w->messages.size(), 1);
    EXPECT_EQ(w->messages[0].text, "Unknown image file format.");
    EXPECT_EQ(w->messages[0].caption, "Error");
    EXPECT_EQ(w->messages[0].icon, QMessageBox::Critical);
    EXPECT_TRUE(page.txt_Source_Extract->text().isEmpty());
    EXPECT_EQ(page.lw_Files->topLevelItemCount(), 0);

    page.btn_Extract_ExtractClick();
    ASSERT_EQ(w->messages.size(), 2);
    EXPECT_EQ(w->messages[1].text, "Please select source image file.");
    EXPECT_EQ(w->messages[1].caption, "Warning");
    EXPECT_EQ(w->messages[1].icon, QMessageBox::Warning);

    // A sector image of noise: opened, but without a folder structure.
    page.LoadExtractImage(Q(dir / "noise.iso"));
    ASSERT_EQ(w->messages.size(), 3);
    EXPECT_EQ(w->messages[2].text, "Unable to load folder structure.");
    EXPECT_EQ(w->messages[2].icon, QMessageBox::Critical);
    EXPECT_EQ(page.lw_Files->topLevelItemCount(), 0);
    w->messages.pop_back();

    page.LoadExtractImage(Q(Fixture().iso));
    ASSERT_EQ(w->messages.size(), 2);
    page.lw_Files->clearSelection();
    page.btn_Extract_ExtractClick();
    ASSERT_EQ(w->messages.size(), 3);
    EXPECT_EQ(w->messages[2].text, "Please select at least one file or track.");

    // A destination that does not exist: no dialog, nothing extracted, no message.
    w->destination = Q(dir / "missing");
    SelectOnly(page.lw_Files, {"a.txt"});
    page.btn_Extract_ExtractClick();
    EXPECT_EQ(w->messages.size(), 3);
    EXPECT_FALSE(fs::exists(dir / "missing"));

    // A missing file leaves the page empty without a message; Home clears it.
    page.LoadExtractImage(Q(dir / "gone.iso"));
    EXPECT_EQ(w->messages.size(), 3);
    EXPECT_EQ(page.lw_Files->topLevelItemCount(), 0);
    page.LoadExtractImage(Q(Fixture().iso));
    w->Home1Click();
    EXPECT_EQ(page.lw_Files->topLevelItemCount(), 0);
    EXPECT_TRUE(page.txt_Source_Extract->text().isEmpty());
}

} // namespace

namespace {

TEST_F(ExtractPageTest, ScreenshotsWhenAsked) {
    const char* folder = std::getenv("TESSARY_SCREENSHOTS");
    if (folder == nullptr) {
        GTEST_SKIP() << "set TESSARY_SCREENSHOTS to a folder to save the pages";
    }
    const QString to = QString::fromLocal8Bit(folder);
    auto w = Open(Fixture().iso);
    w->resize(800, 500);
    QCoreApplication::processEvents();
    w->grab().save(to + "/extract.png");
    w->extractPage->RunProperties = [&](Tfrm_Properties& dialog) {
        dialog.show();
        QCoreApplication::processEvents();
        dialog.grab().save(to + "/properties.png");
    };
    SelectOnly(w->extractPage->lw_Files, {"a.txt"});
    w->extractPage->Properties2Click();
    auto dialog = std::make_unique<Tfrm_ExtractAudio>(*w, w->extractPage->lw_Files, w.get());
    dialog->lbl_Extract->setText("Saving b.dat...");
    dialog->lbl_Of->setText("2 of 3");
    dialog->ShowProgress(40);
    dialog->grab().save(to + "/extracting.png");
    dialog.reset();
    w.reset(); // one active engine component at a time
    auto audio = Open(Fixture().bin);
    audio->resize(800, 500);
    QCoreApplication::processEvents();
    audio->grab().save(to + "/tracks.png");
}

} // namespace
