#include "ExtractPage.h"

#include "ExtractDialog.h"
#include "FileTypes.h"
#include "MainWindow.h"
#include "PropertiesDialog.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QDropEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMenu>
#include <QMimeData>
#include <QPushButton>
#include <QTreeWidget>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>
#include <vector>

namespace {

// The image formats the image-file drive opens.
const char* const kSourceImageFilter =
    "All Supported (*.iso *.bin *.nrg *.cdi *.mdf *.img *.gi *.pdi *.dmg *.b5i *.b6i)";

// Hidden sub-items live in item data of column 0, from this role on.
constexpr int kHiddenRole = Qt::UserRole + 1;
// True for folder rows and the ".." row: they carry the folder icon and sort first.
constexpr int kFolderRole = Qt::UserRole;
// Date and time of a file row for sorting; invalid for the others.
constexpr int kDateRole = Qt::UserRole + 20;

const QString kRoot = QStringLiteral("\\");
const QString kParentCaption = QStringLiteral("..");

enum Column : int { colName, colSize, colType, colDate };

QString KindOf(const QTreeWidgetItem* row) {
    return ExtractPage::SubItemText(row, ExtractPage::siKind);
}

bool IsFolderRow(const QTreeWidgetItem* row) {
    return row->data(colName, kFolderRole).toBool();
}

bool IsParentRow(const QTreeWidgetItem* row) {
    return KindOf(row) == QLatin1String("2");
}

// Sets the visible sub-items (0 to 2) and the hidden ones (3 to 6) of a row.
void SetSubItems(QTreeWidgetItem* row, const QStringList& subItems) {
    for (int i = 0; i < subItems.size(); ++i) {
        if (i <= ExtractPage::siDate) {
            row->setText(i + 1, subItems[i]);
        } else {
            row->setData(colName, kHiddenRole + i, subItems[i]);
        }
    }
    row->setTextAlignment(colSize, Qt::AlignRight | Qt::AlignVCenter);
}

// The session path of an entry: its folder and name joined by one backslash.
QString FullPath(const QString& folder, const QString& name) {
    return folder.endsWith(QLatin1Char('\\')) ? folder + name : folder + QLatin1Char('\\') + name;
}

QString DateText(const QDateTime& dateTime) {
    if (!dateTime.isValid()) {
        return QStringLiteral("-");
    }
    const QLocale locale = QLocale::system();
    return locale.toString(dateTime.date(), QLocale::ShortFormat) + QLatin1Char(' ') +
           locale.toString(dateTime.time(), QLocale::LongFormat);
}

QIcon FolderIcon() {
    return GetShellIcon(QString(), true);
}

} // namespace

