// The main window of KavikLink: input list, camera inventory and connection, the main image,
// menus and keys. The record, playback, save-out and tool groups join the columns built here.
#pragma once

#include <QColor>
#include <QMainWindow>

#include <array>
#include <memory>
#include <string>

class QAction;
class QGroupBox;
class QKeyEvent;
class QLabel;
class QMenu;
class QPushButton;
class QTabWidget;
class QVBoxLayout;
class TFrameGrabThread;
class TImageView;
class TInputGrid;
class TKavikII;
class TLiveImage;

// The start-up board probe: opens with each option text in turn up to the first success, then
// closes once. Returns the board level (4, 3, 2, 1 for the first option that opened, 0 for none);
// a driver problem on the close is shown. The calls are parameters so the sequence can be checked.
using VidorOpenFn = int (*)(const char*, const char*, const char*);
using VidorCloseFn = int (*)();
int ProbeBoards(const std::string& formatFile, VidorOpenFn open, VidorCloseFn close);

class TMasterForm : public QMainWindow {
    Q_OBJECT
public:
    // Runs FormCreate; an error there is shown and the window still comes up.
    explicit TMasterForm(QWidget* parent = nullptr);
    ~TMasterForm() override;

    // Start-up: settings, log framing, board probe.
    void FormCreate();
    // Shut-down: cameras, board, log, settings. Runs once, from the window's close.
    void FormClose();
    // Opens and closes the board once to learn BoardLevel.
    void ProbeBoard();

    void ConnectButClick();
    void ConnectCameras();
    void InputGridSelectItem();
    void editBtnClick();
    void delBtnClick();
    // View / Arm: enters View from Stopped (arming joins with the record cycle).
    void VAButClick();
    void StopButClick();
    void View2Click();
    // OnTerminate of every frame-grab thread.
    void capterm();
    void CamInfoClick();
    void SettingsBtnClick();
    void AboutBtnClick();
    void ZoomInButClick();
    void ZoomOutButClick();
    void NoZoomButClick();
    // Fits the zoom to camera n's image width when the view is narrower.
    void FitZoom(int cameraNumber);
    // KeyPreview: keys reach this before the focused control. True when the key was used.
    bool FormKeyDown(int key, Qt::KeyboardModifiers modifiers);
    // The keys FormKeyDown takes; they override the menu and button mnemonics.
    static bool IsFormKey(int key, Qt::KeyboardModifiers modifiers);

    // The camera objects, index = camera number - 1.
    std::array<std::unique_ptr<TKavikII>, 4> CameraTable;
    std::array<TKavikII*, 4> Cameras() const;
    int CurrentCamera = 1;
    // Camera rows added to the input list in this run.
    int CamCount = 0;
    bool FileInputMode = false;
    // 0 Stopped, 1 View, 2 Armed.
    int CaptureMode = 0;
    // The running frame-grab thread until it is told to terminate; it frees itself.
    TFrameGrabThread* GrabThread = nullptr;
    // Image1's live picture, drawn by the frame-grab thread.
    std::shared_ptr<TLiveImage> LiveImage;

    TInputGrid* InputGrid = nullptr;
    TImageView* Image1 = nullptr;
    QLabel* ZoomLabel = nullptr;
    QLabel* ImSize = nullptr;
    QLabel* BuffStatus = nullptr;
    QPushButton* VABut = nullptr;
    QPushButton* StopBut = nullptr;
    QPushButton* CamInfo = nullptr;
    QLabel* ViewLabel = nullptr;
    QPushButton* ConnectBut = nullptr;
    QPushButton* editBtn = nullptr;
    QPushButton* delBtn = nullptr;
    QPushButton* SettingsBtn = nullptr;
    QPushButton* AboutBtn = nullptr;
    QPushButton* ZoomInBut = nullptr;
    QPushButton* ZoomOutBut = nullptr;
    QPushButton* NoZoomBut = nullptr;
    // Groups of the control column, top to bottom; the record and area-of-interest groups go
    // between the inputs and the settings buttons.
    QGroupBox* InputGroup = nullptr;
    QGroupBox* CamVidConGB = nullptr; // View, Stop, state labels, camera information
    QVBoxLayout* ControlColumn = nullptr;
    // Below the image: play controls and the slider.
    QVBoxLayout* ImageColumn = nullptr;
    // Side pages (tools, pixel analysis); hidden while it has none.
    QTabWidget* PageControl1 = nullptr;

    QMenu* FileMenu = nullptr;
    QMenu* ControlMenu = nullptr;
    QMenu* ImageQualityMenu = nullptr;
    QMenu* SettingsMenu = nullptr;
    QMenu* HelpMenu = nullptr;
    QAction* OpenCamera1 = nullptr;
    QAction* Close1 = nullptr;
    QAction* View2 = nullptr;
    QAction* ZoomIn1 = nullptr;
    QAction* ZoomOut1 = nullptr;
    QAction* DefaultSettings1 = nullptr;
    QAction* KavikIIManual1 = nullptr;
    QAction* About1 = nullptr;

protected:
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void BuildWindow();
    void BuildMenus();
    void ShowZoom(int decimals);
    void ShowCameraBitmap(TKavikII& cam);
    // Stops and destroys camera n (1-4) when it exists, with the shut-down log lines.
    void ReleaseCamera(int n);
    void TerminateGrabThread();
    // The camera of a connected camera row, else nullptr.
    TKavikII* ConnectedCamera(int row) const;
    bool AnyCameraConnected() const;
    void Log(const std::string& line) const;

    bool closed_ = false;
    QColor background_{Qt::black};
};
