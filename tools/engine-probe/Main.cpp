// engine-probe: a command-line client of the engine library's flat call interface. It loads
// Tessary.so from its own folder with dlopen, as the desktop program does, and runs one
// operation: list the drives, show a medium, burn, erase, back up, list or extract files.
#include "api/TessaryApi.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <dlfcn.h>
#include <mutex>
#include <string>
#include <string_view>
#include <unistd.h>
#include <vector>

namespace {

// --- Text: arguments and paths are UTF-8, the engine speaks UTF-16.

std::u16string Wide(std::string_view text) {
    std::u16string out;
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        std::uint32_t code = 0xFFFD;
        std::size_t length = 1;
        if (c < 0x80) {
            code = c;
        } else if ((c >> 5) == 0x6 && i + 1 < text.size()) {
            code = ((c & 0x1Fu) << 6) | (static_cast<unsigned char>(text[i + 1]) & 0x3Fu);
            length = 2;
        } else if ((c >> 4) == 0xE && i + 2 < text.size()) {
            code = ((c & 0x0Fu) << 12) | ((static_cast<unsigned char>(text[i + 1]) & 0x3Fu) << 6) |
                   (static_cast<unsigned char>(text[i + 2]) & 0x3Fu);
            length = 3;
        } else if ((c >> 3) == 0x1E && i + 3 < text.size()) {
            code = ((c & 0x07u) << 18) | ((static_cast<unsigned char>(text[i + 1]) & 0x3Fu) << 12) |
                   ((static_cast<unsigned char>(text[i + 2]) & 0x3Fu) << 6) |
                   (static_cast<unsigned char>(text[i + 3]) & 0x3Fu);
            length = 4;
        }
        if (code >= 0x10000) {
            code -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (code >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (code & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(code));
        }
        i += length;
    }
    return out;
}

std::string Narrow(const char16_t* text) {
    std::string out;
    for (; text != nullptr && *text != 0; ++text) {
        std::uint32_t code = *text;
        if (code >= 0xD800 && code < 0xDC00 && text[1] >= 0xDC00 && text[1] < 0xE000) {
            code = 0x10000 + ((code - 0xD800) << 10) + (text[1] - 0xDC00);
            ++text;
        }
        if (code < 0x80) {
            out.push_back(static_cast<char>(code));
        } else if (code < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (code >> 6)));
            out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
        } else if (code < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (code >> 12)));
            out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (code >> 18)));
            out.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
        }
    }
    return out;
}

template <std::size_t N>
void CopyInto(char16_t (&field)[N], const std::u16string& text) {
    const std::size_t n = std::min(text.size(), N - 1);
    std::copy_n(text.data(), n, field);
    field[n] = u'\0';
}

// --- The library and its exports.

struct Engine {
#define TESSARY_MEMBER(name) TessaryFn_##name name = nullptr;
    TESSARY_EXPORTS(TESSARY_MEMBER)
#undef TESSARY_MEMBER
    void* module = nullptr;

