// The engine library's flat call interface: every export, its function-pointer type and one list
// of all export names, shared by the engine and the programs that load it.
#pragma once

#include "api/CallEnums.h"
#include "api/CallRecords.h"
#include "foundation/EErrorCode.h"
#include "foundation/EventCallbacks.h"

#include <cstdint>

// The library that defines the exports builds with TESSARY_ENGINE_BUILD and hidden visibility, so
// only these declarations become visible; clients see plain declarations.
#if defined(TESSARY_ENGINE_BUILD)
#define TESSARY_EXPORT __attribute__((visibility("default")))
#else
#define TESSARY_EXPORT
#endif

// Argument conventions shared by every export:
// - device: the engine's device index (int32): -1 the selected recorder(s), -2 the reading drive,
//   0 to n-1 the n-th selected recorder.
// - texts in: zero-terminated UTF-16, copied before the call returns; a null text that is not
//   required reads as the empty text. Texts out: the caller's buffer of the stated size.
// - records by value are copied by the export; a record pointer is filled by the engine.
// - every export answers an EErrorCode (0 success) unless its comment says otherwise. None
//   throws.

// A 32-bit boolean: true when its low byte is non-zero.
using TessaryBool = std::int32_t;
// A UTF-16 drive letter in the low 16 bits of a 32-bit value: 'D' and on for drives, '#' the
// image-file drive, '>' the image file as reading drive.
using TessaryLetter = std::int32_t;
// A disc-session, directory or CD-Text handle the engine gave out; the caller does not look
// inside. Pointer-sized: session and directory handles are addresses.
using TessaryHandle = void*;

// Fixed buffer sizes, in UTF-16 units with the terminating zero.
inline constexpr int kTmpPathUnits = 260;
inline constexpr int kLanguageNameUnits = 50;
inline constexpr int kLanguageFileUnits = 260;
inline constexpr int kDeviceEntryUnits = 50; // one GetDevices entry
inline constexpr int kVendorUnits = 9;
inline constexpr int kProductUnits = 17;
inline constexpr int kRevisionUnits = 5;
inline constexpr int kISRCUnits = 12; // no terminating zero
inline constexpr int kFreedbIdUnits = 9;

