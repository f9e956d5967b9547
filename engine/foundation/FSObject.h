// The in-memory file tree of disc sessions and data projects: nodes, files and directories.
#pragma once

#include "foundation/KString.h"
#include "foundation/KTime.h"

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// A node's created, modified and accessed stamps. After construction none lies in the future,
// and neither the modified nor the accessed stamp lies before the created one.
class FileTimes {
public:
    // All three are now.
    FileTimes();
    // A stamp later than now becomes now; then a modified or accessed stamp before the created
    // one becomes the created one.
    FileTimes(const KTime& created, const KTime& modified, const KTime& accessed);

    const KTime& Created() const { return created_; }
    const KTime& Modified() const { return modified_; }
    const KTime& Accessed() const { return accessed_; }

private:
    KTime created_;
    KTime modified_;
    KTime accessed_;
};

namespace FileSys {

class Directory;
class File;

// What one file system knows about a node or a whole session. A node owns its attributes and
// holds at most one per kind (FileAttributes.h lists the kinds).
class IAttribute {
public:
    virtual ~IAttribute() = default;
    // A deep copy: a new attribute of the same kind and content.
    virtual std::unique_ptr<IAttribute> Clone() const = 0;

protected:
    IAttribute() = default;
    IAttribute(const IAttribute&) = default;
    IAttribute& operator=(const IAttribute&) = default;
};

// The copy-constructing Clone of an attribute class.
template <class Derived>
class ClonableAttribute : public IAttribute {
public:
    std::unique_ptr<IAttribute> Clone() const override {
        return std::make_unique<Derived>(static_cast<const Derived&>(*this));
    }
};

// Attribute bit of directories; always set for a Directory.
inline constexpr std::uint32_t kDirectoryFlag = 0x10;

// A node of the tree. Paths inside the tree are '\'-separated, so a name below the root that
// is empty or holds '\' cannot be found by path: names read from an image are escaped first
// (RawNameAttribute.h).
//
// The operations that walk a tree (destruction, Clone, the recursive counts) recurse once per
// level: whoever builds a tree from outside input bounds its depth.
//
// Not for concurrent use: a tree is built and read by one thread at a time.
class FSObject {
public:
    virtual ~FSObject() = default;
    FSObject(const FSObject&) = delete;
    FSObject& operator=(const FSObject&) = delete;

    // A file's size in bytes, or a directory's number of children.
    virtual std::uint64_t GetSize() const = 0;
    virtual bool IsFile() const = 0;
    // A deep copy without a parent or a name; the caller names it by adding it to a directory.
    virtual std::unique_ptr<FSObject> Clone() const = 0;

    // Stores the attribute under its kind and takes it. False when the node already holds that
    // kind: then the attribute is not moved from and stays the caller's.
    template <class T>
    requires std::derived_from<T, IAttribute>
    bool AddAttribute(std::string_view kind, std::unique_ptr<T>&& attribute) {
        if (!attribute || GetAttribute(kind) != nullptr) {
            return false;
        }
        StoreAttribute(kind, std::move(attribute));
        return true;
    }
    // Deletes the attribute of that kind; false when there is none.
    bool RemoveAttribute(std::string_view kind);
    IAttribute* GetAttribute(std::string_view kind);
    const IAttribute* GetAttribute(std::string_view kind) const;
    void ClearAttributes();

    // "\" followed by the names from below the root down to this node, joined with "\"; a
    // root (a node without a parent) gives "\".
    KString GetFullPath() const;

    Directory* GetParent() { return parent_; }
    const Directory* GetParent() const { return parent_; }
    Directory* GetParentDirectory() { return parent_; }
    const Directory* GetParentDirectory() const { return parent_; }
    // The directory does this when it takes or hands back a node.
    void SetParent(Directory* parent) { parent_ = parent; }

    const KString& Name() const { return name_; }
    // Renames a detached node. A directory keeps its children sorted by name, so a child is
    // renamed by taking it out (RemoveChild) and adding it under the new name.
    void SetName(const KString& name) { name_ = name; }
    void SetName(KString&& name) { name_ = std::move(name); }

    const FileTimes& Times() const { return times_; }
    void SetTimes(const FileTimes& times) { times_ = times; }
    std::uint32_t Flags() const { return flags_; }

    File* AsFile();
    const File* AsFile() const;
    Directory* AsDirectory();
    const Directory* AsDirectory() const;

protected:
    FSObject(const FileTimes& times, std::uint32_t flags) : times_(times), flags_(flags) {}
    void StoreAttribute(std::string_view kind, std::unique_ptr<IAttribute> attribute);
    // Gives the copy clones of this node's attributes.
    void CloneAttributesInto(FSObject& copy) const;

private:
    KString name_;
    Directory* parent_ = nullptr;
    FileTimes times_;
    std::uint32_t flags_ = 0;
    std::map<std::string, std::unique_ptr<IAttribute>, std::less<>> attributes_;
};

// One run of a file's data on the medium: the absolute sector (2048-byte block) where it starts
// and its length in bytes. Data kept inside a descriptor (UDF embedded data) begins offset
// bytes into its sector; an unrecorded run (a UDF file's unallocated or unwritten extent) has
// no sectors and reads as zeros.
struct FileExtent {
    std::uint64_t start = 0;
    std::uint64_t length = 0;
    std::uint32_t offset = 0;
    bool unrecorded = false;

