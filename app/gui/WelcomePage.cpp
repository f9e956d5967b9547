#include "WelcomePage.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QMouseEvent>
#include <QVBoxLayout>

TaskTile::TaskTile(const QString& iconName, const QString& caption, const QString& tip,
                   QWidget* parent)
    : QFrame(parent) {
    setAutoFillBackground(true);
    setFrameShape(QFrame::NoFrame);
    setCursor(Qt::PointingHandCursor);
    setFixedWidth(150);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(10, 14, 10, 14);
    picture_ = new QLabel(this);
    picture_->setAlignment(Qt::AlignCenter);
    picture_->setPixmap(QIcon::fromTheme(iconName).pixmap(48, 48));
    caption_ = new QLabel(caption, this);
    caption_->setAlignment(Qt::AlignCenter);
    QFont bold = caption_->font();
    bold.setBold(true);
    bold.setPointSize(bold.pointSize() + 2);
    caption_->setFont(bold);
    tip_ = new QLabel(tip, this);
    tip_->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    tip_->setWordWrap(true);
    layout->addWidget(picture_);
    layout->addWidget(caption_);
    layout->addWidget(tip_, 1);
    for (QWidget* part : {static_cast<QWidget*>(this), static_cast<QWidget*>(picture_),
                          static_cast<QWidget*>(caption_), static_cast<QWidget*>(tip_)}) {
        part->installEventFilter(this);
    }
    SetColour(kNormal);
}

QColor TaskTile::Colour() const {
    return palette().color(QPalette::Window);
}

void TaskTile::SetColour(QRgb colour) {
    QPalette p = palette();
    p.setColor(QPalette::Window, QColor::fromRgb(colour));
    setPalette(p);
}

bool TaskTile::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
        case QEvent::Enter:
            SetColour(kHot);
            break;
        case QEvent::Leave:
            // Moving between the tile's own parts leaves one and enters another.
            if (!rect().contains(mapFromGlobal(QCursor::pos()))) {
                SetColour(kNormal);
            }
            break;
        case QEvent::MouseButtonPress:
            pressed_ = true;
            SetColour(kPressed);
            break;
        case QEvent::MouseButtonRelease: {
            SetColour(kHot);
            const bool click = pressed_;
            pressed_ = false;
            // A part that ignores the release passes it on to the tile: pressed_ makes it one
            // click.
            const auto* mouse = static_cast<QMouseEvent*>(event);
            if (click && rect().contains(mapFromGlobal(mouse->globalPosition().toPoint()))) {
                emit Clicked();
            }
            break;
        }
        default:
            break;
    }
    return QFrame::eventFilter(watched, event);
}

WelcomePage::WelcomePage(QWidget* parent) : QWidget(parent) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 18, 24, 18);
    lbl_Pick = new QLabel(QStringLiteral("Pick a task..."), this);
    QFont big = lbl_Pick->font();
    big.setPointSize(big.pointSize() + 6);
    lbl_Pick->setFont(big);
    layout->addWidget(lbl_Pick);
    layout->addSpacing(16);
    auto* tiles = new QHBoxLayout;
    tiles->setSpacing(12);
    pnl_Extract =
        new TaskTile(QStringLiteral("folder-open"), QStringLiteral("Extract"),
                     QStringLiteral("Extract files from ISO and other image formats."), this);
    pnl_Backup = new TaskTile(QStringLiteral("drive-optical"), QStringLiteral("Backup"),
                              QStringLiteral("Copy disc to ISO or CUE image file."), this);
    pnl_Convert = new TaskTile(QStringLiteral("emblem-synchronizing"), QStringLiteral("Convert"),
                               QStringLiteral("Create ISO from various disc image formats."), this);
    pnl_Burn = new TaskTile(QStringLiteral("media-optical"), QStringLiteral("Burn"),
                            QStringLiteral("Burn ISO image to CD, DVD or Blu-ray Disc."), this);
    for (TaskTile* tile : {pnl_Extract, pnl_Backup, pnl_Convert, pnl_Burn}) {
        tiles->addWidget(tile);
    }
    tiles->addStretch();
    layout->addLayout(tiles);
    layout->addStretch();
}
