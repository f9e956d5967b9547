#include "DevDump.h"

#include "filesys/SessionSource.h"
#include "foundation/KException.h"

#include <cstdio>
#include <vector>

namespace devdump {

namespace {

constexpr std::string_view kUsage = "cat IMAGE PATH [--fs iso|joliet|rr|boot|udf] [--session N]";
constexpr std::size_t kChunk = 1 << 20;

// The file at a '/'-separated path from the root, as ls prints it.
const FileSys::File* FindFile(const FileSys::Directory& root, std::string_view path) {
    const FileSys::FSObject* node = &root;
    std::size_t at = 0;
    while (at < path.size() && node != nullptr) {
        const std::size_t end = std::min(path.find('/', at), path.size());
        const std::string_view name = path.substr(at, end - at);
        at = end + 1;
        if (name.empty()) {
            continue;
        }
        const FileSys::Directory* directory = node->AsDirectory();
        if (directory == nullptr) {
            return nullptr;
        }
        const auto child = directory->FindChild(KString(name));
        node = child == directory->End() ? nullptr : &*child;
    }
    return node != nullptr ? node->AsFile() : nullptr;
}

} // namespace

int CatCommand(Args args) {
    std::vector<std::string_view> positional;
    SessionOptions options;
    if (!ParseSessionOptions(args, positional, options) || positional.size() != 2) {
        return Usage(kUsage);
    }
    AutoPtr<DrvLib::VDImageDevice> device;
    FileSys::SessionTree tree;
    if (const int status = OpenSession(positional[0], options, device, tree); status != 0) {
        return status;
    }
    const FileSys::File* file = FindFile(*tree.root, positional[1]);
    if (file == nullptr) {
        std::fprintf(stderr, "devdump: no file %.*s in the session\n",
                     static_cast<int>(positional[1].size()), positional[1].data());
        return 1;
    }
    try {
        FileSys::SessionSource source(*device, tree.session);
        std::vector<std::uint8_t> buffer(kChunk);
        for (std::uint64_t offset = 0; offset < file->GetSize();) {
            const std::size_t read = FileSys::ReadFileData(source, *file, offset, buffer);
            if (read == 0) {
                break;
            }
            if (!WriteOut(buffer.data(), read)) {
                return 1;
            }
            offset += read;
        }
    } catch (const KException& error) {
        return Fail(error.GetCode(), error.GetMessage());
    }
    return 0;
}

} // namespace devdump
