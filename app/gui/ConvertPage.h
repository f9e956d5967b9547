// The Convert page: the source image read through the image component, its labels and the
// destination image.
#pragma once

#include <QWidget>

class Tfrm_Main;

class ConvertPage : public QWidget {
    Q_OBJECT

public:
    explicit ConvertPage(Tfrm_Main& main);

    // Home: labels to "-", source and destination cleared.
    void Clear();

public slots:
    void btn_Convert_ConvertClick();
    void btn_Select_ConvertClick();
    void btn_Browse_ConvertClick();

private:
    Tfrm_Main& main_;
};
