// A finished emulated disc made of a disc-image file's tracks: pressed (CD-ROM, DVD-ROM, BD-ROM)
// or written and finalized (CD-R, DVD-R). The image is read once, through the image-file drive,
// when the disc is made.
#pragma once

#include "drives/emulated/DiscModel.h"
#include "drives/emulated/SectorStore.h"

#include <filesystem>
#include <string>

namespace DrvLib::Emulated {

// Fills the blank disc and its (empty) store from the image. capacity is the configured size
// (0: the medium's own, or the image's when that is larger for a pressed disc). False with a
// reason when the image cannot be opened or read, or its tracks do not fit the medium.
bool BuildDiscFromImage(const std::filesystem::path& image, MediumKind kind, std::int32_t capacity,
                        DiscModel& disc, SectorStore& store, std::string& error);

} // namespace DrvLib::Emulated
