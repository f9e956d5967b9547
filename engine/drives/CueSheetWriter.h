// Writes a CueSheet as the text file beside a BIN image.
#pragma once

#include "drives/CueSheet.h"
#include "foundation/KString.h"

class KStdioFile;

namespace DrvLib {

// Writes the sheet to path when constructed: UTF-8 text with CR LF line ends, one line per
// value that is set, FILE lines naming the file alone (without its folders), and a final REM
// line with the remark when it is not empty. A file that cannot be created throws KException 1
// "Can't open file."; one that cannot be written whole throws KException 1 "Can't write file.".
class CueSheetWriter {
public:
    CueSheetWriter(const KString& path, const CueSheet& sheet, const KString& remark);
    // The same text into a file the caller opened for writing, which stays open; a sheet that
    // cannot be written whole throws KException 1 "Can't write file.".
    CueSheetWriter(KStdioFile& file, const CueSheet& sheet, const KString& remark);
};

} // namespace DrvLib
