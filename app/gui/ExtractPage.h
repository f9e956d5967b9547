// The Extract page: an image opened through the image component, its file list and the
// extraction of the selected rows.
#pragma once

#include <QString>
#include <QWidget>

class Tfrm_Main;

class ExtractPage : public QWidget {
    Q_OBJECT

public:
    explicit ExtractPage(Tfrm_Main& main);

    // The task's start step: opens the image given on the command line.
    void OpenImage(const QString& path);
    // Home: clears the file list and the source.
    void Clear();
    // While the extraction dialog is open, moves its bars and answers true; the log page is
    // then left alone.
    bool ExtractionProgress(float percent, double bytesWritten, double imageSize);
    bool ExtractionDialogOpen() const;

public slots:
    void btn_Extract_ExtractClick();
    void btn_Load_ExtractClick();
    void Selectall1Click();
    void Properties2Click();

private:
    Tfrm_Main& main_;
};
