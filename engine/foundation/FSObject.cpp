#include "foundation/FSObject.h"

#include "foundation/TextLocale.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <string>
#include <unordered_set>
#include <utility>

namespace {

bool NameLess(const KString& a, const KString& b) {
    return a.CompareIgnoreCase(b) < 0;
}

using Nodes = std::vector<std::unique_ptr<FileSys::FSObject>>;

// Nodes sorted by name: the first whose name is not below name.
Nodes::const_iterator LowerBound(const Nodes& nodes, const KString& name) {
    return std::lower_bound(nodes.begin(), nodes.end(), name,
                            [](const std::unique_ptr<FileSys::FSObject>& node, const KString& n) {
                                return NameLess(node->Name(), n);
                            });
}

bool Holds(const Nodes& nodes, Nodes::const_iterator at, const KString& name) {
    return at != nodes.end() && (*at)->Name().CompareIgnoreCase(name) == 0;
}

// Sorting by these keys orders names as KString::CompareIgnoreCase does (texts hold no 0 unit),
// at the cost of plain comparisons.
std::u16string UpperKey(const KString& name) {
    std::u16string key(name.View());
    for (char16_t& c : key) {
        c = ToUpperUnit(c);
    }
    return key;
}

// Three-way order of two keys by code unit. Names of one folder often share long prefixes, so
// equal units are skipped four at a time.
int CompareKeys(std::u16string_view a, std::u16string_view b) {
    const std::size_t common = std::min(a.size(), b.size());
    std::size_t i = 0;
    for (; i + 4 <= common; i += 4) {
        std::uint64_t x = 0;
        std::uint64_t y = 0;
        std::memcpy(&x, a.data() + i, sizeof x);
        std::memcpy(&y, b.data() + i, sizeof y);
        if (x != y) {
            break;
        }
    }
    for (; i < common; ++i) {
        if (a[i] != b[i]) {
            return a[i] < b[i] ? -1 : 1;
        }
    }
    return a.size() < b.size() ? -1 : a.size() > b.size() ? 1 : 0;
}

// The rule for clashing names: "New_" goes in front while the name is taken and shorter than
// room; false when it is still taken and may not grow any more.
template <class Taken>
bool FreeName(KString& name, int room, const Taken& taken) {
    while (taken(name)) {
        if (name.Length() >= room) {
            return false;
        }
        name = KString(u"New_") + name;
    }
    return true;
}

} // namespace

FileTimes::FileTimes() : created_(KTime::Now()), modified_(created_), accessed_(created_) {}

FileTimes::FileTimes(const KTime& created, const KTime& modified, const KTime& accessed)
    : created_(created), modified_(modified), accessed_(accessed) {
    const KTime now = KTime::Now();
    for (KTime* stamp : {&created_, &modified_, &accessed_}) {
        if (stamp->IsGreaterThan(now)) {
            *stamp = now;
        }
    }
    for (KTime* stamp : {&modified_, &accessed_}) {
        if (stamp->IsLessThan(created_)) {
            *stamp = created_;
        }
    }
}