extern "C" {

// Called by the video project when a registered key or time-out fires; user is the value
// registered with it.
typedef void (*VCDHandlerCallback)(void* user);

// --- Life cycle and settings: start and stop the engine object, the temporary folder, the log.

// aspi: the drive-access layer; enableImageDevice: offer the image-file drive.
TESSARY_EXPORT EErrorCode Initialize(EASPIInterface aspi, TessaryBool enableImageDevice) noexcept;
using TessaryFn_Initialize = EErrorCode (*)(EASPIInterface, TessaryBool) noexcept;
TESSARY_EXPORT EErrorCode DeInitialize() noexcept;
using TessaryFn_DeInitialize = EErrorCode (*)() noexcept;
TESSARY_EXPORT EErrorCode ForceDeInitialize(TessaryBool flag) noexcept;
using TessaryFn_ForceDeInitialize = EErrorCode (*)(TessaryBool) noexcept;
// path: an existing folder (required).
TESSARY_EXPORT EErrorCode SetTmpPath(const char16_t* path) noexcept;
using TessaryFn_SetTmpPath = EErrorCode (*)(const char16_t*) noexcept;
// path: out, kTmpPathUnits units (required).
TESSARY_EXPORT EErrorCode GetTmpPath(char16_t* path) noexcept;
using TessaryFn_GetTmpPath = EErrorCode (*)(char16_t*) noexcept;
// path: the file the engine log is written to (required); works during a job.
TESSARY_EXPORT EErrorCode SaveLogToFile(const char16_t* path) noexcept;
using TessaryFn_SaveLogToFile = EErrorCode (*)(const char16_t*) noexcept;
// Answers whether the folder holds nothing but DVD-Video files (needs no engine); not a code.
TESSARY_EXPORT TessaryBool IsValidVideoTsFolder(const char16_t* folder) noexcept;
using TessaryFn_IsValidVideoTsFolder = TessaryBool (*)(const char16_t*) noexcept;

// --- Texts and language: the engine's message texts and the language file they come from.

// name and file required.
TESSARY_EXPORT EErrorCode SetLanguage(const char16_t* name, const char16_t* file) noexcept;
using TessaryFn_SetLanguage = EErrorCode (*)(const char16_t*, const char16_t*) noexcept;
// name: out, kLanguageNameUnits units; file: out, kLanguageFileUnits units (both required).
TESSARY_EXPORT EErrorCode GetLanguage(char16_t* name, char16_t* file) noexcept;
using TessaryFn_GetLanguage = EErrorCode (*)(char16_t*, char16_t*) noexcept;
// id: a result code or message identifier; length: in, the buffer's capacity in units; out, the
// text's length without its zero.
TESSARY_EXPORT EErrorCode GetText(std::int32_t id, char16_t* buffer, std::int32_t* length) noexcept;
using TessaryFn_GetText = EErrorCode (*)(std::int32_t, char16_t*, std::int32_t*) noexcept;
// The client's own source of texts, asked before the language file; null removes it.
TESSARY_EXPORT EErrorCode SetGetTextEventCallback(TextProviderCallback provider,
                                                  void* user) noexcept;
using TessaryFn_SetGetTextEventCallback = EErrorCode (*)(TextProviderCallback, void*) noexcept;

// --- Device selection and devices: which drives burn and read, what they are and can do, tray
// and lock.

TESSARY_EXPORT EErrorCode SetASPI(EASPIInterface aspi) noexcept;
using TessaryFn_SetASPI = EErrorCode (*)(EASPIInterface) noexcept;
// aspi: out, the EASPIInterface value.
TESSARY_EXPORT EErrorCode GetASPI(std::int32_t* aspi) noexcept;
using TessaryFn_GetASPI = EErrorCode (*)(std::int32_t*) noexcept;
TESSARY_EXPORT EErrorCode EnableImageDevice(TessaryBool enable) noexcept;
using TessaryFn_EnableImageDevice = EErrorCode (*)(TessaryBool) noexcept;
TESSARY_EXPORT EErrorCode RescanDevices() noexcept;
using TessaryFn_RescanDevices = EErrorCode (*)() noexcept;
// devices: out, one entry of kDeviceEntryUnits units per device (the program passes 26, more
// than the 23 drive letters and the image-file drive); count: out, the number of entries.
TESSARY_EXPORT EErrorCode GetDevices(char16_t* devices, std::int32_t* count,
                                     TessaryBool burnersOnly) noexcept;
using TessaryFn_GetDevices = EErrorCode (*)(char16_t*, std::int32_t*, TessaryBool) noexcept;
TESSARY_EXPORT EErrorCode SetBurnDevice(TessaryLetter letter) noexcept;
using TessaryFn_SetBurnDevice = EErrorCode (*)(TessaryLetter) noexcept;
TESSARY_EXPORT EErrorCode AddBurnDevice(TessaryLetter letter) noexcept;
using TessaryFn_AddBurnDevice = EErrorCode (*)(TessaryLetter) noexcept;
TESSARY_EXPORT EErrorCode RemoveBurnDevice(TessaryLetter letter) noexcept;
using TessaryFn_RemoveBurnDevice = EErrorCode (*)(TessaryLetter) noexcept;
// The selected recorders' letters. length: in, the buffer's capacity in units (required); out,
// the text's length, or on 26 (more space needed) the capacity it needs.
TESSARY_EXPORT EErrorCode GetBurnDevice(char16_t* letters, std::int32_t* length) noexcept;
using TessaryFn_GetBurnDevice = EErrorCode (*)(char16_t*, std::int32_t*) noexcept;
TESSARY_EXPORT EErrorCode SetReadDevice(TessaryLetter letter) noexcept;
using TessaryFn_SetReadDevice = EErrorCode (*)(TessaryLetter) noexcept;
// letter: out, one UTF-16 unit.
TESSARY_EXPORT EErrorCode GetReadDevice(char16_t* letter) noexcept;
using TessaryFn_GetReadDevice = EErrorCode (*)(char16_t*) noexcept;
// path: the image file of the image-file drive; null or empty clears it.
TESSARY_EXPORT EErrorCode SetImageFilePath(const char16_t* path) noexcept;
using TessaryFn_SetImageFilePath = EErrorCode (*)(const char16_t*) noexcept;
// length: in/out as for GetBurnDevice.
TESSARY_EXPORT EErrorCode GetImageFilePath(char16_t* path, std::int32_t* length) noexcept;
using TessaryFn_GetImageFilePath = EErrorCode (*)(char16_t*, std::int32_t*) noexcept;
// count: out, the number of selected recorders.
TESSARY_EXPORT EErrorCode GetActiveDevicesCount(std::int32_t* count) noexcept;
using TessaryFn_GetActiveDevicesCount = EErrorCode (*)(std::int32_t*) noexcept;
// The drive of the last device error, then forgotten. length: the buffer's capacity in units.
TESSARY_EXPORT EErrorCode GetErrorDeviceName(char16_t* name, std::int32_t length) noexcept;
using TessaryFn_GetErrorDeviceName = EErrorCode (*)(char16_t*, std::int32_t) noexcept;
// vendor, product, revision: out, kVendorUnits, kProductUnits and kRevisionUnits units.
TESSARY_EXPORT EErrorCode GetDeviceInformation(std::int32_t device, char16_t* vendor,
                                               char16_t* product, char16_t* revision) noexcept;
using TessaryFn_GetDeviceInformation = EErrorCode (*)(std::int32_t, char16_t*, char16_t*,
                                                      char16_t*) noexcept;
TESSARY_EXPORT EErrorCode GetDeviceInformationEx(std::int32_t device,
                                                 tagExtendedDeviceInformation* info) noexcept;
using TessaryFn_GetDeviceInformationEx = EErrorCode (*)(std::int32_t,
                                                        tagExtendedDeviceInformation*) noexcept;
// flags: out, two 32-bit words, the low word first.
TESSARY_EXPORT EErrorCode GetDeviceCapabilities(std::int32_t device, std::uint32_t* flags) noexcept;
using TessaryFn_GetDeviceCapabilities = EErrorCode (*)(std::int32_t, std::uint32_t*) noexcept;
// capabilities: out, a handle of the drive's capabilities, an index that is never reused.
TESSARY_EXPORT EErrorCode GetDeviceCapabilitiesHandle(std::int32_t device,
                                                      std::int32_t* capabilities) noexcept;
using TessaryFn_GetDeviceCapabilitiesHandle = EErrorCode (*)(std::int32_t, std::int32_t*) noexcept;
TESSARY_EXPORT EErrorCode ReleaseDeviceCapabilities(std::int32_t capabilities) noexcept;
using TessaryFn_ReleaseDeviceCapabilities = EErrorCode (*)(std::int32_t) noexcept;
// low, high: the flag's two words (CapabilityLowWord, CapabilityHighWord); has: out, 1 or 0,
// 255 when the answer is not 0.
TESSARY_EXPORT EErrorCode AnalyseDeviceCapability(std::int32_t capabilities, std::uint32_t low,
                                                  std::uint32_t high, std::uint8_t* has) noexcept;
using TessaryFn_AnalyseDeviceCapability = EErrorCode (*)(std::int32_t, std::uint32_t, std::uint32_t,
                                                         std::uint8_t*) noexcept;
// Opens the tray.
TESSARY_EXPORT EErrorCode EjectDevice(std::int32_t device) noexcept;
using TessaryFn_EjectDevice = EErrorCode (*)(std::int32_t) noexcept;
// Closes the tray.
TESSARY_EXPORT EErrorCode CloseDevice(std::int32_t device) noexcept;
using TessaryFn_CloseDevice = EErrorCode (*)(std::int32_t) noexcept;
TESSARY_EXPORT EErrorCode LockMedium(std::int32_t device, TessaryBool lock) noexcept;
using TessaryFn_LockMedium = EErrorCode (*)(std::int32_t, TessaryBool) noexcept;
// ready: out, 1 or 0, 255 when the answer is not 0.
TESSARY_EXPORT EErrorCode IsDeviceReady(std::int32_t device, std::uint8_t* ready) noexcept;
using TessaryFn_IsDeviceReady = EErrorCode (*)(std::int32_t, std::uint8_t*) noexcept;
// region: 1 to 8.
TESSARY_EXPORT EErrorCode SetRegionalCode(std::int32_t device, std::int32_t region) noexcept;
using TessaryFn_SetRegionalCode = EErrorCode (*)(std::int32_t, std::int32_t) noexcept;
// disable: switch the drives' media-change notification off.
TESSARY_EXPORT EErrorCode EnableMCNDisabling(TessaryBool disable) noexcept;
using TessaryFn_EnableMCNDisabling = EErrorCode (*)(TessaryBool) noexcept;

// --- Medium, sessions and tracks: what the disc in a drive holds.

TESSARY_EXPORT EErrorCode GetMediumInformation(std::int32_t device,
                                               tagMediumInformation* info) noexcept;
using TessaryFn_GetMediumInformation = EErrorCode (*)(std::int32_t, tagMediumInformation*) noexcept;
// session: 1 and on.
TESSARY_EXPORT EErrorCode GetSessionInformation(std::int32_t device, std::int32_t session,
                                                tagSessionInformation* info) noexcept;
using TessaryFn_GetSessionInformation = EErrorCode (*)(std::int32_t, std::int32_t,
                                                       tagSessionInformation*) noexcept;
TESSARY_EXPORT EErrorCode GetTrackInformation(std::int32_t device, std::int32_t track,
                                              tagTrackInformation* info) noexcept;
using TessaryFn_GetTrackInformation = EErrorCode (*)(std::int32_t, std::int32_t,
                                                     tagTrackInformation*) noexcept;
// format: out, an ERawTrackFormatType value.
TESSARY_EXPORT EErrorCode GetTrackFormatEx(std::int32_t device, std::int32_t track,
                                           std::uint8_t* format) noexcept;
using TessaryFn_GetTrackFormatEx = EErrorCode (*)(std::int32_t, std::int32_t,
                                                  std::uint8_t*) noexcept;
// isrc: out, kISRCUnits units without a terminating zero.
TESSARY_EXPORT EErrorCode GetTrackISRC(std::int32_t device, std::int32_t track,
                                       char16_t* isrc) noexcept;
using TessaryFn_GetTrackISRC = EErrorCode (*)(std::int32_t, std::int32_t, char16_t*) noexcept;
// indexes: out, one int32 per index position, or null to ask only the number; count: in, the
// array's capacity; out, the number of positions (required).
TESSARY_EXPORT EErrorCode GetTrackIndexes(std::int32_t device, std::int32_t track,
                                          std::int32_t* indexes, std::int32_t* count) noexcept;
using TessaryFn_GetTrackIndexes = EErrorCode (*)(std::int32_t, std::int32_t, std::int32_t*,
                                                 std::int32_t*) noexcept;
// id: out, kFreedbIdUnits units: eight lower-case hexadecimal digits and a zero.
TESSARY_EXPORT EErrorCode GetMediumFreedbId(std::int32_t device, char16_t* id) noexcept;
using TessaryFn_GetMediumFreedbId = EErrorCode (*)(std::int32_t, char16_t*) noexcept;
// formats: out, bit 0 ISO, bit 1 BIN, for the reading drive's disc.
TESSARY_EXPORT EErrorCode GetPossibleImageFormats(std::uint16_t* formats) noexcept;
using TessaryFn_GetPossibleImageFormats = EErrorCode (*)(std::uint16_t*) noexcept;
TESSARY_EXPORT EErrorCode CloseSession(std::int32_t device) noexcept;
using TessaryFn_CloseSession = EErrorCode (*)(std::int32_t) noexcept;

// --- Disc sessions and directories: browse and read the files of a disc session, or of the
// current project's tree as session 0.

// session: 0 the current project, -1 the last session; handle: out, null when no file system of
// the asked kinds was found; fileSystems: EFileSystemType bits, 0 for any.
TESSARY_EXPORT EErrorCode OpenDiskSession(std::int32_t device, std::int32_t session,
                                          TessaryHandle* handle,
                                          std::uint32_t fileSystems) noexcept;
using TessaryFn_OpenDiskSession = EErrorCode (*)(std::int32_t, std::int32_t, TessaryHandle*,
                                                 std::uint32_t) noexcept;
TESSARY_EXPORT EErrorCode CloseDiskSession(TessaryHandle session) noexcept;
using TessaryFn_CloseDiskSession = EErrorCode (*)(TessaryHandle) noexcept;
// path: '\'-separated inside the session, empty for the root; directory: out.
TESSARY_EXPORT EErrorCode OpenDirectory(TessaryHandle session, const char16_t* path,
                                        TessaryHandle* directory) noexcept;
using TessaryFn_OpenDirectory = EErrorCode (*)(TessaryHandle, const char16_t*,
                                               TessaryHandle*) noexcept;
TESSARY_EXPORT EErrorCode CloseDirectory(TessaryHandle directory) noexcept;
using TessaryFn_CloseDirectory = EErrorCode (*)(TessaryHandle) noexcept;
// count: out, the directory's entries.
TESSARY_EXPORT EErrorCode GetNumberOfFiles(TessaryHandle directory, std::int32_t* count) noexcept;
using TessaryFn_GetNumberOfFiles = EErrorCode (*)(TessaryHandle, std::int32_t*) noexcept;
// entry: 0 to count - 1, in name order.
TESSARY_EXPORT EErrorCode ReadDirectory(TessaryHandle directory, std::int32_t entry,
                                        tagFileEntry* info) noexcept;
using TessaryFn_ReadDirectory = EErrorCode (*)(TessaryHandle, std::int32_t, tagFileEntry*) noexcept;
// The byte offset into the file travels as two halves; size: the buffer's bytes (not 0);
// read: out, the bytes read.
TESSARY_EXPORT EErrorCode ReadFileContents(TessaryHandle session, const char16_t* path,
                                           std::uint32_t offsetLow, std::int32_t offsetHigh,
                                           void* buffer, std::int32_t size,
                                           std::int32_t* read) noexcept;
using TessaryFn_ReadFileContents = EErrorCode (*)(TessaryHandle, const char16_t*, std::uint32_t,
                                                  std::int32_t, void*, std::int32_t,
                                                  std::int32_t*) noexcept;
TESSARY_EXPORT EErrorCode GetUDFVolumeInformation(TessaryHandle session,
                                                  tagUDFVolumeInfo* info) noexcept;
using TessaryFn_GetUDFVolumeInformation = EErrorCode (*)(TessaryHandle, tagUDFVolumeInfo*) noexcept;
TESSARY_EXPORT EErrorCode GetISOVolumeInformation(TessaryHandle session,
                                                  tagISOVolumeInfo* info) noexcept;
using TessaryFn_GetISOVolumeInformation = EErrorCode (*)(TessaryHandle, tagISOVolumeInfo*) noexcept;
TESSARY_EXPORT EErrorCode GetBootVolumeInformation(TessaryHandle session,
                                                   tagBootVolumeInfo* info) noexcept;
using TessaryFn_GetBootVolumeInformation = EErrorCode (*)(TessaryHandle,
                                                          tagBootVolumeInfo*) noexcept;

// --- Projects, files and options: the current project, its file tree and its setting blocks.

// session: the disc session the new project continues, -1 for a new disc.
TESSARY_EXPORT EErrorCode CreateProject(EProjectType type, std::int32_t session) noexcept;
using TessaryFn_CreateProject = EErrorCode (*)(EProjectType, std::int32_t) noexcept;
TESSARY_EXPORT EErrorCode DeleteProject() noexcept;
using TessaryFn_DeleteProject = EErrorCode (*)() noexcept;
// type: out, the EProjectType value, -1 without a project.
TESSARY_EXPORT EErrorCode GetProjectType(std::int32_t* type) noexcept;
using TessaryFn_GetProjectType = EErrorCode (*)(std::int32_t*) noexcept;
TESSARY_EXPORT EErrorCode ClearAll() noexcept;
using TessaryFn_ClearAll = EErrorCode (*)() noexcept;
TESSARY_EXPORT EErrorCode AddFile(tagFileAdd file) noexcept;
using TessaryFn_AddFile = EErrorCode (*)(tagFileAdd) noexcept;
TESSARY_EXPORT EErrorCode AddDir(tagDirAdd dir) noexcept;
using TessaryFn_AddDir = EErrorCode (*)(tagDirAdd) noexcept;
// {name, destination path}.
TESSARY_EXPORT EErrorCode CreateDir(tagNameAndPath dir) noexcept;
using TessaryFn_CreateDir = EErrorCode (*)(tagNameAndPath) noexcept;
// {file, destination path}.
TESSARY_EXPORT EErrorCode RemoveFile(tagNameAndPath file) noexcept;
using TessaryFn_RemoveFile = EErrorCode (*)(tagNameAndPath) noexcept;
TESSARY_EXPORT EErrorCode RemoveDir(tagPath dir) noexcept;
using TessaryFn_RemoveDir = EErrorCode (*)(tagPath) noexcept;
// {source path, destination path}.
TESSARY_EXPORT EErrorCode RenameFile(tagNameAndPath paths) noexcept;
using TessaryFn_RenameFile = EErrorCode (*)(tagNameAndPath) noexcept;
// {source path, destination path}.
TESSARY_EXPORT EErrorCode RenameDir(tagNameAndPath paths) noexcept;
using TessaryFn_RenameDir = EErrorCode (*)(tagNameAndPath) noexcept;
TESSARY_EXPORT EErrorCode SetOptions(tagOptions options) noexcept;
using TessaryFn_SetOptions = EErrorCode (*)(tagOptions) noexcept;
TESSARY_EXPORT EErrorCode GetOptions(tagOptions* options) noexcept;
using TessaryFn_GetOptions = EErrorCode (*)(tagOptions*) noexcept;
TESSARY_EXPORT EErrorCode SetISOInfoEx(tagISOInfoEx info) noexcept;
using TessaryFn_SetISOInfoEx = EErrorCode (*)(tagISOInfoEx) noexcept;
TESSARY_EXPORT EErrorCode GetISOInfoEx(tagISOInfoEx* info) noexcept;
using TessaryFn_GetISOInfoEx = EErrorCode (*)(tagISOInfoEx*) noexcept;
TESSARY_EXPORT EErrorCode SetBootInfoEx(tagBootInfoEx info) noexcept;
using TessaryFn_SetBootInfoEx = EErrorCode (*)(tagBootInfoEx) noexcept;
TESSARY_EXPORT EErrorCode GetBootInfoEx(tagBootInfoEx* info) noexcept;
using TessaryFn_GetBootInfoEx = EErrorCode (*)(tagBootInfoEx*) noexcept;
TESSARY_EXPORT EErrorCode SetUDFOptions(tagUDFOptions options) noexcept;
using TessaryFn_SetUDFOptions = EErrorCode (*)(tagUDFOptions) noexcept;
TESSARY_EXPORT EErrorCode GetUDFOptions(tagUDFOptions* options) noexcept;
using TessaryFn_GetUDFOptions = EErrorCode (*)(tagUDFOptions*) noexcept;
TESSARY_EXPORT EErrorCode SetCompressEncrypt(tagCompressEncryptInfo info) noexcept;
using TessaryFn_SetCompressEncrypt = EErrorCode (*)(tagCompressEncryptInfo) noexcept;
TESSARY_EXPORT EErrorCode GetCompressEncrypt(tagCompressEncryptInfo* info) noexcept;
using TessaryFn_GetCompressEncrypt = EErrorCode (*)(tagCompressEncryptInfo*) noexcept;
TESSARY_EXPORT EErrorCode SetDVDVideoOptions(tagDVDVideoOptions options) noexcept;
using TessaryFn_SetDVDVideoOptions = EErrorCode (*)(tagDVDVideoOptions) noexcept;
TESSARY_EXPORT EErrorCode GetDVDVideoOptions(tagDVDVideoOptions* options) noexcept;
using TessaryFn_GetDVDVideoOptions = EErrorCode (*)(tagDVDVideoOptions*) noexcept;
// path: the option file (required).
TESSARY_EXPORT EErrorCode SaveOptionsToFile(const char16_t* path) noexcept;
using TessaryFn_SaveOptionsToFile = EErrorCode (*)(const char16_t*) noexcept;
// path: the option file (required).
TESSARY_EXPORT EErrorCode SetOptionsFromFile(const char16_t* path) noexcept;
using TessaryFn_SetOptionsFromFile = EErrorCode (*)(const char16_t*) noexcept;
// size: out, the project's size in bytes.
TESSARY_EXPORT EErrorCode GetImageSize(double* size) noexcept;
using TessaryFn_GetImageSize = EErrorCode (*)(double*) noexcept;

// --- Long operations: each starts a job and returns; its course arrives as events.

// image: the image file to burn (required).
TESSARY_EXPORT EErrorCode BurnISO(const char16_t* image, tagOptions options) noexcept;
using TessaryFn_BurnISO = EErrorCode (*)(const char16_t*, tagOptions) noexcept;
TESSARY_EXPORT EErrorCode Burn() noexcept;
using TessaryFn_Burn = EErrorCode (*)() noexcept;
// Lays the current project out without burning; starts no job.
TESSARY_EXPORT EErrorCode Prepare() noexcept;
using TessaryFn_Prepare = EErrorCode (*)() noexcept;
TESSARY_EXPORT EErrorCode Erase(TessaryBool fast, TessaryBool eject) noexcept;
using TessaryFn_Erase = EErrorCode (*)(TessaryBool, TessaryBool) noexcept;
// task: only its low byte is used.
TESSARY_EXPORT EErrorCode CreateImage(tagCreateImageParams params, EImageTask task) noexcept;
using TessaryFn_CreateImage = EErrorCode (*)(tagCreateImageParams, EImageTask) noexcept;
// track: its low 16 bits are used; path: the target file (required).
TESSARY_EXPORT EErrorCode SaveTrackToFile(std::int32_t device, std::int32_t track,
                                          const char16_t* path,
                                          ESaveTrackFileFormat format) noexcept;
using TessaryFn_SaveTrackToFile = EErrorCode (*)(std::int32_t, std::int32_t, const char16_t*,
                                                 ESaveTrackFileFormat) noexcept;
// source: the file or folder inside the session; destination: an existing host folder (both
// required).
TESSARY_EXPORT EErrorCode ImportFile(TessaryHandle session, const char16_t* source,
                                     const char16_t* destination) noexcept;
using TessaryFn_ImportFile = EErrorCode (*)(TessaryHandle, const char16_t*,
                                            const char16_t*) noexcept;
// path: inside the session (required); empty verifies the whole session.
TESSARY_EXPORT EErrorCode VerifyFile(TessaryHandle session, const char16_t* path) noexcept;
using TessaryFn_VerifyFile = EErrorCode (*)(TessaryHandle, const char16_t*) noexcept;
TESSARY_EXPORT EErrorCode Abort() noexcept;
using TessaryFn_Abort = EErrorCode (*)() noexcept;
// The running job's verify switch.
TESSARY_EXPORT EErrorCode SetVerify(TessaryBool verify) noexcept;
using TessaryFn_SetVerify = EErrorCode (*)(TessaryBool) noexcept;
// verify: out, 1 or 0, 255 when the answer is not 0.
TESSARY_EXPORT EErrorCode GetVerify(std::uint8_t* verify) noexcept;
using TessaryFn_GetVerify = EErrorCode (*)(std::uint8_t*) noexcept;

// --- Speeds and sectors: drive speeds in KB/s, speed lists, raw and cooked sector reading.

// speed: out, KB/s; 0 when the maximum was asked for.
TESSARY_EXPORT EErrorCode GetReadSpeed(std::int32_t device, std::int32_t* speed) noexcept;
using TessaryFn_GetReadSpeed = EErrorCode (*)(std::int32_t, std::int32_t*) noexcept;
// speed: out, KB/s; 0 when the maximum was asked for.
TESSARY_EXPORT EErrorCode GetBurnSpeed(std::int32_t device, std::int32_t* speed) noexcept;
using TessaryFn_GetBurnSpeed = EErrorCode (*)(std::int32_t, std::int32_t*) noexcept;
// speed: out, KB/s.
TESSARY_EXPORT EErrorCode GetMaxReadSpeed(std::int32_t device, std::int32_t* speed) noexcept;
using TessaryFn_GetMaxReadSpeed = EErrorCode (*)(std::int32_t, std::int32_t*) noexcept;
// speed: out, KB/s.
TESSARY_EXPORT EErrorCode GetMaxBurnSpeed(std::int32_t device, std::int32_t* speed) noexcept;
using TessaryFn_GetMaxBurnSpeed = EErrorCode (*)(std::int32_t, std::int32_t*) noexcept;
// speed: KB/s, 0 for the maximum.
TESSARY_EXPORT EErrorCode SetReadSpeed(std::int32_t device, std::int32_t speed) noexcept;
using TessaryFn_SetReadSpeed = EErrorCode (*)(std::int32_t, std::int32_t) noexcept;
// speed: KB/s, 0 for the maximum.
TESSARY_EXPORT EErrorCode SetBurnSpeed(std::int32_t device, std::int32_t speed) noexcept;
using TessaryFn_SetBurnSpeed = EErrorCode (*)(std::int32_t, std::int32_t) noexcept;
// kbPerSec: KB/s; speed: out, a multiple of the recorder's medium's 1x speed.
TESSARY_EXPORT EErrorCode ConvertSpeedFromKBPerSec(std::int32_t kbPerSec, float* speed) noexcept;
using TessaryFn_ConvertSpeedFromKBPerSec = EErrorCode (*)(std::int32_t, float*) noexcept;
// speeds: out, or null to count only; count: in, the array's capacity; out, the entries written
// (required).
TESSARY_EXPORT EErrorCode GetPossibleBurnSpeeds(std::int32_t device, TSSpeed* speeds,
                                                std::int32_t* count) noexcept;
using TessaryFn_GetPossibleBurnSpeeds = EErrorCode (*)(std::int32_t, TSSpeed*,
                                                       std::int32_t*) noexcept;
// speeds, count: as for GetPossibleBurnSpeeds.
TESSARY_EXPORT EErrorCode GetPossibleReadSpeeds(std::int32_t device, TSSpeed* speeds,
                                                std::int32_t* count) noexcept;
using TessaryFn_GetPossibleReadSpeeds = EErrorCode (*)(std::int32_t, TSSpeed*,
                                                       std::int32_t*) noexcept;
// first: LBA; format: IF_BIN reads 2352-byte sectors from a CD, anything else 2048-byte ones;
// size: the buffer's bytes.
TESSARY_EXPORT EErrorCode ReadSectors(std::int32_t device, std::int32_t first, std::int32_t count,
                                      EImageFormat format, void* buffer,
                                      std::int32_t size) noexcept;
using TessaryFn_ReadSectors = EErrorCode (*)(std::int32_t, std::int32_t, std::int32_t, EImageFormat,
                                             void*, std::int32_t) noexcept;

// --- Disc copy, audio, raw and video projects: calls outside the desktop program's tasks.

// Copies the reading drive's disc to the recorder; starts a job.
TESSARY_EXPORT EErrorCode CopyDisk(tagCopyDiskParams params) noexcept;
using TessaryFn_CopyDisk = EErrorCode (*)(tagCopyDiskParams) noexcept;
// track: its low 16 bits are used; path: the target file. Starts a job.
TESSARY_EXPORT EErrorCode GrabAudioTrack(tagGrabAudioParams params, std::int32_t track,
                                         const char16_t* path) noexcept;
using TessaryFn_GrabAudioTrack = EErrorCode (*)(tagGrabAudioParams, std::int32_t,
                                                const char16_t*) noexcept;
// file: required.
TESSARY_EXPORT EErrorCode PlayAudioFile(const char16_t* file) noexcept;
using TessaryFn_PlayAudioFile = EErrorCode (*)(const char16_t*) noexcept;
// track: its low 16 bits are used. Starts a job.
TESSARY_EXPORT EErrorCode PlayAudioTrack(std::int32_t track) noexcept;
using TessaryFn_PlayAudioTrack = EErrorCode (*)(std::int32_t) noexcept;
TESSARY_EXPORT EErrorCode AudioFileStop() noexcept;
using TessaryFn_AudioFileStop = EErrorCode (*)() noexcept;
// seconds: out, whole seconds (both required).
TESSARY_EXPORT EErrorCode GetPlayTime(const char16_t* file, std::int32_t* seconds) noexcept;
using TessaryFn_GetPlayTime = EErrorCode (*)(const char16_t*, std::int32_t*) noexcept;
// seconds: out (both required).
TESSARY_EXPORT EErrorCode GetPrecisePlayTime(const char16_t* file, double* seconds) noexcept;
using TessaryFn_GetPrecisePlayTime = EErrorCode (*)(const char16_t*, double*) noexcept;
TESSARY_EXPORT EErrorCode SetAudioFileProperty(tagAudioFileProperty property) noexcept;
using TessaryFn_SetAudioFileProperty = EErrorCode (*)(tagAudioFileProperty) noexcept;
// tracks: count raw-track records of 52 bytes each (seven int32, an int64, 16 reserved bytes)
// (required); count: not 0.
TESSARY_EXPORT EErrorCode SetRAWStructure(const void* tracks, std::int32_t count) noexcept;
using TessaryFn_SetRAWStructure = EErrorCode (*)(const void*, std::int32_t) noexcept;
TESSARY_EXPORT EErrorCode StopMpegAction() noexcept;
using TessaryFn_StopMpegAction = EErrorCode (*)() noexcept;
// mpeg: the index of the MPEG file in the video project.
TESSARY_EXPORT EErrorCode EraseMpegByIndex(std::int32_t mpeg) noexcept;
using TessaryFn_EraseMpegByIndex = EErrorCode (*)(std::int32_t) noexcept;
// Answers the number of MPEG files in the video project, not a code.
TESSARY_EXPORT std::int32_t GetMpegCount() noexcept;
using TessaryFn_GetMpegCount = std::int32_t (*)() noexcept;
// value: the key the handler serves.
TESSARY_EXPORT EErrorCode SetVCDKeyHandler(std::int32_t value, VCDHandlerCallback handler,
                                           void* user) noexcept;
using TessaryFn_SetVCDKeyHandler = EErrorCode (*)(std::int32_t, VCDHandlerCallback, void*) noexcept;
// value: the time-out the handler serves.
TESSARY_EXPORT EErrorCode SetVCDTimeOutHandler(std::int32_t value, VCDHandlerCallback handler,
                                               void* user) noexcept;
using TessaryFn_SetVCDTimeOutHandler = EErrorCode (*)(std::int32_t, VCDHandlerCallback,
                                                      void*) noexcept;

// --- Engine dialogs, CD-Text and network disc tags: required by the program's loader, never
// called by its tasks. Tag texts use the length protocol of GetBurnDevice, so a first call
// with no buffer gives the length to allocate.

TESSARY_EXPORT EErrorCode MultiDeviceDialog() noexcept;
using TessaryFn_MultiDeviceDialog = EErrorCode (*)() noexcept;
TESSARY_EXPORT EErrorCode EraseDialog(const char16_t* title) noexcept;
using TessaryFn_EraseDialog = EErrorCode (*)(const char16_t*) noexcept;
// image: the image file to burn, or empty.
TESSARY_EXPORT EErrorCode BurnDialog(TessaryBool autoRun, TessaryBool openSettings,
                                     TessaryBool viewSettings, const char16_t* title,
                                     const char16_t* image) noexcept;
using TessaryFn_BurnDialog = EErrorCode (*)(TessaryBool, TessaryBool, TessaryBool, const char16_t*,
                                            const char16_t*) noexcept;
// tags: out, a handle of the looked-up disc tags, -1 when none (a grabbing record's TagsHandle).
TESSARY_EXPORT EErrorCode TagsFromNetworkDialog(std::int32_t device, std::int32_t* tags) noexcept;
using TessaryFn_TagsFromNetworkDialog = EErrorCode (*)(std::int32_t, std::int32_t*) noexcept;
// cdText: out, a handle of the disc's CD-Text.
TESSARY_EXPORT EErrorCode ReadCDText(std::int32_t device, TessaryHandle* cdText) noexcept;
using TessaryFn_ReadCDText = EErrorCode (*)(std::int32_t, TessaryHandle*) noexcept;
TESSARY_EXPORT EErrorCode CloseCDTextHandle(TessaryHandle cdText) noexcept;
using TessaryFn_CloseCDTextHandle = EErrorCode (*)(TessaryHandle) noexcept;
// item: 0 to 5 (arranger, composer, title, message, performer, songwriter); length: in/out.
TESSARY_EXPORT EErrorCode GetCDTextDiskTagString(TessaryHandle cdText, std::int32_t item,
                                                 char16_t* text, std::int32_t* length) noexcept;
using TessaryFn_GetCDTextDiskTagString = EErrorCode (*)(TessaryHandle, std::int32_t, char16_t*,
                                                        std::int32_t*) noexcept;
// item as for the disc; length: in/out.
TESSARY_EXPORT EErrorCode GetCDTextTrackTagString(TessaryHandle cdText, std::int32_t track,
                                                  std::int32_t item, char16_t* text,
                                                  std::int32_t* length) noexcept;
using TessaryFn_GetCDTextTrackTagString = EErrorCode (*)(TessaryHandle, std::int32_t, std::int32_t,
                                                         char16_t*, std::int32_t*) noexcept;
TESSARY_EXPORT EErrorCode CloseNetworkTagsHandle(std::int32_t tags) noexcept;
using TessaryFn_CloseNetworkTagsHandle = EErrorCode (*)(std::int32_t) noexcept;
// item: 0 category, 1 disc ID, 2 artist, 3 title, 4 submitted via, 5 genre, 6 extended info;
// length: in/out.
TESSARY_EXPORT EErrorCode GetNetworkDiskTagString(std::int32_t tags, std::int32_t item,
                                                  char16_t* text, std::int32_t* length) noexcept;
using TessaryFn_GetNetworkDiskTagString = EErrorCode (*)(std::int32_t, std::int32_t, char16_t*,
                                                         std::int32_t*) noexcept;
// item: 7 disc length, 8 frame offset, 9 revision, 10 year; value: out.
TESSARY_EXPORT EErrorCode GetNetworkDiskTagInt(std::int32_t tags, std::int32_t item,
                                               std::int32_t* value) noexcept;
using TessaryFn_GetNetworkDiskTagInt = EErrorCode (*)(std::int32_t, std::int32_t,
                                                      std::int32_t*) noexcept;
// item as for the disc; length: in/out.
TESSARY_EXPORT EErrorCode GetNetworkTrackTagString(std::int32_t tags, std::int32_t track,
                                                   std::int32_t item, char16_t* text,
                                                   std::int32_t* length) noexcept;
using TessaryFn_GetNetworkTrackTagString = EErrorCode (*)(std::int32_t, std::int32_t, std::int32_t,
                                                          char16_t*, std::int32_t*) noexcept;
// item as for the disc; value: out.
TESSARY_EXPORT EErrorCode GetNetworkTrackTagInt(std::int32_t tags, std::int32_t track,
                                                std::int32_t item, std::int32_t* value) noexcept;
using TessaryFn_GetNetworkTrackTagInt = EErrorCode (*)(std::int32_t, std::int32_t, std::int32_t,
                                                       std::int32_t*) noexcept;

// --- Event callbacks: one registration per event kind (a null callback unregisters it), usable
// during a job; the user value comes back as the callback's last argument and is pointer-sized,
// so a client can pass an object's address.

TESSARY_EXPORT EErrorCode SetEraseDoneEventCallback(EraseDoneEventCallback callback,
                                                    void* user) noexcept;
using TessaryFn_SetEraseDoneEventCallback = EErrorCode (*)(EraseDoneEventCallback, void*) noexcept;
TESSARY_EXPORT EErrorCode SetFinalizeEventCallback(FinalizeEventCallback callback,
                                                   void* user) noexcept;
using TessaryFn_SetFinalizeEventCallback = EErrorCode (*)(FinalizeEventCallback, void*) noexcept;
TESSARY_EXPORT EErrorCode SetBurnDoneEventCallback(BurnDoneEventCallback callback,
                                                   void* user) noexcept;
using TessaryFn_SetBurnDoneEventCallback = EErrorCode (*)(BurnDoneEventCallback, void*) noexcept;
TESSARY_EXPORT EErrorCode SetAddFileEventCallback(AddFileEventCallback callback,
                                                  void* user) noexcept;
using TessaryFn_SetAddFileEventCallback = EErrorCode (*)(AddFileEventCallback, void*) noexcept;
TESSARY_EXPORT EErrorCode SetCreateDirEventCallback(CreateDirEventCallback callback,
                                                    void* user) noexcept;
using TessaryFn_SetCreateDirEventCallback = EErrorCode (*)(CreateDirEventCallback, void*) noexcept;
TESSARY_EXPORT EErrorCode SetRemoveFileEventCallback(RemoveFileEventCallback callback,
                                                     void* user) noexcept;
using TessaryFn_SetRemoveFileEventCallback = EErrorCode (*)(RemoveFileEventCallback,
                                                            void*) noexcept;
TESSARY_EXPORT EErrorCode SetProcessEventCallback(ProcessEventCallback callback,
                                                  void* user) noexcept;
using TessaryFn_SetProcessEventCallback = EErrorCode (*)(ProcessEventCallback, void*) noexcept;
TESSARY_EXPORT EErrorCode SetAudioDecoderEventCallback(AudioDecoderEventCallback callback,
                                                       void* user) noexcept;
using TessaryFn_SetAudioDecoderEventCallback = EErrorCode (*)(AudioDecoderEventCallback,
                                                              void*) noexcept;
TESSARY_EXPORT EErrorCode SetAudioDecodeDoneEventCallback(AudioDecodeDoneEventCallback callback,
                                                          void* user) noexcept;
using TessaryFn_SetAudioDecodeDoneEventCallback = EErrorCode (*)(AudioDecodeDoneEventCallback,
                                                                 void*) noexcept;
TESSARY_EXPORT EErrorCode SetVideoScannerEventCallback(VideoScannerEventCallback callback,
                                                       void* user) noexcept;
using TessaryFn_SetVideoScannerEventCallback = EErrorCode (*)(VideoScannerEventCallback,
                                                              void*) noexcept;
TESSARY_EXPORT EErrorCode SetVideoScanDoneEventCallback(VideoScanDoneEventCallback callback,
                                                        void* user) noexcept;
using TessaryFn_SetVideoScanDoneEventCallback = EErrorCode (*)(VideoScanDoneEventCallback,
                                                               void*) noexcept;
TESSARY_EXPORT EErrorCode SetStartVerifyEventCallback(StartVerifyEventCallback callback,
                                                      void* user) noexcept;
using TessaryFn_SetStartVerifyEventCallback = EErrorCode (*)(StartVerifyEventCallback,
                                                             void*) noexcept;
TESSARY_EXPORT EErrorCode SetVerifyFileEventCallback(VerifyFileEventCallback callback,
                                                     void* user) noexcept;
using TessaryFn_SetVerifyFileEventCallback = EErrorCode (*)(VerifyFileEventCallback,
                                                            void*) noexcept;
TESSARY_EXPORT EErrorCode SetVerifyErrorEventCallback(VerifyErrorEventCallback callback,
                                                      void* user) noexcept;
using TessaryFn_SetVerifyErrorEventCallback = EErrorCode (*)(VerifyErrorEventCallback,
                                                             void*) noexcept;
TESSARY_EXPORT EErrorCode SetVerifyDoneEventCallback(VerifyDoneEventCallback callback,
                                                     void* user) noexcept;
using TessaryFn_SetVerifyDoneEventCallback = EErrorCode (*)(VerifyDoneEventCallback,
                                                            void*) noexcept;
TESSARY_EXPORT EErrorCode SetJobDoneEventCallback(JobDoneEventCallback callback,
                                                  void* user) noexcept;
using TessaryFn_SetJobDoneEventCallback = EErrorCode (*)(JobDoneEventCallback, void*) noexcept;
TESSARY_EXPORT EErrorCode SetBurnFileEventCallback(BurnFileEventCallback callback,
                                                   void* user) noexcept;
using TessaryFn_SetBurnFileEventCallback = EErrorCode (*)(BurnFileEventCallback, void*) noexcept;
// Called directly on the job thread of a raw project, not through the event thread.
TESSARY_EXPORT EErrorCode SetRAWDataEventCallback(RAWDataEventCallback callback,
                                                  void* user) noexcept;
using TessaryFn_SetRAWDataEventCallback = EErrorCode (*)(RAWDataEventCallback, void*) noexcept;
// level: the highest level of info texts delivered, 0 to 3; another level answers 2.
TESSARY_EXPORT EErrorCode SetInfoTextEventCallback(InfoTextEventCallback callback,
                                                   std::int32_t level, void* user) noexcept;
using TessaryFn_SetInfoTextEventCallback = EErrorCode (*)(InfoTextEventCallback, std::int32_t,
                                                          void*) noexcept;

// Read-back: each answers the registered callback (null when none, and without an engine), not
// a code; user: out, the registered user value, may be null.

TESSARY_EXPORT InfoTextEventCallback GetInfoTextEventCallback(void** user) noexcept;
using TessaryFn_GetInfoTextEventCallback = InfoTextEventCallback (*)(void**) noexcept;
TESSARY_EXPORT ProcessEventCallback GetProcessEventCallback(void** user) noexcept;
using TessaryFn_GetProcessEventCallback = ProcessEventCallback (*)(void**) noexcept;
TESSARY_EXPORT EraseDoneEventCallback GetEraseDoneEventCallback(void** user) noexcept;
using TessaryFn_GetEraseDoneEventCallback = EraseDoneEventCallback (*)(void**) noexcept;
TESSARY_EXPORT BurnFileEventCallback GetBurnFileEventCallback(void** user) noexcept;
using TessaryFn_GetBurnFileEventCallback = BurnFileEventCallback (*)(void**) noexcept;
TESSARY_EXPORT FinalizeEventCallback GetFinalizeEventCallback(void** user) noexcept;
using TessaryFn_GetFinalizeEventCallback = FinalizeEventCallback (*)(void**) noexcept;
TESSARY_EXPORT BurnDoneEventCallback GetBurnDoneEventCallback(void** user) noexcept;
using TessaryFn_GetBurnDoneEventCallback = BurnDoneEventCallback (*)(void**) noexcept;
TESSARY_EXPORT JobDoneEventCallback GetJobDoneEventCallback(void** user) noexcept;
using TessaryFn_GetJobDoneEventCallback = JobDoneEventCallback (*)(void**) noexcept;
TESSARY_EXPORT StartVerifyEventCallback GetStartVerifyEventCallback(void** user) noexcept;
using TessaryFn_GetStartVerifyEventCallback = StartVerifyEventCallback (*)(void**) noexcept;
TESSARY_EXPORT VerifyFileEventCallback GetVerifyFileEventCallback(void** user) noexcept;
using TessaryFn_GetVerifyFileEventCallback = VerifyFileEventCallback (*)(void**) noexcept;
TESSARY_EXPORT VerifyErrorEventCallback GetVerifyErrorEventCallback(void** user) noexcept;
using TessaryFn_GetVerifyErrorEventCallback = VerifyErrorEventCallback (*)(void**) noexcept;
TESSARY_EXPORT VerifyDoneEventCallback GetVerifyDoneEventCallback(void** user) noexcept;
using TessaryFn_GetVerifyDoneEventCallback = VerifyDoneEventCallback (*)(void**) noexcept;
TESSARY_EXPORT RAWDataEventCallback GetRAWDataEventCallback(void** user) noexcept;
using TessaryFn_GetRAWDataEventCallback = RAWDataEventCallback (*)(void**) noexcept;

// Clears every registration and the text provider.
TESSARY_EXPORT EErrorCode ResetCallbacks() noexcept;
using TessaryFn_ResetCallbacks = EErrorCode (*)() noexcept;

} // extern "C"

