#include "MainWindow.h"

#include "AboutDialog.h"
#include "BackupPage.h"
#include "BurnPage.h"
#include "ConvertPage.h"
#include "ExtractPage.h"
#include "InitDialog.h"
#include "LogPage.h"
#include "WelcomePage.h"

#include <QActionGroup>
#include <QApplication>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QFileInfo>
#include <QIcon>
#include <QLabel>
#include <QMenuBar>
#include <QStackedWidget>
#include <QStandardPaths>
#include <QStatusBar>
#include <QTimer>
#include <QUrl>

namespace {

QTimer* NewStartTimer(QObject* parent) {
    auto* timer = new QTimer(parent);
    timer->setSingleShot(true);
    timer->setInterval(10);
    return timer;
}

} // namespace

Tfrm_Main::Tfrm_Main(const QString& imagePath, QWidget* parent)
    : QMainWindow(parent), str_LoadImage(imagePath) {
    setWindowTitle(QStringLiteral("Tessary"));
    resize(720, 480);
    // Without a desktop's platform theme Qt knows no icon folders and no theme name; the
    // pictures then come from Adwaita in the system's data folders.
    if (QIcon::themeName().isEmpty() || QIcon::themeName() == QLatin1String("hicolor")) {
        QStringList paths = QIcon::themeSearchPaths();
        for (const QString& data :
             QStandardPaths::standardLocations(QStandardPaths::GenericDataLocation)) {
            const QString icons = data + QStringLiteral("/icons");
            if (!paths.contains(icons)) {
                paths.append(icons);
            }
        }
        QIcon::setThemeSearchPaths(paths);
        QIcon::setThemeName(QStringLiteral("Adwaita"));
    }

    using S = TBurningOptionSwitch;
    SetUpComponent(Burner, true, ptNone,
                   {S::osJolietFileSystem, S::osUnderrunProtection, S::osEjectAfterBurn});
    SetUpComponent(Burner2, false, ptNone, {S::osJolietFileSystem, S::osUnderrunProtection});
    SetUpComponent(
        Burner3, false, ptData,
        {S::osJolietFileSystem, S::osTestBurn, S::osPerformOPC, S::osUnderrunProtection});
    connect(&Burner, &TKivBurnerSDK::OnProcess, this, &Tfrm_Main::BurnerProcess);
    connect(&Burner2, &TKivBurnerSDK::OnProcess, this, &Tfrm_Main::Burner2Process);
    connect(&Burner3, &TKivBurnerSDK::OnProcess, this, &Tfrm_Main::Burner3Process);

    pc_Main = new QStackedWidget(this);
    welcomePage = new WelcomePage(pc_Main);
    extractPage = new ExtractPage(*this);
    backupPage = new BackupPage(*this);
    convertPage = new ConvertPage(*this);
    burnPage = new BurnPage(*this);
    logPage = new LogPage(*this);
    for (QWidget* page : {static_cast<QWidget*>(welcomePage), static_cast<QWidget*>(extractPage),
                          static_cast<QWidget*>(backupPage), static_cast<QWidget*>(convertPage),
                          static_cast<QWidget*>(burnPage), static_cast<QWidget*>(logPage)}) {
        pc_Main->addWidget(page);
    }
    pc_Main->setAutoFillBackground(true);
    setCentralWidget(pc_Main);

    auto* status = new QLabel(QStringLiteral("Ready"), this);
    status->setObjectName(QStringLiteral("pnl_Status"));
    statusBar()->addWidget(status, 1);
    statusBar()->setSizeGripEnabled(false);

    tmr_Init_Extract = NewStartTimer(this);
    tmr_Init_Backup = NewStartTimer(this);
    tmr_Init_Convert = NewStartTimer(this);
    tmr_Init_Burn = NewStartTimer(this);
    connect(tmr_Init_Extract, &QTimer::timeout, this, &Tfrm_Main::tmr_Init_ExtractTimer);
    connect(tmr_Init_Backup, &QTimer::timeout, this, &Tfrm_Main::tmr_Init_BackupTimer);
    connect(tmr_Init_Convert, &QTimer::timeout, this, &Tfrm_Main::tmr_Init_ConvertTimer);
    connect(tmr_Init_Burn, &QTimer::timeout, this, &Tfrm_Main::tmr_Init_BurnTimer);
    connect(welcomePage->pnl_Extract, &TaskTile::Clicked, this, &Tfrm_Main::img_ExtractClick);
    connect(welcomePage->pnl_Backup, &TaskTile::Clicked, this, &Tfrm_Main::img_BackupClick);
    connect(welcomePage->pnl_Convert, &TaskTile::Clicked, this, &Tfrm_Main::img_ConvertClick);
    connect(welcomePage->pnl_Burn, &TaskTile::Clicked, this, &Tfrm_Main::img_BurnClick);

    CreateMenus();
    ShowPage(tab_Welcome);
    SetClientAreaWhite(true);
}

