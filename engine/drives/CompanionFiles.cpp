#include "drives/CompanionFiles.h"

#include "foundation/FileFunctions.h"

#include <dirent.h>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace DrvLib {
namespace {

bool IsSeparator(char16_t c) {
    return c == u'/' || c == u'\\';
}

// The parts of a name between separators; empty parts and "." are dropped.
std::vector<KString> NameParts(const KString& name) {
    std::vector<KString> parts;
    KString part;
    const auto flush = [&] {
        if (!part.IsEmpty() && part != u".") {
            parts.push_back(part);
        }
        part = KString();
    };
    for (const char16_t c : name.View()) {
        if (IsSeparator(c)) {
            flush();
        } else {
            part += c;
        }
    }
    flush();
    return parts;
}

bool IsKind(const KString& path, bool folder) {
    struct stat info {};
    if (StatPath(path, &info) != 0) {
        return false;
    }
    return folder ? S_ISDIR(info.st_mode) : S_ISREG(info.st_mode);
}

// The entry of the folder whose name equals part ignoring case, first in name order.
std::optional<KString> MatchIgnoringCase(const KString& folder, const KString& part,
                                         bool folderWanted) {
    std::string bytes;
    if (folder.IsEmpty()) {
        bytes = ".";
    } else if (!HostPathBytes(folder, bytes)) {
        return std::nullopt;
    }
    const std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir(bytes.c_str()), closedir);
    if (!dir) {
        return std::nullopt;
    }
    std::optional<KString> best;
    while (const dirent* entry = readdir(dir.get())) {
        // Names that are not UTF-8 cannot be spelled by a sheet anyway.
        const KString name{std::string_view(entry->d_name)};
        if (name.IsEmpty() || name == u"." || name == u"..") {
            continue;
        }
        if (name.CompareIgnoreCase(part) != 0 || !IsKind(folder + name, folderWanted)) {
            continue;
        }
        if (!best || name < *best) {
            best = name;
        }
    }
    if (!best) {
        return std::nullopt;
    }
    return folder + *best;
}

} // namespace

KString FileNameExtension(const KString& path) {
    const KString name = GetFileNamePart(path);
    const int dot = name.FindLast(u'.');
    return dot < 0 ? KString() : name.Mid(dot + 1);
}

bool HasFileNameExtension(const KString& path) {
    return GetFileNamePart(path).FindLast(u'.') >= 0;
}

KString PathWithoutExtension(const KString& path) {
    const KString folder = GetDirectoryPart(path);
    const KString name = GetFileNamePart(path);
    const int dot = name.FindLast(u'.');
    return dot < 0 ? path : folder + name.Left(dot);
}

KString ImageFilePathFor(const KString& path) {
    if (FileNameExtension(path).CompareIgnoreCase(u"cue") != 0) {
        return path;
    }
    return PathWithoutExtension(path) + KString(u".bin");
}

bool IsSafeRelativeName(const KString& name) {
    if (name.IsEmpty() || IsSeparator(name.CharAt(0))) {
        return false;
    }
    if (name.Length() >= 2 && name.CharAt(1) == u':') {
        return false;
    }
    const std::vector<KString> parts = NameParts(name);
    if (parts.empty()) {
        return false;
    }
    for (const KString& part : parts) {
        if (part == u"..") {
            return false;
        }
    }
    return true;
}

std::optional<KString> FindFileInFolder(const KString& folder, const KString& name) {
    if (!IsSafeRelativeName(name)) {
        return std::nullopt;
    }
    const std::vector<KString> parts = NameParts(name);
    KString exact = folder;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        exact += parts[i];
        if (i + 1 < parts.size()) {
            exact += u'/';
        }
    }
    if (IsKind(exact, false)) {
        return exact;
    }
    KString found = folder;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        const bool last = i + 1 == parts.size();
        const KString direct = found + parts[i];
        if (IsKind(direct, !last)) {
            found = direct;
        } else if (std::optional<KString> match = MatchIgnoringCase(found, parts[i], !last)) {
            found = *match;
        } else {
            return std::nullopt;
        }
        if (!last) {
            found += u'/';
        }
    }
    return found;
}

std::optional<KString> FindCompanionFile(const KString& imagePath, const char* extension) {
    const KString base = GetFileNamePart(PathWithoutExtension(imagePath));
    return FindFileInFolder(GetDirectoryPart(imagePath), base + KString(extension));
}

} // namespace DrvLib
