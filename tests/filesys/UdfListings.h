// UDF images as devdump and the independent readers see them: 7-Zip's listing, udfinfo's
// volume facts, the source manifests of the generated images, and the files of a session's
// tree read through the engine.
#pragma once

#include "IsoListings.h"
#include "TestDiscDevice.h"
#include "TestSupport.h"

#include "filesys/DiscFields.h"
#include "filesys/SessionReader.h"
#include "filesys/SessionSource.h"
#include "foundation/FSObject.h"
#include "foundation/Utf8.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <string>
#include <vector>

namespace udftest {

using isotest::Capture;
using isotest::Devdump;
using isotest::Lines;
using isotest::Listing;
using isotest::Quote;
namespace fs = std::filesystem;

// "2024-05-01 12:03:00" and "2024-05-01T12:03:00Z" as UTC seconds.
inline std::int64_t UtcOf(const std::string& text) {
    FileSys::ZonedDateTime time;
    if (text.size() < 19) {
        return -1;
    }
    time.year = std::stoi(text.substr(0, 4));
    time.month = std::stoi(text.substr(5, 2));
    time.day = std::stoi(text.substr(8, 2));
    time.hour = std::stoi(text.substr(11, 2));
    time.minute = std::stoi(text.substr(14, 2));
    time.second = std::stoi(text.substr(17, 2));
    return FileSys::UtcSeconds(time).value_or(-1);
}

// 7z l -slt (in UTC): path -> size, directories ending in '/' with size 0; modified times into
// times when asked. The exit status of 7z is the result.
inline int SevenZipListing(const fs::path& image, Listing& listing,
                           std::map<std::string, std::int64_t>* times = nullptr,
                           const std::string& type = "-tudf") {
    std::string out;
    const int status =
        Capture("TZ=UTC 7z l -slt " + type + " " + Quote(image) + " 2>/dev/null", out);
    listing.clear();
    bool entries = false;
    std::string path;
    bool folder = false;
    std::uint64_t size = 0;
    std::int64_t modified = 0;
    const auto flush = [&] {
        if (!path.empty()) {
            const std::string key = "/" + path + (folder ? "/" : "");
            listing[key] = folder ? 0 : size;
            if (times != nullptr) {
                (*times)[key] = modified;
            }
        }
        path.clear();
        folder = false;
        size = 0;
    };
    for (const std::string& line : Lines(out)) {
        if (line.rfind("----------", 0) == 0) {
            entries = true;
            continue;
        }
        if (!entries) {
            continue;
        }
        if (line.rfind("Path = ", 0) == 0) {
            flush();
            path = line.substr(7);
        } else if (line == "Folder = +") {
            folder = true;
        } else if (line.rfind("Size = ", 0) == 0 && line.size() > 7) {
            size = std::stoull(line.substr(7));
        } else if (line.rfind("Modified = ", 0) == 0) {
            modified = UtcOf(line.substr(11));
        }
    }
    flush();
    return status;
}

// udfinfo's key=value lines, and its "start=S, blocks=B, type=T" lines.
struct UdfinfoAnswer {
    int status = -1;
    std::map<std::string, std::string> values;
    std::multimap<std::string, std::pair<std::uint64_t, std::uint64_t>>
        extents; // type -> start, blocks
    std::string text;
};

inline UdfinfoAnswer Udfinfo(const fs::path& image, const std::string& options = "") {
    UdfinfoAnswer answer;
    answer.status = Capture("udfinfo " + options + " " + Quote(image) + " 2>&1", answer.text);
    static const std::regex kExtent(R"(^start=(\d+), blocks=(\d+), type=(\S+)$)");
    for (const std::string& line : Lines(answer.text)) {
        std::smatch m;
        if (std::regex_match(line, m, kExtent)) {
            answer.extents.emplace(m[3], std::make_pair(std::stoull(m[1]), std::stoull(m[2])));
        } else if (const std::size_t eq = line.find('='); eq != std::string::npos) {
            answer.values[line.substr(0, eq)] = line.substr(eq + 1);
        }
    }
    return answer;
}

// devdump's output and exit status, standard error included.
inline std::string DevdumpOut(const std::string& arguments, int* status = nullptr) {
    std::string out;
    const int code = Capture(Quote(Devdump()) + " " + arguments + " 2>&1", out);
    if (status != nullptr) {
        *status = code;
    }
    return out;
}

// "Key: value" lines of devdump volume.
inline std::map<std::string, std::string> VolumeFields(const fs::path& image,
                                                       const std::string& options = "--fs udf") {
    std::map<std::string, std::string> fields;
    for (const std::string& line : Lines(DevdumpOut("volume " + Quote(image) + " " + options))) {
        if (const std::size_t colon = line.find(": "); colon != std::string::npos) {
            fields[line.substr(0, colon)] = line.substr(colon + 2);
        }
    }
    return fields;
}

inline std::string Starts(const UdfinfoAnswer& info, const std::string& type) {
    std::vector<std::uint64_t> starts;
    const auto [from, to] = info.extents.equal_range(type);
    for (auto it = from; it != to; ++it) {
        starts.push_back(it->second.first);
    }
    std::sort(starts.begin(), starts.end());
    std::string text;
    for (const std::uint64_t start : starts) {
        text += (text.empty() ? "" : " ") + std::to_string(start);
    }
    return text;
}

// udfinfo's counts, revisions, names and descriptor addresses against devdump volume.
inline void ExpectVolumeMatchesUdfinfo(const fs::path& image,
                                       const std::string& udfinfoOptions = "") {
    SCOPED_TRACE(image.filename().string());
    const UdfinfoAnswer info = Udfinfo(image, udfinfoOptions);
    ASSERT_EQ(info.status, 0) << info.text;
    auto fields = VolumeFields(image);
    ASSERT_FALSE(fields.empty());
    auto value = [&](const char* key) {
        const auto it = info.values.find(key);
        return it == info.values.end() ? std::string("(none)") : it->second;
    };
    EXPECT_EQ(fields["Files"], value("numfiles"));
    EXPECT_EQ(fields["Directories"], value("numdirs"));
    EXPECT_EQ(fields["Minimum read revision"], value("udfrev"));
    EXPECT_EQ(fields["Minimum write revision"], value("udfwriterev"));
    EXPECT_EQ(fields["Volume label"], value("label"));
    EXPECT_EQ(fields["Volume identifier"], value("vid"));
    // udfinfo does not look for the anchor at 512.
    std::string anchors = fields["Anchors"];
    if (Starts(info, "ANCHOR").find("512") == std::string::npos) {
        anchors = std::regex_replace(anchors, std::regex("(^| )512( |$)"), "$1");
        if (!anchors.empty() && anchors.back() == ' ') {
            anchors.pop_back();
        }
    }
    EXPECT_EQ(anchors, Starts(info, "ANCHOR"));
    EXPECT_EQ(fields["Sparing tables"], Starts(info, "STABLE"));
    EXPECT_EQ(fields["Recognition sequence address"], Starts(info, "VRS"));
    EXPECT_EQ(fields["Integrity sequence address"], Starts(info, "LVID"));
    const auto one = [&](const char* type) {
        const auto it = info.extents.find(type);
        return it == info.extents.end() ? std::make_pair(std::uint64_t{0}, std::uint64_t{0})
                                        : it->second;
    };
    EXPECT_EQ(fields["Main sequence address"], std::to_string(one("MVDS").first));
    EXPECT_EQ(fields["Main sequence sectors"], std::to_string(one("MVDS").second));
    EXPECT_EQ(fields["Reserve sequence address"], std::to_string(one("RVDS").first));
    EXPECT_EQ(fields["Reserve sequence sectors"], std::to_string(one("RVDS").second));
    EXPECT_EQ(fields["Partition address"], std::to_string(one("PSPACE").first));
    EXPECT_EQ(fields["Partition length"], std::to_string(one("PSPACE").second));
}

// The generated images' source list: path, size, sha256, mtime; folders end in '/'.
struct ManifestEntry {
    std::string path; // from the root, with a leading '/'
    std::uint64_t size = 0;
    std::string sha256;
    std::int64_t modified = 0;
};

inline std::vector<ManifestEntry> ReadManifest(const fs::path& path) {
    std::vector<ManifestEntry> entries;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || line[0] == '#') {
            continue;
        }
        std::vector<std::string> fields;
        for (std::size_t at = 0;;) {
            const std::size_t tab = line.find('\t', at);
            fields.push_back(line.substr(at, tab - at));
            if (tab == std::string::npos) {
                break;
            }
            at = tab + 1;
        }
        if (fields.size() != 4) {
            continue;
        }
        ManifestEntry entry;
        entry.path = "/" + fields[0];
        entry.size = fields[1] == "-" ? 0 : std::stoull(fields[1]);
        entry.sha256 = fields[2];
        entry.modified = UtcOf(fields[3]);
        entries.push_back(entry);
    }
    return entries;
}

