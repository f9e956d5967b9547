#include "foundation/FSObject.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using FileSys::Directory;
using FileSys::File;
using FileSys::FSObject;

std::unique_ptr<File> NewFile(std::uint64_t size = 0) {
    return File::Create(KString(), FileTimes(), 0, size);
}

std::unique_ptr<Directory> NewDirectory() {
    return Directory::Create(FileTimes(), 0);
}

std::vector<std::string> Names(const Directory& directory) {
    std::vector<std::string> names;
    for (const FSObject& child : directory) {
        names.push_back(child.Name().Utf8String());
    }
    return names;
}

// Carries a value, so a test can tell a clone's attribute from the original's.
struct Tag final : FileSys::ClonableAttribute<Tag> {
    explicit Tag(int v) : value(v) {}
    int value;
};

int TagOf(const FSObject& node) {
    const auto* tag = dynamic_cast<const Tag*>(node.GetAttribute("Tag"));
    return tag ? tag->value : -1;
}

TEST(FileTree, ChildrenSortIgnoringCase) {
    auto root = NewDirectory();
    for (const char16_t* name : {u"zeta", u"Alpha", u"beta", u"ALPHA2", u"_x", u"Beta2"}) {
        ASSERT_TRUE(root->AddChild(name, NewFile()));
    }
    // Upper-cased, '_' sorts after every letter.
    EXPECT_EQ(Names(*root),
              (std::vector<std::string>{"Alpha", "ALPHA2", "beta", "Beta2", "zeta", "_x"}));
    EXPECT_EQ(root->FindChild(u"BETA")->Name(), u"beta");

    auto dir = NewDirectory();
    ASSERT_TRUE(dir->AddChild(u"Readme.txt", NewFile()));
    ASSERT_TRUE(dir->AddChild(u"README.TXT", NewFile()));
    EXPECT_EQ(Names(*dir), (std::vector<std::string>{"New_README.TXT", "Readme.txt"}));
    EXPECT_EQ(dir->FindChild(u"readme.TXT")->Name(), u"Readme.txt");
    EXPECT_EQ(dir->Begin()->GetParent(), dir.get());
}

TEST(FileTree, NewPrefixStopsAtTheNameRoom) {
    struct Case {
        const char16_t* folder; // where the clashing names go; empty: the root
        int nameLength;
        int stored; // copies that find a name before AddChild refuses
    };
    // The room is 256 minus the folder's full path; a name may grow while below it.
    const Case cases[] = {
        {u"", 247, 3},                  // 247, 251, 255
        {u"", 251, 2},                  // 251, 255
        {u"", 255, 1},    {u"", 1, 65}, // 1, 5, ... 257
        {u"sub", 247, 3},               // room 252: 247, 251, 255
        {u"sub", 248, 2},               // 248, 252
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.nameLength);
        auto root = NewDirectory();
        Directory* target = root.get();
        if (*c.folder != 0) {
            ASSERT_TRUE(root->AddChild(c.folder, NewDirectory()));
            target = root->FindDirectory(c.folder);
        }
        const KString base(c.nameLength, u'n');
        int stored = 0;
        while (target->AddChild(base, NewFile()) && stored <= 100) {
            ++stored;
        }
        EXPECT_EQ(stored, c.stored);
        EXPECT_EQ(target->CountFiles(false), static_cast<std::size_t>(c.stored));
        KString longest = base;
        for (int i = 1; i < c.stored; ++i) {
            longest = KString(u"New_") + longest;
        }
        EXPECT_NE(target->FindFile(longest), nullptr);
    }
}

