#include "AboutDialog.h"

#include <QDesktopServices>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QPushButton>
#include <QTextEdit>
#include <QUrl>
#include <QVBoxLayout>

const QString Tfrm_About::kWebAddress = QStringLiteral("https://tessary.org");

namespace {

const char* const kLicence =
    "Tessary is free software: you may use, copy, modify and distribute it under the terms of "
    "the licence that came with it.\n\n"
    "Tessary is distributed in the hope that it will be useful, but WITHOUT ANY WARRANTY; "
    "without even the implied warranty of MERCHANTABILITY or FITNESS FOR A PARTICULAR "
    "PURPOSE.\n\n"
    "Burning, erasing and copying discs changes data: keep copies of what matters. The authors "
    "are not liable for any damage or loss of data that comes from using the program.";

} // namespace

Tfrm_About::Tfrm_About(QWidget* owner) : QDialog(owner) {
    setWindowTitle(QStringLiteral("About"));
    setModal(true);
    auto* layout = new QVBoxLayout(this);
    auto* top = new QHBoxLayout;
    auto* picture = new QLabel(this);
    picture->setFixedSize(48, 48);
    picture->setPixmap(QIcon::fromTheme(QStringLiteral("media-optical")).pixmap(48, 48));
    auto* names = new QVBoxLayout;
    lbl_BA = new QLabel(QStringLiteral("Tessary"), this);
    QFont bold = lbl_BA->font();
    bold.setBold(true);
    bold.setPointSize(bold.pointSize() + 4);
    lbl_BA->setFont(bold);
    lbl_Version = new QLabel(this);
    lbl_Version->setText(QStringLiteral("Version ") + AppVersion + QStringLiteral("\n") +
                         QStringLiteral("Disc images, burning and backup"));
    names->addWidget(lbl_BA);
    names->addWidget(lbl_Version);
    top->addWidget(picture, 0, Qt::AlignTop);
    top->addLayout(names, 1);
    layout->addLayout(top);

    txt_Licence = new QTextEdit(this);
    txt_Licence->setReadOnly(true);
    txt_Licence->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    txt_Licence->setPlainText(QString::fromUtf8(kLicence));
    layout->addWidget(txt_Licence, 1);

    auto* bottom = new QHBoxLayout;
    Label4 = new QLabel(this);
    Label4->setText(QStringLiteral("<a href=\"%1\" style=\"color:#0000ff\">%1</a>")
                        .arg(kWebAddress.toHtmlEscaped()));
    Label4->setTextInteractionFlags(Qt::LinksAccessibleByMouse);
    Label4->setCursor(Qt::PointingHandCursor);
    connect(Label4, &QLabel::linkActivated, this, &Tfrm_About::Label4Click);
    Button1 = new QPushButton(QStringLiteral("OK"), this);
    Button1->setDefault(true);
    connect(Button1, &QPushButton::clicked, this, &Tfrm_About::Button1Click);
    bottom->addWidget(Label4, 1);
    bottom->addWidget(Button1);
    layout->addLayout(bottom);
    resize(420, 320);
}

void Tfrm_About::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (parentWidget() != nullptr) {
        move(parentWidget()->frameGeometry().center() - rect().center());
    }
}

void Tfrm_About::Label4Click() {
    QDesktopServices::openUrl(QUrl(kWebAddress));
}

void Tfrm_About::Button1Click() {
    accept();
}