ExtractPage::ExtractPage(Tfrm_Main& main) : main_(main) {
    ChooseImage = [](QWidget* parent) {
        return QFileDialog::getOpenFileName(parent, QString(), QString(),
                                            QString::fromLatin1(kSourceImageFilter));
    };
    RunProperties = [](Tfrm_Properties& dialog) { dialog.exec(); };
    ChooseFolder = [](QWidget* parent) {
        return QFileDialog::getExistingDirectory(
            parent, QStringLiteral("Please specify destination folder."));
    };

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(QStringLiteral("Source image file:"), this));
    auto* source = new QHBoxLayout;
    txt_Source_Extract = new QLineEdit(this);
    txt_Source_Extract->setReadOnly(true);
    btn_Load_Extract = new QPushButton(QStringLiteral("Load"), this);
    source->addWidget(txt_Source_Extract, 1);
    source->addWidget(btn_Load_Extract);
    layout->addLayout(source);

    lw_Files = new QTreeWidget(this);
    lw_Files->setColumnCount(4);
    lw_Files->setHeaderLabels({QStringLiteral("Name"), QStringLiteral("Size"),
                               QStringLiteral("Type"), QStringLiteral("Date Modified")});
    lw_Files->headerItem()->setTextAlignment(colSize, Qt::AlignRight | Qt::AlignVCenter);
    lw_Files->setColumnWidth(colName, 250);
    lw_Files->setColumnWidth(colSize, 100);
    lw_Files->setColumnWidth(colType, 200);
    lw_Files->setColumnWidth(colDate, 150);
    lw_Files->setRootIsDecorated(false);
    lw_Files->setItemsExpandable(false);
    lw_Files->setUniformRowHeights(true);
    lw_Files->setSelectionMode(QAbstractItemView::ExtendedSelection);
    lw_Files->setSelectionBehavior(QAbstractItemView::SelectRows);
    lw_Files->setIconSize(QSize(16, 16));
    lw_Files->setSortingEnabled(false);
    lw_Files->setAcceptDrops(true);
    lw_Files->viewport()->setAcceptDrops(true);
    lw_Files->setDragDropMode(QAbstractItemView::DropOnly);
    lw_Files->header()->setSectionsClickable(true);
    lw_Files->header()->setSortIndicatorShown(true);
    lw_Files->header()->setStretchLastSection(false);
    // The selection stays visible without the focus.
    QPalette palette = lw_Files->palette();
    palette.setColor(QPalette::Inactive, QPalette::Highlight,
                     palette.color(QPalette::Active, QPalette::Highlight));
    palette.setColor(QPalette::Inactive, QPalette::HighlightedText,
                     palette.color(QPalette::Active, QPalette::HighlightedText));
    lw_Files->setPalette(palette);
    layout->addWidget(lw_Files, 1);
    SetSortArrow(SortColumn, SortDescending);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    btn_Extract_Extract = new QPushButton(QStringLiteral("Extract"), this);
    buttons->addWidget(btn_Extract_Extract);
    layout->addLayout(buttons);

    pop_Files = new QMenu(this);
    lw_Files->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(lw_Files, &QWidget::customContextMenuRequested, this, [this](const QPoint& point) {
        // The window makes its menus after the pages: the actions are added when first needed.
        if (pop_Files->isEmpty()) {
            pop_Files->addAction(main_.mnu_Extract_Extract);
            pop_Files->addAction(main_.mnu_Extract_Load);
            pop_Files->addSeparator();
            pop_Files->addAction(main_.Selectall1);
            pop_Files->addSeparator();
            pop_Files->addAction(main_.Properties2);
        }
        pop_Files->popup(lw_Files->viewport()->mapToGlobal(point));
    });

    connect(btn_Load_Extract, &QPushButton::clicked, this, &ExtractPage::btn_Load_ExtractClick);
    connect(btn_Extract_Extract, &QPushButton::clicked, this,
            &ExtractPage::btn_Extract_ExtractClick);
    connect(lw_Files, &QTreeWidget::itemDoubleClicked, this, [this] { lw_FilesDblClick(); });
    connect(lw_Files->header(), &QHeaderView::sectionClicked, this,
            &ExtractPage::lw_FilesColumnClick);
    lw_Files->installEventFilter(this);
    lw_Files->viewport()->installEventFilter(this);
    connect(&main_.Burner, &TKivBurnerSDK::OnJobDone, this, &ExtractPage::BurnerJobDone);
}

QString ExtractPage::SubItemText(const QTreeWidgetItem* row, int subItem) {
    if (subItem <= siDate) {
        return row->text(subItem + 1);
    }
    return row->data(colName, kHiddenRole + subItem).toString();
}

void ExtractPage::OpenImage(const QString& path) {
    LoadExtractImage(path);
}

void ExtractPage::Clear() {
    txt_Source_Extract->clear();
    ClearList();
    CurrentDir = kRoot;
    AudioImageLoaded = false;
}

void ExtractPage::ClearList() {
    lw_Files->clearSelection();
    lw_Files->clear();
}

bool ExtractPage::ExtractionProgress(float percent, double bytesWritten, double imageSize) {
    Q_UNUSED(bytesWritten);
    Q_UNUSED(imageSize);
    if (!ExtractionDialogOpen()) {
        return false;
    }
    extractDialog_->ShowProgress(percent);
    return true;
}

bool ExtractPage::ExtractionDialogOpen() const {
    return extractDialog_ != nullptr;
}

void ExtractPage::ShowError(const QString& text) {
    main_.ShowMessage(text, QStringLiteral("Error"), QMessageBox::Critical);
}

void ExtractPage::LoadExtractImage(const QString& path) {
    TKivBurnerSDK& burner = main_.Burner;
    main_.SetStatus(QStringLiteral("Ready"));
    txt_Source_Extract->clear();
    ClearList();
    CurrentDir = kRoot;
    AudioImageLoaded = false;
    try {
        if (burner.Active()) {
            burner.SetImageFilePath(QString());
        }
        QCoreApplication::processEvents();
        if (path.isEmpty() || !QFileInfo(path).isFile()) {
            return;
        }
        // A fresh engine for every image.
        burner.SetActive(false);
        burner.SetActive(true);
        if (!burner.Active()) {
            ShowError(burner.LastErrorText());
            return;
        }
        if (!burner.SetImageFilePath(path) || !burner.GetMediumInformation(-1)) {
            ShowError(QStringLiteral("Unknown image file format."));
            burner.SetImageFilePath(QString());
            return;
        }
        txt_Source_Extract->setText(path);
        bool read = burner.GetTrackInformation(-1, 1) && burner.GetSessionInformation(-1, 1);
        if (read) {
            burner.SetDiskSession(1);
            read = burner.LastError() == 0;
        }
        if (!read) {
            ShowError(QStringLiteral("Image file is corrupted."));
            burner.SetImageFilePath(QString());
            return;
        }
        AudioImageLoaded = burner.TrackInformation().Format == tftAudio;
        if (AudioImageLoaded) {
            lw_Files->setFocus();
            ShowAudioTracks();
        } else if (burner.LoadDirectory(kRoot)) {
            lw_Files->setFocus();
            ShowDirectory(kRoot);
        } else {
            ShowError(QStringLiteral("Unable to load folder structure."));
        }
    } catch (const EKivBurnerSDK& error) {
        ShowError(error.Message());
    }
}

