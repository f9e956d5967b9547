// The Extract page: an image opened through the image component, its file list and the
// extraction of the selected rows.
#pragma once

#include <QString>
#include <QWidget>

#include <functional>

class QLineEdit;
class QMenu;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;
class Tfrm_Main;
class Tfrm_ExtractAudio;
class Tfrm_Properties;
class TKivBurnerSDK;

class ExtractPage : public QWidget {
    Q_OBJECT

public:
    // Sub-items of a row after its caption (0 is the Size column, 1 Type, 2 Date; 3 to 6 are
    // hidden).
    enum SubItem : int { siSize, siType, siDate, siRawSize, siOrigin, siFullPath, siKind };

    explicit ExtractPage(Tfrm_Main& main);

    // The task's start step: opens the image given on the command line.
    void OpenImage(const QString& path);
    // Home: clears the file list and the source.
    void Clear();
    // While the extraction dialog is open, moves its bars and answers true; the log page is
    // then left alone.
    bool ExtractionProgress(float percent, double bytesWritten, double imageSize);
    bool ExtractionDialogOpen() const;

    void LoadExtractImage(const QString& path);
    void ShowDirectory(QString dir);
    void ShowAudioTracks();
    // Column 0 to 3; a click on the sorted column flips the order.
    void lw_FilesColumnClick(int column);
    void lw_FilesDblClick();
    // Backspace: back to the parent folder when the list shows a ".." row.
    void GoUp();
    void drop_ExtractDrop(const QStringList& files);

    // A row's sub-item as text (empty when it has none).
    static QString SubItemText(const QTreeWidgetItem* row, int subItem);

    // The open and folder dialogs; tests replace them.
    std::function<QString(QWidget* parent)> ChooseImage;
    std::function<QString(QWidget* parent)> ChooseFolder;
    // Shows the filled properties dialog modally.
    std::function<void(Tfrm_Properties& dialog)> RunProperties;

    // --- Controls and state.
    QLineEdit* txt_Source_Extract = nullptr;
    QPushButton* btn_Load_Extract = nullptr;
    QPushButton* btn_Extract_Extract = nullptr;
    QTreeWidget* lw_Files = nullptr;
    QMenu* pop_Files = nullptr;
    QString CurrentDir = QStringLiteral("\\");
    bool AudioImageLoaded = false;
    int SortColumn = 0;
    bool SortDescending = false;

public slots:
    void btn_Extract_ExtractClick();
    void btn_Load_ExtractClick();
    void Selectall1Click();
    void Properties2Click();
    void BurnerJobDone(TKivBurnerSDK* Sender);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void ClearList();
    void SetSortArrow(int column, bool descending);
    // The two sorting passes: by SortColumn, then folders before the rest. A ".." row stays
    // on top.
    void SortRows();
    void ShowError(const QString& text);

    Tfrm_Main& main_;
    Tfrm_ExtractAudio* extractDialog_ = nullptr;
};
