// One emulated MMC recorder: it answers command blocks as a CD, DVD and BD recorder does, from a
// disc kept in a sparse block file and a state file. Every handle of the drive shares one
// recorder; the disc is loaded while a handle is open. Commands run one at a time.
#pragma once

#include "drives/ScsiTransport.h"
#include "drives/SenseCode.h"
#include "drives/emulated/CommandLog.h"
#include "drives/emulated/CueLayout.h"
#include "drives/emulated/DiscModel.h"
#include "drives/emulated/EmulatedDriveConfig.h"
#include "drives/emulated/FaultPlan.h"
#include "drives/emulated/RawSession.h"
#include "drives/emulated/SectorStore.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace DrvLib::Emulated {

class EmulatedRecorder {
public:
    explicit EmulatedRecorder(EmulatedDriveConfig config);
    ~EmulatedRecorder();
    EmulatedRecorder(const EmulatedRecorder&) = delete;
    EmulatedRecorder& operator=(const EmulatedRecorder&) = delete;

    const EmulatedDriveConfig& Config() const { return config_; }
    // Opens the command log the configuration names (none: true at once).
    bool OpenLog(std::string& error);

    // A handle opens: the first one loads the disc (creating a blank one the first time).
    // False, with a reason, when the disc cannot be loaded.
    bool Attach(std::string& error);
    // A handle closes: after the last one the disc is saved and let go.
    void Detach();

    TransportResult Execute(std::span<const std::uint8_t> cdb, std::span<std::uint8_t> buffer,
                            DataDirection direction);

private:
    using Clock = std::chrono::steady_clock;

    struct Command {
        std::span<const std::uint8_t> cdb;
        std::span<std::uint8_t> buffer; // the data phase's bytes, either way
        DataDirection direction = DataDirection::None;

        // The bytes the host sends, when the buffer goes to the drive.
        std::span<const std::uint8_t> Out() const {
            return direction == DataDirection::ToDrive ? buffer : std::span<std::uint8_t>();
        }
        // Where answers go, when the buffer comes from the drive.
        std::span<std::uint8_t> In() const {
            return direction == DataDirection::FromDrive ? buffer : std::span<std::uint8_t>();
        }
    };

    struct Reply {
        std::uint8_t status = 0; // GOOD, CHECK CONDITION (02h) or BUSY (08h)
        SenseCode sense;
        std::size_t transferred = 0;
        std::optional<std::uint16_t> progress;    // sense-key specific progress
        std::optional<std::uint16_t> field;       // sense-key specific field pointer
        bool fieldInCdb = true;                   // the field is in the CDB, else the data
        std::optional<std::uint32_t> information; // the block a read or write failed at
    };

    struct CommandEntry;
    static const CommandEntry* FindCommand(std::uint8_t opcode);

    struct Operation {
        SenseCode code; // the not-ready answer while it runs
        Clock::time_point start;
        Clock::time_point end;
        bool reported = false; // answered in progress at least once
    };

    // Replies.
    static Reply Good(std::size_t transferred = 0);
    static Reply Fail(SenseCode sense);
    static Reply BadField(std::size_t cdbByte);
    static Reply BadParameter(std::size_t dataByte);
    static Reply BadWriteAddress(std::int32_t lba);
    static Reply SendData(const Command& command, std::span<const std::uint8_t> answer,
                          std::size_t allocation);
    static TransportResult ToResult(const Reply& reply, std::size_t bufferSize);

    Reply Dispatch(const Command& command);
    bool MediumPresent() const { return disc_.has_value() && !trayOpen_; }
    Reply NoMedium() const;

    // Background operations and timing.
    void UpdateOperation();
    // A DVD+RW's background format completes when its time has come.
    void UpdateBackgroundFormat();
    double OperationProgress() const;
    void RunOperation(SenseCode code, double seconds, bool immediate);
    double SectorSeconds(std::int64_t sectors) const;
    double BlockSeconds(std::int64_t blocks) const; // blocks of the disc in the drive
    void Pause(double seconds) const;
    // The write buffer drains at the emulated speed.
    double DrainRate() const;
    void DrainBuffer();
    void FillBuffer(std::size_t bytes);
    double BufferSeconds();

    // The disc on its files.
    bool LoadDisc(std::string& error);
    bool SaveDisc();
    Reply Persist(); // saves after a change; a failed save is a write error
    void RemoveMedium();

    // Speeds: the medium's own, below the configured one.
    void InitSpeeds(MediumFamily family);
    std::uint32_t MaxWriteSpeed() const { return writeSpeeds_.front(); }
    std::uint32_t PickWriteSpeed(std::uint32_t requested) const;

    // Sectors.
    Reply ReadStoredSector(std::int32_t lba, std::span<std::uint8_t, 2352> sector,
                           const TrackRecord*& track);
    bool StoreSectors(std::uint8_t form, std::int32_t lba, std::int32_t count,
                      std::span<const std::uint8_t> host);
    // DVD and BD blocks: the readable range from lba on (zeros where nothing was written), and
    // where the first unreadable one fails.
    std::int32_t ReadableBlocks(std::int32_t lba, std::int32_t count) const;
    Reply UnreadableBlock(std::int32_t lba) const;
    // The layout of the pending cue sheet, worked out once; null without one.
    const CueLayout* PendingLayout();
    void FillGeneratedSaoBlocks(const CueLayout& layout);

