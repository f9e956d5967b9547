// The Convert page: the source image read through the image component, its labels and the
// destination image.
#pragma once

#include <QString>
#include <QWidget>

#include <functional>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class ImageTask;
class TKivBurnerSDK;
class Tfrm_Main;

class ConvertPage : public QWidget {
    Q_OBJECT

public:
    explicit ConvertPage(Tfrm_Main& main);

    // Home: labels to "-", source and destination cleared.
    void Clear();
    // Analyses the source image and fills the labels; a data image stays selected in the
    // image-file drive.
    void LoadConvertImage(const QString& path);

    // The open dialog of the source image: the chosen file, or empty. Tests replace it.
    std::function<QString()> RunSourceDialog;

    QLineEdit* txt_Source_Convert = nullptr;
    QPushButton* btn_Select_Convert = nullptr;
    QLabel* lbl_Label_Convert = nullptr;
    QLabel* lbl_Size_Convert = nullptr;
    QLabel* lbl_System_Convert = nullptr;
    QLineEdit* txt_Destination_Convert = nullptr;
    QPushButton* btn_Browse_Convert = nullptr;
    QComboBox* cb_Type_Convert = nullptr;
    QCheckBox* chk_Verify_Convert = nullptr;
    QPushButton* btn_Convert_Convert = nullptr;
    ImageTask* imageTask = nullptr;

    // The filter of the source-image dialogs (Convert and Extract).
    static QString SourceImageFilter();

public slots:
    void btn_Convert_ConvertClick();
    void btn_Select_ConvertClick();
    void btn_Browse_ConvertClick();
    void cb_Type_ConvertSelect();
    void BurnerBurnDone(TKivBurnerSDK* Sender, const QString& Error);

private:
    void ClearLabels();
    Tfrm_Main& main_;
};
