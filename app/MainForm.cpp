// The main window's shell: columns, menus, keys, start-up and shut-down, the camera table.
#include "MainForm.h"

#include "AVIClass.h"
#include "About.h"
#include "Application.h"
#include "FormTimer.h"
#include "FrameGrabThread.h"
#include "ImageView.h"
#include "InputGrid.h"
#include "Segment.h"
#include "fgrabwrapper.h"
#include "globals.h"
#include "prefs.h"

#include <registry/registry.h>
#include <runtime/runtime.h>

#include <QAbstractSpinBox>
#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QDesktopServices>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMenuBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStatusBar>
#include <QTabWidget>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdio>
#include <filesystem>

namespace {

// This is shown at start-up when the probe found no board and reported no format-file error.
const char* const NoBoardText = "There are No Kavik PCI boards present, please check board "
                                "installation and device drivers.";

// Nobody is at the screen when the program is told to end: a box would hold the close
// forever, so its text goes to standard error and the log and the first button answers.
class UnattendedUi : public rt::Ui {
public:
    // The message becomes one line on standard error, with carriage returns turned into spaces,
    // and goes to the log when logging is on. A failing log write is printed rather than thrown.
    // The answer is the first of OK, Yes, Cancel that `buttons` holds, so mbYes | mbNo gives
    // mrYes; with none of the three it is mrNone.
    int MessageDlg(const std::string& text, rt::MsgType, unsigned buttons) override {
        std::string line = text;
        std::replace(line.begin(), line.end(), '\r', ' ');
        std::fprintf(stderr, "%s\n", line.c_str());
        try {
            if (Settings.dbon) WriteLog(line);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "%s\n", e.what());
        }
        if (buttons & rt::mbOK) return rt::mrOk;
        if (buttons & rt::mbYes) return rt::mrYes;
        if (buttons & rt::mbCancel) return rt::mrCancel;
        return rt::mrNone;
    }
    // No dialog is shown; every modal dialog counts as cancelled.
    int ShowModal(QDialog&) override { return rt::mrCancel; }
    void SetBusyCursor(bool) override {}
};

} // namespace

TMasterForm::TMasterForm(QWidget* parent) : QMainWindow(parent) {
    setObjectName("MasterForm");
    setWindowTitle("KavikII Zivi");
    resize(1280, 860);
    // The widgets must exist before FormCreate, which sets SettingsBtn's text, clears Image1 and
    // fills BuffStatus.
    BuildWindow();
    // The filter sees every object's events in the application; eventFilter keeps only those of
    // this window's widgets.
    qApp->installEventFilter(this);
    try {
        FormCreate();
    } catch (const std::exception& e) {
        HandleException(e);
    }
    // This check comes after FormCreate because FormCreate is where AppDir is set.
    KavikIIManual1->setVisible(std::filesystem::exists(AppDir + "KavikIIManual.doc"));
}

TMasterForm::~TMasterForm() {
    qApp->removeEventFilter(this);
}

// The pointers are borrowed from CameraTable and are nullptr for empty slots.
std::array<TKavikII*, 4> TMasterForm::Cameras() const {
    return {CameraTable[0].get(), CameraTable[1].get(), CameraTable[2].get(), CameraTable[3].get()};
}

bool TMasterForm::ForEachCameraRow(TRowRule rule,
                                   const std::function<void(const TCameraRow&)>& visit) const {
    // Rows give camera numbers from 1, which map to table slot n - 1.
    return ::ForEachCameraRow(
        *InputGrid, [this](int n) { return CameraTable[n - 1].get(); }, rule, visit);
}

// Every connected row is visited; should two rows carry the same number, the last one wins.
TKavikII* TMasterForm::ConnectedCamera(int row) const {
    TKavikII* found = nullptr;
    ForEachCameraRow(TRowRule::SkipUnconnected, [&](const TCameraRow& r) {
        if (r.Row == row) found = r.Camera;
    });
    return found;
}

