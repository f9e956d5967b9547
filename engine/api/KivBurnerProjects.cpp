// The engine's project operations: the current project's life, its file tree, its options and
// setting blocks, and the checks of the disc a project continues.
#include "api/KivBurner.h"
#include "drives/FileSystemDetection.h"
#include "drives/MediumInfo.h"
#include "drives/MediumOperations.h"
#include "foundation/KException.h"
#include "foundation/KLogger.h"
#include "foundation/KPathString.h"
#include "foundation/PathFunctions.h"
#include "jobs/DataProject.h"
#include "jobs/ProjectFactory.h"
#include "jobs/ProjectSettings.h"

#include <cstring>
#include <exception>

namespace NewSDK {

namespace {

using Device = AutoPtr<DrvLib::MMDevice>;
using Projects::IProject;

KString Text(const char16_t* text) {
    return text == nullptr ? KString() : KString(std::u16string_view(text));
}

bool IsValidSessionPath(const KString& path) {
    KPathString normalized(path);
    normalized.Normalize();
    return normalized.IsValid();
}

KString Normalized(const KString& path) {
    KPathString normalized(path);
    normalized.Normalize();
    return normalized;
}

bool IsSavePath(std::int32_t value) {
    return value >= 0 && value <= 2;
}

// The file systems a project will write.
DrvLib::FileSystemDetection FileSystemOfProject(const IProject& project) {
    DrvLib::FileSystemDetection result;
    switch (project.GetProjectType()) {
        case BURNER_DATA:
            result.kind = DrvLib::FileSystemDetection::kIso9660;
            break;
        case BURNER_UDFDVD:
        case BURNER_BLURAY:
            result.kind = DrvLib::FileSystemDetection::kUdf;
            break;
        case BURNER_ISOUDF:
            result.kind = DrvLib::FileSystemDetection::kIso9660AndUdf;
            break;
        default:
            break;
    }
    if (const auto* block = dynamic_cast<const Projects::CompressEncryptSetting*>(&project)) {
        result.compressed = block->IsCompressed();
        result.encrypted = block->IsEncrypted();
    }
    return result;
}

} // namespace

void KivBurner::ReleaseProject(AutoPtr<IProject>& project) {
    if (project) {
        sessions_.ForgetProject(project.Get());
        project.reset();
    }
}

EErrorCode KivBurner::CreateProject(std::int32_t type, std::int32_t session) {
    return Run(Busy::Refused, [&]() -> std::int32_t {
        try {
            AutoPtr<IProject> project = Projects::CreateProjectOfType(type, &hub_);
            if (!project) {
                return ERR_SCSI_ERROR_PARAM_10;
            }
            EErrorCode result = CheckMediumForProject(*project, session, false);
            if (result == ERR_SDK_ERROR_NO) {
                result = project->Init();
            }
            if (result == ERR_SDK_ERROR_NO && (type == BURNER_DATA || type == BURNER_UDFDVD ||
                                               type == BURNER_ISOUDF || type == BURNER_BLURAY)) {
                result = ImportSession(project.Get(), session);
            }
            if (result != ERR_SDK_ERROR_NO) {
                ReleaseProject(project);
                return result;
            }
            ReleaseProject(currentProject_);
            currentProject_ = std::move(project);
            return ERR_SDK_ERROR_NO;
        } catch (const KException&) {
            throw;
        } catch (const std::exception&) {
            return ERR_SDK_INT_ERROR_1;
        }
    });
}

EErrorCode KivBurner::DeleteProject() {
    return Run(Busy::Refused, [&] {
        ReleaseProject(currentProject_);
        return ERR_SDK_ERROR_NO;
    });
}

EErrorCode KivBurner::GetProjectType(std::int32_t& type) {
    return Run(Busy::Allowed, [&] {
        type = currentProject_ ? currentProject_->GetProjectType() : -1;
        return ERR_SDK_ERROR_NO;
    });
}

// 1 without a project, then 27 while a job runs: the order of the project calls' checks.
#define TESSARY_NEEDS_PROJECT(busyRefused)                                                         \
    if (!currentProject_) {                                                                        \
        return ERR_SDK_ERROR_NOT_ALLOWED;                                                          \
    }                                                                                              \
    if ((busyRefused) && IsBusy()) {                                                               \
        return ERR_SDK_ERROR_BURN_IN_PROGRESS;                                                     \
    }

EErrorCode KivBurner::ClearAll() {
    return Run(Busy::Allowed, [&]() -> std::int32_t {
        TESSARY_NEEDS_PROJECT(true)
        if (auto* multisession =
                dynamic_cast<Projects::ISupportMultisession*>(currentProject_.Get())) {
            multisession->AssignDiscID(nullptr);
        }
        return currentProject_->Clear();
    });
}

EErrorCode KivBurner::GetImageSize(double& bytes) {
    return Run(Busy::Allowed, [&]() -> std::int32_t {
        TESSARY_NEEDS_PROJECT(true)
        bytes = static_cast<double>(currentProject_->GetSize());
        return ERR_SDK_ERROR_NO;
    });
}

EErrorCode KivBurner::AddFile(const tagFileAdd& file) {
    return Run(Busy::Allowed, [&]() -> std::int32_t {
        TESSARY_NEEDS_PROJECT(true)
        const KString source = Text(file.SourceFilePath);
        if (!IsValidPath(source, true)) {
            return ERR_SCSI_ERROR_PARAM_10;
        }
        const KString destination = Text(file.DestinationPath);
        if (!IsValidSessionPath(destination)) {
            return ERR_SDK_ERROR_INVALID_DEST_PATH;
        }
        if (!IsSavePath(file.SavePath)) {
            return ERR_SCSI_ERROR_PARAM_10;
        }
        KString name = Text(file.FileName);
        name.TrimRight();
        return currentProject_->AddFile(source, Normalized(destination), name, file.SavePath);
    });
}

EErrorCode KivBurner::AddDir(const tagDirAdd& folder) {
    return Run(Busy::Allowed, [&]() -> std::int32_t {
        TESSARY_NEEDS_PROJECT(true)
        KString source = Text(folder.SourceDirPath);
        AddTrailingBackslash(source);
        if (!IsValidPath(source, true)) {
            return ERR_SDK_ERROR_INVALID_SRC_PATH;
        }
        const KString destination = Text(folder.DestinationPath);
        if (!IsValidSessionPath(destination)) {
            return ERR_SDK_ERROR_INVALID_DEST_PATH;
        }
        if (!IsSavePath(folder.SavePath)) {
            return ERR_SCSI_ERROR_PARAM_10;
        }
        if ((folder.FileAttributes & (1 | 2 | 4 | 16 | 32)) == 0) {
            return ERR_SCSI_ERROR_PARAM_10;
        }
        FileSys::AddDirOptions options;
        options.fileSpecification = Text(folder.FileSpecification);
        options.fileAttributes = folder.FileAttributes;
        options.recursive = folder.Recursive != 0;
        options.savePath = folder.SavePath;
        return currentProject_->AddDir(source, Normalized(destination), options);
    });
}

EErrorCode KivBurner::CreateDir(const tagNameAndPath& folder) {
    return Run(Busy::Allowed, [&]() -> std::int32_t {
        TESSARY_NEEDS_PROJECT(true)
        KString name = Text(folder.Name);
        if (!IsValidPathChars(name, true, PathKind::Session)) {
            return ERR_SCSI_ERROR_PARAM_10;
        }
        const KString destination = Text(folder.DestinationPath);
        if (!IsValidSessionPath(destination)) {
            return ERR_SDK_ERROR_INVALID_DEST_PATH;
        }
        name.TrimRight();
        if (name.IsEmpty()) {
            return ERR_SCSI_ERROR_PARAM_10;
        }
        return currentProject_->CreateDir(name, Normalized(destination));
    });
}

EErrorCode KivBurner::RemoveFile(const tagNameAndPath& file) {
    return Run(Busy::Allowed, [&]() -> std::int32_t {
        TESSARY_NEEDS_PROJECT(true)
        const KString name = Text(file.Name);
        if (!IsValidPathChars(name, true, PathKind::Session)) {
            return ERR_SCSI_ERROR_PARAM_10;
        }
        const KString destination = Text(file.DestinationPath);
        if (!IsValidSessionPath(destination)) {
            return ERR_SDK_ERROR_INVALID_DEST_PATH;
        }
        return currentProject_->RemoveFile(Normalized(destination), name);
    });
}

EErrorCode KivBurner::RemoveDir(const tagPath& folder) {
    return Run(Busy::Allowed, [&]() -> std::int32_t {
        TESSARY_NEEDS_PROJECT(true)
        const KString path = Text(folder.Path);
        if (!IsValidSessionPath(path)) {
            return ERR_SDK_ERROR_INVALID_DEST_PATH;
        }
        return currentProject_->RemoveDir(Normalized(path));
    });
}

EErrorCode KivBurner::RenameFile(const tagNameAndPath& paths) {
    return Run(Busy::Allowed, [&]() -> std::int32_t {
        TESSARY_NEEDS_PROJECT(true)
        return currentProject_->RenameFile(Text(paths.Name), Text(paths.DestinationPath));
    });
}

EErrorCode KivBurner::RenameDir(const tagNameAndPath& paths) {
    return Run(Busy::Allowed, [&]() -> std::int32_t {
        TESSARY_NEEDS_PROJECT(true)
        return currentProject_->RenameDir(Text(paths.Name), Text(paths.DestinationPath));
    });
}

EErrorCode KivBurner::SetOptions(const tagOptions& options) {
    return Run(Busy::Allowed, [&]() -> std::int32_t {
        TESSARY_NEEDS_PROJECT(false)
        return currentProject_->SetOptions(options);
    });
}

EErrorCode KivBurner::GetOptions(tagOptions& options) {
    return Run(Busy::Allowed, [&]() -> std::int32_t {
        TESSARY_NEEDS_PROJECT(false)
        options = currentProject_->GetOptions();
        return ERR_SDK_ERROR_NO;
    });
}

// A setting block's set or get: 1 without a project, 20 when the project has no such block.
#define TESSARY_SETTING_CALL(Block, call)                                                          \
    return Run(Busy::Allowed, [&]() -> std::int32_t {                                              \
        TESSARY_NEEDS_PROJECT(false)                                                               \
        Block* block = ProjectBlock<Block>();                                                      \
        if (block == nullptr) {                                                                    \
            return ERR_SDK_ERROR_NOT_ALLOWED_FOR_THIS_BURNER;                                      \
        }                                                                                          \
        return block->call;                                                                        \
    })

EErrorCode KivBurner::SetISOInfoEx(const tagISOInfoEx& info) {
    TESSARY_SETTING_CALL(Projects::ISupportISOInfoEx, SetISOInfoEx(info));
}
EErrorCode KivBurner::GetISOInfoEx(tagISOInfoEx& info) {
    TESSARY_SETTING_CALL(Projects::ISupportISOInfoEx, GetISOInfoEx(info));
}
EErrorCode KivBurner::SetUDFOptions(const tagUDFOptions& options) {
    TESSARY_SETTING_CALL(Projects::ISupportUDFOptions, SetUDFOptions(options));
}
EErrorCode KivBurner::GetUDFOptions(tagUDFOptions& options) {
    TESSARY_SETTING_CALL(Projects::ISupportUDFOptions, GetUDFOptions(options));
}
EErrorCode KivBurner::SetBootInfoEx(const tagBootInfoEx& info) {
    TESSARY_SETTING_CALL(Projects::ISupportBootInfoEx, SetBootInfoEx(info));
}
EErrorCode KivBurner::GetBootInfoEx(tagBootInfoEx& info) {
    TESSARY_SETTING_CALL(Projects::ISupportBootInfoEx, GetBootInfoEx(info));
}
EErrorCode KivBurner::GetCompressEncrypt(tagCompressEncryptInfo& info) {
    TESSARY_SETTING_CALL(Projects::ISupportCompressEncrypt, GetCompressEncrypt(info));
}
EErrorCode KivBurner::SetDVDVideoOptions(const tagDVDVideoOptions& options) {
    TESSARY_SETTING_CALL(Projects::ISupportDVDVideoOptions, SetDVDVideoOptions(options));
}
EErrorCode KivBurner::GetDVDVideoOptions(tagDVDVideoOptions& options) {
    TESSARY_SETTING_CALL(Projects::ISupportDVDVideoOptions, GetDVDVideoOptions(options));
}

#undef TESSARY_SETTING_CALL

EErrorCode KivBurner::SetCompressEncrypt(const tagCompressEncryptInfo& info) {
    return Run(Busy::Allowed, [&]() -> std::int32_t {
        TESSARY_NEEDS_PROJECT(true)
        if (info.Encryption == 1 && (info.Password == nullptr || info.Password[0] == u'\0')) {
            return ERR_SDK_ERROR_EMPTY_PASSWORD;
        }
        auto* block = ProjectBlock<Projects::ISupportCompressEncrypt>();
        if (block == nullptr) {
            return ERR_SDK_ERROR_NOT_ALLOWED_FOR_THIS_BURNER;
        }
        return block->SetCompressEncrypt(info);
    });
}

EErrorCode KivBurner::SaveOptionsToFile(const KString& path) {
    return Run(Busy::Allowed, [&]() -> std::int32_t {
        TESSARY_NEEDS_PROJECT(false)
        return currentProject_->SaveOptionsToFile(path);
    });
}

EErrorCode KivBurner::SetOptionsFromFile(const KString& path) {
    return Run(Busy::Allowed, [&]() -> std::int32_t {
        TESSARY_NEEDS_PROJECT(true)
        return currentProject_->LoadOptionsFromFile(path);
    });
}

namespace {

bool IsVideoProject(const IProject& project) {
    const std::int32_t type = project.GetProjectType();
    return type == BURNER_VCD || type == BURNER_SVCD;
}

} // namespace

EErrorCode KivBurner::StopMpegAction() {
    return Run(Busy::Allowed, [&]() -> std::int32_t {
        TESSARY_NEEDS_PROJECT(false)
        // The video projects here scan no MPEG files, so there is nothing to stop.
        return IsVideoProject(*currentProject_) ? ERR_SDK_ERROR_NO : ERR_SDK_ERROR_NOT_ALLOWED;
    });
}

EErrorCode KivBurner::EraseMpegByIndex(std::int32_t /*mpeg*/) {
    return Run(Busy::Allowed, [&]() -> std::int32_t {
        TESSARY_NEEDS_PROJECT(false)
        return IsVideoProject(*currentProject_) ? ERR_SDK_ERROR_NOT_IMPLEMENTED
                                                : ERR_SDK_ERROR_NOT_ALLOWED;
    });
}

std::int32_t KivBurner::GetMpegCount() {
    std::int32_t count = 1;
    (void)Run(Busy::Allowed, [&]() -> std::int32_t {
        count = currentProject_ && IsVideoProject(*currentProject_) ? 0 : 1;
        return ERR_SDK_ERROR_NO;
    });
    return count;
}

EErrorCode KivBurner::SetVCDHandler(std::int32_t /*value*/, VCDHandlerCallback /*handler*/,
                                    void* /*user*/) {
    return Run(Busy::Allowed, [&]() -> std::int32_t {
        TESSARY_NEEDS_PROJECT(false)
        return IsVideoProject(*currentProject_) ? ERR_SDK_ERROR_NOT_IMPLEMENTED
                                                : ERR_SDK_ERROR_NOT_ALLOWED;
    });
}

EErrorCode KivBurner::SetRAWStructure(const void* /*tracks*/, std::int32_t /*count*/) {
    return Run(Busy::Allowed, [&]() -> std::int32_t {
        TESSARY_NEEDS_PROJECT(true)
        return dynamic_cast<Projects::RAWProject*>(currentProject_.Get()) != nullptr
                   ? ERR_SDK_ERROR_NOT_IMPLEMENTED
                   : ERR_SDK_ERROR_NOT_ALLOWED_FOR_THIS_BURNER;
    });
}

EErrorCode KivBurner::SetAudioFileProperty(const tagAudioFileProperty& property) {
    return Run(Busy::Allowed, [&]() -> std::int32_t {
        TESSARY_NEEDS_PROJECT(true)
        if (property.Pause < 0) {
            return ERR_SCSI_ERROR_PARAM_10;
        }
        return dynamic_cast<Projects::AudioProject*>(currentProject_.Get()) != nullptr
                   ? ERR_SDK_ERROR_NOT_IMPLEMENTED
                   : ERR_SDK_ERROR_NOT_ALLOWED_FOR_THIS_BURNER;
    });
}

#undef TESSARY_NEEDS_PROJECT

EErrorCode KivBurner::CheckMediumForProject(IProject& project, std::int32_t session, bool strict) {
    KScopedLock guard(lock_);
    Device device = devices_.CurrentBurnDevice();
    if (!device) {
        return ERR_SDK_ERROR_NO;
    }
    // Virtual UDF partitions are not written to rewritable DVD and BD media.
    if (auto* udf = ProjectBlock<Projects::UDFOptionsSetting>()) {
        const DrvLib::MediumType medium = device->GetMediumType();
        if (udf->UDFSettings().PartitionType == 1 && (medium.IsDVD() || medium.IsBD()) &&
            medium.IsRewritable()) {
            return ERR_SDK_ERROR_INCOMPATIBLE_FS_TYPE;
        }
    }
    const DrvLib::FileSystemDetection planned = FileSystemOfProject(project);
    if (planned.kind == DrvLib::FileSystemDetection::kNone) {
        return ERR_SDK_ERROR_NO;
    }
    const std::uint16_t sessions = DrvLib::CountSessions(*device);
    if (sessions == 0 || session == -1) {
        return ERR_SDK_ERROR_NO;
    }
    tagSessionInformation last;
    SetDefaultSessionInformation(last);
    std::int32_t result = DrvLib::QuerySessionInformation(*device, sessions, last);
    if (result != 0) {
        return static_cast<EErrorCode>(result);
    }
    DrvLib::FileSystemDetection found;
    result = DrvLib::DetectTrackFileSystem(device.Get(), last.FirstTrack, found);
    if (result != 0) {
        return static_cast<EErrorCode>(result);
    }
    if (found.kind == DrvLib::FileSystemDetection::kNone) {
        KLogger::Instance()->Line(u"Unknown file system encountered.");
        return ERR_SDK_ERROR_INCOMPATIBLE_FS_TYPE;
    }
    if (found.kind == DrvLib::FileSystemDetection::kEmpty) {
        return ERR_SDK_ERROR_NO;
    }
    if (!project.IsMediumSupported(device->GetMediumType())) {
        return ERR_SCSI_ERROR_DISK_30;
    }
    if (found.kind != planned.kind) {
        return ERR_SDK_ERROR_INCOMPATIBLE_FS_TYPE;
    }
    const bool takesBlocks = dynamic_cast<Projects::ISupportCompressEncrypt*>(&project) != nullptr;
    if (found.compressed != planned.compressed && !(found.compressed && !strict && takesBlocks)) {
        return ERR_SDK_ERROR_COMPRESSION_CONFLICT;
    }
    if (found.encrypted != planned.encrypted && !(found.encrypted && !strict && takesBlocks)) {
        return ERR_SDK_ERROR_ENCRYPTION_CONFLICT;
    }
    return ERR_SDK_ERROR_NO;
}

EErrorCode KivBurner::ImportSession(IProject* project, std::int32_t session) {
    KScopedLock guard(lock_);
    if (IsBusy()) {
        return ERR_SDK_ERROR_BURN_IN_PROGRESS;
    }
    if (project == nullptr) {
        return ERR_SCSI_ERROR_PARAM_10;
    }
    auto* multisession = dynamic_cast<Projects::ISupportMultisession*>(project);
    if (multisession == nullptr || session == -1) {
        return ERR_SDK_ERROR_NO;
    }
    Device device = devices_.CurrentBurnDevice();
    if (!device) {
        return ERR_SCSI_ERROR_ASPI_07;
    }
    const std::int32_t sessions = DrvLib::CountSessions(*device);
    if (sessions == 0) {
        return ERR_SDK_ERROR_NO;
    }
    const std::int32_t wanted = session == 0 ? sessions : session;
    if (wanted < 1 || wanted > sessions) {
        return ERR_SDK_ERROR_GENERAL;
    }
    void* handle = nullptr;
    const EErrorCode opened =
        sessions_.Open(device.Get(), wanted, handle, FileSys::FileSystemKind::Any);
    if (opened != ERR_SDK_ERROR_NO) {
        return opened;
    }
    if (handle == nullptr) {
        return ERR_SDK_ERROR_NO;
    }
    AutoPtr<DrvLib::IDiscID> disc = device->GetDiscID();
    const FileSys::Directory* root = sessions_.SessionRoot(handle);
    const EErrorCode imported =
        root != nullptr ? multisession->ImportPreviousSession(*root) : ERR_SDK_ERROR_GENERAL;
    tagOptions options = project->GetOptions();
    options.AutoErase = 0;
    (void)project->SetOptions(options);
    multisession->AssignDiscID(std::move(disc));
    (void)sessions_.Close(handle);
    return imported;
}

} // namespace NewSDK
