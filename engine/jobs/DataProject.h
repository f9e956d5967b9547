// The projects that hold options and a file tree: the data projects (ISO 9660, UDF, ISO 9660 with
// UDF, video and Blu-ray discs, mixed mode) and the audio and raw projects.
#pragma once

#include "api/CallEnums.h"
#include "jobs/IProject.h"
#include "jobs/ProjectSettings.h"
#include "jobs/SectorImage.h"

#include <cstdint>

namespace Projects {

// Families of media a project type burns (IsMediumSupported).
enum MediumFamily : std::uint32_t {
    kFamilyCD = 1,
    kFamilyDVD = 2,
    kFamilyBD = 4,
};

// What tells one project type from another.
struct ProjectKind {
    std::int32_t type;              // EProjectType
    std::uint32_t supportedOptions; // SupportedOption bits
    std::uint32_t media;            // MediumFamily bits
};

// A project whose content is its file tree. It keeps options and edits its tree, but does not
// lay a disc out: Prepare and CreateTasks answer 19 (not implemented).
//
// Tree edits: files come from the computer (regular files only, 8 otherwise) and directories are
// made new; every name must pass IsProjectNodeName (10 otherwise); the AddFile and CreateDir events
// report every node added. The path-saving flag of a file (and of a folder) is ESavePathOption: 0
// puts the node straight into the directory, 1 below the folders of its whole host path, 2 below
// the folder that holds it; folders made on the way are reused when they exist. A rename or move
// onto a name that another entry of the target folder holds answers 12.
class TreeProject : public IProject {
public:
    TreeProject(CallBacks* hub, const ProjectKind& kind);

    // The data project defaults (SetDataProjectDefaults) once; 1 on a second call.
    EErrorCode Init() override;
    std::int32_t GetProjectType() const override { return kind_.type; }
    std::uint32_t GetSupportedOptions() const override { return kind_.supportedOptions; }
    bool IsMediumSupported(DrvLib::MediumType medium) const override;
    // The 2048-byte sectors of the files taken from the computer (CountSectors), in bytes.
    std::uint64_t GetSize() const override;
    EErrorCode Prepare(DrvLib::MMDevice& device) override;
    EErrorCode CreateTasks(DrvLib::MMDevice& device, TaskListHolder& holder) override;

    // The folder's files that match the wildcard pattern go below the directory as the
    // path-saving flag says, and with recursive its subfolders (each under its own name, with
    // their matching files) too. Entries whose names begin with '.' count as hidden and are
    // taken only with FILEATTR_HIDDEN; others only with FILEATTR_READONLY, FILEATTR_SYSTEM or
    // FILEATTR_ARCHIVE. Symbolic links to folders are not followed. 8 when the folder cannot be
    // read; 171 for folders nested deeper than kMaxFolderDepth.
    EErrorCode AddDirAt(FileSys::Directory& directory, const KString& sourceFolder,
                        const FileSys::AddDirOptions& options) override;
    EErrorCode CreateDirAt(FileSys::Directory& parent, const KString& name) override;
    EErrorCode RemoveDirAt(FileSys::Directory& parent,
                           FileSys::Directory::ChildIterator child) override;
    EErrorCode RenameDirAt(FileSys::Directory& oldParent, FileSys::Directory::ChildIterator child,
                           FileSys::Directory& newParent, const KString& newName) override;
    EErrorCode AddFileAt(FileSys::Directory& directory, const KString& sourcePath,
                         const KString& name, std::int32_t flag) override;
    EErrorCode RemoveFileAt(FileSys::Directory& parent,
                            FileSys::Directory::ChildIterator child) override;
    EErrorCode RenameFileAt(FileSys::Directory& oldParent, FileSys::Directory::ChildIterator child,
                            FileSys::Directory& newParent, const KString& newName) override;

    static constexpr int kMaxFolderDepth = 64;

private:
    // The directory a node goes into for its host path and path-saving flag; null with code set.
    FileSys::Directory* SavePathTarget(FileSys::Directory& directory, const KString& hostFolder,
                                       std::int32_t flag, EErrorCode& code);
    // The child directory of that name, made when missing; null with code set.
    FileSys::Directory* EnsureDirectory(FileSys::Directory& parent, const KString& name,
                                        EErrorCode& code);
    EErrorCode AddFolderContents(FileSys::Directory& target, const KString& hostFolder,
                                 const FileSys::AddDirOptions& options, int depth);
    EErrorCode Move(FileSys::Directory& oldParent, FileSys::Directory::ChildIterator child,
                    FileSys::Directory& newParent, const KString& newName);

    ProjectKind kind_;
    bool initialised_ = false;
};

// A project that may continue the last session of a disc, with the sector image it would burn.
class DataProject : public TreeProject, public ISupportMultisession {
public:
    DataProject(CallBacks* hub, const ProjectKind& kind);

    // The project's tree becomes a copy of the session's tree (the session root's own attributes
    // are not copied). Files from the session have no source on the computer, so they count
    // towards no size.
    EErrorCode ImportPreviousSession(const FileSys::Directory& sessionRoot) override;

    FileSysImage& GetImage() { return image_; }

private:
    FileSysImage image_;
};

// BURNER_DATA: ISO 9660 (with Joliet, Rock Ridge, El Torito), every option.
class ISOProject final : public DataProject,
                         public ISOInfoExSetting,
                         public BootInfoSetting,
                         public CompressEncryptSetting {
public:
    explicit ISOProject(CallBacks* hub);
};

// BURNER_UDFDVD: UDF; UDF settings start at revision 1.02, physical partition, no streams.
class UDFProject : public DataProject, public UDFOptionsSetting {
public:
    explicit UDFProject(CallBacks* hub);

protected:
    UDFProject(CallBacks* hub, const ProjectKind& kind);
};

// BURNER_ISOUDF: ISO 9660 and UDF side by side.
class ISOUDFProject final : public UDFProject, public ISOInfoExSetting, public BootInfoSetting {
public:
    explicit ISOUDFProject(CallBacks* hub);
};

// BURNER_VCD and BURNER_SVCD: video CDs.
class VCDProject final : public DataProject {
public:
    explicit VCDProject(CallBacks* hub);
};

class SVCDProject final : public DataProject {
public:
    explicit SVCDProject(CallBacks* hub);
};

// BURNER_VIDEODVD: the UDF and boot blocks read their defaults, and setting them answers 20.
class DVDVideoProject final : public DataProject,
                              public ISOInfoExSetting,
                              public UDFOptionsSetting,
                              public BootInfoSetting,
                              public DVDVideoOptionsSetting {
public:
    explicit DVDVideoProject(CallBacks* hub);
};

// BURNER_BLURAY: UDF starting at revision 2.50.
class BlurayProject final : public DataProject, public UDFOptionsSetting {
public:
    explicit BlurayProject(CallBacks* hub);
};

// BURNER_MIXEDMODE: a data track in ISO 9660 with audio tracks.
class MixedModeProject final : public DataProject, public ISOInfoExSetting {
public:
    explicit MixedModeProject(CallBacks* hub);
};

// BURNER_AUDIO and BURNER_RAW: CD projects that continue no session.
class AudioProject final : public TreeProject {
public:
    explicit AudioProject(CallBacks* hub);
};

class RAWProject final : public TreeProject {
public:
    explicit RAWProject(CallBacks* hub);
};

} // namespace Projects