bool TMasterForm::AnyCameraConnected() const {
    bool any = false;
    ForEachCameraRow(TRowRule::SkipUnconnected, [&](const TCameraRow&) { any = true; });
    return any;
}

TMemSegment* TMasterForm::CurrentSegment(int n) const {
    return n >= 1 && n <= 4 && CameraTable[n - 1] ? CurrentSegment(*CameraTable[n - 1]) : nullptr;
}

// One SegmentIndex serves every camera. An index past this camera's segment list gives nullptr.
TMemSegment* TMasterForm::CurrentSegment(TKavikII& cam) const {
    if (SegmentIndex < 0 || SegmentIndex >= static_cast<int>(cam.Segments.size())) return nullptr;
    return &cam.Segments[SegmentIndex];
}

void TMasterForm::ShowCameraBitmap(TKavikII& cam) {
    // The picture is copied under the canvas lock, so the view gets a copy made while no other
    // lock holder can change the image.
    std::lock_guard lock(cam.Bitmap.CanvasLock);
    Image1->SetPicture(cam.Bitmap.Image.copy());
}

QPushButton* TMasterForm::NewButton(const QString& caption, const char* name, QWidget* parent,
                                    void (TMasterForm::*click)()) {
    auto* button = new QPushButton(caption, parent);
    button->setObjectName(name);
    // Without `click` the button is created but not connected.
    if (click) connect(button, &QPushButton::clicked, this, click);
    return button;
}

void TMasterForm::Log(const std::string& line) const {
    if (Settings.dbon) WriteLog(line);
}

// ---- window -------------------------------------------------------------------------------

void TMasterForm::BuildWindow() {
    // The menus come first, so every Build<Group>() below can add its items to them.
    BuildMenus();
    auto* central = new QWidget(this);
    setCentralWidget(central);

    // The control column scrolls, so the window fits a screen of ordinary height.
    auto* controlScroll = controlScroll_ = new QScrollArea(central);
    controlScroll->setObjectName("ControlScroll");
    controlScroll->setWidgetResizable(true);
    controlScroll->setFrameShape(QFrame::NoFrame);
    controlScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* controls = new QWidget(controlScroll);
    controls->setObjectName("ControlPanel");
    controls->setFixedWidth(400);
    controlScroll->setWidget(controls);
    // The scroll bar's width is added to the panel's fixed 400, so a shown bar does not cover the
    // controls.
    controlScroll->setFixedWidth(400 + controlScroll->verticalScrollBar()->sizeHint().width());
    ControlColumn = new QVBoxLayout(controls);
    ControlColumn->setContentsMargins(0, 0, 0, 0);

    Image1 = new TImageView(central);
    Image1->setMinimumSize(480, 360);
    Image1->SetBackground(background_);
    ImageColumn = new QVBoxLayout;
    ImageColumn->addWidget(Image1, 1);

    PageControl1 = new QTabWidget(central);
    PageControl1->setObjectName("PageControl1");
    PageControl1->setFixedWidth(390);
    PageControl1->setVisible(false);

    auto* columns = new QHBoxLayout(central);
    columns->addWidget(controlScroll);
    // The stretch of 1 gives the image column all the width the two fixed columns leave.
    columns->addLayout(ImageColumn, 1);
    columns->addWidget(PageControl1);

    ImSize = new QLabel(this);
    ImSize->setObjectName("ImSize");
    BuffStatus = new QLabel(this);
    BuffStatus->setObjectName("BuffStatus");
    statusBar()->addWidget(ImSize);
    statusBar()->addPermanentWidget(BuffStatus);

    // Each concern fills its part of the columns and menus, top to bottom in call order.
    BuildInputs();
    BuildLive();
    BuildRecord();
    BuildSegmentsGroup();
    BuildRecordSettings();
    BuildAOI();
    BuildDisplay();
    BuildPlayback();
    BuildFileReview();
    BuildRawCopy();
    BuildAutoDownload();
    BuildTools();
    BuildCharts();
    BuildSaveOut();
    BuildShellItems();
}

