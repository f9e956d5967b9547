// "About": the product name, its version and the licence terms.
#pragma once

#include <QDialog>
#include <QString>

class QLabel;
class QPushButton;
class QTextEdit;

// The program's version.
inline const QString AppVersion = QStringLiteral("1.1");

class Tfrm_About : public QDialog {
    Q_OBJECT

public:
    // The maker's web site, shown in the link label.
    static const QString kWebAddress;

    explicit Tfrm_About(QWidget* owner);

    QLabel* lbl_BA = nullptr;
    QLabel* lbl_Version = nullptr;
    QTextEdit* txt_Licence = nullptr;
    QLabel* Label4 = nullptr;
    QPushButton* Button1 = nullptr;

public slots:
    void Label4Click();
    void Button1Click();

protected:
    void showEvent(QShowEvent* event) override;
};
