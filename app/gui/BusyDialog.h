// A small borderless window with one bold caption that runs a slow engine call while it is on
// screen: shown modally, it starts its work from a one-shot timer and closes itself when done.
#pragma once

#include <QDialog>
#include <QString>

class QLabel;
class QTimer;

class TBusyDialog : public QDialog {
    Q_OBJECT

public:
    static constexpr int kWidth = 332;
    static constexpr int kHeight = 68;

    TBusyDialog(const QString& caption, const QString& iconName, QWidget* owner);
    QLabel* Caption() const { return caption_; }

protected:
    // The work, run once from the timer inside the dialog's own modal loop.
    virtual void Work() = 0;
    void showEvent(QShowEvent* event) override;
    // The user cannot close it; only Work's end does.
    void reject() override {}

private:
    QLabel* caption_ = nullptr;
    QTimer* work_ = nullptr;
    bool done_ = false;
};
