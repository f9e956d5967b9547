#include "ImageLabels.h"

#include <QLocale>

namespace ImageLabels {

namespace {

// At most two decimals, no trailing zeros.
QString Short(double value) {
    QString text = QLocale::system().toString(value, 'f', 2);
    const QString point = QLocale::system().decimalPoint();
    if (text.contains(point)) {
        while (text.endsWith(QLatin1Char('0'))) {
            text.chop(1);
        }
        if (text.endsWith(point)) {
            text.chop(point.size());
        }
    }
    return text;
}

QString Whole(double value) {
    QLocale locale = QLocale::system();
    locale.setNumberOptions(QLocale::DefaultNumberOptions);
    return locale.toString(static_cast<qlonglong>(value));
}

} // namespace

QString DataSizeText(double bytes) {
    if (bytes > 1024 && bytes < 1048576) {
        return Short(bytes / 1024) + QStringLiteral(" KB (") + Whole(bytes) +
               QStringLiteral(" bytes)");
    }
    if (bytes > 1073741824) {
        return Short(bytes / 1073741824) + QStringLiteral(" GB (") + Whole(bytes) +
               QStringLiteral(" bytes)");
    }
    return Short(bytes / 1048576) + QStringLiteral(" MB (") + Whole(bytes) +
           QStringLiteral(" bytes)");
}

QString FileSystemText(TFileSystemTypes systems, int udfVersion) {
    QString udf = systems.Contains(fstUDF) ? QStringLiteral("UDF") : QString();
    const QString iso = systems.Contains(fstISO9660) ? QStringLiteral("ISO 9660") : QString();
    const QString boot = systems.Contains(fstBootable) ? QStringLiteral(", Bootable") : QString();
    switch (udfVersion) {
        case 0:
        case 0x102:
            udf = QStringLiteral("UDF (1.02)");
            break;
        case 0x150:
            udf = QStringLiteral("UDF (1.50)");
            break;
        case 0x200:
            udf = QStringLiteral("UDF (2.00)");
            break;
        case 0x201:
            udf = QStringLiteral("UDF (2.01)");
            break;
        case 0x250:
            udf = QStringLiteral("UDF (2.50)");
            break;
        case 0x260:
            udf = QStringLiteral("UDF (2.60)");
            break;
        default:
            break;
    }
    if (!iso.isEmpty() && !udf.isEmpty()) {
        udf = QStringLiteral(", ") + udf;
    }
    return iso + udf + boot;
}

} // namespace ImageLabels