void TMasterForm::BuildMenus() {
    FileMenu = menuBar()->addMenu("&File");
    ControlMenu = menuBar()->addMenu("Co&ntrol");
    ImageQualityMenu = menuBar()->addMenu("I&mage Quality");
    SettingsMenu = menuBar()->addMenu("&Settings");
    // Alt+H is the window's Stop key.
    HelpMenu = menuBar()->addMenu("He&lp");
}

void TMasterForm::BuildShellItems() {
    SettingsBtn = NewButton("", "SettingsBtn", centralWidget(), &TMasterForm::SettingsBtnClick);
    AboutBtn = NewButton("About", "AboutBtn", centralWidget(), &TMasterForm::AboutBtnClick);
    auto* settingsRow = new QHBoxLayout;
    settingsRow->addWidget(SettingsBtn);
    settingsRow->addWidget(AboutBtn);
    // The stretch pushes the settings row to the bottom of the column.
    ControlColumn->addStretch();
    ControlColumn->addLayout(settingsRow);

    FileMenu->addSeparator();
    Close1 = FileMenu->addAction("Close");
    connect(Close1, &QAction::triggered, this, &QWidget::close);

    DefaultSettings1 = SettingsMenu->addAction("Default Settings");
    connect(DefaultSettings1, &QAction::triggered, SettingsBtn, &QPushButton::click);

    KavikIIManual1 = HelpMenu->addAction("KavikII Manual");
    connect(KavikIIManual1, &QAction::triggered, this, [] {
        QDesktopServices::openUrl(
            QUrl::fromLocalFile(QString::fromStdString(AppDir + "KavikIIManual.doc")));
    });
    About1 = HelpMenu->addAction("About");
    connect(About1, &QAction::triggered, AboutBtn, &QPushButton::click);

    // F1-F4 whatever else is held: only Alt alone and Ctrl alone make other keys.
    for (int n = 1; n <= 4; ++n)
        AddFormKey(Qt::Key_F1 + n - 1, Qt::NoModifier, true, [this, n] {
            TKavikII* cam = CameraTable[n - 1].get();
            const int row = InputGrid->CameraRow(n);
            if (cam && cam->Connected && row >= 0) {
                InputGrid->Select(row);
                InputGrid->setFocus();
            }
        });
}

// ---- start-up and shut-down ---------------------------------------------------------------

void TMasterForm::FormCreate() {
    // A Qt button breaks its caption on a line feed, not on a carriage return.
    SettingsBtn->setText("Default\n Settings");
    BuildText = KavikBuildText();
    LoadSettings();
    // A size below 10 is raised to 10 and written back at once.
    if (Settings.FSIZE < 10) Settings.FSIZE = 10;
    SaveSettings();
    AppDir = reg::AppDir();
    rt::Sleep(1500); // the splash stays up
    Image1->Clear();
    CamCount = 0;
    Log(LogRule);
    Log("Kavik Zivi II Started");
    Log("Build: " + BuildText);
    Log("Opening PCI Board");
    // The probe runs only when the board is not already open.
    if (!BoardOpen) ProbeBoard();
    BuffStatus->setText(QString::fromStdString(rt::LongTime(rt::Now())) + " Buffer: 1");
    // The buffer status shows only when AdvDebug holds that exact value and SStat is set.
    BuffStatus->setVisible(Settings.AdvDebug == 8063 && Settings.SStat);
    // A format-file error is reported in place of the plain no-board text.
    if (BoardLevel == 0 && !formatError_.empty())
        rt::MessageDlg(formatError_, rt::MsgType::Error, rt::mbOK);
    else if (BoardLevel == 0)
        rt::MessageDlg(NoBoardText, rt::MsgType::Information, rt::mbOK);
}