Tfrm_Main::~Tfrm_Main() {
    // The pages go first: their handlers refer to the components.
    delete pc_Main;
    pc_Main = nullptr;
}

void Tfrm_Main::SetUpComponent(TKivBurnerSDK& component, bool imageDevice, TProjectType projectType,
                               TBurningOptionSwitches switches) {
    component.BeginLoading();
    component.SetDLLName(QStringLiteral("Tessary.so"));
    component.SetInitASPIType(atInternal);
    component.SetInfoTextLevel(ilInfo);
    component.SetMediaChangeNotification(false);
    component.SetAutoGetDeviceInfo(false);
    component.SetBurningDevicesOnly(false);
    component.SetSessionToContinue(-1);
    component.SetEnableImageDevice(imageDevice);
    component.SetProjectType(projectType);
    TBurningOptions& options = component.Options();
    options.SetWriteMethod(wmDefault);
    options.SetCacheSize(0);
    options.SetCopies(0);
    options.SetSwitches(switches);
    TISOInfo& iso = component.ISOInfo();
    for (int index = TISOInfo::AddSuffixSwitch; index <= TISOInfo::UseEffectiveDateTimeSwitch;
         ++index) {
        iso.SetSwitchAt(index, false);
    }
    iso.SetLevel(ilLevel1);
    TBootInfo& boot = component.BootInfo();
    boot.SetBootIndicator(true);
    boot.SetLoadSegment(1984);
    boot.SetPlatformID(bp80x86);
    boot.SetEmulation(be144MB);
    boot.SetSectorCount(1);
    TCompressEncryptInfo& compress = component.CompressEncryptInfo();
    compress.SetCompression(false);
    compress.SetCompressionLevel(0);
    compress.SetEncryption(false);
    TUDFOptions& udf = component.UDFOptions();
    udf.SetVersion(uv102);
    udf.SetPartitionType(upPhysical);
    udf.SetWriteFileStreams(false);
    component.DVDVideoOptions().SetPadding(false);
    component.DVDVideoOptions().SetForceUppercase(false);
    TReadErrorCorrectionParams& read = component.ReadErrorCorrectionParams();
    read.ErrorCorrection = false;
    read.BlankBadSectors = false;
    read.HardwareRetryCount = 1;
    read.SoftwareRetryCount = 1;
    component.Loaded();
}