// Every export name once, as X(name); the function-pointer type of each is TessaryFn_##name.
// TESSARY_PROGRAM_EXPORTS are the names the desktop program resolves when it loads the library,
// all or nothing; TESSARY_OTHER_EXPORTS the rest, which only other clients use.
#define TESSARY_PROGRAM_EXPORTS(X)                                                                 \
    X(Initialize)                                                                                  \
    X(DeInitialize)                                                                                \
    X(ForceDeInitialize)                                                                           \
    X(SetTmpPath)                                                                                  \
    X(GetTmpPath)                                                                                  \
    X(IsValidVideoTsFolder)                                                                        \
    X(SetLanguage)                                                                                 \
    X(GetLanguage)                                                                                 \
    X(GetText)                                                                                     \
    X(SetASPI)                                                                                     \
    X(EnableImageDevice)                                                                           \
    X(RescanDevices)                                                                               \
    X(GetDevices)                                                                                  \
    X(SetBurnDevice)                                                                               \
    X(AddBurnDevice)                                                                               \
    X(RemoveBurnDevice)                                                                            \
    X(GetBurnDevice)                                                                               \
    X(SetReadDevice)                                                                               \
    X(SetImageFilePath)                                                                            \
    X(GetActiveDevicesCount)                                                                       \
    X(GetErrorDeviceName)                                                                          \
    X(GetDeviceInformation)                                                                        \
    X(GetDeviceInformationEx)                                                                      \
    X(GetDeviceCapabilities)                                                                       \
    X(GetDeviceCapabilitiesHandle)                                                                 \
    X(ReleaseDeviceCapabilities)                                                                   \
    X(AnalyseDeviceCapability)                                                                     \
    X(EjectDevice)                                                                                 \
    X(CloseDevice)                                                                                 \
    X(LockMedium)                                                                                  \
    X(IsDeviceReady)                                                                               \
    X(SetRegionalCode)                                                                             \
    X(EnableMCNDisabling)                                                                          \
    X(GetMediumInformation)                                                                        \
    X(GetSessionInformation)                                                                       \
    X(GetTrackInformation)                                                                         \
    X(GetTrackFormatEx)                                                                            \
    X(GetTrackISRC)                                                                                \
    X(GetTrackIndexes)                                                                             \
    X(GetMediumFreedbId)                                                                           \
    X(GetPossibleImageFormats)                                                                     \
    X(CloseSession)                                                                                \
    X(OpenDiskSession)                                                                             \
    X(CloseDiskSession)                                                                            \
    X(OpenDirectory)                                                                               \
    X(CloseDirectory)                                                                              \
    X(GetNumberOfFiles)                                                                            \
    X(ReadDirectory)                                                                               \
    X(ReadFileContents)                                                                            \
    X(GetUDFVolumeInformation)                                                                     \
    X(GetISOVolumeInformation)                                                                     \
    X(GetBootVolumeInformation)                                                                    \
    X(CreateProject)                                                                               \
    X(DeleteProject)                                                                               \
    X(GetProjectType)                                                                              \
    X(ClearAll)                                                                                    \
    X(AddFile)                                                                                     \
    X(AddDir)                                                                                      \
    X(CreateDir)                                                                                   \
    X(RemoveFile)                                                                                  \
    X(RemoveDir)                                                                                   \
    X(RenameFile)                                                                                  \
    X(RenameDir)                                                                                   \
    X(SetOptions)                                                                                  \
    X(GetOptions)                                                                                  \
    X(SetISOInfoEx)                                                                                \
    X(GetISOInfoEx)                                                                                \
    X(SetBootInfoEx)                                                                               \
    X(GetBootInfoEx)                                                                               \
    X(SetUDFOptions)                                                                               \
    X(GetUDFOptions)                                                                               \
    X(SetCompressEncrypt)                                                                          \
    X(GetCompressEncrypt)                                                                          \
    X(SetDVDVideoOptions)                                                                          \
    X(GetDVDVideoOptions)                                                                          \
    X(GetImageSize)                                                                                \
    X(BurnISO)                                                                                     \
    X(Burn)                                                                                        \
    X(Prepare)                                                                                     \
    X(Erase)                                                                                       \
    X(CreateImage)                                                                                 \
    X(SaveTrackToFile)                                                                             \
    X(ImportFile)                                                                                  \
    X(VerifyFile)                                                                                  \
    X(Abort)                                                                                       \
    X(SetVerify)                                                                                   \
    X(GetVerify)                                                                                   \
    X(GetReadSpeed)                                                                                \
    X(GetBurnSpeed)                                                                                \
    X(GetMaxReadSpeed)                                                                             \
    X(GetMaxBurnSpeed)                                                                             \
    X(SetReadSpeed)                                                                                \
    X(SetBurnSpeed)                                                                                \
    X(ConvertSpeedFromKBPerSec)                                                                    \
    X(GetPossibleBurnSpeeds)                                                                       \
    X(GetPossibleReadSpeeds)                                                                       \
    X(ReadSectors)                                                                                 \
    X(CopyDisk)                                                                                    \
    X(GrabAudioTrack)                                                                              \
    X(PlayAudioFile)                                                                               \
    X(PlayAudioTrack)                                                                              \
    X(AudioFileStop)                                                                               \
    X(GetPlayTime)                                                                                 \
    X(GetPrecisePlayTime)                                                                          \
    X(SetAudioFileProperty)                                                                        \
    X(SetRAWStructure)                                                                             \
    X(StopMpegAction)                                                                              \
    X(EraseMpegByIndex)                                                                            \
    X(GetMpegCount)                                                                                \
    X(MultiDeviceDialog)                                                                           \
    X(EraseDialog)                                                                                 \
    X(BurnDialog)                                                                                  \
    X(TagsFromNetworkDialog)                                                                       \
    X(ReadCDText)                                                                                  \
    X(CloseCDTextHandle)                                                                           \
    X(GetCDTextDiskTagString)                                                                      \
    X(GetCDTextTrackTagString)                                                                     \
    X(CloseNetworkTagsHandle)                                                                      \
    X(GetNetworkDiskTagString)                                                                     \
    X(GetNetworkDiskTagInt)                                                                        \
    X(GetNetworkTrackTagString)                                                                    \
    X(GetNetworkTrackTagInt)                                                                       \
    X(SetEraseDoneEventCallback)                                                                   \
    X(SetFinalizeEventCallback)                                                                    \
    X(SetBurnDoneEventCallback)                                                                    \
    X(SetAddFileEventCallback)                                                                     \
    X(SetCreateDirEventCallback)                                                                   \
    X(SetRemoveFileEventCallback)                                                                  \
    X(SetProcessEventCallback)                                                                     \
    X(SetAudioDecodeDoneEventCallback)                                                             \
    X(SetVideoScannerEventCallback)                                                                \
    X(SetVideoScanDoneEventCallback)                                                               \
    X(SetStartVerifyEventCallback)                                                                 \
    X(SetVerifyFileEventCallback)                                                                  \
    X(SetVerifyErrorEventCallback)                                                                 \
    X(SetVerifyDoneEventCallback)                                                                  \
    X(SetJobDoneEventCallback)                                                                     \
    X(SetBurnFileEventCallback)                                                                    \
    X(SetRAWDataEventCallback)                                                                     \
    X(SetInfoTextEventCallback)                                                                    \
    X(ResetCallbacks)

