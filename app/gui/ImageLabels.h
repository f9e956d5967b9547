// Texts of an image's analysis: its data size and its file systems.
#pragma once

#include "KivBurnerSDKEnums.h"

#include <QString>

namespace ImageLabels {

// "1.5 MB (1,572,864 bytes)": KB above 1 KiB and below 1 MiB, GB above 1 GiB, else MB.
QString DataSizeText(double bytes);

// "ISO 9660, UDF (2.01), Bootable" from a data track's file systems and, when a UDF volume
// was read, its version code (udfVersion < 0: none read).
QString FileSystemText(TFileSystemTypes systems, int udfVersion);

} // namespace ImageLabels