void Tfrm_Main::CreateMenus() {
    auto add = [this](QMenu* menu, const QString& text, const QKeySequence& shortcut, auto handler,
                      auto* receiver) {
        QAction* action = menu->addAction(text);
        // The menu's group switches all its commands at once and keeps a command that a page
        // disabled disabled when the menu comes back.
        auto* group = menu->findChild<QActionGroup*>();
        if (group == nullptr) {
            group = new QActionGroup(menu);
            group->setExclusionPolicy(QActionGroup::ExclusionPolicy::None);
        }
        group->addAction(action);
        action->setShortcut(shortcut);
        connect(action, &QAction::triggered, receiver, handler);
        return action;
    };
    QMenuBar* bar = menuBar();
    mnu_File = bar->addMenu(QStringLiteral("&File"));
    Home1 = add(mnu_File, QStringLiteral("Home"), QKeySequence(Qt::ALT | Qt::Key_Backspace),
                &Tfrm_Main::Home1Click, this);
    Home1->setEnabled(false);
    mnu_File->addSeparator();
    mnu_File_Extract = add(mnu_File, QStringLiteral("Extract"), QKeySequence(Qt::CTRL | Qt::Key_F1),
                           &Tfrm_Main::img_ExtractClick, this);
    mnu_File_Backup = add(mnu_File, QStringLiteral("Backup"), QKeySequence(Qt::CTRL | Qt::Key_F2),
                          &Tfrm_Main::img_BackupClick, this);
    mnu_File_Convert = add(mnu_File, QStringLiteral("Convert"), QKeySequence(Qt::CTRL | Qt::Key_F3),
                           &Tfrm_Main::img_ConvertClick, this);
    mnu_File_Burn = add(mnu_File, QStringLiteral("Burn"), QKeySequence(Qt::CTRL | Qt::Key_F4),
                        &Tfrm_Main::img_BurnClick, this);
    mnu_File->addSeparator();
    Exit1 = add(mnu_File, QStringLiteral("Exit"), QKeySequence(), &Tfrm_Main::Exit1Click, this);

    mnu_Extract = bar->addMenu(QStringLiteral("&Extract"));
    mnu_Extract_Extract =
        add(mnu_Extract, QStringLiteral("Extract"), QKeySequence(Qt::CTRL | Qt::Key_E),
            &ExtractPage::btn_Extract_ExtractClick, extractPage);
    mnu_Extract_Load =
        add(mnu_Extract, QStringLiteral("Load..."), QKeySequence(Qt::CTRL | Qt::Key_O),
            &ExtractPage::btn_Load_ExtractClick, extractPage);
    Selectall1 = add(mnu_Extract, QStringLiteral("Select All"), QKeySequence(Qt::CTRL | Qt::Key_A),
                     &ExtractPage::Selectall1Click, extractPage);
    Properties2 = add(mnu_Extract, QStringLiteral("Properties"), QKeySequence(Qt::Key_F4),
                      &ExtractPage::Properties2Click, extractPage);

    mnu_Backup = bar->addMenu(QStringLiteral("&Backup"));
    mnu_Backup_Backup =
        add(mnu_Backup, QStringLiteral("Backup"), QKeySequence(Qt::CTRL | Qt::Key_B),
            &BackupPage::btn_Backup_BackupClick, backupPage);
    mnu_Backup_Refresh = add(mnu_Backup, QStringLiteral("Refresh"), QKeySequence(Qt::Key_F5),
                             &BackupPage::btn_Refresh_BackupClick, backupPage);
    mnu_Backup_Browse =
        add(mnu_Backup, QStringLiteral("Browse..."), QKeySequence(Qt::CTRL | Qt::Key_S),
            &BackupPage::btn_Browse_BackupClick, backupPage);

    mnu_Convert = bar->addMenu(QStringLiteral("&Convert"));
    mnu_Convert_Convert =
        add(mnu_Convert, QStringLiteral("Convert"), QKeySequence(Qt::CTRL | Qt::Key_C),
            &ConvertPage::btn_Convert_ConvertClick, convertPage);
    mnu_Convert_Load =
        add(mnu_Convert, QStringLiteral("Load..."), QKeySequence(Qt::CTRL | Qt::Key_O),
            &ConvertPage::btn_Select_ConvertClick, convertPage);
    mnu_Convert_Browse =
        add(mnu_Convert, QStringLiteral("Browse..."), QKeySequence(Qt::CTRL | Qt::Key_S),
            &ConvertPage::btn_Browse_ConvertClick, convertPage);

    mnu_Burn = bar->addMenu(QStringLiteral("B&urn"));
    mnu_Burn_Burn = add(mnu_Burn, QStringLiteral("Burn"), QKeySequence(Qt::CTRL | Qt::Key_B),
                        &BurnPage::btn_Burn_BurnClick, burnPage);
    mnu_Burn_Load = add(mnu_Burn, QStringLiteral("Load..."), QKeySequence(Qt::CTRL | Qt::Key_O),
                        &BurnPage::btn_Select_BurnClick, burnPage);
    mnu_Burn_Erase =
        add(mnu_Burn, QStringLiteral("Erase Disc..."), QKeySequence(Qt::CTRL | Qt::Key_W),
            &BurnPage::btn_Erase_BurnClick, burnPage);

    mnu_Help = bar->addMenu(QStringLiteral("&Help"));
    Help2 = add(mnu_Help, QStringLiteral("Help"), QKeySequence(Qt::Key_F1), &Tfrm_Main::Help2Click,
                this);
    Checkforupdate1 = add(mnu_Help, QStringLiteral("Check for Update..."), QKeySequence(),
                          &Tfrm_Main::Checkforupdate1Click, this);
    About1 =
        add(mnu_Help, QStringLiteral("About..."), QKeySequence(), &Tfrm_Main::About1Click, this);

    for (QMenu* menu : {mnu_Extract, mnu_Backup, mnu_Convert, mnu_Burn}) {
        ShowTaskMenu(menu, false);
    }
}