#define TESSARY_OTHER_EXPORTS(X)                                                                   \
    X(SaveLogToFile)                                                                               \
    X(SetGetTextEventCallback)                                                                     \
    X(GetASPI)                                                                                     \
    X(GetReadDevice)                                                                               \
    X(GetImageFilePath)                                                                            \
    X(SaveOptionsToFile)                                                                           \
    X(SetOptionsFromFile)                                                                          \
    X(SetVCDKeyHandler)                                                                            \
    X(SetVCDTimeOutHandler)                                                                        \
    X(SetAudioDecoderEventCallback)                                                                \
    X(GetInfoTextEventCallback)                                                                    \
    X(GetProcessEventCallback)                                                                     \
    X(GetEraseDoneEventCallback)                                                                   \
    X(GetBurnFileEventCallback)                                                                    \
    X(GetFinalizeEventCallback)                                                                    \
    X(GetBurnDoneEventCallback)                                                                    \
    X(GetJobDoneEventCallback)                                                                     \
    X(GetStartVerifyEventCallback)                                                                 \
    X(GetVerifyFileEventCallback)                                                                  \
    X(GetVerifyErrorEventCallback)                                                                 \
    X(GetVerifyDoneEventCallback)                                                                  \
    X(GetRAWDataEventCallback)

#define TESSARY_EXPORTS(X) TESSARY_PROGRAM_EXPORTS(X) TESSARY_OTHER_EXPORTS(X)