void ExtractPage::ShowDirectory(QString dir) {
    TKivBurnerSDK& burner = main_.Burner;
    ClearList();
    CurrentDir = kRoot;
    bool busy = false;
    try {
        if (!burner.LoadDirectory(dir)) {
            ShowError(QStringLiteral("Unable to load folder structure."));
            return;
        }
        busy = true;
        lw_Files->setUpdatesEnabled(false);
        QApplication::setOverrideCursor(Qt::WaitCursor);
        main_.setEnabled(false);
        CurrentDir = dir;
        const QIcon folderIcon = FolderIcon();
        const QString folderType = MrsGetFileType(QString(), true);
        const int count = burner.DirectoryCount();
        for (int i = 1; i <= count; ++i) {
            QCoreApplication::processEvents();
            const TFileEntry entry = burner.DirectoryContents(i);
            auto* row = new QTreeWidgetItem(lw_Files);
            row->setText(colName, entry.FileName);
            const QString fullPath = FullPath(entry.FilePath, entry.FileName);
            if (entry.Attrib.Contains(ftDirectory)) {
                row->setIcon(colName, folderIcon);
                row->setData(colName, kFolderRole, true);
                SetSubItems(row, {QStringLiteral("<Folder>"), folderType, DateText(entry.DateTime),
                                  QStringLiteral("0"), QString(), fullPath, QStringLiteral("0")});
            } else {
                row->setIcon(colName, GetShellIcon(entry.FileName, false));
                row->setData(colName, kDateRole, entry.DateTime);
                SetSubItems(row,
                            {GroupedNumber(entry.FileSize), MrsGetFileType(entry.FileName, false),
                             DateText(entry.DateTime), QString::number(entry.FileSize),
                             entry.FileOrigin, fullPath, QStringLiteral("1")});
            }
        }
    } catch (const EKivBurnerSDK& error) {
        ShowError(error.Message());
        if (!busy) {
            return;
        }
    }
    SortRows();
    if (CurrentDir != kRoot) {
        auto* parent = new QTreeWidgetItem;
        parent->setText(colName, kParentCaption);
        parent->setIcon(colName, FolderIcon());
        parent->setData(colName, kFolderRole, true);
        SetSubItems(parent, {QString(), QString(), QString(), QStringLiteral("-1"), QString(),
                             QString(), QStringLiteral("2")});
        lw_Files->insertTopLevelItem(0, parent);
    }
    lw_Files->setUpdatesEnabled(true);
    QApplication::restoreOverrideCursor();
    main_.SetStatus(CurrentDir);
    main_.setEnabled(true);
    QCoreApplication::processEvents();
}

void ExtractPage::ShowAudioTracks() {
    TKivBurnerSDK& burner = main_.Burner;
    ClearList();
    try {
        const TSessionInfo session = burner.SessionInformation();
        const int first = session.FirstTrack;
        const int last = session.LastTrack;
        const QIcon icon = GetShellIcon(QStringLiteral("track.cda"), false);
        const QString type = MrsGetFileType(QStringLiteral("track.cda"), false);
        // A CD has at most 99 tracks; anything else in the record is not a track range.
        for (int n = std::max(first, 1); n <= std::min(last, 99); ++n) {
            QCoreApplication::processEvents();
            if (!burner.GetTrackInformation(-1, n)) {
                continue;
            }
            const std::int64_t bytes =
                static_cast<std::int64_t>(std::max(burner.TrackInformation().Size, 0)) * 2352;
            auto* row = new QTreeWidgetItem(lw_Files);
            row->setText(colName, QStringLiteral("Track ") + QString::number(n));
            row->setIcon(colName, icon);
            SetSubItems(row, {GroupedNumber(bytes), type, QStringLiteral("-"),
                              QString::number(bytes), QString::number(n)});
        }
    } catch (const EKivBurnerSDK& error) {
        ShowError(error.Message());
    }
}