// Every node of a tree by its '/' path, folders ending in '/'.
inline std::map<std::string, const FileSys::FSObject*> Nodes(const FileSys::Directory& root) {
    std::map<std::string, const FileSys::FSObject*> nodes;
    std::vector<std::pair<const FileSys::Directory*, std::string>> pending{{&root, "/"}};
    while (!pending.empty()) {
        const auto [directory, prefix] = pending.back();
        pending.pop_back();
        for (const FileSys::FSObject& child : *directory) {
            const std::string path = prefix + KString(child.Name()).Utf8String();
            if (const auto* sub = child.AsDirectory()) {
                nodes[path + "/"] = &child;
                pending.emplace_back(sub, path + "/");
            } else {
                nodes[path] = &child;
            }
        }
    }
    return nodes;
}

inline std::vector<std::uint8_t> Contents(FileSys::SessionSource& source,
                                          const FileSys::File& file) {
    std::vector<std::uint8_t> bytes(file.GetSize());
    const std::size_t read = FileSys::ReadFileData(source, file, 0, bytes);
    bytes.resize(read);
    return bytes;
}

// The sha256 of every file of the tree by its path, through one run of sha256sum.
inline std::map<std::string, std::string>
FileHashes(FileSys::SessionSource& source,
           const std::map<std::string, const FileSys::FSObject*>& nodes) {
    testsupport::TempDir dir;
    std::vector<std::string> paths;
    for (const auto& [path, node] : nodes) {
        if (const auto* file = node->AsFile()) {
            testsupport::WriteAll(dir / std::to_string(paths.size()), Contents(source, *file));
            paths.push_back(path);
        }
    }
    std::map<std::string, std::string> hashes;
    std::string out;
    Capture("cd " + Quote(dir.Path()) + " && sha256sum *", out);
    for (const std::string& line : Lines(out)) {
        const std::size_t space = line.find("  ");
        if (space == 64) {
            hashes[paths.at(std::stoul(line.substr(66)))] = line.substr(0, 64);
        }
    }
    return hashes;
}

} // namespace udftest
