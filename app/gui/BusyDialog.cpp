#include "BusyDialog.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QTimer>

TBusyDialog::TBusyDialog(const QString& caption, const QString& iconName, QWidget* owner)
    : QDialog(owner, Qt::Dialog | Qt::FramelessWindowHint) {
    setModal(true);
    setFixedSize(kWidth, kHeight);
    auto* outer = new QHBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* panel = new QFrame(this);
    panel->setFrameShape(QFrame::Box);
    outer->addWidget(panel);
    auto* layout = new QHBoxLayout(panel);
    auto* icon = new QLabel(panel);
    icon->setPixmap(QIcon::fromTheme(iconName).pixmap(32, 32));
    caption_ = new QLabel(caption, panel);
    QFont bold = caption_->font();
    bold.setBold(true);
    caption_->setFont(bold);
    layout->addWidget(icon);
    layout->addWidget(caption_, 1);

    work_ = new QTimer(this);
    work_->setSingleShot(true);
    work_->setInterval(10);
    connect(work_, &QTimer::timeout, this, [this] {
        Work();
        done(QDialog::Accepted);
    });
}

void TBusyDialog::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (parentWidget() != nullptr) {
        const QRect owner = parentWidget()->frameGeometry();
        move(owner.center() - QPoint(kWidth / 2, kHeight / 2));
    }
    // Only the first showing starts the work.
    if (!done_) {
        done_ = true;
        work_->start();
    }
}