void ExtractPage::lw_FilesDblClick() {
    if (AudioImageLoaded) {
        return;
    }
    const QList<QTreeWidgetItem*> selected = lw_Files->selectedItems();
    if (selected.isEmpty()) {
        return;
    }
    // The first selected row in list order decides.
    QTreeWidgetItem* first = nullptr;
    for (int i = 0; i < lw_Files->topLevelItemCount() && first == nullptr; ++i) {
        if (lw_Files->topLevelItem(i)->isSelected()) {
            first = lw_Files->topLevelItem(i);
        }
    }
    const QString kind = KindOf(first);
    if (kind == QLatin1String("0")) {
        CurrentDir = SubItemText(first, siFullPath);
        ShowDirectory(CurrentDir);
    } else if (kind == QLatin1String("2")) {
        GoUp();
    }
}

void ExtractPage::GoUp() {
    if (AudioImageLoaded || CurrentDir == kRoot) {
        return;
    }
    const int last = CurrentDir.lastIndexOf(QLatin1Char('\\'));
    const QString shown = CurrentDir.mid(last + 1);
    CurrentDir = last <= 0 ? kRoot : CurrentDir.left(last);
    ShowDirectory(CurrentDir);
    for (int i = 0; i < lw_Files->topLevelItemCount(); ++i) {
        QTreeWidgetItem* row = lw_Files->topLevelItem(i);
        if (row->text(colName) == shown) {
            row->setSelected(true);
            if (lw_Files->hasFocus()) {
                lw_Files->setCurrentItem(row, colName, QItemSelectionModel::NoUpdate);
            }
            lw_Files->scrollToItem(row);
            break;
        }
    }
}