int ProbeBoards(const std::string& formatFile, VidorOpenFn open, VidorCloseFn close,
                VidorErrorTextFn lastError, std::string* formatError) {
    int level = 0;
    formatError->clear();
    // Options are tried in order until one opens. Each failure lowers the level the next success
    // would give: the first option gives 4 and the fourth gives 1. For example, a failure on
    // option 0 and a success on option 1 gives 3.
    for (int i = 0; i < 4 && level == 0; ++i) {
        const int rc = open(BoardOpenOptions[i], "", formatFile.c_str());
        if (rc == 0) level = 4 - i;
        // A refused format file ends the loop at once, and the library's error text is kept for
        // the caller.
        if (rc == VDR_ERR_FORMAT_FILE) {
            *formatError = lastError();
            break;
        }
    }
    const int code = close();
    // Closing after four failed opens only says that nothing was open: not a driver problem.
    if (code != 0 && (level != 0 || code != VDR_ERR_NOT_OPEN))
        rt::MessageDlg("Problem with Device Driver : " + std::to_string(code), rt::MsgType::Error,
                       rt::mbOK);
    return level;
}

void TMasterForm::ProbeBoard() {
    BoardLevel = ProbeBoards(AppDir + "ColKavikSlave.fmt", vdr_Vidoropen, vdr_Vidorclose,
                             vdr_lastErrorText, &formatError_);
}

void TMasterForm::ReleaseCamera(int n) {
    if (n < 1 || n > 4 || !CameraTable[n - 1]) return;
    TKavikII& cam = *CameraTable[n - 1];
    Log("terminate Capture thread if live");
    // The grab thread is ended and pending events are run before the unit goes unlive; only then
    // is the camera object destroyed.
    TerminateGrabThread();
    Log("terminate grab thread if live");
    rt::ProcessMessages();
    Log("Go Un Live");
    vdr_goUnLive(cam.UnitMask());
    CameraTable[n - 1].reset();
}

void TMasterForm::FormClose() {
    // Both play timers stop first, so no tick draws from a camera or file being torn down.
    Playtimer->SetEnabled(false);
    AVIPlayback->SetEnabled(false);
    rt::Sleep(500);
    rt::ProcessMessages();
    TerminateGrabThread();
    // A pass under way still uses the board: it must be over before the units go unlive.
    TFrameGrabThread::TerminateAllAndWait(2000);
    // Every row is visited, connected or not; ReleaseCamera skips slots without a camera.
    ForEachCameraRow(TRowRule::EveryRow, [this](const TCameraRow& r) { ReleaseCamera(r.Position); });
    // The reticle's burn-in goes before the board closes; its file is closed after.
    ReticleOnClose(false);
    Image1->Clear();
    // File inputs close their files with the window.
    FileInputs.clear();
    ReviewIndex = -1;
    vdr_Vidorclose();
    ReticleOnClose(true);
    Log("Write Reg");
    SaveSettings();
    Log("Kavik Zivi II Closed");
    Log(LogRule);
}

void TMasterForm::closeEvent(QCloseEvent* event) {
    if (!closed_) {
        // closed_ is set before FormClose, so a second close event only accepts. The event is
        // accepted even when FormClose threw.
        closed_ = true;
        // A failing log must not keep the operator from quitting: report it and close.
        try {
            FormClose();
        } catch (const std::exception& e) {
            HandleException(e);
        }
    }
    event->accept();
}

void TMasterForm::CloseUnattended() {
    // The unattended UI is set before close(), so every message FormClose raises goes to standard
    // error.
    rt::SetUi(std::make_shared<UnattendedUi>());
    close();
}

// ---- settings and about -------------------------------------------------------------------

void TMasterForm::SettingsBtnClick() {
    // The background is applied to the image only when the dialog reports a change.
    if (RunDefaultSettings(this, background_, BuffStatus, *InputGrid, Cameras(), SegmentationHost()))
        Image1->SetBackground(background_);
}