    friend bool operator==(const FileExtent&, const FileExtent&) = default;
};

class File final : public FSObject {
public:
    // Size 0, start sector 0, no extents. source is where a project file's data comes from
    // (empty for files of a session).
    File(const KString& source, const FileTimes& times, std::uint32_t flags);
    // The same with that size.
    static std::unique_ptr<File> Create(const KString& source, const FileTimes& times,
                                        std::uint32_t flags, std::uint64_t size);

    std::uint64_t GetSize() const override { return size_; }
    bool IsFile() const override { return true; }
    std::unique_ptr<FSObject> Clone() const override;

    void SetSize(std::uint64_t size) { size_ = size; }
    std::uint32_t GetStartSector() const { return startSector_; }
    void SetStartSector(std::uint32_t sector) { startSector_ = sector; }
    const KString& SourcePath() const { return source_; }

    // Where the data lies, in file order, as the session's reader found it (files of ISO 9660
    // and UDF sessions need not be contiguous). Empty for project files; the start sector keeps
    // the first sector either way.
    const std::vector<FileExtent>& Extents() const { return extents_; }
    void AddExtent(const FileExtent& extent) { extents_.push_back(extent); }
    void SetExtents(std::vector<FileExtent> extents) { extents_ = std::move(extents); }

private:
    KString source_;
    std::uint64_t size_ = 0;
    std::uint32_t startSector_ = 0;
    std::vector<FileExtent> extents_;
};

// Walks a directory's children in name order and yields the child node.
template <class Node, class Inner>
class BasicChildIterator {
public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = FSObject;
    using difference_type = std::ptrdiff_t;
    using pointer = Node*;
    using reference = Node&;

    BasicChildIterator() = default;
    explicit BasicChildIterator(Inner inner) : inner_(inner) {}

    Node& operator*() const { return **inner_; }
    Node* operator->() const { return inner_->get(); }
    BasicChildIterator& operator++() {
        ++inner_;
        return *this;
    }
    BasicChildIterator operator++(int) {
        BasicChildIterator old = *this;
        ++inner_;
        return old;
    }
    friend bool operator==(const BasicChildIterator&, const BasicChildIterator&) = default;

    Inner Inside() const { return inner_; }

private:
    Inner inner_{};
};

class Directory final : public FSObject {
    using Children = std::vector<std::unique_ptr<FSObject>>;

public:
    using ChildIterator = BasicChildIterator<FSObject, Children::iterator>;
    using ConstChildIterator = BasicChildIterator<const FSObject, Children::const_iterator>;

    // The length below which a clashing name may still grow by "New_", counted together with
    // the directory's full path.
    static constexpr int kNameRoom = 256;

    // An empty directory; the directory bit is added to the flags.
    Directory(const FileTimes& times, std::uint32_t flags);
    static std::unique_ptr<Directory> Create(const FileTimes& times, std::uint32_t flags);

    std::uint64_t GetSize() const override { return children_.size(); }
    bool IsFile() const override { return false; }
    std::unique_ptr<FSObject> Clone() const override;

    ChildIterator Begin() { return ChildIterator(children_.begin()); }
    ChildIterator End() { return ChildIterator(children_.end()); }
    ConstChildIterator Begin() const { return ConstChildIterator(children_.begin()); }
    ConstChildIterator End() const { return ConstChildIterator(children_.end()); }
    ChildIterator begin() { return Begin(); }
    ChildIterator end() { return End(); }
    ConstChildIterator begin() const { return Begin(); }
    ConstChildIterator end() const { return End(); }

    // Binary search under KString::CompareIgnoreCase; End when no child has that name.
    ChildIterator FindChild(const KString& name);
    ConstChildIterator FindChild(const KString& name) const;
    // The child of that name when it is a file (FindFile) or a directory (FindDirectory).
    File* FindFile(const KString& name);
    Directory* FindDirectory(const KString& name);

    // The node at a '\'-separated path below this directory. One leading '\' is skipped; the
    // empty path and "\" give this directory. Null when a component is missing or lies below
    // a file.
    FSObject* FindByPath(const KString& path);
    const FSObject* FindByPath(const KString& path) const;

    // Names the node, makes this directory its parent and inserts it at its sorted place.
    // While the name clashes with a child's (ignoring case) and its length is below
    // kNameRoom minus the length of this directory's full path, "New_" is put in front; when
    // it clashes beyond that the node is deleted and the result is false.
    bool AddChild(const KString& name, std::unique_ptr<FSObject> node);
    // Adds many nodes at once, each under its own Name(), in O(n log n) where single adds
    // would take O(n^2): the nodes are appended and sorted once. The first node of each name
    // (existing children first, then the nodes in the order given) keeps it; every later one
    // is then renamed by AddChild's rule, in the order given, against all names kept so far.
    // Null entries are skipped. Returns the number of nodes deleted because their names ran
    // out of room.
    std::size_t AddChildrenBulk(std::vector<std::unique_ptr<FSObject>> nodes);
    // Takes the child (an iterator of this directory) out and hands it to the caller, without
    // a parent; null for End.
    std::unique_ptr<FSObject> RemoveChild(ChildIterator child);

    // Children whose IsFile() equals files, in subdirectories too when asked.
    std::size_t CountChildren(bool files, bool recursive) const;
    std::size_t CountFiles(bool recursive) const { return CountChildren(true, recursive); }
    std::size_t CountDirectories(bool recursive) const { return CountChildren(false, recursive); }
    // The sum of the sizes of the files here, and in subdirectories when asked.
    std::uint64_t GetTotalSize(bool recursive) const;

    // Deletes every attribute and every child.
    void Clear();

private:
    int NameRoom() const;

    Children children_;
};

} // namespace FileSys
