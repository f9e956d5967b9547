#include "drives/emulated/EmulatedTransport.h"

#include "drives/emulated/EmulatedDriveConfig.h"
#include "drives/emulated/EmulatedRecorder.h"

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace DrvLib {
namespace {

using Emulated::EmulatedDriveConfig;
using Emulated::EmulatedRecorder;

// One open handle on a recorder; the recorder keeps its disc loaded while handles exist.
class EmulatedDrive : public IScsiDrive {
public:
    EmulatedDrive(std::shared_ptr<EmulatedRecorder> recorder, std::uint8_t target)
        : recorder_(std::move(recorder)), target_(target) {}
    ~EmulatedDrive() override { recorder_->Detach(); }

    TransportResult Execute(std::span<const std::uint8_t> cdb, std::span<std::uint8_t> buffer,
                            DataDirection direction, std::chrono::milliseconds) override {
        return recorder_->Execute(cdb, buffer, direction);
    }

    bool GetAddress(DriveAddress& address) override {
        address = DriveAddress();
        address.target = target_;
        address.busType = KString(u"SCSI");
        return true;
    }

    bool SetMediaChangeNotification(bool) override { return true; }

private:
    std::shared_ptr<EmulatedRecorder> recorder_;
    std::uint8_t target_;
};

class EmulatedTransport : public IScsiTransport {
public:
    // False, with the reason, when a drive's command log cannot be opened.
    bool Add(std::vector<EmulatedDriveConfig> drives, std::string& error) {
        for (EmulatedDriveConfig& drive : drives) {
            const bool fromContent =
                !drive.content.empty() && !std::filesystem::exists(drive.state);
            const char letter = drive.letter;
            auto recorder = std::make_shared<EmulatedRecorder>(std::move(drive));
            if (!recorder->OpenLog(error)) {
                return false;
            }
            if (fromContent) {
                // The disc is made of its image now, so an image that cannot be one is a
                // configuration error with its reason.
                if (!recorder->Attach(error)) {
                    error = std::string("drive ") + letter + ": " + error;
                    return false;
                }
                recorder->Detach();
            }
            recorders_.push_back(std::move(recorder));
        }
        return true;
    }

    std::vector<DriveInfo> ListDrives() override {
        std::vector<DriveInfo> list;
        for (const auto& recorder : recorders_) {
            const EmulatedDriveConfig& config = recorder->Config();
            const std::string name = std::string(1, config.letter) + ":";
            const std::string where = config.state.empty() ? "no disc" : config.state.string();
            DriveInfo info;
            info.name = KString(name.c_str());
            info.path = KString(config.state.string().c_str());
            info.description = KString((name + " emulated recorder (" + where + ")").c_str());
            list.push_back(info);
        }
        return list;
    }

    std::unique_ptr<IScsiDrive> Open(const DriveInfo& drive) override {
        for (std::size_t i = 0; i < recorders_.size(); ++i) {
            const EmulatedDriveConfig& config = recorders_[i]->Config();
            if (drive.name != KString((std::string(1, config.letter) + ":").c_str())) {
                continue;
            }
            std::string error;
            if (!recorders_[i]->Attach(error)) {
                return nullptr;
            }
            return std::make_unique<EmulatedDrive>(recorders_[i], static_cast<std::uint8_t>(i));
        }
        return nullptr;
    }

private:
    std::vector<std::shared_ptr<EmulatedRecorder>> recorders_;
};

} // namespace

namespace Emulated {

std::unique_ptr<IScsiTransport> OpenEmulatedDrives(const std::filesystem::path& config,
                                                   std::string& error) {
    std::vector<EmulatedDriveConfig> drives;
    auto transport = std::make_unique<EmulatedTransport>();
    if (!LoadEmulatedDrives(config, drives, error) || !transport->Add(std::move(drives), error)) {
        return nullptr;
    }
    return transport;
}

} // namespace Emulated

std::unique_ptr<IScsiTransport> CreateEmulatedTransport(const std::filesystem::path& config) {
    std::string error;
    return Emulated::OpenEmulatedDrives(config, error);
}

} // namespace DrvLib