TEST(FileTree, FindByPath) {
    // \a\b, \a\c\d, \x, \Xa (a directory whose name ends in a sibling's name)
    auto root = NewDirectory();
    auto a = NewDirectory();
    auto c = NewDirectory();
    ASSERT_TRUE(c->AddChild(u"d", NewFile()));
    ASSERT_TRUE(a->AddChild(u"b", NewFile()));
    ASSERT_TRUE(a->AddChild(u"c", std::move(c)));
    ASSERT_TRUE(root->AddChild(u"a", std::move(a)));
    ASSERT_TRUE(root->AddChild(u"x", NewFile()));
    ASSERT_TRUE(root->AddChild(u"Xa", NewDirectory()));
    const Directory* dirA = root->FindDirectory(u"a");

    struct Case {
        const Directory* from;
        const char16_t* path;
        const char16_t* found; // full path of the node found; null: nothing
    };
    const Case cases[] = {
        {root.get(), u"", u"\\"},           {root.get(), u"\\", u"\\"},
        {root.get(), u"\\a\\b", u"\\a\\b"}, {root.get(), u"\\A\\C\\D", u"\\a\\c\\d"},
        {root.get(), u"a\\b", u"\\a\\b"}, // relative: the first character is a name's
        {root.get(), u"Xa", u"\\Xa"},       {root.get(), u"\\a", u"\\a"},
        {dirA, u"c\\d", u"\\a\\c\\d"},      {dirA, u"\\b", u"\\a\\b"},
        {root.get(), u"\\a\\x", nullptr},   {root.get(), u"\\x\\y", nullptr}, // below a file
        {root.get(), u"\\a\\b\\", nullptr}, {root.get(), u"\\\\a", nullptr},
        {dirA, u"\\a\\b", nullptr},
    };
    for (const Case& t : cases) {
        SCOPED_TRACE(KString(t.path).Utf8String());
        const FSObject* node = t.from->FindByPath(t.path);
        if (t.found == nullptr) {
            EXPECT_EQ(node, nullptr);
        } else {
            ASSERT_NE(node, nullptr);
            EXPECT_EQ(node->GetFullPath(), t.found);
        }
    }
    EXPECT_EQ(root->FindFile(u"a"), nullptr);
    EXPECT_EQ(root->FindDirectory(u"x"), nullptr);
    EXPECT_NE(root->FindFile(u"X"), nullptr);
}

TEST(FileTree, CloneIsDeepAndIndependent) {
    auto root = NewDirectory();
    auto sub = NewDirectory();
    auto file = File::Create(u"/src/f.bin", FileTimes(), 1, 5000);
    file->SetStartSector(77);
    file->AddExtent({77, 2048});
    file->AddExtent({100, 2952});
    file->AddAttribute("Tag", std::make_unique<Tag>(3));
    sub->AddAttribute("Tag", std::make_unique<Tag>(2));
    ASSERT_TRUE(sub->AddChild(u"f.bin", std::move(file)));
    ASSERT_TRUE(sub->AddChild(u"g", NewFile(10)));
    ASSERT_TRUE(root->AddChild(u"sub", std::move(sub)));
    root->AddAttribute("Tag", std::make_unique<Tag>(1));

    std::unique_ptr<FSObject> copy = root->Clone();
    Directory& clone = *copy->AsDirectory();
    EXPECT_EQ(clone.GetParent(), nullptr);
    EXPECT_TRUE(clone.Name().IsEmpty());
    const File* copied = clone.FindByPath(u"\\sub\\f.bin")->AsFile();
    ASSERT_NE(copied, nullptr);
    EXPECT_EQ(copied->SourcePath(), u"/src/f.bin");
    EXPECT_EQ(copied->GetSize(), 5000U);
    EXPECT_EQ(copied->GetStartSector(), 77U);
    EXPECT_EQ(copied->Extents(), (std::vector<FileSys::FileExtent>{{77, 2048}, {100, 2952}}));
    EXPECT_EQ(copied->Flags(), 1U);
    EXPECT_EQ(TagOf(*copied), 3);
    EXPECT_EQ(copied->GetParent(), clone.FindDirectory(u"sub"));

    // Change the clone everywhere: the original keeps what it had.
    static_cast<Tag*>(clone.GetAttribute("Tag"))->value = 10;
    Directory* cloneSub = clone.FindDirectory(u"sub");
    static_cast<Tag*>(cloneSub->GetAttribute("Tag"))->value = 20;
    File* cloneFile = cloneSub->FindFile(u"f.bin");
    static_cast<Tag*>(cloneFile->GetAttribute("Tag"))->value = 30;
    cloneFile->SetSize(1);
    cloneFile->AddExtent({500, 1});
    EXPECT_NE(cloneSub->RemoveChild(cloneSub->FindChild(u"g")), nullptr);
    ASSERT_TRUE(cloneSub->AddChild(u"h", NewFile()));

    const Directory* sourceSub = root->FindDirectory(u"sub");
    const File* sourceFile = root->FindByPath(u"\\sub\\f.bin")->AsFile();
    EXPECT_EQ(TagOf(*root), 1);
    EXPECT_EQ(TagOf(*sourceSub), 2);
    EXPECT_EQ(TagOf(*sourceFile), 3);
    EXPECT_EQ(sourceFile->GetSize(), 5000U);
    EXPECT_EQ(sourceFile->Extents().size(), 2U);
    EXPECT_EQ(Names(*sourceSub), (std::vector<std::string>{"f.bin", "g"}));

    // And the clone outlives its original.
    root.reset();
    EXPECT_EQ(Names(*cloneSub), (std::vector<std::string>{"f.bin", "h"}));
    EXPECT_EQ(TagOf(*cloneFile), 30);
}

