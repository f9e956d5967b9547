// labels: tsan
#include "foundation/KThread.h"
#include "foundation/LanguageManager.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

void WriteText(const std::filesystem::path& path, const std::string& text) {
    testsupport::WriteAll(path, std::vector<std::uint8_t>(text.begin(), text.end()));
}

KString PathText(const std::filesystem::path& path) {
    return KString(path.c_str());
}

// Runs the test's body with the working folder set to a folder of its own.
class InFolder {
public:
    explicit InFolder(const std::filesystem::path& folder) {
        char old[PATH_MAX];
        if (getcwd(old, sizeof old)) {
            old_ = old;
        }
        std::filesystem::current_path(folder);
    }
    ~InFolder() {
        if (!old_.empty()) {
            std::filesystem::current_path(old_);
        }
    }

private:
    std::string old_;
};

TEST(Texts, BuiltInTableWithBufferRules) {
    LanguageManager texts;
    char16_t buffer[100];
    std::int32_t count = 100;
    EXPECT_EQ(texts.GetText(25, buffer, &count), 0);
    EXPECT_EQ(count, 47);
    EXPECT_EQ(std::u16string(buffer), u"The text ID that has been passed in is unknown.");

    count = 16;
    EXPECT_EQ(texts.GetText(0, buffer, &count), 26);
    EXPECT_EQ(count, 16);
    count = 17;
    EXPECT_EQ(texts.GetText(0, buffer, &count), 0);
    EXPECT_EQ(std::u16string(buffer), u"No error occured");

    // No text for 14: buffer and count stay as they were.
    buffer[0] = u'?';
    count = 100;
    EXPECT_EQ(texts.GetText(14, buffer, &count), 25);
    EXPECT_EQ(count, 100);
    EXPECT_EQ(buffer[0], u'?');

    // A null buffer asks for the length, whatever count says.
    count = 0;
    EXPECT_EQ(texts.GetText(23, nullptr, &count), 26);
    EXPECT_EQ(count, 9);
    count = 50;
    EXPECT_EQ(texts.GetText(23, nullptr, &count), 26);
    EXPECT_EQ(count, 9);
    EXPECT_EQ(texts.GetText(23, buffer, nullptr), 2);

    EXPECT_EQ(texts.GetTextString(23), KString(u"No medium"));
    EXPECT_TRUE(texts.GetTextString(14).IsEmpty());
    EXPECT_EQ(texts.GetTextString(463),
              KString(u"Warning \u2013 background pre-scan detected medium error"));
}

TEST(Texts, LanguageFileFromTheWorkingFolder) {
    testsupport::TempDir dir;
    WriteText(dir / "german.ini", "[German]\r\n"
                                  "ID_0023 = Kein Medium\r\n"
                                  "ID_0004 = #####\r\n"
                                  "ID_0463 = 'Warnung \xE2\x80\x93 Fehler'\r\n"
                                  "ID_0600 = 'Eine sehr lange Zeile'\r\n");
    LanguageManager texts;
    {
        InFolder in(dir.Path());
        EXPECT_EQ(texts.SetLanguage(KString(u"German"), KString(u"german.ini")), 0);
    }
    KString language;
    KString file;
    EXPECT_EQ(texts.GetLanguage(language, file), 0);
    EXPECT_EQ(language, KString(u"German"));
    EXPECT_EQ(file, PathText(dir / "german.ini"));

    EXPECT_EQ(texts.GetTextString(23), KString(u"Kein Medium"));
    EXPECT_EQ(texts.GetTextString(4), KString(u"A general error occured."));
    EXPECT_EQ(texts.GetTextString(463), KString(u"Warnung \u2013 Fehler"));
    EXPECT_EQ(texts.GetTextString(1), KString(u"Not allowed"));

    char16_t buffer[8];
    std::int32_t count = 8;
    EXPECT_EQ(texts.GetText(600, buffer, &count), 26);
    EXPECT_EQ(count, 21);

    // Another language of the same file: its texts are not there, so English answers.
    EXPECT_EQ(texts.SetLanguage(KString(u"French"), PathText(dir / "german.ini")), 0);
    EXPECT_EQ(texts.GetTextString(23), KString(u"No medium"));
}

