#include "FileTypes.h"

#include <QDir>
#include <QFileInfo>
#include <QMimeDatabase>
#include <QMimeType>

namespace {

constexpr int kMaxTypeChars = 80;

// Types the MIME database does not know by these extensions.
struct FixedType {
    const char* suffix;
    const char* name;
    const char* icon;
};
constexpr FixedType kFixedTypes[] = {
    {"bin", "BIN Image File", "media-optical"},
    {"nrg", "NRG Image File", "media-optical"},
    {"mdf", "MDF Image File", "media-optical"},
    {"cda", "CD Audio Track", "audio-x-generic"},
};

const FixedType* FixedTypeOf(const QString& name) {
    const QString suffix = QFileInfo(name).suffix();
    for (const FixedType& type : kFixedTypes) {
        if (suffix.compare(QLatin1String(type.suffix), Qt::CaseInsensitive) == 0) {
            return &type;
        }
    }
    return nullptr;
}

QMimeType MimeTypeOf(const QString& name, bool folder) {
    const QMimeDatabase database;
    if (folder) {
        return database.mimeTypeForFile(QDir::tempPath());
    }
    // The last component only: a name from a disc image is never looked up on the computer.
    const QString fileName = name.section(QLatin1Char('/'), -1).section(QLatin1Char('\\'), -1);
    return database.mimeTypeForFile(fileName, QMimeDatabase::MatchExtension);
}

} // namespace

QString MrsGetFileType(const QString& name, bool folder) {
    if (!folder) {
        if (const FixedType* fixed = FixedTypeOf(name)) {
            return QString::fromLatin1(fixed->name);
        }
    }
    return MimeTypeOf(name, folder).comment().left(kMaxTypeChars);
}

QIcon GetShellIcon(const QString& name, bool folder) {
    if (!folder) {
        if (const FixedType* fixed = FixedTypeOf(name)) {
            return QIcon::fromTheme(QString::fromLatin1(fixed->icon));
        }
    }
    const QMimeType type = MimeTypeOf(name, folder);
    return QIcon::fromTheme(type.iconName(), QIcon::fromTheme(type.genericIconName()));
}
