// The welcome page: "Pick a task..." and the four task tiles.
#pragma once

#include <QFrame>
#include <QString>
#include <QWidget>

#include <array>

class QLabel;

// A tile: a white panel holding a picture, a bold caption and a tip. Clicking any part of it
// emits Clicked; it lights up under the mouse and darker while a button is held on it.
class TaskTile : public QFrame {
    Q_OBJECT

public:
    static constexpr QRgb kNormal = 0xFFFFFF;
    static constexpr QRgb kHot = 0xE0E8F6;     // RGB(224, 232, 246)
    static constexpr QRgb kPressed = 0xC1D2EE; // RGB(193, 210, 238)

    TaskTile(const QString& iconName, const QString& caption, const QString& tip, QWidget* parent);
    QColor Colour() const;
    QLabel* Caption() const { return caption_; }
    QLabel* Tip() const { return tip_; }

signals:
    void Clicked();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void SetColour(QRgb colour);
    QLabel* picture_ = nullptr;
    QLabel* caption_ = nullptr;
    QLabel* tip_ = nullptr;
    bool pressed_ = false;
};

class WelcomePage : public QWidget {
    Q_OBJECT

public:
    explicit WelcomePage(QWidget* parent);

    QLabel* lbl_Pick = nullptr;
    TaskTile* pnl_Extract = nullptr;
    TaskTile* pnl_Backup = nullptr;
    TaskTile* pnl_Convert = nullptr;
    TaskTile* pnl_Burn = nullptr;
};
