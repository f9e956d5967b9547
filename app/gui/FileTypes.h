// Type names and icons of files and folders as the desktop shows them, from the MIME database
// and the icon theme; neither looks at the disk for a file.
#pragma once

#include <QIcon>
#include <QString>

// The type name of a folder (that of the temporary folder) or of a file name's extension, at
// most 80 characters.
QString MrsGetFileType(const QString& name, bool folder);
// The icon of a folder or of a file name's extension.
QIcon GetShellIcon(const QString& name, bool folder);
