#include "foundation/KLogger.h"

#include "foundation/EErrorCode.h"
#include "foundation/KFile.h"
#include "foundation/KTime.h"
#include "foundation/Utf8.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <sys/utsname.h>
#include <unistd.h>
#include <vector>

namespace {

// The formatter's texts never hold a 0; one put in by %c of 0 ends the line there.
std::u16string_view UpToZero(std::u16string_view text) {
    return text.substr(0, std::min(text.find(u'\0'), text.size()));
}

void AppendTwoDigits(std::u16string& out, int value) {
    value = std::clamp(value, 0, 99);
    out.push_back(static_cast<char16_t>(u'0' + value / 10));
    out.push_back(static_cast<char16_t>(u'0' + value % 10));
}

} // namespace

void ILogger::Log(std::u16string_view name, std::u16string_view text) {
    Format(u"%ls : %ls", name, text);
}

void ILogger::Log(std::u16string_view name, double value) {
    Format(u"%ls : %f", name, value);
}

void ILogger::Log(std::u16string_view name, int value) {
    Format(u"%ls : %i", name, value);
}

KLogger::KLogger() = default;

namespace {

// Storage whose destructor leaves the object alone.
template <class T>
union NeverDestroyed {
    NeverDestroyed() : value() {}
    ~NeverDestroyed() {}
    T value;
};

} // namespace

KLogger* KLogger::Instance() {
    // Never destroyed: threads may still log while static objects are torn down at exit. It
    // lives in the library's own data, not on the heap, so an unloaded library leaves no
    // object behind; ReleaseMemory gives back what its text holds.
    static NeverDestroyed<KLogger> engineLogger;
    return &engineLogger.value;
}

void KLogger::ReleaseMemory() {
    {
        KScopedLock lock(lock_);
        std::u16string().swap(buffer_);
    }
    KScopedLock guard(formatLock_);
    std::vector<std::u16string>().swap(formatBuffers_);
}

std::tm KLogger::LocalTime() {
    // localtime is the costly part; a thread asks it once per second at most.
    thread_local std::int64_t cachedSecond = -1;
    thread_local std::tm cached{};
    const KTime now = KTime::Now();
    if (now.GetValue() != cachedSecond) {
        std::tm local{};
        if (now.ToLocal(&local)) {
            cached = local;
            cachedSecond = now.GetValue();
        }
    }
    return cached;
}

void KLogger::AppendLine(std::u16string_view text) noexcept {
    const std::size_t mark = buffer_.size();
    try {
        if (depth_ == 0) {
            const std::tm time = clock_.load()();
            AppendTwoDigits(buffer_, time.tm_hour);
            buffer_.push_back(u':');
            AppendTwoDigits(buffer_, time.tm_min);
            buffer_.push_back(u':');
            AppendTwoDigits(buffer_, time.tm_sec);
            buffer_.push_back(u' ');
        } else {
            buffer_.append(static_cast<std::size_t>(depth_), u'\t');
        }
        buffer_.append(text);
        buffer_.append(u"\r\n");
    } catch (...) {
        // Out of memory: the line is dropped whole.
        buffer_.resize(mark);
    }
}

void KLogger::Clear() {
    KScopedLock lock(lock_);
    buffer_.clear();
}

std::int32_t KLogger::SaveToFile(const KString& path) {
    KScopedLock lock(lock_);
    KFile file;
    if (!file.Open(path, "wb")) {
        return ERR_SDK_ERROR_FILEINUSE;
    }
    const std::size_t size = buffer_.size() * sizeof(char16_t);
    std::size_t written = 0;
    if constexpr (std::endian::native == std::endian::little) {
        written = file.Write(buffer_.data(), size);
    } else {
        std::vector<unsigned char> bytes;
        bytes.reserve(size);
        for (const char16_t unit : buffer_) {
            bytes.push_back(static_cast<unsigned char>(unit & 0xFF));
            bytes.push_back(static_cast<unsigned char>(unit >> 8));
        }
        written = file.Write(bytes.data(), size);
    }
    // Bytes still buffered count as written only when the close got them out.
    const bool closed = file.Close();
    return written == size && closed ? ERR_SDK_ERROR_NO : ERR_SDK_ERROR_BAD_REQUEST;
}

void KLogger::BeginGroup(std::u16string_view text) {
    lock_.Lock();
    AppendLine(text);
    ++depth_;
    groupOwner_.store(std::this_thread::get_id());
}

void KLogger::EndGroup() {
    // Only the thread whose groups are open may close one: anyone else does not hold the lock.
    if (groupOwner_.load() != std::this_thread::get_id()) {
        return;
    }
    if (--depth_ == 0) {
        groupOwner_.store(std::thread::id());
    }
    lock_.Unlock();
}

void KLogger::Line(std::u16string_view text) {
    KScopedLock lock(lock_);
    AppendLine(text);
}

std::u16string KLogger::TakeFormatBuffer() {
    KScopedLock guard(formatLock_);
    if (formatBuffers_.empty()) {
        return std::u16string();
    }
    std::u16string buffer = std::move(formatBuffers_.back());
    formatBuffers_.pop_back();
    buffer.clear();
    return buffer;
}

