// The properties of one row of the Extract page's list: name, type, source, size and date.
#pragma once

#include <QDialog>
#include <QString>

#include <cstdint>

class QLabel;
class QLineEdit;
class QPushButton;

class Tfrm_Properties : public QDialog {
    Q_OBJECT

public:
    explicit Tfrm_Properties(QWidget* parent);

    // "1,536 bytes", "2 KB", "1.5 MB", "2.25 GB" for a size in bytes.
    static QString SizeText(std::int64_t size);

    bool IsFolder = false;
    QLabel* img_Icon = nullptr;
    QLineEdit* txt_Name = nullptr;
    QLineEdit* txt_Type = nullptr;
    QLineEdit* txt_Source = nullptr;
    QLineEdit* txt_Size = nullptr;
    QLineEdit* txt_Modified = nullptr;
    QPushButton* btn_OK = nullptr;

protected:
    void showEvent(QShowEvent* event) override;
};

// Whole numbers with the thousands separator ("#,0"), also in the C locale.
QString GroupedNumber(std::int64_t value);