    bool Load() {
        char self[PATH_MAX + 1] = {};
        const ssize_t n = ::readlink("/proc/self/exe", self, PATH_MAX);
        std::string folder = n > 0 ? std::string(self, static_cast<std::size_t>(n)) : std::string();
        folder = folder.substr(0, folder.rfind('/') + 1);
        module = dlopen((folder + "Tessary.so").c_str(), RTLD_NOW | RTLD_LOCAL);
        if (module == nullptr) {
            std::fprintf(stderr, "engine-probe: %s\n", dlerror());
            return false;
        }
#define TESSARY_RESOLVE(name)                                                                      \
    name = reinterpret_cast<TessaryFn_##name>(dlsym(module, #name));                               \
    if (name == nullptr) {                                                                         \
        std::fprintf(stderr, "engine-probe: the engine library lacks %s\n", #name);                \
        return false;                                                                              \
    }
        TESSARY_EXPORTS(TESSARY_RESOLVE)
#undef TESSARY_RESOLVE
        return true;
    }
};

Engine engine;

std::string TextOf(std::int32_t code) {
    char16_t text[1024];
    std::int32_t length = 1024;
    if (engine.GetText(code, text, &length) != 0) {
        return "error";
    }
    return Narrow(text);
}

// 0 passes; anything else is printed with its text and ends the program with 1.
bool Check(std::int32_t code, const char* what) {
    if (code == 0) {
        return true;
    }
    std::fprintf(stderr, "engine-probe: %s: %s (%d)\n", what, TextOf(code).c_str(), code);
    return false;
}

// --- Events of a job, printed as they come; JobDone ends the wait.

std::mutex jobLock;
std::condition_variable jobEnded;
bool jobDone = false;
std::string jobError;
std::atomic<int> lastPercent{-1};

void OnInfoText(const char16_t* text, std::int32_t, void*) {
    std::printf("%s\n", Narrow(text).c_str());
    std::fflush(stdout);
}

void OnProcess(float percent, float, float, double, double, void*) {
    const int whole = static_cast<int>(percent);
    if (whole != lastPercent.exchange(whole)) {
        std::printf("progress %d%%\n", whole);
        std::fflush(stdout);
    }
}

void OnBurnDone(const char16_t* error, void*) {
    const std::lock_guard guard(jobLock);
    jobError = Narrow(error);
}

void OnVerifyError(const char16_t* file, const char16_t* error, void*) {
    std::printf("verify error: %s: %s\n", Narrow(file).c_str(), Narrow(error).c_str());
}

void OnJobDone(void*) {
    const std::lock_guard guard(jobLock);
    jobDone = true;
    jobEnded.notify_all();
}

// Waits for the job the last call started: 0 when it ended well.
int WaitForJob(std::int32_t started, const char* what) {
    if (!Check(started, what)) {
        return 1;
    }
    std::unique_lock guard(jobLock);
    jobEnded.wait(guard, [] { return jobDone; });
    if (!jobError.empty()) {
        std::fprintf(stderr, "engine-probe: %s: %s\n", what, jobError.c_str());
        return 1;
    }
    std::printf("done\n");
    return 0;
}

// A source given as a drive letter ("E") or as an image file path becomes the read device.
bool SelectSource(const std::string& source) {
    if (source.size() == 1) {
        return Check(engine.SetReadDevice(static_cast<unsigned char>(source[0])), "read device");
    }
    return Check(engine.SetImageFilePath(Wide(source).c_str()), "image file") &&
           Check(engine.SetReadDevice('>'), "read device");
}

bool SelectRecorder(const std::string& letter) {
    if (letter.size() != 1) {
        std::fprintf(stderr, "engine-probe: a recorder is given by its drive letter\n");
        return false;
    }
    return Check(engine.SetBurnDevice(static_cast<unsigned char>(letter[0])), "recorder");
}

bool Has(const std::vector<std::string>& args, std::string_view flag) {
    for (const std::string& arg : args) {
        if (arg == flag) {
            return true;
        }
    }
    return false;
}

// --- Commands.

int Devices(const std::vector<std::string>&) {
    char16_t entries[26][kDeviceEntryUnits];
    std::int32_t count = 0;
    if (!Check(engine.GetDevices(&entries[0][0], &count, 0), "devices")) {
        return 1;
    }
    for (std::int32_t i = 0; i < count; ++i) {
        std::printf("%s\n", Narrow(entries[i]).c_str());
    }
    return 0;
}

int Medium(const std::vector<std::string>& args) {
    if (!SelectSource(args[0])) {
        return 1;
    }
    tagMediumInformation medium{};
    if (!Check(engine.GetMediumInformation(-2, &medium), "medium")) {
        return 1;
    }
    char16_t type[26] = {};
    std::copy_n(medium.MediumType, 25, type);
    std::printf("medium: %s\nstatus: %d\nsessions: %d to %d\ntracks: %d to %d\n"
                "size: %.0f bytes\nused: %.0f bytes\nfree: %.0f bytes\n",
                Narrow(type).c_str(), medium.MediumStatus, medium.FirstSession, medium.LastSession,
                medium.FirstTrack, medium.LastTrack, medium.MediumSize, medium.MediumUsedSize,
                medium.MediumFreeSize);
    for (std::int32_t t = medium.FirstTrack; t >= 1 && t <= medium.LastTrack; ++t) {
        tagTrackInformation track{};
        if (engine.GetTrackInformation(-2, t, &track) == 0) {
            std::printf("track %d: session %d, start %d, %d sectors, format %d\n", t,
                        track.SessionNumber, track.StartLBA, track.Size, track.TrackFormat);
        }
    }
    return 0;
}

int Burn(const std::vector<std::string>& args) {
    if (!SelectRecorder(args[0])) {
        return 1;
    }
    tagOptions options;
    options.TestBurn = Has(args, "--test") ? 1 : 0;
    options.AutoErase = Has(args, "--erase") ? 1 : 0;
    options.EjectAfterBurn = Has(args, "--eject") ? 1 : 0;
    options.WriteMethod = Has(args, "--raw")
                              ? WRITEMETHOD_DAO96
                              : (Has(args, "--dao") ? WRITEMETHOD_DAO : WRITEMETHOD_TAO);
    const std::u16string image = Wide(args[1]);
    const bool cue = args[1].size() > 4 && (args[1].compare(args[1].size() - 4, 4, ".cue") == 0 ||
                                            args[1].compare(args[1].size() - 4, 4, ".CUE") == 0);
    if (!cue) {
        return WaitForJob(engine.BurnISO(image.c_str(), options), "burn");
    }
    if (!Check(engine.CreateProject(BURNER_CUE, -1), "CUE project")) {
        return 1;
    }
    tagFileAdd file{};
    file.SourceFilePath = image.c_str();
    file.DestinationPath = u"";
    file.FileName = u"";
    if (!Check(engine.AddFile(file), "CUE sheet") ||
        !Check(engine.SetOptions(options), "options") || !Check(engine.Prepare(), "prepare")) {
        return 1;
    }
    return WaitForJob(engine.Burn(), "burn");
}

int Erase(const std::vector<std::string>& args) {
    if (!SelectRecorder(args[0])) {
        return 1;
    }
    return WaitForJob(engine.Erase(Has(args, "--full") ? 0 : 1, 0), "erase");
}

int Image(const std::vector<std::string>& args) {
    if (!SelectSource(args[0])) {
        return 1;
    }
    tagCreateImageParams params{};
    CopyInto(params.ImagePath, Wide(args[1]));
    params.ImageType = static_cast<std::int16_t>(Has(args, "--bin") ? IF_BIN : IF_ISO);
    params.ErrorParams.ErrorCorrection = 1;
    params.ErrorParams.HardwareRetryCount = 20;
    params.ErrorParams.SoftwareRetryCount = 20;
    const auto task = static_cast<EImageTask>(Has(args, "--verify") ? 3 : 1);
    return WaitForJob(engine.CreateImage(params, task), "image");
}

// The session of the source, opened as the engine finds it; null after a printed failure.
void* OpenSession() {
    void* session = nullptr;
    if (!Check(engine.OpenDiskSession(-2, -1, &session, 0), "session")) {
        return nullptr;
    }
    if (session == nullptr) {
        std::fprintf(stderr, "engine-probe: no file system found\n");
    }
    return session;
}

int List(const std::vector<std::string>& args) {
    if (!SelectSource(args[0])) {
        return 1;
    }
    void* session = OpenSession();
    if (session == nullptr) {
        return 1;
    }
    void* folder = nullptr;
    const std::u16string path = Wide(args.size() > 1 ? args[1] : "");
    std::int32_t count = 0;
    if (!Check(engine.OpenDirectory(session, path.c_str(), &folder), "folder") ||
        !Check(engine.GetNumberOfFiles(folder, &count), "folder")) {
        return 1;
    }
    for (std::int32_t i = 0; i < count; ++i) {
        tagFileEntry entry{};
        if (engine.ReadDirectory(folder, i, &entry) == 0) {
            std::printf("%s%s\t%lld\n", Narrow(entry.Name).c_str(),
                        (entry.Attrib & 16) != 0 ? "\\" : "",
                        static_cast<long long>(entry.FileSize));
        }
    }
    (void)engine.CloseDirectory(folder);
    (void)engine.CloseDiskSession(session);
    return 0;
}

int Extract(const std::vector<std::string>& args) {
    if (!SelectSource(args[0])) {
        return 1;
    }
    // The file import runs on the read device with one recorder selected, whichever it is.
    void* session = OpenSession();
    if (session == nullptr) {
        return 1;
    }
    const int result = WaitForJob(
        engine.ImportFile(session, Wide(args[1]).c_str(), Wide(args[2]).c_str()), "extract");
    (void)engine.CloseDiskSession(session);
    return result;
}

struct Command {
    std::string_view name;
    std::size_t arguments;
    std::string_view usage;
    int (*run)(const std::vector<std::string>&);
};

const Command kCommands[] = {
    {"devices", 0, "devices", &Devices},
    {"medium", 1, "medium LETTER|IMAGE", &Medium},
    {"burn", 2, "burn LETTER IMAGE.iso|SHEET.cue [--test] [--erase] [--eject] [--dao|--raw]",
     &Burn},
    {"erase", 1, "erase LETTER [--full]", &Erase},
    {"image", 2, "image LETTER|IMAGE OUTPUT [--bin] [--verify]", &Image},
    {"ls", 1, "ls LETTER|IMAGE [PATH]", &List},
    {"extract", 3, "extract LETTER|IMAGE PATH FOLDER", &Extract},
};

int Usage() {
    std::fprintf(stderr, "usage:\n");
    for (const Command& c : kCommands) {
        std::fprintf(stderr, "  engine-probe %.*s\n", static_cast<int>(c.usage.size()),
                     c.usage.data());
    }
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        return Usage();
    }
    const std::string_view name = argv[1];
    const std::vector<std::string> args(argv + 2, argv + argc);
    for (const Command& command : kCommands) {
        if (command.name != name) {
            continue;
        }
        if (args.size() < command.arguments) {
            return Usage();
        }
        if (!engine.Load() || !Check(engine.Initialize(ASPI_INTERNAL, 1), "initialize")) {
            return 1;
        }
        (void)engine.SetInfoTextEventCallback(&OnInfoText, 0, nullptr);
        (void)engine.SetProcessEventCallback(&OnProcess, nullptr);
        (void)engine.SetBurnDoneEventCallback(&OnBurnDone, nullptr);
        (void)engine.SetVerifyErrorEventCallback(&OnVerifyError, nullptr);
        (void)engine.SetJobDoneEventCallback(&OnJobDone, nullptr);
        const int result = command.run(args);
        (void)engine.DeInitialize();
        return result;
    }
    return Usage();
}
