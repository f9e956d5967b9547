// devdump: prints what the engine sees of an image file or a drive. Each command lives in its own
// file and is listed in the command table of Main.cpp.
#pragma once

#include "drives/VDImageDevice.h"
#include "filesys/SessionReader.h"
#include "foundation/AutoPtr.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace devdump {

using Args = std::span<const std::string_view>;

// Each command gets the arguments after its name and answers the process exit status; the
// commands are declared below and listed in Main.cpp's table.

// table IMAGE: one line per track, then the lead-out and the capacity.
int TableCommand(Args args);
// read IMAGE LBA COUNT --user|--raw: the sectors' user data or whole raw sectors on standard
// output.
int ReadCommand(Args args);
// ls IMAGE [--fs iso|joliet|rr|boot|udf] [--session N]: one line per entry of the session's tree,
// sorted by path in byte order: PATH<TAB>SIZE, the path from the root with '/' separators,
// directories ending in '/' with size 0.
int LsCommand(Args args);
// volume IMAGE [--fs ...] [--session N]: the session's file systems and the volume
// information the engine reports for it. A UDF volume whose root is empty, which gives no tree,
// still shows its UDF volume information.
int VolumeCommand(Args args);
// cat IMAGE PATH [--fs ...] [--session N]: one file's bytes on standard output.
int CatCommand(Args args);
// devdump drives: one line per drive with its letter, INQUIRY vendor, product and revision,
// and its path.
int Drives(Args args);
// devdump cdb LETTER HEXBYTES [--in N | --out FILE]: sends one command block and prints its
// status, sense and the data read.
int Cdb(Args args);

// Prints the engine's text for a result code on standard error; answers the exit status 1.
int Fail(int code);
// The same with the failure's own message after the engine's text.
int Fail(int code, const KString& message);
// Prints a usage line on standard error; answers the exit status 2.
int Usage(std::string_view usage);

// Opens an image the way the engine does (a ".cue" path opens the BIN beside it); 0 with the
// device, or the result code of the failure.
int OpenImage(std::string_view path, AutoPtr<DrvLib::VDImageDevice>& device);
// A whole decimal number without sign or other characters.
bool ParseNumber(std::string_view text, std::int64_t& value);
// Writes all bytes to standard output; false when it cannot.
bool WriteOut(const std::uint8_t* data, std::size_t size);

// The options of the session commands: --fs iso|joliet|rr|boot|udf (the view; every view in
// the engine's order without it) and --session N (1-based; the last session without it).
struct SessionOptions {
    FileSys::FileSystemKind kind = FileSys::FileSystemKind::Any;
    std::int32_t session = -1;
};
// Takes the options out of args; the other arguments go to positional in their order. False
// for an unknown or malformed option.
bool ParseSessionOptions(Args args, std::vector<std::string_view>& positional,
                         SessionOptions& options);
// "iso", "joliet", "rr", "boot", "udf" or "any".
std::string_view KindText(FileSys::FileSystemKind kind);
// Opens the image and builds the session's tree. 0 with a tree; otherwise the failure is
// printed and the exit status answered.
int OpenSession(std::string_view image, const SessionOptions& options,
                AutoPtr<DrvLib::VDImageDevice>& device, FileSys::SessionTree& tree);
// Prints why the session gave no tree (no session, or no such file system); answers the exit
// status 1.
int NoTree(const SessionOptions& options, const FileSys::SessionTree& tree);
// Leaves the tree to the end of the process, which is near: freeing a tree of many thousand
// nodes one by one takes longer than listing them.
void LeaveTreeToExit(FileSys::SessionTree& tree);

} // namespace devdump