void TMasterForm::AboutBtnClick() {
    TAboutBox about(this);
    rt::ShowModal(about);
}

// ---- keys ---------------------------------------------------------------------------------

void TMasterForm::AddFormKey(int key, Qt::KeyboardModifiers modifiers, bool anyModifiers,
                             std::function<void()> action) {
    // Keys are kept in the order they are added; FindFormKey returns the first match.
    formKeys_.push_back(TFormKey{key, modifiers, anyModifiers, std::move(action)});
}

// A key added with KeypadModifier needs the keypad flag on the event. Without it, the event's
// keypad flag is ignored, and all other modifiers must match exactly. For example, Enter added
// with NoModifier matches main and keypad Enter, but not Ctrl+Enter.
bool TMasterForm::TFormKey::Matches(int key, Qt::KeyboardModifiers modifiers) const {
    if (key != Key) return false;
    if (AnyModifiers) return true;
    if ((Modifiers & Qt::KeypadModifier) && !(modifiers & Qt::KeypadModifier)) return false;
    return (modifiers & ~Qt::KeypadModifier) == (Modifiers & ~Qt::KeypadModifier);
}

const TMasterForm::TFormKey* TMasterForm::FindFormKey(int key,
                                                      Qt::KeyboardModifiers modifiers) const {
    for (const TFormKey& k : formKeys_)
        if (k.Matches(key, modifiers)) return &k;
    return nullptr;
}

bool TMasterForm::IsFormKey(int key, Qt::KeyboardModifiers modifiers) const {
    return FindFormKey(key, modifiers) != nullptr;
}

bool TMasterForm::FormKeyDown(int key, Qt::KeyboardModifiers modifiers) {
    const TFormKey* k = FindFormKey(key, modifiers);
    if (!k) return false;
    k->Action();
    return true;
}

// Turning the wheel over the scrolling control column scrolls it: a spin box or list under the
// pointer changes only once it has been clicked into, so a setting is never changed in passing.
bool TMasterForm::WheelScrollsColumn(QWidget* w) const {
    if (!controlScroll_ || !controlScroll_->isAncestorOf(w)) return false;
    // Walking up from the widget under the pointer, the first spin box or combo box decides. It
    // passes the wheel to the column while unfocused and keeps it once focused. Any other widget
    // keeps Qt's own wheel handling.
    for (QWidget* p = w; p && p != controlScroll_; p = p->parentWidget())
        if (qobject_cast<QAbstractSpinBox*>(p) || qobject_cast<QComboBox*>(p)) return !p->hasFocus();
    return false;
}

bool TMasterForm::eventFilter(QObject* watched, QEvent* event) {
    // Events of other top-level windows, such as dialogs, pass through untouched.
    const bool mine = watched->isWidgetType() && static_cast<QWidget*>(watched)->window() == this;
    if (mine && event->type() == QEvent::ShortcutOverride) {
        // The form's keys come before the mnemonics: Alt+H would otherwise open Help.
        auto* k = static_cast<QKeyEvent*>(event);
        if (IsFormKey(k->key(), k->modifiers())) {
            // The accepted override makes Qt deliver the key as a KeyPress, where FormKeyDown
            // runs, instead of firing a shortcut.
            k->accept();
            return true;
        }
    }
    if (mine && event->type() == QEvent::KeyPress) {
        auto* k = static_cast<QKeyEvent*>(event);
        if (FormKeyDown(k->key(), k->modifiers())) return true;
    }
    if (mine && event->type() == QEvent::Wheel && WheelScrollsColumn(static_cast<QWidget*>(watched))) {
        // The wheel is handed to the column's scroll bar and stops there, so the spin box or list
        // under the pointer keeps its value.
        QCoreApplication::sendEvent(controlScroll_->verticalScrollBar(), event);
        return true;
    }
    return QMainWindow::eventFilter(watched, event);
}