TEST(Texts, SetLanguageCodes) {
    testsupport::TempDir dir;
    WriteText(dir / "l.ini", "[L]\nID_0023=L text\n");
    LanguageManager texts;
    ASSERT_EQ(texts.SetLanguage(KString(u"L"), PathText(dir / "l.ini")), 0);
    EXPECT_EQ(texts.GetTextString(23), KString(u"L text"));

    KString language;
    KString file;
    EXPECT_EQ(texts.SetLanguage(KString(u"X"), KString()), 7);
    texts.GetLanguage(language, file);
    EXPECT_EQ(language, KString(u"X"));
    EXPECT_TRUE(file.IsEmpty());

    EXPECT_EQ(texts.SetLanguage(KString(u"L"), KString(u"/bad*/l.ini")), 7);
    EXPECT_EQ(texts.GetTextString(23), KString(u"No medium"));

    // A file that cannot be read is no error; texts read before stay.
    EXPECT_EQ(texts.SetLanguage(KString(u"L"), PathText(dir / "missing.ini")), 0);
    EXPECT_EQ(texts.GetTextString(23), KString(u"L text"));

    texts.Reset();
    texts.GetLanguage(language, file);
    EXPECT_TRUE(language.IsEmpty());
    EXPECT_TRUE(file.IsEmpty());
    EXPECT_EQ(texts.GetTextString(23), KString(u"No medium"));
}

std::int32_t ReplaceTwentyThree(std::int32_t id, char16_t* buffer, std::int32_t* count,
                                void* user) {
    ++*static_cast<std::atomic<int>*>(user);
    if (id != 23) {
        return 25;
    }
    const std::u16string text = u"Client";
    const std::int32_t capacity = buffer ? *count : 0;
    *count = static_cast<std::int32_t>(text.size());
    if (capacity <= *count) {
        return 26;
    }
    text.copy(buffer, text.size());
    buffer[text.size()] = 0;
    return 0;
}

TEST(Texts, ClientProviderComesFirst) {
    LanguageManager texts;
    std::atomic<int> calls{0};
    texts.SetTextProvider(&ReplaceTwentyThree, &calls);
    void* user = nullptr;
    EXPECT_EQ(texts.GetTextProvider(&user), &ReplaceTwentyThree);
    EXPECT_EQ(user, &calls);

    EXPECT_EQ(texts.GetTextString(23), KString(u"Client"));
    EXPECT_EQ(texts.GetTextString(1), KString(u"Not allowed"));
    char16_t buffer[4];
    std::int32_t count = 4;
    EXPECT_EQ(texts.GetText(23, buffer, &count), 26);
    EXPECT_EQ(count, 6);
    EXPECT_EQ(calls.load(), 2 + 2 + 1);

    texts.SetTextProvider(nullptr, nullptr);
    EXPECT_EQ(texts.GetTextString(23), KString(u"No medium"));
}

class Reader : public KThread {
public:
    Reader(const LanguageManager& texts, std::atomic<bool>& stop) : texts_(texts), stop_(stop) {}
    void Run() override {
        while (!stop_.load()) {
            const KString text = texts_.GetTextString(23);
            if (text != KString(u"One") && text != KString(u"Two") &&
                text != KString(u"No medium") && text != KString(u"Client")) {
                ++wrong;
            }
            ++reads;
        }
    }
    int wrong = 0;
    std::atomic<int> reads{0};

private:
    const LanguageManager& texts_;
    std::atomic<bool>& stop_;
};

TEST(Texts, ReadingWhileTheClientChangesTheLanguage) {
    testsupport::TempDir dir;
    WriteText(dir / "l.ini", "[One]\nID_0023=One\n[Two]\nID_0023=Two\n");
    LanguageManager texts;
    std::atomic<bool> stop{false};
    Reader a(texts, stop);
    Reader b(texts, stop);
    ASSERT_TRUE(a.Start());
    ASSERT_TRUE(b.Start());
    std::atomic<int> calls{0};
    // Keep changing the language until both readers have read many times meanwhile.
    for (int i = 0; i < 200 || a.reads.load() < 100 || b.reads.load() < 100; ++i) {
        EXPECT_EQ(texts.SetLanguage(KString(i % 2 ? u"One" : u"Two"), PathText(dir / "l.ini")), 0);
        if (i % 10 == 0) {
            texts.SetTextProvider(i % 20 ? &ReplaceTwentyThree : nullptr, &calls);
        }
        if (i % 50 == 0) {
            texts.Reset();
        }
    }
    stop.store(true);
    a.Join();
    b.Join();
    EXPECT_EQ(a.wrong + b.wrong, 0);
}

} // namespace
