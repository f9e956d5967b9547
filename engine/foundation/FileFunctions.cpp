#include "foundation/FileFunctions.h"

#include "foundation/PathFunctions.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <dirent.h>
#include <fnmatch.h>
#include <limits>
#include <memory>
#include <thread>

namespace {

struct DirCloser {
    void operator()(DIR* dir) const { closedir(dir); }
};

// Only '*' and '?' are wildcards: a '[' must match itself, which "[[]" does for fnmatch.
std::string WildcardsOnly(std::string_view name) {
    std::string out;
    for (char c : name) {
        if (c == '[') {
            out += "[[]";
        } else {
            out += c;
        }
    }
    return out;
}

} // namespace

bool HostPathBytes(const KString& path, std::string& out) {
    std::string bytes = path.Utf8String();
    if (bytes.empty() || bytes.size() >= std::size_t{PATH_MAX}) {
        return false;
    }
    out = std::move(bytes);
    return true;
}

int StatPath(const KString& path, struct stat* info) {
    std::string bytes;
    if (!HostPathBytes(path, bytes)) {
        return -1;
    }
    struct stat local {};
    return stat(bytes.c_str(), info != nullptr ? info : &local);
}

bool FileExists(KString path) {
    return StatPath(path) == 0;
}

bool FolderExists(KString path, bool asFolder) {
    if (asFolder) {
        int end = path.Length();
        while (end > 1 && path.CharAt(end - 1) == u'/') {
            --end;
        }
        path.SetLength(end);
    }
    struct stat info {};
    return StatPath(path, &info) == 0 && S_ISDIR(info.st_mode);
}

int FindFiles(const KString& pattern, FileList& list) {
    list.clear();
    std::string bytes;
    if (!HostPathBytes(pattern, bytes)) {
        return 1;
    }
    const std::size_t slash = bytes.rfind('/');
    const std::string folder =
        slash == std::string::npos ? std::string() : bytes.substr(0, slash + 1);
    const std::string name =
        WildcardsOnly(slash == std::string::npos ? std::string_view(bytes)
                                                 : std::string_view(bytes).substr(slash + 1));
    std::unique_ptr<DIR, DirCloser> dir(opendir(folder.empty() ? "." : folder.c_str()));
    if (!dir) {
        return 1;
    }
    bool matched = false;
    std::vector<std::string> names;
    for (;;) {
        errno = 0;
        const dirent* entry = readdir(dir.get());
        if (entry == nullptr) {
            break;
        }
        if (fnmatch(name.c_str(), entry->d_name, FNM_NOESCAPE) != 0) {
            continue;
        }
        matched = true;
        const std::string_view found(entry->d_name);
        if (found != "." && found != "..") {
            names.emplace_back(found);
        }
    }
    if (errno != 0 || !matched) {
        return 1;
    }
    std::sort(names.begin(), names.end());
    const KString prefix = GetDirectoryPart(pattern);
    list.reserve(names.size());
    for (const std::string& n : names) {
        list.push_back(prefix + KString::FromUtf8(n.c_str()));
    }
    return 0;
}

void FreeFileList(FileList& list) {
    list.clear();
    list.shrink_to_fit();
}

KString GetDirectoryPart(const KString& path) {
    KString directory;
    KString name;
    SplitPath(path, directory, name);
    return directory;
}

KString GetFileNamePart(const KString& path) {
    KString directory;
    KString name;
    SplitPath(path, directory, name);
    return name;
}

int KStringToInt(const KString& text) {
    // atoi with a defined result for numbers beyond int.
    const long value = std::strtol(text.GetAnsi(), nullptr, 10);
    return static_cast<int>(
        std::clamp<long>(value, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

int MakeDirectory(const KString& path) {
    std::string bytes;
    if (!HostPathBytes(path, bytes)) {
        return -1;
    }
    return mkdir(bytes.c_str(), 0777) == 0 ? 0 : -1;
}

void MicroSleep(std::uint64_t microseconds) {
    std::this_thread::sleep_for(std::chrono::milliseconds(microseconds / 1000));
}
