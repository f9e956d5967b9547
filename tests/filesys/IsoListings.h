// Listings of ISO 9660 images by devdump and by independent readers (xorriso, isoinfo, bsdtar's
// extraction), in one form so that they compare: full path -> size, directories ending in '/'
// with size 0, the root left out.
#pragma once

#include "TestSupport.h"

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <vector>

namespace isotest {

namespace fs = std::filesystem;

using Listing = std::map<std::string, std::uint64_t>;

inline std::string Quote(const fs::path& path) {
    std::string quoted = "'";
    for (const char c : path.string()) {
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return quoted + "'";
}

inline fs::path Devdump() {
    return fs::path(TESSARY_BIN_DIR) / "devdump";
}

// Runs a shell command; its standard output into out, its exit status as the result.
inline int Capture(const std::string& command, std::string& out) {
    out.clear();
    std::FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return -1;
    }
    char buffer[65536];
    std::size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) {
        out.append(buffer, n);
    }
    const int status = ::pclose(pipe);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

inline std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

// devdump's own lines, checked for their form and order on the way.
inline Listing ParseDevdump(const std::string& text, std::string* problem = nullptr) {
    Listing listing;
    std::string previous;
    for (const std::string& line : Lines(text)) {
        const std::size_t tab = line.find('\t');
        if (tab == std::string::npos || line.empty() || line[0] != '/' ||
            (!previous.empty() && !(previous < line.substr(0, tab)))) {
            if (problem != nullptr) {
                *problem = "bad or unsorted line: " + line;
            }
            continue;
        }
        previous = line.substr(0, tab);
        listing[previous] = std::stoull(line.substr(tab + 1));
    }
    return listing;
}

inline int DevdumpListing(const fs::path& image, const std::string& options, Listing& listing,
                          std::string* problem = nullptr) {
    std::string out;
    const int status =
        Capture(Quote(Devdump()) + " ls " + Quote(image) + " " + options + " 2>/dev/null", out);
    listing = ParseDevdump(out, problem);
    return status;
}

// xorriso -find / -exec lsdl: Rock Ridge by default, Joliet with -read_fs norock. Links and
// device files count as empty, as the tree holds them.
inline Listing XorrisoListing(const fs::path& image, bool joliet = false) {
    std::string out;
    Capture(std::string("xorriso") + (joliet ? " -read_fs norock" : "") + " -indev " +
                Quote(image) + " -find / -exec lsdl 2>/dev/null",
            out);
    static const std::regex kLine(
        R"(^(\S)\S*\s+\d+\s+\S+\s+\S+\s+(\S+)\s+\S+\s+\d+\s+\S+\s+'(.*?)'( -> '.*')?$)");
    Listing listing;
    for (const std::string& line : Lines(out)) {
        std::smatch m;
        if (!std::regex_match(line, m, kLine) || m[3] == "/") {
            continue;
        }
        const std::string type = m[1];
        if (type == "d") {
            listing[m[3].str() + "/"] = 0;
        } else {
            listing[m[3]] = type == "-" ? std::stoull(m[2]) : 0;
        }
    }
    return listing;
}

// isoinfo -l (plain names, without their version and the dot of a name without extension) or
// -J -l (Joliet, printed in ISO 8859-1 and turned into UTF-8 here). A file stored in several
// extents is listed once per extent; the sizes add up.
inline Listing IsoinfoListing(const fs::path& image, bool joliet, const std::string& options = "") {
    std::string out;
    Capture(std::string("isoinfo ") + (joliet ? "-J " : "") + options + " -l -i " + Quote(image) +
                " 2>/dev/null",
            out);
    if (joliet) {
        std::string utf8;
        for (const unsigned char c : out) {
            if (c < 0x80) {
                utf8 += static_cast<char>(c);
            } else {
                utf8 += static_cast<char>(0xC0 | (c >> 6));
                utf8 += static_cast<char>(0x80 | (c & 0x3F));
            }
        }
        out = utf8;
    }
    static const std::regex kHeader(R"(^Directory listing of (/.*)$)");
    static const std::regex kEntry(
        R"(^(.)\S{9}\s+\d+\s+\d+\s+\d+\s+(\d+) \w{3} +\d+ +\d+ \[ *-?\d+ [0-9A-F]+\]? {1,2}(.*) $)");
    Listing listing;
    std::string directory;
    for (const std::string& line : Lines(out)) {
        std::smatch m;
        if (std::regex_match(line, m, kHeader)) {
            directory = m[1];
            continue;
        }
        if (!std::regex_match(line, m, kEntry)) {
            continue;
        }
        std::string name = m[3];
        if (name == "." || name == "..") {
            continue;
        }
        if (m[1] == "d") {
            listing[directory + name + "/"] = 0;
            continue;
        }
        const std::size_t semicolon = name.rfind(';');
        if (semicolon != std::string::npos) {
            name.resize(semicolon);
        }
        if (!joliet && name.size() > 1 && name.back() == '.') {
            name.pop_back();
        }
        listing[directory + name] += std::stoull(m[2]);
    }
    return listing;
}

// A folder as the tree would hold it: symbolic links as empty files.
inline Listing FolderListing(const fs::path& root) {
    Listing listing;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
         ++it) {
        const std::string path = "/" + it->path().lexically_relative(root).string();
        if (it->is_symlink()) {
            listing[path] = 0;
        } else if (it->is_directory()) {
            listing[path + "/"] = 0;
        } else {
            listing[path] = it->file_size();
        }
    }
    return listing;
}

// bsdtar's extraction of the image (Rock Ridge when present, else Joliet), listed.
inline Listing ExtractedListing(const fs::path& image, const fs::path& into) {
    fs::create_directories(into);
    testsupport::Run("bsdtar -x -f " + Quote(image) + " -C " + Quote(into) + " 2>/dev/null");
    return FolderListing(into);
}

} // namespace isotest
