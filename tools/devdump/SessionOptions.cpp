#include "DevDump.h"

#include "foundation/KException.h"

#include <cstdio>
#include <limits>

namespace devdump {

namespace {

struct KindName {
    std::string_view name;
    FileSys::FileSystemKind kind;
};

constexpr KindName kKinds[] = {
    {"iso", FileSys::FileSystemKind::ISO9660},  {"joliet", FileSys::FileSystemKind::Joliet},
    {"rr", FileSys::FileSystemKind::RockRidge}, {"boot", FileSys::FileSystemKind::Boot},
    {"udf", FileSys::FileSystemKind::UDF},
};

} // namespace

std::string_view KindText(FileSys::FileSystemKind kind) {
    for (const KindName& entry : kKinds) {
        if (entry.kind == kind) {
            return entry.name;
        }
    }
    return "any";
}

bool ParseSessionOptions(Args args, std::vector<std::string_view>& positional,
                         SessionOptions& options) {
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--fs" && i + 1 < args.size()) {
            const std::string_view name = args[++i];
            bool known = false;
            for (const KindName& entry : kKinds) {
                if (entry.name == name) {
                    options.kind = entry.kind;
                    known = true;
                }
            }
            if (!known) {
                return false;
            }
        } else if (args[i] == "--session" && i + 1 < args.size()) {
            std::int64_t number = 0;
            if (!ParseNumber(args[++i], number) || number < 1 ||
                number > std::numeric_limits<std::int32_t>::max()) {
                return false;
            }
            options.session = static_cast<std::int32_t>(number);
        } else if (args[i].starts_with("--")) {
            return false;
        } else {
            positional.push_back(args[i]);
        }
    }
    return true;
}

int OpenSession(std::string_view image, const SessionOptions& options,
                AutoPtr<DrvLib::VDImageDevice>& device, FileSys::SessionTree& tree) {
    if (const int code = OpenImage(image, device); code != 0) {
        return Fail(code);
    }
    try {
        tree = FileSys::OpenSessionTree(*device, options.session, options.kind);
    } catch (const KException& error) {
        return Fail(error.GetCode(), error.GetMessage());
    }
    return tree.root ? 0 : NoTree(options, tree);
}

int NoTree(const SessionOptions& options, const FileSys::SessionTree& tree) {
    if (tree.session == 0) {
        std::fprintf(stderr, "devdump: the medium holds no session\n");
        return 1;
    }
    const std::string_view kind = KindText(options.kind);
    std::fprintf(stderr, "devdump: session %d holds no %s file system\n", tree.session,
                 options.kind == FileSys::FileSystemKind::Any ? "readable"
                                                              : std::string(kind).c_str());
    return 1;
}

void LeaveTreeToExit(FileSys::SessionTree& tree) {
    // Still reachable from here when the process ends, so leak checkers do not count it.
    [[maybe_unused]] static FileSys::Directory* left = nullptr;
    left = tree.root.release();
}

} // namespace devdump