bool ExtractPage::eventFilter(QObject* watched, QEvent* event) {
    if (watched == lw_Files && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
            lw_FilesDblClick();
            return true;
        }
        if (key->key() == Qt::Key_Backspace) {
            if (lw_Files->topLevelItemCount() > 0 && IsParentRow(lw_Files->topLevelItem(0))) {
                GoUp();
            }
            return true;
        }
    }
    if (watched == lw_Files->viewport()) {
        if (event->type() == QEvent::DragEnter || event->type() == QEvent::DragMove) {
            auto* drag = static_cast<QDropEvent*>(event);
            if (drag->mimeData()->hasUrls()) {
                drag->acceptProposedAction();
                return true;
            }
        } else if (event->type() == QEvent::Drop) {
            auto* drop = static_cast<QDropEvent*>(event);
            QStringList files;
            for (const QUrl& url : drop->mimeData()->urls()) {
                if (url.isLocalFile()) {
                    files.push_back(url.toLocalFile());
                }
            }
            drop->acceptProposedAction();
            drop_ExtractDrop(files);
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void ExtractPage::drop_ExtractDrop(const QStringList& files) {
    if (!files.isEmpty()) {
        LoadExtractImage(files.front());
    }
}

void ExtractPage::SetSortArrow(int column, bool descending) {
    lw_Files->header()->setSortIndicator(column,
                                         descending ? Qt::DescendingOrder : Qt::AscendingOrder);
}

void ExtractPage::lw_FilesColumnClick(int column) {
    SortDescending = column == SortColumn ? !SortDescending : false;
    SetSortArrow(column, SortDescending);
    SortColumn = column;
    lw_Files->setUpdatesEnabled(false);
    SortRows();
    lw_Files->setUpdatesEnabled(true);
}

void ExtractPage::SortRows() {
    std::vector<QTreeWidgetItem*> rows;
    QTreeWidgetItem* parentRow = nullptr;
    const QList<QTreeWidgetItem*> selected = lw_Files->selectedItems();
    QTreeWidgetItem* current = lw_Files->currentItem();
    while (lw_Files->topLevelItemCount() > 0) {
        QTreeWidgetItem* row = lw_Files->takeTopLevelItem(0);
        if (IsParentRow(row)) {
            parentRow = row;
        } else {
            rows.push_back(row);
        }
    }
    const bool descending = SortDescending;
    const auto ordered = [descending](int result) { return descending ? result > 0 : result < 0; };
    // Pass 1: by the sorted column.
    switch (SortColumn) {
        case colName:
            std::stable_sort(rows.begin(), rows.end(), [&](auto* a, auto* b) {
                return ordered(QString::compare(a->text(colName).toUpper(),
                                                b->text(colName).toUpper(), Qt::CaseInsensitive));
            });
            break;
        case colSize:
            std::stable_sort(rows.begin(), rows.end(), [&](auto* a, auto* b) {
                const qlonglong x = SubItemText(a, siRawSize).toLongLong();
                const qlonglong y = SubItemText(b, siRawSize).toLongLong();
                return ordered(x < y ? -1 : (x > y ? 1 : 0));
            });
            break;
        case colType:
            std::stable_sort(rows.begin(), rows.end(), [&](auto* a, auto* b) {
                return ordered(
                    QString::compare(a->text(colType), b->text(colType), Qt::CaseInsensitive));
            });
            break;
        case colDate: {
            // Only rows with a date take part; folders and rows without a date keep their
            // places.
            std::vector<std::size_t> places;
            std::vector<QTreeWidgetItem*> dated;
            for (std::size_t i = 0; i < rows.size(); ++i) {
                if (!IsFolderRow(rows[i]) &&
                    rows[i]->data(colName, kDateRole).toDateTime().isValid()) {
                    places.push_back(i);
                    dated.push_back(rows[i]);
                }
            }
            std::stable_sort(dated.begin(), dated.end(), [&](auto* a, auto* b) {
                const QDateTime x = a->data(colName, kDateRole).toDateTime();
                const QDateTime y = b->data(colName, kDateRole).toDateTime();
                return ordered(x < y ? -1 : (x > y ? 1 : 0));
            });
            for (std::size_t i = 0; i < places.size(); ++i) {
                rows[places[i]] = dated[i];
            }
            break;
        }
        default:
            break;
    }
    // Pass 2: folders before the rest, each kind in the order of pass 1.
    std::stable_partition(rows.begin(), rows.end(), IsFolderRow);
    if (parentRow != nullptr) {
        lw_Files->addTopLevelItem(parentRow);
    }
    for (QTreeWidgetItem* row : rows) {
        lw_Files->addTopLevelItem(row);
    }
    for (QTreeWidgetItem* row : selected) {
        row->setSelected(true);
    }
    if (current != nullptr) {
        lw_Files->setCurrentItem(current, colName, QItemSelectionModel::NoUpdate);
    }
}

void ExtractPage::Selectall1Click() {
    lw_Files->selectAll();
}

void ExtractPage::Properties2Click() {
    const QList<QTreeWidgetItem*> selected = lw_Files->selectedItems();
    QTreeWidgetItem* row = lw_Files->currentItem();
    if (row == nullptr || !row->isSelected()) {
        row = selected.isEmpty() ? nullptr : selected.front();
    }
    if (row == nullptr) {
        return;
    }
    Tfrm_Properties dialog(this);
    dialog.txt_Name->setText(row->text(colName));
    const QString origin = SubItemText(row, siOrigin);
    dialog.txt_Source->setText(origin.isEmpty() ? SubItemText(row, siFullPath) : origin);
    dialog.txt_Type->setText(SubItemText(row, siType));
    dialog.txt_Modified->setText(SubItemText(row, siDate));
    dialog.IsFolder = SubItemText(row, siKind) == QLatin1String("0");
    dialog.txt_Size->setText(Tfrm_Properties::SizeText(SubItemText(row, siRawSize).toLongLong()) +
                             QStringLiteral(" (") + SubItemText(row, siSize) +
                             QStringLiteral(" bytes)"));
    RunProperties(dialog);
}

void ExtractPage::btn_Load_ExtractClick() {
    const QString file = ChooseImage(this);
    if (!file.isEmpty()) {
        LoadExtractImage(file);
    }
}

void ExtractPage::btn_Extract_ExtractClick() {
    if (!QFileInfo(txt_Source_Extract->text()).isFile()) {
        main_.ShowMessage(QStringLiteral("Please select source image file."),
                          QStringLiteral("Warning"), QMessageBox::Warning);
        return;
    }
    if (lw_Files->selectedItems().isEmpty()) {
        main_.ShowMessage(QStringLiteral("Please select at least one file or track."),
                          QStringLiteral("Warning"), QMessageBox::Warning);
        return;
    }
    const QString folder = ChooseFolder(this);
    if (folder.isEmpty() || !QFileInfo(folder).isDir()) {
        return;
    }
    Tfrm_ExtractAudio dialog(main_, lw_Files, this);
    dialog.Path = folder;
    dialog.DataExtract = !AudioImageLoaded;
    extractDialog_ = &dialog;
    dialog.exec();
    extractDialog_ = nullptr;
}

void ExtractPage::BurnerJobDone(TKivBurnerSDK* Sender) {
    Q_UNUSED(Sender);
    main_.TrackExtracted = true;
}
