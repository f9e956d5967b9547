#include "DevDump.h"

#include "foundation/Utf8.h"

#include <algorithm>
#include <charconv>
#include <string>
#include <vector>

namespace devdump {

namespace {

constexpr std::string_view kUsage = "ls IMAGE [--fs iso|joliet|rr|boot|udf] [--session N]";

// A UTF-16 unit's rank in code point order, which is the byte order of UTF-8: surrogates
// (above U+FFFF) go after U+E000..U+FFFF.
char32_t Rank(char16_t unit) {
    if (unit >= 0xD800) {
        return unit >= 0xE000 ? unit - 0x800 : unit + 0x2000;
    }
    return unit;
}

// Lines gather here and go out a chunk at a time.
class Output {
public:
    static constexpr std::size_t kChunk = 1 << 20;

    Output() { text_.reserve(kChunk + 4096); }
    std::string& Text() { return text_; }
    // Writes what has gathered once it fills a chunk, or at the end; false on a write error.
    bool Flush(bool end) {
        if (!ok_ || (!end && text_.size() < kChunk)) {
            return ok_;
        }
        ok_ = WriteOut(reinterpret_cast<const std::uint8_t*>(text_.data()), text_.size());
        text_.clear();
        return ok_;
    }

private:
    std::string text_;
    bool ok_ = true;
};

// What the listing needs of a child, gathered in one pass over the nodes.
struct Entry {
    std::u16string_view name;
    std::uint64_t size;
    const FileSys::Directory* directory; // null for a file
};

// Byte order of the UTF-8 names, a directory's name followed by its '/'.
bool Before(const Entry& a, const Entry& b) {
    const std::size_t common = std::min(a.name.size(), b.name.size());
    const std::size_t equal = static_cast<std::size_t>(
        std::mismatch(a.name.begin(), a.name.begin() + common, b.name.begin()).first -
        a.name.begin());
    if (equal < common) {
        return Rank(a.name[equal]) < Rank(b.name[equal]);
    }
    const auto next = [common](const Entry& e) -> char32_t {
        return e.name.size() > common ? Rank(e.name[common]) : e.directory != nullptr ? U'/' : 0;
    };
    return next(a) < next(b);
}

// Writes the directory's entries below prefix. Siblings in byte order of their names (a
// directory's with its '/') give every path in byte order, since no name holds '/'.
void List(const FileSys::Directory& directory, std::string& prefix, Output& output) {
    std::vector<const FileSys::FSObject*> nodes;
    nodes.reserve(directory.GetSize());
    for (const FileSys::FSObject& child : directory) {
        nodes.push_back(&child);
    }
    // The nodes lie all over the heap: asking for them ahead hides most of the wait.
    constexpr std::size_t kAhead = 8;
    std::vector<Entry> entries;
    entries.reserve(nodes.size());
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        if (i + 2 * kAhead < nodes.size()) {
            __builtin_prefetch(nodes[i + 2 * kAhead]);
        }
        if (i + kAhead < nodes.size()) {
            __builtin_prefetch(nodes[i + kAhead]->Name().View().data());
        }
        const FileSys::FSObject& child = *nodes[i];
        const FileSys::Directory* sub = child.AsDirectory();
        entries.push_back({child.Name().View(), sub != nullptr ? 0 : child.GetSize(), sub});
    }
    // The tree's own order (ignoring case) is mostly byte order already.
    if (!std::is_sorted(entries.begin(), entries.end(), Before)) {
        std::sort(entries.begin(), entries.end(), Before);
    }
    for (const Entry& entry : entries) {
        const std::size_t length = prefix.size();
        Utf8::AppendEncoded(prefix, entry.name);
        if (entry.directory != nullptr) {
            prefix += '/';
        }
        std::string& out = output.Text();
        out += prefix;
        out += '\t';
        char size[24];
        const auto end = std::to_chars(size, size + sizeof size, entry.size);
        out.append(size, end.ptr);
        out += '\n';
        output.Flush(false);
        if (entry.directory != nullptr) {
            List(*entry.directory, prefix, output);
        }
        prefix.resize(length);
    }
}

} // namespace

int LsCommand(Args args) {
    std::vector<std::string_view> positional;
    SessionOptions options;
    if (!ParseSessionOptions(args, positional, options) || positional.size() != 1) {
        return Usage(kUsage);
    }
    AutoPtr<DrvLib::VDImageDevice> device;
    FileSys::SessionTree tree;
    if (const int status = OpenSession(positional[0], options, device, tree); status != 0) {
        return status;
    }
    Output output;
    std::string prefix = "/";
    List(*tree.root, prefix, output);
    LeaveTreeToExit(tree);
    return output.Flush(true) ? 0 : 1;
}

} // namespace devdump