TEST(FileTree, BulkAddMatchesSingleAdds) {
    const char16_t* names[] = {u"b", u"README.TXT", u"a", u"B", u"readme.txt"};
    auto single = NewDirectory();
    auto bulk = NewDirectory();
    ASSERT_TRUE(single->AddChild(u"Readme.txt", NewFile()));
    ASSERT_TRUE(bulk->AddChild(u"Readme.txt", NewFile()));
    std::vector<std::unique_ptr<FSObject>> nodes;
    for (const char16_t* name : names) {
        ASSERT_TRUE(single->AddChild(name, NewFile()));
        nodes.push_back(NewFile());
        nodes.back()->SetName(name);
    }
    nodes.push_back(nullptr);
    EXPECT_EQ(bulk->AddChildrenBulk(std::move(nodes)), 0U);
    const std::vector<std::string> expected{
        "a", "b", "New_B", "New_New_readme.txt", "New_README.TXT", "Readme.txt"};
    EXPECT_EQ(Names(*single), expected);
    EXPECT_EQ(Names(*bulk), expected);
    for (const FSObject& child : *bulk) {
        EXPECT_EQ(child.GetParent(), bulk.get());
    }

    // Names that run out of room are dropped and counted, as AddChild refuses them.
    std::vector<std::unique_ptr<FSObject>> clashing;
    for (int i = 0; i < 5; ++i) {
        clashing.push_back(NewFile());
        clashing.back()->SetName(KString(251, u'n'));
    }
    EXPECT_EQ(bulk->AddChildrenBulk(std::move(clashing)), 3U);
    EXPECT_EQ(bulk->GetSize(), expected.size() + 2);
}

// Names sharing long prefixes, ending inside them or right after: bulk and single adds agree.
TEST(FileTree, BulkAddOrdersNamesSharingLongPrefixes) {
    const char16_t* names[] = {u"name-prefix-abcdefh", u"name-prefix-",
                               u"NAME-PREFIX-abcdefg", u"name-prefix-abcd",
                               u"name-prefix-ABCDEFG", u"name-prefix-b",
                               u"name-prefix-abc",     u"name-prefix-abcdefg-more",
                               u"name-prefi"};
    auto single = NewDirectory();
    auto bulk = NewDirectory();
    std::vector<std::unique_ptr<FSObject>> nodes;
    for (const char16_t* name : names) {
        ASSERT_TRUE(single->AddChild(name, NewFile()));
        nodes.push_back(NewFile());
        nodes.back()->SetName(name);
    }
    EXPECT_EQ(bulk->AddChildrenBulk(std::move(nodes)), 0U);
    EXPECT_EQ(Names(*bulk), Names(*single));
    EXPECT_EQ(Names(*bulk).front(), "name-prefi");
    // The second of the two names equal but for case comes last as "New_...".
    EXPECT_EQ(Names(*bulk).back(), "New_name-prefix-ABCDEFG");
}

TEST(FileTree, BulkAddOfManyChildrenStaysSorted) {
    // Every second name clashes with the one before it, so half of them are renamed.
    constexpr int kCount = 100000;
    std::vector<std::unique_ptr<FSObject>> nodes;
    nodes.reserve(kCount);
    for (int i = 0; i < kCount; ++i) {
        nodes.push_back(NewFile(1));
        nodes.back()->SetName(KString::FromFormat(i % 2 ? u"FILE%d" : u"file%d", i / 2));
    }
    auto dir = NewDirectory();
    EXPECT_EQ(dir->AddChildrenBulk(std::move(nodes)), 0U);
    ASSERT_EQ(dir->GetSize(), static_cast<std::uint64_t>(kCount));
    EXPECT_EQ(dir->GetTotalSize(false), static_cast<std::uint64_t>(kCount));
    const FSObject* previous = nullptr;
    for (const FSObject& child : *dir) {
        if (previous != nullptr) {
            ASSERT_LT(previous->Name().CompareIgnoreCase(child.Name()), 0);
        }
        previous = &child;
    }
    EXPECT_EQ(dir->FindChild(u"file123")->Name(), u"file123");
    EXPECT_EQ(dir->FindChild(u"new_file123")->Name(), u"New_FILE123");
}