TKivBurnerSDK* Tfrm_Main::Component(int number) {
    switch (number) {
        case 1:
            return &Burner;
        case 2:
            return &Burner2;
        case 3:
            return &Burner3;
        default:
            return nullptr;
    }
}

int Tfrm_Main::CurrentPage() const {
    return pc_Main->currentIndex();
}

void Tfrm_Main::ShowPage(int index) {
    pc_Main->setCurrentIndex(index);
}

QString Tfrm_Main::StatusText() const {
    const auto* status = findChild<QLabel*>(QStringLiteral("pnl_Status"));
    return status != nullptr ? status->text() : QString();
}

void Tfrm_Main::SetStatus(const QString& text) {
    auto* status = findChild<QLabel*>(QStringLiteral("pnl_Status"));
    if (status != nullptr && status->text() != text) {
        status->setText(text);
    }
}

void Tfrm_Main::ShowTaskMenu(QMenu* menu, bool shown) {
    menu->menuAction()->setVisible(shown);
    // Task menus share shortcuts: only the shown menu's commands may answer them.
    SetMenuEnabled(menu, shown);
}

void Tfrm_Main::SetMenuEnabled(QMenu* menu, bool enabled) {
    menu->menuAction()->setEnabled(enabled);
    if (auto* group = menu->findChild<QActionGroup*>()) {
        group->setEnabled(enabled);
    }
}

void Tfrm_Main::SetClientAreaWhite(bool white) {
    QPalette p = pc_Main->palette();
    p.setColor(QPalette::Window,
               white ? QColor(Qt::white) : QApplication::palette().color(QPalette::Button));
    pc_Main->setPalette(p);
}

QMessageBox::StandardButton Tfrm_Main::ShowMessage(const QString& text, const QString& caption,
                                                   QMessageBox::Icon icon,
                                                   QMessageBox::StandardButtons buttons) {
    QMessageBox box(icon, caption, text, buttons, this);
    return static_cast<QMessageBox::StandardButton>(box.exec());
}

void Tfrm_Main::EndProgram() {
    QApplication::exit(1);
}

QString Tfrm_Main::ProgramFolder() {
    return QCoreApplication::applicationDirPath() + QLatin1Char('/');
}

void Tfrm_Main::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    if (!shown_) {
        shown_ = true;
        if (!str_LoadImage.isEmpty()) {
            tmr_Init_Extract->start();
        }
    }
}

void Tfrm_Main::closeEvent(QCloseEvent* event) {
    // A running job keeps the window open.
    if (logPage->JobRunning()) {
        event->ignore();
        return;
    }
    event->accept();
}

void Tfrm_Main::img_ExtractClick() {
    tmr_Init_Extract->start();
}

void Tfrm_Main::img_BackupClick() {
    tmr_Init_Backup->start();
}

void Tfrm_Main::img_ConvertClick() {
    tmr_Init_Convert->start();
}

void Tfrm_Main::img_BurnClick() {
    tmr_Init_Burn->start();
}

void Tfrm_Main::tmr_Init_ExtractTimer() {
    StartTask(Task::Extract);
}

void Tfrm_Main::tmr_Init_BackupTimer() {
    StartTask(Task::Backup);
}

void Tfrm_Main::tmr_Init_ConvertTimer() {
    StartTask(Task::Convert);
}

void Tfrm_Main::tmr_Init_BurnTimer() {
    StartTask(Task::Burn);
}