void KLogger::ReturnFormatBuffer(std::u16string buffer) noexcept {
    // As many as threads that ever formatted at once; a few are plenty.
    constexpr std::size_t kKept = 8;
    KScopedLock guard(formatLock_);
    if (formatBuffers_.size() < kKept) {
        try {
            formatBuffers_.push_back(std::move(buffer));
        } catch (...) {
        }
    }
}

// Lines are formatted outside the log's lock into a pooled buffer. Not a thread-local one: a
// thread-local buffer with a destructor would put the library's unload off from dlclose to the
// thread's exit, when its exit handlers then run into code that is gone.
void KLogger::VFormat(const char16_t* format, std::span<const KFormat::Arg> args) {
    std::u16string line = TakeFormatBuffer();
    try {
        KFormat::AppendWideV(line, format, args);
    } catch (...) {
        line.clear();
    }
    Line(UpToZero(line));
    ReturnFormatBuffer(std::move(line));
}

void KLogger::VFormat(const char* format, std::span<const KFormat::Arg> args) {
    std::u16string line = TakeFormatBuffer();
    try {
        std::string narrow;
        KFormat::AppendNarrowV(narrow, format, args);
        // A byte that is not UTF-8 (a drive's identity text, say) shows as U+FFFD; the line stays.
        Utf8::AppendDecoded(line, narrow);
    } catch (...) {
        line.clear();
    }
    Line(UpToZero(line));
    ReturnFormatBuffer(std::move(line));
}

void KLogger::HexDump(std::u16string_view title, const void* bytes, std::size_t count) {
    static constexpr char16_t kDigits[] = u"0123456789ABCDEF";
    const auto* p = static_cast<const unsigned char*>(bytes);
    KLogGroup group(*this, title);
    if (!p) {
        return;
    }
    char16_t line[32];
    for (std::size_t offset = 0; offset < count; offset += 16) {
        const std::size_t n = std::min<std::size_t>(16, count - offset);
        for (std::size_t i = 0; i < n; ++i) {
            line[2 * i] = kDigits[p[offset + i] >> 4];
            line[2 * i + 1] = kDigits[p[offset + i] & 0x0F];
        }
        Line(std::u16string_view(line, 2 * n));
    }
}

std::u16string KLogger::Text() const {
    KScopedLock lock(lock_);
    return buffer_;
}

const char* ArchitectureName(std::string_view machine) {
    if (machine == "x86_64") {
        return "AMD64";
    }
    if (machine == "i386" || machine == "i486" || machine == "i586" || machine == "i686") {
        return "IA32";
    }
    if (machine == "ia64") {
        return "IA64";
    }
    return "Unknown architecture";
}

const char* ProcessorTypeName(std::string_view machine) {
    if (machine == "x86_64") {
        return "AMD X8664";
    }
    if (machine == "i386") {
        return "386";
    }
    if (machine == "i486") {
        return "486";
    }
    // Every Pentium-class processor counts as 586.
    if (machine == "i586" || machine == "i686") {
        return "Pentium";
    }
    if (machine == "ia64") {
        return "IA64";
    }
    return "Unknown processor";
}

SystemFacts ReadSystemFacts() {
    SystemFacts facts;
    utsname names{};
    if (uname(&names) == 0) {
        facts.known = true;
        facts.release = names.release;
        facts.version = names.version;
        facts.machine = names.machine;
    }
    facts.processors = sysconf(_SC_NPROCESSORS_ONLN);
    return facts;
}

namespace {

// The leading decimal number of text (0 when there is none); text moves past it.
int TakeNumber(std::string_view& text) {
    int value = 0;
    const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
    if (result.ec != std::errc{}) {
        value = 0;
    }
    text.remove_prefix(static_cast<std::size_t>(result.ptr - text.data()));
    return value;
}

} // namespace

void LogSystemInformation(ILogger& logger, const SystemFacts& facts) {
    KLogGroup group(logger, u"System information");
    if (!facts.known) {
        logger.Line(u"Error getting OS Version");
        return;
    }
    std::string_view release = facts.release;
    int numbers[3] = {0, 0, 0};
    for (int& number : numbers) {
        number = TakeNumber(release);
        if (!release.empty() && release.front() == '.') {
            release.remove_prefix(1);
        } else {
            break;
        }
    }
    int build = 0;
    if (const std::size_t dash = facts.release.find('-'); dash != std::string::npos) {
        std::string_view rest = std::string_view(facts.release).substr(dash + 1);
        build = TakeNumber(rest);
    }
    logger.Format("Linux %d.%d.%d(%d) %s", numbers[0], numbers[1], numbers[2], build,
                  facts.release + " " + facts.version);
    logger.Format("Processor: %d CPU(s), architecture: %s, processor type: %s",
                  static_cast<int>(facts.processors), ArchitectureName(facts.machine),
                  ProcessorTypeName(facts.machine));
}

void LogSystemInformation(ILogger& logger) {
    LogSystemInformation(logger, ReadSystemFacts());
}
