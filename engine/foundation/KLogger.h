// The engine log: one in-memory UTF-16 log per process, saved to a file on request.
#pragma once

#include "foundation/ILogger.h"
#include "foundation/KCriticalSection.h"
#include "foundation/KString.h"

#include <atomic>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

// The log's bytes are UTF-16LE without a byte-order mark. Each line is the time "%H:%M:%S "
// (top-level lines only) or one TAB per open group, then the text, then CR LF. Nothing is
// dropped until Clear.
//
// Any thread may log. Text is formatted outside the lock, in a buffer that each thread reuses;
// only the copy into the log happens under it. The lock is recursive and held from BeginGroup
// to the matching EndGroup. Lock order: the event hub's lock before this one; this one takes no
// other lock.
class KLogger : public ILogger, NonCopyableMix {
public:
    // The local wall-clock time that stamps top-level lines (hour, minute and second are used).
    using Clock = std::tm (*)();

    KLogger();

    // The process's one logger, EngineLogger; created on first use, never destroyed.
    static KLogger* Instance();

    // Null restores the system's local time. Meant for tests.
    void SetClock(Clock clock) { clock_.store(clock ? clock : &LocalTime); }

    void Clear() override;
    std::int32_t SaveToFile(const KString& path) override;
    void BeginGroup(std::u16string_view text) override;
    void EndGroup() override;
    void Line(std::u16string_view text) override;
    void VFormat(const char16_t* format, std::span<const KFormat::Arg> args) override;
    void VFormat(const char* format, std::span<const KFormat::Arg> args) override;
    void HexDump(std::u16string_view title, const void* bytes, std::size_t count) override;

    // Empties the log and frees the memory behind it; the library's unload calls it, since
    // the logger itself is never destroyed. Logging afterwards starts afresh.
    void ReleaseMemory();

    // A copy of the log's text.
    std::u16string Text() const;

    static std::tm LocalTime();

private:
    // Under the lock: one line at the current depth.
    void AppendLine(std::u16string_view text) noexcept;

    // Format buffers, handed to one formatting thread at a time and taken back after the line,
    // so their capacity is reused without a buffer per thread.
    std::u16string TakeFormatBuffer();
    void ReturnFormatBuffer(std::u16string buffer) noexcept;

    std::u16string buffer_;
    int depth_ = 0;
    mutable KCriticalSection lock_{true};
    // The thread whose groups are open (only that thread can hold the lock while depth_ > 0).
    std::atomic<std::thread::id> groupOwner_{};
    std::atomic<Clock> clock_{&LocalTime};
    KMutex formatLock_;
    std::vector<std::u16string> formatBuffers_;
};

// A line in EngineLogger from a narrow format (the device layer and the recording tasks).
template <class... A>
void LogPrintf(const char* format, const A&... args) {
    KLogger::Instance()->Format(format, args...);
}

// The same; the level does not change what is written.
template <class... A>
void LogPrintfWithLevel(int /*level*/, const char* format, const A&... args) {
    KLogger::Instance()->Format(format, args...);
}

// What the "System information" group reports, from uname and sysconf.
struct SystemFacts {
    bool known = false;  // uname answered
    std::string release; // "6.1.0-18-amd64"
    std::string version; // "#1 SMP PREEMPT_DYNAMIC Debian 6.1.76-1 (2024-02-01)"
    std::string machine; // "x86_64"
    long processors = 0; // online processors
};

SystemFacts ReadSystemFacts();

// The group "System information": "Linux %d.%d.%d(%d) %s" with the release's first three numbers,
// the distribution's build number (the number after the release's first '-', else 0) and the
// release and version texts; then the processor line. "Error getting OS Version" in place of
// both when uname failed.
void LogSystemInformation(ILogger& logger, const SystemFacts& facts);
void LogSystemInformation(ILogger& logger);

// The names that the processor line uses for a uname machine text.
const char* ArchitectureName(std::string_view machine);
const char* ProcessorTypeName(std::string_view machine);