namespace FileSys {

void FSObject::StoreAttribute(std::string_view kind, std::unique_ptr<IAttribute> attribute) {
    attributes_.emplace(std::string(kind), std::move(attribute));
}

bool FSObject::RemoveAttribute(std::string_view kind) {
    const auto found = attributes_.find(kind);
    if (found == attributes_.end()) {
        return false;
    }
    attributes_.erase(found);
    return true;
}

IAttribute* FSObject::GetAttribute(std::string_view kind) {
    const auto found = attributes_.find(kind);
    return found == attributes_.end() ? nullptr : found->second.get();
}

const IAttribute* FSObject::GetAttribute(std::string_view kind) const {
    const auto found = attributes_.find(kind);
    return found == attributes_.end() ? nullptr : found->second.get();
}

void FSObject::ClearAttributes() {
    attributes_.clear();
}

void FSObject::CloneAttributesInto(FSObject& copy) const {
    for (const auto& [kind, attribute] : attributes_) {
        copy.attributes_.emplace(kind, attribute->Clone());
    }
}

KString FSObject::GetFullPath() const {
    std::vector<const FSObject*> chain;
    for (const FSObject* node = this; node->parent_ != nullptr; node = node->parent_) {
        chain.push_back(node);
    }
    if (chain.empty()) {
        return KString(u"\\");
    }
    KString path;
    for (auto node = chain.rbegin(); node != chain.rend(); ++node) {
        path += u'\\';
        path += (*node)->name_;
    }
    return path;
}

File* FSObject::AsFile() {
    return IsFile() ? static_cast<File*>(this) : nullptr;
}

const File* FSObject::AsFile() const {
    return IsFile() ? static_cast<const File*>(this) : nullptr;
}

Directory* FSObject::AsDirectory() {
    return IsFile() ? nullptr : static_cast<Directory*>(this);
}

const Directory* FSObject::AsDirectory() const {
    return IsFile() ? nullptr : static_cast<const Directory*>(this);
}

File::File(const KString& source, const FileTimes& times, std::uint32_t flags)
    : FSObject(times, flags), source_(source) {}

std::unique_ptr<File> File::Create(const KString& source, const FileTimes& times,
                                   std::uint32_t flags, std::uint64_t size) {
    auto file = std::make_unique<File>(source, times, flags);
    file->SetSize(size);
    return file;
}

std::unique_ptr<FSObject> File::Clone() const {
    auto copy = std::make_unique<File>(source_, Times(), Flags());
    copy->size_ = size_;
    copy->startSector_ = startSector_;
    copy->extents_ = extents_;
    CloneAttributesInto(*copy);
    return copy;
}

Directory::Directory(const FileTimes& times, std::uint32_t flags)
    : FSObject(times, flags | kDirectoryFlag) {}

std::unique_ptr<Directory> Directory::Create(const FileTimes& times, std::uint32_t flags) {
    return std::make_unique<Directory>(times, flags);
}

std::unique_ptr<FSObject> Directory::Clone() const {
    auto copy = Create(Times(), Flags());
    CloneAttributesInto(*copy);
    // The children are sorted and distinct already, so their clones are appended as they come.
    copy->children_.reserve(children_.size());
    for (const auto& child : children_) {
        auto clone = child->Clone();
        clone->SetName(child->Name());
        clone->SetParent(copy.get());
        copy->children_.push_back(std::move(clone));
    }
    return copy;
}

Directory::ChildIterator Directory::FindChild(const KString& name) {
    const auto at = LowerBound(children_, name);
    if (!Holds(children_, at, name)) {
        return End();
    }
    return ChildIterator(children_.begin() + (at - children_.cbegin()));
}

Directory::ConstChildIterator Directory::FindChild(const KString& name) const {
    const auto at = LowerBound(children_, name);
    return Holds(children_, at, name) ? ConstChildIterator(at) : End();
}

File* Directory::FindFile(const KString& name) {
    const auto child = FindChild(name);
    return child == End() ? nullptr : child->AsFile();
}

Directory* Directory::FindDirectory(const KString& name) {
    const auto child = FindChild(name);
    return child == End() ? nullptr : child->AsDirectory();
}

const FSObject* Directory::FindByPath(const KString& path) const {
    std::u16string_view rest = path.View();
    if (!rest.empty() && rest.front() == u'\\') {
        rest.remove_prefix(1);
    }
    if (rest.empty()) {
        return this;
    }
    const Directory* directory = this;
    for (;;) {
        const std::size_t cut = rest.find(u'\\');
        const auto child = directory->FindChild(KString(rest.substr(0, cut)));
        if (child == directory->End()) {
            return nullptr;
        }
        if (cut == std::u16string_view::npos) {
            return &*child;
        }
        directory = child->AsDirectory();
        if (directory == nullptr) {
            return nullptr;
        }
        rest.remove_prefix(cut + 1);
    }
}

FSObject* Directory::FindByPath(const KString& path) {
    return const_cast<FSObject*>(std::as_const(*this).FindByPath(path));
}

int Directory::NameRoom() const {
    return kNameRoom - GetFullPath().Length();
}

bool Directory::AddChild(const KString& name, std::unique_ptr<FSObject> node) {
    if (!node) {
        return false;
    }
    KString free = name;
    if (!FreeName(free, NameRoom(), [this](const KString& n) { return FindChild(n) != End(); })) {
        return false;
    }
    node->SetName(free);
    node->SetParent(this);
    const auto at = LowerBound(children_, free);
    children_.insert(children_.begin() + (at - children_.cbegin()), std::move(node));
    return true;
}

std::size_t Directory::AddChildrenBulk(std::vector<std::unique_ptr<FSObject>> nodes) {
    // Existing children first, then the nodes as given: a node's place here is its order.
    std::vector<std::unique_ptr<FSObject>> all;
    all.reserve(children_.size() + nodes.size());
    for (auto& child : children_) {
        all.push_back(std::move(child));
    }
    for (auto& node : nodes) {
        if (node) {
            node->SetParent(this);
            all.push_back(std::move(node));
        }
    }
    children_.clear();

    // The upper-case keys share one buffer: sorting them then touches little memory, and
    // building them allocates once.
    // Each slot also holds the four units of its key that follow the prefix every key of this
    // call shares, most significant first: most comparisons end there.
    struct Slot {
        std::uint64_t head;
        std::size_t offset;
        std::size_t length;
        std::size_t order;
    };
    std::u16string keys;
    keys.reserve(all.size() * 24);
    std::vector<Slot> slots;
    slots.reserve(all.size());
    for (std::size_t i = 0; i < all.size(); ++i) {
        const std::u16string_view name = all[i]->Name().View();
        const std::size_t at = keys.size();
        slots.push_back({0, at, name.size(), i});
        keys.resize(at + name.size());
        for (std::size_t c = 0; c < name.size(); ++c) {
            keys[at + c] = ToUpperUnit(name[c]);
        }
    }
    const auto key = [&](const Slot& slot) {
        return std::u16string_view(keys).substr(slot.offset, slot.length);
    };
    std::size_t shared = slots.empty() ? 0 : slots[0].length;
    for (const Slot& slot : slots) {
        const std::u16string_view first = key(slots[0]);
        const std::u16string_view k = key(slot);
        shared = std::min(shared, k.size());
        shared = static_cast<std::size_t>(
            std::mismatch(first.begin(), first.begin() + shared, k.begin()).first - first.begin());
    }
    for (Slot& slot : slots) {
        const std::u16string_view k = key(slot);
        for (std::size_t i = 0; i < 4; ++i) {
            const std::size_t at = shared + i;
            slot.head = (slot.head << 16) | (at < k.size() ? k[at] : 0);
        }
    }
    const auto before = [&](const Slot& a, const Slot& b) {
        if (a.head != b.head) {
            return a.head < b.head;
        }
        const int order = CompareKeys(key(a), key(b));
        return order != 0 ? order < 0 : a.order < b.order;
    };
    // Readers mostly hand their nodes over in order already.
    if (!std::is_sorted(slots.begin(), slots.end(), before)) {
        std::sort(slots.begin(), slots.end(), before);
    }

    // The first of each run of equal names keeps it; the others wait to be renamed, in the
    // order given.
    std::vector<Slot> kept;
    kept.reserve(slots.size());
    std::vector<std::size_t> clashing;
    for (const Slot& slot : slots) {
        if (!kept.empty() && CompareKeys(key(kept.back()), key(slot)) == 0) {
            clashing.push_back(slot.order);
        } else {
            kept.push_back(slot);
        }
    }
    std::sort(clashing.begin(), clashing.end());

    struct Placed {
        std::u16string key;
        std::size_t order;
    };
    std::unordered_set<std::u16string> placedKeys;
    const auto taken = [&](const KString& name) {
        const std::u16string probe = UpperKey(name);
        const auto at = std::lower_bound(
            kept.begin(), kept.end(), std::u16string_view(probe),
            [&](const Slot& slot, std::u16string_view k) { return key(slot) < k; });
        return (at != kept.end() && key(*at) == probe) || placedKeys.count(probe) != 0;
    };
    const int room = NameRoom();
    std::size_t dropped = 0;
    std::vector<Placed> placed;
    for (const std::size_t order : clashing) {
        KString name = all[order]->Name();
        if (!FreeName(name, room, taken)) {
            all[order].reset();
            ++dropped;
            continue;
        }
        all[order]->SetName(name);
        placed.push_back({UpperKey(name), order});
        placedKeys.insert(placed.back().key);
    }
    std::sort(placed.begin(), placed.end(),
              [](const Placed& a, const Placed& b) { return a.key < b.key; });

    children_.reserve(kept.size() + placed.size());
    auto k = kept.begin();
    auto p = placed.begin();
    while (k != kept.end() || p != placed.end()) {
        const bool fromPlaced =
            k == kept.end() || (p != placed.end() && std::u16string_view(p->key) < key(*k));
        children_.push_back(std::move(all[fromPlaced ? (p++)->order : (k++)->order]));
    }
    return dropped;
}

std::unique_ptr<FSObject> Directory::RemoveChild(ChildIterator child) {
    if (child == End()) {
        return nullptr;
    }
    const auto at = child.Inside();
    std::unique_ptr<FSObject> node = std::move(*at);
    children_.erase(at);
    node->SetParent(nullptr);
    return node;
}

std::size_t Directory::CountChildren(bool files, bool recursive) const {
    std::size_t count = 0;
    for (const auto& child : children_) {
        if (child->IsFile() == files) {
            ++count;
        }
        if (recursive && !child->IsFile()) {
            count += child->AsDirectory()->CountChildren(files, true);
        }
    }
    return count;
}

std::uint64_t Directory::GetTotalSize(bool recursive) const {
    std::uint64_t total = 0;
    for (const auto& child : children_) {
        if (child->IsFile()) {
            total += child->GetSize();
        } else if (recursive) {
            total += child->AsDirectory()->GetTotalSize(true);
        }
    }
    return total;
}

void Directory::Clear() {
    ClearAttributes();
    children_.clear();
}

} // namespace FileSys