    // Answer builders shared by commands.
    std::vector<std::uint8_t> WritePageBytes(std::uint8_t control) const;
    std::vector<std::uint8_t> ErrorPageBytes(std::uint8_t control) const;
    std::vector<std::uint8_t> CapabilitiesPageBytes() const;
    std::vector<std::uint8_t> Features(std::uint8_t requestType, std::uint16_t first) const;
    std::uint16_t CurrentProfile() const;
    struct FormatOffer {
        std::uint8_t type;
        std::uint32_t blocks;
        std::uint32_t parameter;
    };
    // The FORMAT UNIT types the disc in the drive can take, as READ FORMAT CAPACITIES lists
    // them.
    std::vector<FormatOffer> FormatOffers() const;
    void PutAddress(std::span<std::uint8_t> out, std::size_t at, std::int32_t lba, bool msf) const;
    Reply CheckWritePage(std::span<const std::uint8_t> page, std::size_t at);

    // The commands, by operation code.
    Reply TestUnitReady(const Command& command);
    Reply RezeroUnit(const Command& command);
    Reply RequestSense(const Command& command);
    Reply Inquiry(const Command& command);
    Reply StartStopUnit(const Command& command);
    Reply PreventAllowRemoval(const Command& command);
    Reply ReadCapacity(const Command& command);
    Reply Read10(const Command& command);
    Reply Write(const Command& command);
    Reply SynchronizeCache(const Command& command);
    Reply ReadSubChannel(const Command& command);
    Reply ReadToc(const Command& command);
    Reply GetConfiguration(const Command& command);
    Reply ReadDiscInformation(const Command& command);
    Reply ReadTrackInformation(const Command& command);
    Reply SendOpcInformation(const Command& command);
    Reply ModeSelect(const Command& command);
    Reply ModeSense(const Command& command);
    Reply CloseTrackSession(const Command& command);
    Reply ReadBufferCapacity(const Command& command);
    Reply SendCueSheet(const Command& command);
    Reply Blank(const Command& command);
    Reply SendKey(const Command& command);
    Reply ReportKey(const Command& command);
    Reply GetPerformance(const Command& command);
    Reply SetCdSpeed(const Command& command);
    Reply ReadCd(const Command& command);
    Reply FormatUnit(const Command& command);
    Reply ReadFormatCapacities(const Command& command);
    Reply ReserveTrack(const Command& command);
    Reply ReadDiscStructure(const Command& command);
    Reply SetStreaming(const Command& command);

    Reply WriteTrackAtOnce(std::int32_t lba, std::int32_t count, const Command& command);
    Reply WriteSessionAtOnce(std::int32_t lba, std::int32_t count, const Command& command);
    Reply WriteRaw(std::int32_t lba, std::int32_t count, const Command& command);
    Reply WriteSequentialBlocks(std::int32_t lba, std::int32_t count, const Command& command);
    Reply WriteRandomBlocks(std::int32_t lba, std::int32_t count, const Command& command);
    Reply StoreBlocks(std::int32_t lba, std::int32_t count, std::span<const std::uint8_t> data);
    // Ends a raw session at a flush once its lead-out has begun.
    Reply FinishRawSession();
    // DVD-R and DVD-RW disc at once: a flush after the last block of the reserved track closes
    // the disc.
    Reply FinishDiscAtOnce();
    Reply CloseCd(std::uint8_t function, std::uint16_t number, bool immediate);
    Reply CloseDvd(std::uint8_t function, std::uint16_t number, bool immediate);
    Reply ReadTocFormatted(std::uint8_t format, bool msf, std::uint8_t number,
                           std::size_t allocation, const Command& command);

    EmulatedDriveConfig config_;
    FaultPlan faults_;
    CommandLog log_;
    std::mutex mutex_;
    int handles_ = 0;

    // The drive.
    bool trayOpen_ = false;
    bool locked_ = false;
    std::optional<Operation> operation_;
    std::vector<std::uint32_t> writeSpeeds_; // descending
    MediumFamily speedFamily_ = MediumFamily::None;
    std::uint32_t maxReadSpeed_ = 0;
    std::uint32_t readSpeed_ = 0;
    std::uint32_t writeSpeed_ = 0;
    double bufferLevel_ = 0;
    Clock::time_point bufferTime_;
    std::uint8_t regionMask_ = 0xFF; // no region chosen yet
    std::uint8_t regionChangesLeft_ = 5;
    std::int32_t lastReadLba_ = 0;
    // Test writes: where the next block of a test track at once would go.
    std::optional<std::int32_t> testNext_;
    // A session written raw, from its lead-in to its lead-out, and whether it is a test run;
    // the trial copy checks a WRITE before it is taken.
    std::optional<RawSession> raw_;
    std::optional<RawSession> rawTrial_;
    bool rawTest_ = false;
    // When a running DVD+RW background format completes.
    Clock::time_point backgroundEnd_;

    // The disc, while a handle is open and a medium is configured.
    std::optional<DiscModel> disc_;
    SectorStore store_;
    std::string dataName_;
    bool dirty_ = false;
    std::optional<CueLayout> layout_;
    // Room for the sectors of one chunk of a WRITE, allocated once.
    std::vector<std::uint8_t> scratch_;
};

} // namespace DrvLib::Emulated
