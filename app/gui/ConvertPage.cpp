#include "ConvertPage.h"

#include "MainWindow.h"

#include <QLabel>
#include <QVBoxLayout>

ConvertPage::ConvertPage(Tfrm_Main& main) : main_(main) {
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(QStringLiteral("Convert"), this));
    layout->addStretch();
}

void ConvertPage::Clear() {}
void ConvertPage::btn_Convert_ConvertClick() {}
void ConvertPage::btn_Select_ConvertClick() {}
void ConvertPage::btn_Browse_ConvertClick() {}