TEST(FileTree, RemoveCountAndSize) {
    auto root = NewDirectory();
    auto sub = NewDirectory();
    ASSERT_TRUE(sub->AddChild(u"inner", NewFile(1000)));
    ASSERT_TRUE(sub->AddChild(u"deeper", NewDirectory()));
    ASSERT_TRUE(root->AddChild(u"sub", std::move(sub)));
    ASSERT_TRUE(root->AddChild(u"one", NewFile(10)));
    ASSERT_TRUE(root->AddChild(u"two", NewFile(20)));

    EXPECT_EQ(root->GetTotalSize(false), 30U);
    EXPECT_EQ(root->GetTotalSize(true), 1030U);
    EXPECT_EQ(root->CountFiles(false), 2U);
    EXPECT_EQ(root->CountFiles(true), 3U);
    EXPECT_EQ(root->CountDirectories(false), 1U);
    EXPECT_EQ(root->CountDirectories(true), 2U);
    EXPECT_EQ(root->GetFullPath(), u"\\");
    EXPECT_EQ(root->FindByPath(u"\\sub\\deeper")->GetFullPath(), u"\\sub\\deeper");

    std::unique_ptr<FSObject> taken = root->RemoveChild(root->FindChild(u"sub"));
    ASSERT_NE(taken, nullptr);
    EXPECT_EQ(taken->GetParent(), nullptr);
    EXPECT_EQ(taken->GetFullPath(), u"\\");
    EXPECT_EQ(Names(*root), (std::vector<std::string>{"one", "two"}));
    EXPECT_EQ(root->RemoveChild(root->End()), nullptr);

    root->Clear();
    EXPECT_EQ(root->GetSize(), 0U);
    EXPECT_EQ(root->Flags() & FileSys::kDirectoryFlag, FileSys::kDirectoryFlag);
}

TEST(FileTree, AttributesOnePerKind) {
    auto file = NewFile();
    EXPECT_TRUE(file->AddAttribute("Tag", std::make_unique<Tag>(1)));
    auto second = std::make_unique<Tag>(2);
    EXPECT_FALSE(file->AddAttribute("Tag", std::move(second)));
    ASSERT_NE(second, nullptr); // refused: still the caller's
    EXPECT_EQ(TagOf(*file), 1);
    EXPECT_TRUE(file->RemoveAttribute("Tag"));
    EXPECT_FALSE(file->RemoveAttribute("Tag"));
    EXPECT_TRUE(file->AddAttribute("Tag", std::move(second)));
    EXPECT_EQ(TagOf(*file), 2);
    file->ClearAttributes();
    EXPECT_EQ(file->GetAttribute("Tag"), nullptr);
}

TEST(FileTimes, NoStampInTheFutureOrBeforeCreation) {
    const std::int64_t day = 24 * 3600;
    const std::int64_t before = KTime::Now().GetValue();
    const KTime yesterday(before - day);
    const KTime tomorrow(before + day);
    const KTime lastWeek(before - 7 * day);

    const FileTimes late(tomorrow, yesterday, yesterday);
    const std::int64_t after = KTime::Now().GetValue();
    for (const KTime* stamp : {&late.Created(), &late.Modified(), &late.Accessed()}) {
        EXPECT_GE(stamp->GetValue(), before);
        EXPECT_LE(stamp->GetValue(), after);
    }

    const FileTimes early(yesterday, lastWeek, tomorrow);
    EXPECT_EQ(early.Created().GetValue(), yesterday.GetValue());
    EXPECT_EQ(early.Modified().GetValue(), yesterday.GetValue());
    EXPECT_GE(early.Accessed().GetValue(), before);
    EXPECT_LE(early.Accessed().GetValue(), KTime::Now().GetValue());
}

} // namespace