void Tfrm_Main::StartTask(Task task) {
    struct Setting {
        int burner;
        bool burnersOnly;
        const char* caption;
        int page;
        QMenu* menu;
    };
    const Setting setting = [&]() -> Setting {
        switch (task) {
            case Task::Extract:
                return {1, false, "Tessary - Extract", tab_Extract, mnu_Extract};
            case Task::Backup:
                return {2, false, "Tessary - Backup", tab_Backup, mnu_Backup};
            case Task::Convert:
                return {1, false, "Tessary - Convert", tab_Convert, mnu_Convert};
            case Task::Burn:
                break;
        }
        return {3, true, "Tessary - Burn", tab_Burn, mnu_Burn};
    }();

    err_Init = false;
    {
        Tfrm_Init init(*this);
        init.int_Burner = setting.burner;
        init.bool_BurnersOnly = setting.burnersOnly;
        init.exec();
    }
    if (err_Init) {
        ShowMessage(QStringLiteral("Initialization failed. Please re-install the program."),
                    QStringLiteral("Error"), QMessageBox::Critical);
        EndProgram();
        return;
    }
    if ((task == Task::Backup || task == Task::Burn) &&
        Component(setting.burner)->DeviceCount() == 0) {
        ShowMessage(QStringLiteral("Optical disc drive is not found."), QStringLiteral("Error"),
                    QMessageBox::Critical);
        return;
    }

    Home1->setEnabled(true);
    for (QAction* command : {mnu_File_Extract, mnu_File_Backup, mnu_File_Convert, mnu_File_Burn}) {
        command->setEnabled(false);
    }
    for (QMenu* menu : {mnu_Extract, mnu_Backup, mnu_Convert, mnu_Burn}) {
        ShowTaskMenu(menu, menu == setting.menu);
    }
    setWindowTitle(QString::fromUtf8(setting.caption));
    // Extract and Convert work on the image-file drive, which the engine chose as burn and
    // read device when the image component was activated.
    ShowPage(setting.page);
    SetClientAreaWhite(false);
    switch (task) {
        case Task::Extract:
            if (!str_LoadImage.isEmpty()) {
                const QString path = str_LoadImage;
                str_LoadImage.clear();
                extractPage->OpenImage(path);
            }
            break;
        case Task::Backup:
            backupPage->StartDriveList();
            break;
        case Task::Convert:
            break;
        case Task::Burn:
            burnPage->StartRecorderList();
            break;
    }
}

void Tfrm_Main::Home1Click() {
    try {
        Burner.SetActive(false);
        Burner2.SetActive(false);
    } catch (const EKivBurnerSDK&) {
        // Deactivation does not raise; nothing to keep from it.
    }
    extractPage->Clear();
    burnPage->Clear();
    backupPage->Clear();
    convertPage->Clear();
    SetStatus(QStringLiteral("Ready"));
    Home1->setEnabled(false);
    for (QAction* command : {mnu_File_Extract, mnu_File_Backup, mnu_File_Convert, mnu_File_Burn}) {
        command->setEnabled(true);
    }
    for (QMenu* menu : {mnu_Extract, mnu_Backup, mnu_Convert, mnu_Burn}) {
        ShowTaskMenu(menu, false);
    }
    setWindowTitle(QStringLiteral("Tessary"));
    ShowPage(tab_Welcome);
    SetClientAreaWhite(true);
}

void Tfrm_Main::Exit1Click() {
    close();
}

void Tfrm_Main::Help2Click() {
    const QString help = ProgramFolder() + QStringLiteral("Tessary.chm");
    if (QFileInfo::exists(help)) {
        QDesktopServices::openUrl(QUrl::fromLocalFile(help));
        return;
    }
    ShowMessage(QStringLiteral("The help file is not found. Please re-install the program."),
                QStringLiteral("Information"), QMessageBox::Information);
}

void Tfrm_Main::About1Click() {
    Tfrm_About about(this);
    about.exec();
}

void Tfrm_Main::BurnerProcess(TKivBurnerSDK* Sender, float Percent, float DeviceBuffer, float Cache,
                              double BytesWritten, double ImageSize) {
    Q_UNUSED(Sender);
    Q_UNUSED(DeviceBuffer);
    Q_UNUSED(Cache);
    if (extractPage->ExtractionProgress(Percent, BytesWritten, ImageSize)) {
        return;
    }
    logPage->ShowProgress(Percent, BytesWritten * 2048, ImageSize * 2048, BytesWritten, ImageSize);
}

void Tfrm_Main::Burner2Process(TKivBurnerSDK* Sender, float Percent, float DeviceBuffer,
                               float Cache, double BytesWritten, double ImageSize) {
    Q_UNUSED(Sender);
    Q_UNUSED(DeviceBuffer);
    Q_UNUSED(Cache);
    logPage->ShowProgress(Percent, BytesWritten * 2048, ImageSize * 2048, BytesWritten, ImageSize);
}

void Tfrm_Main::Burner3Process(TKivBurnerSDK* Sender, float Percent, float DeviceBuffer,
                               float Cache, double BytesWritten, double ImageSize) {
    Q_UNUSED(Sender);
    Q_UNUSED(Cache);
    if (burnPage->ProgressSuppressed()) {
        return;
    }
    logPage->ShowRecorderProgress(Percent, DeviceBuffer, BytesWritten, ImageSize,
                                  burnPage->FinalizeReported());
}
