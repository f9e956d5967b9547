#include "PropertiesDialog.h"

#include "FileTypes.h"

#include <QFormLayout>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QVBoxLayout>

#include <cmath>

namespace {

QLocale NumberLocale() {
    QLocale locale = QLocale::system();
    // The C locale omits the separator by default.
    locale.setNumberOptions(QLocale::DefaultNumberOptions);
    return locale;
}

// "#,0.##": up to two decimals, none when they are zero.
QString GroupedDecimal(double value) {
    const QLocale locale = NumberLocale();
    QString text = locale.toString(value, 'f', 2);
    const QString point = locale.decimalPoint();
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

QLineEdit* ReadOnlyField(QWidget* parent) {
    auto* field = new QLineEdit(parent);
    field->setReadOnly(true);
    field->setFrame(false);
    return field;
}

} // namespace

QString GroupedNumber(std::int64_t value) {
    return NumberLocale().toString(static_cast<qlonglong>(value));
}

QString Tfrm_Properties::SizeText(std::int64_t size) {
    constexpr std::int64_t kKB = 1024;
    constexpr std::int64_t kMB = kKB * 1024;
    constexpr std::int64_t kGB = kMB * 1024;
    const double s = static_cast<double>(size);
    if (size < kKB) {
        return GroupedNumber(size) + QStringLiteral(" bytes");
    }
    if (size < kMB) {
        // Half rounds away from zero, as the pattern does.
        return GroupedNumber(static_cast<std::int64_t>(std::round(s / kKB))) +
               QStringLiteral(" KB");
    }
    if (size < kGB) {
        return GroupedDecimal(s / kMB) + QStringLiteral(" MB");
    }
    return GroupedDecimal(s / kGB) + QStringLiteral(" GB");
}

Tfrm_Properties::Tfrm_Properties(QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("Properties"));
    setModal(true);
    auto* layout = new QVBoxLayout(this);
    auto* top = new QHBoxLayout;
    img_Icon = new QLabel(this);
    img_Icon->setFixedSize(32, 32);
    txt_Name = new QLineEdit(this);
    txt_Name->setReadOnly(true);
    top->addWidget(img_Icon);
    top->addWidget(txt_Name, 1);
    layout->addLayout(top);
    auto* line = new QFrame(this);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    layout->addWidget(line);
    auto* form = new QFormLayout;
    txt_Type = ReadOnlyField(this);
    txt_Source = ReadOnlyField(this);
    txt_Size = ReadOnlyField(this);
    txt_Modified = ReadOnlyField(this);
    form->addRow(QStringLiteral("Type:"), txt_Type);
    form->addRow(QStringLiteral("Source:"), txt_Source);
    form->addRow(QStringLiteral("Size:"), txt_Size);
    form->addRow(QStringLiteral("Created:"), txt_Modified);
    layout->addLayout(form);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    btn_OK = new QPushButton(QStringLiteral("OK"), this);
    btn_OK->setDefault(true);
    buttons->addWidget(btn_OK);
    layout->addLayout(buttons);
    setMinimumWidth(360);
    // OK is also the cancel button: Escape closes the dialog the same way.
    connect(btn_OK, &QPushButton::clicked, this, &QDialog::accept);
}

void Tfrm_Properties::showEvent(QShowEvent* event) {
    // The icon comes from the name alone: a source path out of a disc image is not looked up
    // on this computer.
    img_Icon->setPixmap(GetShellIcon(txt_Name->text(), IsFolder).pixmap(32, 32));
    QDialog::showEvent(event);
}
