#include "DevDump.h"

#include "foundation/KString.h"
#include "foundation/MessageTable.h"

#include <cerrno>
#include <cstdio>
#include <string_view>
#include <unistd.h>
#include <vector>

namespace devdump {

int Fail(int code) {
    const char16_t* text = BuiltinMessageText(code);
    const KString message(text != nullptr ? text : u"Unknown error");
    std::fprintf(stderr, "devdump: %s (%d)\n", message.GetUtf8(), code);
    return 1;
}

int Fail(int code, const KString& message) {
    const char16_t* text = BuiltinMessageText(code);
    const KString engineText(text != nullptr ? text : u"Unknown error");
    std::fprintf(stderr, "devdump: %s (%d): %s\n", engineText.GetUtf8(), code, message.GetUtf8());
    return 1;
}

bool WriteOut(const std::uint8_t* data, std::size_t size) {
    while (size > 0) {
        const ssize_t done = ::write(STDOUT_FILENO, data, size);
        if (done < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        data += done;
        size -= static_cast<std::size_t>(done);
    }
    return true;
}

int Usage(std::string_view usage) {
    std::fprintf(stderr, "usage: devdump %.*s\n", static_cast<int>(usage.size()), usage.data());
    return 2;
}

} // namespace devdump

namespace {

struct Command {
    std::string_view name;
    std::string_view usage;
    int (*run)(devdump::Args);
};

const std::vector<Command> kCommands = {
    {"table", "table IMAGE", &devdump::TableCommand},
    {"read", "read IMAGE LBA COUNT --user|--raw", &devdump::ReadCommand},
    {"ls", "ls IMAGE [--fs iso|joliet|rr|boot|udf] [--session N]", &devdump::LsCommand},
    {"volume", "volume IMAGE [--fs iso|joliet|rr|boot|udf] [--session N]", &devdump::VolumeCommand},
    {"cat", "cat IMAGE PATH [--fs iso|joliet|rr|boot|udf] [--session N]", &devdump::CatCommand},
    {"drives", "drives", &devdump::Drives},
    {"cdb", "cdb LETTER HEXBYTES [--in N | --out FILE]", &devdump::Cdb},
};

} // namespace

int main(int argc, char** argv) {
    const std::vector<std::string_view> args(argv + 1, argv + argc);
    if (!args.empty()) {
        for (const Command& command : kCommands) {
            if (args[0] == command.name) {
                return command.run(devdump::Args(args).subspan(1));
            }
        }
    }
    std::fprintf(stderr, "usage:\n");
    for (const Command& command : kCommands) {
        std::fprintf(stderr, "  devdump %.*s\n", static_cast<int>(command.usage.size()),
                     command.usage.data());
    }
    return 2;
}
