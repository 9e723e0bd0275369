// The main window of KavikLink. This header is the whole of TMasterForm; its definitions are
// split by concern, one file each, with the state a concern alone uses kept in its section:
//   MainForm.cpp    the shell: window, columns, menus, keys, start-up and shut-down, the camera
//                   table and the walk over the camera rows
//   MainInputs.cpp  input list, camera inventory, connection, edit and delete of rows
//   MainLive.cpp    the live picture: View, Stop and the frame-grab thread
//   MainDisplay.cpp zoom of the main image
//   MainPlayback.cpp the slider and the play controls: showing a frame of a recording
//   MainRecord.cpp  the record cycle: View, Arm, the trigger, Stop, lamps and labels
//   MainSegments.cpp trigger position, memory segments and "Segments.bin"
//   MainSettings.cpp record settings: rate, shutter, gain, white balance, gamma, low light, sVGA
//   MainAOI.cpp     area of interest: size modes, presets, dragged rectangle, default area
//   MainFileReview.cpp file inputs: the add-file button, their rows and review with the play controls
//   MainRawCopy.cpp the raw copy of board memory: its save and its reload
//   MainAutoDownload.cpp the automatic download after the last segment's trigger
//   MainSaveOut.cpp Save As (individual and joined saves), the rendering of saved frames with
//                   their burn-in overlays, Copy Frame, Snap
// A concern builds its widgets in its own Build<Group>(); the shell calls them in the order in
// which they fill the control column, the image column and the menus.
#pragma once

#include "AOIMath.h"
#include "ToolsState.h"

#include <QColor>
#include <QMainWindow>
#include <QPoint>
#include <QPointF>

#include <array>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

class QAction;
class QComboBox;
class QGroupBox;
class QHBoxLayout;
class TAVIinfo;
class QImage;
class QCheckBox;
class QComboBox;
class QLineEdit;
class QSpinBox;
class TFormTimer;
class TFullScreenForm;
class QKeyEvent;
class QLabel;
class QLineEdit;
class QMenu;
class QMouseEvent;
class QPainter;
class QProgressBar;
struct TChartData;
struct TPixelRect;
class QPushButton;
class QTabWidget;
class QToolButton;
class QScrollArea;
class QVBoxLayout;
class TFrameGrabThread;
class TImageView;
class TInputGrid;
class TKavikII;
class TLiveImage;
struct TLiveViewSeam;
class TStrata;
class TSvForm;
class TProgForm;
struct TMemSegment;
struct TCameraSave;
struct TMemSegHost;
struct CameraSegments;
class TRadioGroup;
enum class TRowRule;
struct TCameraRow;

// The start-up board probe: opens with each option text in turn up to the first success, then
// closes once. Returns the board level (4, 3, 2, 1 for the first option that opened, 0 for none);
// a driver problem on the close is shown. A format file the library refuses is refused for every
// option: the probe stops there and `formatError` gets the library's text naming the file. The
// calls are parameters so the sequence can be checked.
using VidorOpenFn = int (*)(const char*, const char*, const char*);
using VidorCloseFn = int (*)();
using VidorErrorTextFn = const char* (*)();
int ProbeBoards(const std::string& formatFile, VidorOpenFn open, VidorCloseFn close,
                VidorErrorTextFn lastError, std::string* formatError);

class TMasterForm : public QMainWindow {
    Q_OBJECT
public:
    // Runs FormCreate; an error there is shown and the window still comes up.
    explicit TMasterForm(QWidget* parent = nullptr);
    ~TMasterForm() override;

    // ---- shell (MainForm.cpp)
    // Start-up: settings, log framing, board probe.
    void FormCreate();
    // Shut-down: cameras, board, log, settings. Runs once, from the window's close.
    void FormClose();
    // Close on a termination signal: what would be a message box goes to standard error and
    // the log instead.
    void CloseUnattended();
    // Opens and closes the board once to learn BoardLevel.
    void ProbeBoard();
    void SettingsBtnClick();
    void AboutBtnClick();
    // KeyPreview: keys reach this before the focused control. True when the key was used.
    bool FormKeyDown(int key, Qt::KeyboardModifiers modifiers);
    // The keys FormKeyDown takes; they override the menu and button mnemonics.
    bool IsFormKey(int key, Qt::KeyboardModifiers modifiers) const;
    // The camera objects, index = camera number - 1.
    std::array<TKavikII*, 4> Cameras() const;

    // ---- inputs (MainInputs.cpp)
    void ConnectButClick();
    void ConnectCameras();
    void InputGridSelectItem();
    void editBtnClick();
    void delBtnClick();
    // Reconnects the listed cameras keeping the recording in board memory.
    void RecoverFromBuffer();

    // ---- live picture (MainLive.cpp)
    void CamInfoClick();

    // ---- record cycle (MainRecord.cpp)
    // Stopped: View; View: arm; Armed: the wait for the end of capture.
    void VAButClick();
    void StopButClick();
    // Armed: the software trigger; otherwise back to the trigger frame.
    void TriggerButClick();
    void View2Click();
    void Arm1Click();
    void Trigger1Click();
    void ArmDelayTimer();
    void DelayTimer();
    // OnTerminate of every frame-grab thread.
    void capterm();
    // The wait for the end of capture and what follows it; called at the end of arming.
    void triggered();
    void AnalyseSegment(int cameraNumber);
    void EnableTools(bool enable, int cameraControlsToo);
    // The automatic download after the last segment's trigger, with its free-space check; true
    // when it saved everything, so that recursive arming may record over it.
    bool RunAutoDownload();
    // Pictures shown: VABut 0 View, 3 Armed, 4 Stopped; the lamp 0 none, 1 Wait (red), 2 Good.
    int VAButImage() const { return vaImage_; }
    int TrigLamp() const { return lamp_; }
    // Hand-overs to the automatic download in this run.
    int AutoDownloadRequests() const { return autoDownloads_; }

    // ---- trigger position and memory segments (MainSegments.cpp)
    void TRiggerComboChange();
    void BitBtn1Click();
    void BuildSegments();
    void MemSegCBChange();
    void SaveSegments();
    // Reads "Segments.bin" into the connected cameras; false (message shown, nothing changed)
    // when it cannot be read or does not match them.
    bool LoadSegments();

    // ---- automatic download (MainAutoDownload.cpp)
    // "Automatic Download Settings"; nothing while no camera is connected.
    void AutoDownloadButClick();

    // ---- display (MainDisplay.cpp)
    void ZoomInButClick();
    void ZoomOutButClick();
    void NoZoomButClick();
    // Fits the zoom to camera n's image width when the view is narrower.
    void FitZoom(int cameraNumber);
    // Zoom 1.0, lowered in tenths until a picture `width` wide fits the view.
    void FitZoomToWidth(int width);
    // The whole picture in the view.
    void FitWindowButClick();
    // The mouse wheel over the main image: zoom steps about the pointer.
    void Image1Wheel(int notches, QPoint at);
    // Either spin edit: the adjustment is applied once, 300 ms after the last change.
    void BrightContSpinChange();
    void Timer1Timer();
    void PostRecWBChange();
    void PostGammaComboChange();
    // Command 0 (Alt+Enter): the full-screen view of the current camera's picture.
    void ShowFullScreen();

    // ---- playback (MainPlayback.cpp)
    // Gives the slider the frames of camera n's segment in use.
    void BindSlider(int cameraNumber);
    // Without its frame slider the program can record but not review: says so once at start.
    void ReportMissingSlider();
    // Renders camera n's CurrentFrame from its segment's buffers into the main image; nothing
    // while the segment holds no analysed recording.
    void ShowFrame(int cameraNumber);
    // FileSizeEdit for the slider's marked range at camera n's image size.
    void ShowFileSize(int cameraNumber);
    // The slider's events.
    void Strata1ChangeFrame(int frame);
    void Strata1ChangeSubBegFrame(int frame);
    void Strata1ChangeSubEndFrame(int frame);
    void RewindBtnClick();
    void EndButClick();
    void StepBButClick();
    void StepFButClick();
    // Play forwards / backwards; pressed again while playing, it loops.
    void PlayButClick();
    void PlayBackButClick();
    void PlaytimerTimer();
    void PlayratespinChange();
    void SkipFramesCheckClick();
    void MarkinbutClick();
    void MarkoutbutClick();
    void MarkinEditClick();
    void MarkouteditClick();
    // Enter in a mark edit: "0" into an empty one, then its mark button. True when taken.
    bool MarkinEditKeyDown(int key);
    bool MarkouteditKeyDown(int key);
    // Marks at the slider's range ends, the current frame kept.
    void SelectWholeRange();

    // ---- file review (MainFileReview.cpp)
    // The add-file button: opens an AVI or numbered images as a file input, or reloads the raw
    // copy for a ".BIN".
    void AddAVIBtnClick();
    // The file playback timer AVIPlayback.
    void AVIPlaybackTimer();

    // ---- raw copy of board memory (MainRawCopy.cpp)
    // Camera n's whole board memory to `binPath` and its header beside it, with the progress
    // window (captioned `caption`) and its Cancel Save; a failure is shown. True when the copy is
    // complete.
    bool SaveRawCopyOf(int cameraNumber, const std::string& binPath,
                       const QString& caption = "Save Progress");
    // File > "Save Raw Copy...": the current camera's raw copy to a chosen ".BIN".
    void SaveRawCopyClick();
    // Puts a raw copy back into the board: connection, header, frame rate, buffers, segments.
    // Refused with a message, the board memory as it was, when the copy is not whole or does
    // not match its header or the board. True when the recording is back.
    bool ReloadRawCopy(const std::string& binPath);

    // ---- record settings (MainSettings.cpp)
    // The change of FrameRateCombo or of ShutterCombo; sender is the list that changed.
    void FrameRateComboChange(QObject* sender);
    void CustShutButClick();
    void GainComboChange();
    void WBComboChange();
    void PreGammaComboChange();
    // WBSpeed1 (and the post-record group's pick button) pressed or released.
    void WBSpeed1Click();
    void LowLightSpeedClick();
    void VGASpeedClick();
    // Image Quality menu: gain 0-3 (N0db1 .. N18db1), gamma 0-2 (N11, N181, N221), white
    // balance 0-3 (Off1, Tungsten1, Daylight1, UserDefined1).
    void GainMenuClick(int step);
    void GammaMenuClick(int index);
    void WBMenuClick(int item);
    // preCB for the camera's frame rate.
    void BuildPresetList(int cameraNumber);
    // RecTimeEdit := the camera's BufferCount / FrameRate seconds.
    void ShowRecordTime(int cameraNumber);
    // The record lists and the Image Quality menu take a newly connected camera's values.
    void ShowCameraSettings(const TKavikII& cam);
    // Start-up recovery: the frame-rate change at the camera's own rate and shutter, with
    // Recovering set (no question, no new area, no restart of View).
    void ReplayFrameRateChange(TKavikII& cam);
    // A press on the picture while the white-reference pick is on (image pixel x, y).
    void PickWhiteReference(int x, int y);

    // ---- area of interest (MainAOI.cpp)
    void sizeradioClick();
    void preCBChange();
    void SelectAOISpeedClick();
    void SetAOIButtonClick();
    void ResetAOIButClick();
    void SetDefAOIClick();
    // The area-of-interest part of Image1's mouse handlers; x, y are screen pixels from the
    // picture's origin.
    void Image1MouseDown(int x, int y);
    void Image1MouseMove(int x, int y);
    void Image1MouseUp(int x, int y);

    // ---- measurement tools (MainTools.cpp)
    void SpeedButton1Click(); // cross hair
    void MeasuringSpeedClick();
    void CalibrateSpeed2Click();
    void GridOnSpeedClick();
    void GridTypeRadioClick();
    void rotategridspinChange();
    // Enter in FreqSpin: the spacing is checked and the grid drawn again. True when taken.
    bool FreqSpinKeyDown(int key);
    void SetPolarCentreSpeedClick();
    void MeasurereticleSPeedClick();
    void RetClearClick();
    void RetResetClick();
    void RetWriteClick();
    void RetBurnCBClick();
    void CRColourClick();
    void GRColourClick();
    void RColourClick();
    void MTcrossColourClick();
    // Shut-down: burn-in unticked (fileToo false), then a running reticle's file closed.
    void ReticleOnClose(bool fileToo);

    // ---- pixel peak and charts (MainCharts.cpp)
    void PixelPeakbtnClick();
    void PPRBGridSizeClick();
    void PPColourClick();
    void PixelRCpickClick();
    void PixelOTButClick();
    void PixelOTCancelButClick();
    void PixelAOTButClick();
    void PixelAOTCancelButClick();
    // ---- save-out (MainSaveOut.cpp)
    // "Save As": the options, then a save dialog per camera (or one for the joined pair).
    void DownloadConvertBut1Click();
    // "Copy Frame": the current camera's picture, with the grid, to the clipboard.
    void DownloadMCFFClick();
    // "Snap": a fresh frame of the current camera into its current buffer, shown.
    void SnapButClick();
    // Fills `target` (the frame size, black) with frame n of cam's segment `segment` (0-based),
    // the picture scaled to width x height in its top-left corner, and the burn-in overlays (the
    // reticle marks only for an AVI). Save As and the automatic download both render this way.
    void RenderSaveFrame(TKavikII& cam, QImage& target, int frame, int segment, int width, int height, bool avi);
    // The two-camera AVI of frames first .. last; vertical: the second picture below the first.
    void saveasAVI(bool automatic, const std::string& path, TProgForm* progress, int last, int first,
                   bool vertical, int height, int width, int secondRow, int firstRow);

protected:
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Tests reach the window's state through this (app/tests/mainform_probe.h).
    friend struct TMasterFormProbe;

    // ---- shell: what several concerns share
    void BuildWindow();
    bool WheelScrollsColumn(QWidget* w) const;
    QScrollArea* controlScroll_ = nullptr;
    // The menu bar's menus, empty; each concern adds its items in its Build<Group>().
    void BuildMenus();
    // The shell's own items and buttons, after every concern's: they close the menus and the
    // control column.
    void BuildShellItems();
    // A key of the window (see FormKeyDown); anyModifiers: taken whatever else is held, else
    // only with exactly `modifiers`, and only from the keypad when they hold KeypadModifier.
    void AddFormKey(int key, Qt::KeyboardModifiers modifiers, bool anyModifiers,
                    std::function<void()> action);
    // A button of the window, named as its control, its click running `click` when given.
    QPushButton* NewButton(const QString& caption, const char* name, QWidget* parent,
                           void (TMasterForm::*click)() = nullptr);
    // False when the StopAtUnconnected rule ended the walk early.
    bool ForEachCameraRow(TRowRule rule, const std::function<void(const TCameraRow&)>& visit) const;
    // The camera of a connected camera row, else nullptr.
    TKavikII* ConnectedCamera(int row) const;
    bool AnyCameraConnected() const;
    void ShowCameraBitmap(TKavikII& cam);
    // Stops and destroys camera n (1-4) when it exists, with the shut-down log lines.
    void ReleaseCamera(int n);
    void Log(const std::string& line) const;

    // The memory segment in use of camera cam (the item of MemSegCB), nullptr when it has none.
    TMemSegment* CurrentSegment(TKavikII& cam) const;

    std::array<std::unique_ptr<TKavikII>, 4> CameraTable;
    int CurrentCamera = 1;
    // The item of the segment selector MemSegCB: the memory segment in use by every camera.
    int SegmentIndex = 0;
    // 0 Stopped, 1 View, 2 Armed.
    int CaptureMode = 0;
    bool FileInputMode = false;
    TInputGrid* InputGrid = nullptr;
    TImageView* Image1 = nullptr;
    QLabel* ImSize = nullptr;
    QLabel* BuffStatus = nullptr;
    // Groups of the control column are added top to bottom by the Build<Group>() calls.
    QVBoxLayout* ControlColumn = nullptr;
    // Below the main image: the zoom strip, then play controls and the slider.
    QVBoxLayout* ImageColumn = nullptr;
    // Side pages (tools, pixel analysis); hidden while it has none.
    QTabWidget* PageControl1 = nullptr;
    QPushButton* SettingsBtn = nullptr;
    QPushButton* AboutBtn = nullptr;
    QMenu* FileMenu = nullptr;
    QMenu* ControlMenu = nullptr;
    QMenu* ImageQualityMenu = nullptr;
    QMenu* SettingsMenu = nullptr;
    QMenu* HelpMenu = nullptr;
    QAction* Close1 = nullptr;
    QAction* DefaultSettings1 = nullptr;
    QAction* KavikIIManual1 = nullptr;
    QAction* About1 = nullptr;
    struct TFormKey {
        int Key;
        Qt::KeyboardModifiers Modifiers;
        bool AnyModifiers;
        std::function<void()> Action;
        bool Matches(int key, Qt::KeyboardModifiers modifiers) const;
    };
    const TFormKey* FindFormKey(int key, Qt::KeyboardModifiers modifiers) const;
    std::vector<TFormKey> formKeys_;
    bool closed_ = false;
    // Why the probe found no board when the format file, not the hardware, is at fault.
    std::string formatError_;
    QColor background_{Qt::black};

    // ---- inputs
    void BuildInputs();
    // Camera rows added to the input list in this run.
    int CamCount = 0;
    QGroupBox* InputGroup = nullptr;
    QPushButton* ConnectBut = nullptr;
    QPushButton* editBtn = nullptr;
    QPushButton* delBtn = nullptr;
    QAction* OpenCamera1 = nullptr;
    // The row of buttons under the list; other concerns add theirs.
    QHBoxLayout* InputButtons = nullptr;

    // ---- live picture
    void BuildLive();
    void TerminateGrabThread();
    // The pictures the frame-grab thread draws (main image, full screen) take a new size.
    void SizeLivePictures(int width, int height);
    // What a new frame-grab thread draws into (main image, full screen) and its OnTerminate.
    TLiveViewSeam LiveSeam();
    // The running frame-grab thread until it is told to terminate; it frees itself.
    TFrameGrabThread* GrabThread = nullptr;
    // Image1's live picture, drawn by the frame-grab thread.
    std::shared_ptr<TLiveImage> LiveImage;
    QGroupBox* CamVidConGB = nullptr; // View, Stop, state labels, camera information
    QPushButton* VABut = nullptr;
    QPushButton* StopBut = nullptr;
    QPushButton* CamInfo = nullptr;
    QLabel* ViewLabel = nullptr;
    QAction* View2 = nullptr;

    // ---- display
    void BuildDisplay();
    void ShowZoom(int decimals);
    QPushButton* ZoomInBut = nullptr;
    QPushButton* ZoomOutBut = nullptr;
    QPushButton* NoZoomBut = nullptr;
    QLabel* ZoomLabel = nullptr;
    QAction* ZoomIn1 = nullptr;
    QAction* ZoomOut1 = nullptr;
    QPushButton* FitBut = nullptr;
    // Post-record adjustments: in the segment's camera; a timer lets a spin settle first.
    QGroupBox* PostRecGroup = nullptr;
    QSpinBox* BrightSpin = nullptr;
    QSpinBox* ContrastSpin = nullptr;
    QComboBox* PostRecWB = nullptr;
    QComboBox* PostGammaCombo = nullptr;
    TFormTimer* Timer1 = nullptr;
    TFullScreenForm* FullScreenForm = nullptr;
    // The camera rows of the selected slot while its camera is connected (the post-record walk).
    void ForEachSelectedCameraRow(const std::function<void(TKavikII&)>& visit);
    // The frame-grab thread learns whether the full-screen view shows.
    void TellGrabThreadFullScreen();

    // ---- record cycle
    void BuildRecord();
    void ArmCameras();
    void SetVAButImage(int index);
    void SetLamp(int lamp);
    // Widgets of other concerns, found by name when they exist.
    void EnableNamed(std::initializer_list<const char*> names, bool enable);
    bool ArmCancelled = false;
    bool ArmDelayElapsed = false;
    int MasterCamera = 1;
    int AllUnitsMask = 1;
    int autoDownloads_ = 0;
    QPushButton* TriggerBut = nullptr;
    QLabel* ArmLabel = nullptr;
    QLabel* TrigLabel = nullptr;
    QLabel* TrigImage = nullptr; // the ready lamp
    TFormTimer* ArmDelay = nullptr;
    TFormTimer* Delay = nullptr;
    QAction* Arm1 = nullptr;
    QAction* Trigger1 = nullptr;
    int vaImage_ = 4;
    int lamp_ = 0;
    // Armings so far and the last capture handled: the end of a capture is handled once.
    int armings_ = 0;
    int processed_ = 0;
    bool waiting_ = false;

    // ---- trigger position and memory segments
    void BuildSegmentsGroup();
    // The segment in use of camera n, or nullptr.
    TMemSegment* CurrentSegment(int cameraNumber) const;
    // Selects segment k (0-based) in MemSegCB and as the one in use.
    void SelectSegment(int k);
    // The segment tables of the connected camera rows, in list order ("Segments.bin").
    std::vector<CameraSegments> ConnectedSegmentTables() const;
    // What the memory segmentation dialog reaches of the window.
    TMemSegHost SegmentationHost();
    // Connects one camera row up to the head probe (true when the head answered).
    bool OpenCameraRow(int row, double gamma);
    // The recovery's connection of one camera row, keeping board memory (true when connected).
    bool ConnectRecoveredRow(int row);
    bool Recovering = false;
    QGroupBox* RecGroupBox = nullptr;
    QComboBox* TRiggerCombo = nullptr;
    QPushButton* BitBtn1 = nullptr;
    QComboBox* MemSegCB = nullptr;

    // ---- automatic download
    void BuildAutoDownload();
    // The download itself; true when every folder was made and no raw save was cancelled.
    bool AutoDownload();
    // The raw copy of one camera into its folder of the session; false when it did not complete.
    bool DownloadRaw(int row, TKavikII& cam, const std::string& caption, const std::string& session,
                     const std::string& fileName);
    QPushButton* AutoDownloadBut = nullptr;
    // Free megabytes on the file system of a save path (replaced by tests).
    std::function<long long(const std::string&)> FreeSpaceMB;

    // ---- playback
    void BuildPlayback();
    // Drawn, in order, into every picture ShowFrame shows (the tools' cross hair).
    void AddFrameOverlay(std::function<void(QImage&)> overlay);
    // The trigger-position choice is "Start".
    bool TriggerAtStart() const;
    // Camera n's segment in use no longer holds a recording (View cleared it): the slider binds
    // to nothing, quietly, and Save As is off, so no play or save reads its stale buffers.
    void RecordingCleared(int cameraNumber);
    // Stop's playback part: the timer off, step 1, no loop.
    void StopPlaying();
    void Play(bool backwards);
    // Every connected camera and the slider to `frame`, logged as logText + frame.
    void GoToFrame(int frame, const char* logText);
    // Shows the status picture (noplayimage, Playfimage, playbimage, loopfImage, loopbImage).
    void ShowPlayImage(const char* picture);
    // Mark in / out for every camera (the button handlers).
    void Mark(bool in);
    // The slider's mark from the button or the typed value; false leaves everything as it was.
    // againstOtherMark: the button keeps the marks at least two frames apart (the camera side).
    bool TakeMark(bool in, bool againstOtherMark);
    // The current camera when it exists and is connected, else nullptr.
    TKavikII* CurrentConnectedCamera() const;
    std::vector<std::function<void(QImage&)>> frameOverlays_;
    // Frames advanced per play tick.
    int PlayStep = 1;
    bool PlayBackwards = false;
    // Wrap at the ends of the marked range instead of stopping.
    bool PlayLoop = false;
    // Set by a click into MarkinEdit / Markoutedit: the mark buttons take the typed value.
    bool EditingMarkIn = false;
    bool EditingMarkOut = false;
    TFormTimer* Playtimer = nullptr;
    QPushButton* RewindBtn = nullptr;
    QPushButton* StepBBut = nullptr;
    QPushButton* PlayBackBut = nullptr;
    QPushButton* PlayBut = nullptr;
    QPushButton* StepFBut = nullptr;
    QPushButton* EndBut = nullptr;
    QPushButton* Markinbut = nullptr;
    QPushButton* Markoutbut = nullptr;
    QSpinBox* Playratespin = nullptr;
    QCheckBox* SkipFramesCheck = nullptr;
    QLabel* playimage = nullptr;
    // "Lock": PlayStep grows so that playback keeps its rate.
    bool LockRate = false;
    // A frame is being shown by the play timer or the slider event: neither re-enters.
    bool ShowingFrame = false;
    // Set by callers that move the slider without wanting the frame drawn.
    bool SliderMuted = false;
    // The select-whole-range command is moving the slider.
    bool RangeSelecting = false;
    QGroupBox* PlayControls = nullptr;
    TStrata* Strata1 = nullptr;
    QLineEdit* CurrentFrameEdit = nullptr;
    QLineEdit* CurMSEdit = nullptr;
    QLineEdit* MarkinEdit = nullptr;
    QLineEdit* Markoutedit = nullptr;
    QLineEdit* FileSizeEdit = nullptr;

    // ---- file review
    void BuildFileReview();
    // The reviewed input, nullptr when its slot is empty or none is reviewed.
    TAVIinfo* ReviewedInput() const;
    // A video row became selected: file-review mode on and the slider bound to its input.
    void SelectFileRow(int row);
    void BindFileSlider(TAVIinfo& input);
    // The input's CurrentFrame fetched into the main picture.
    void ShowFileFrame(TAVIinfo& input);
    // CurrentFrame to `frame`, the review time, the picture and the slider after it.
    void MoveFileTo(TAVIinfo& input, int frame);
    // The file side of the play controls.
    void FilePlay(bool backwards);
    void FileStop();
    void FileStep(int delta);
    void FileRewind();
    void FileToEnd();
    void FileSliderMoved(int frame);
    void FileMarkMoved(bool in, int frame);
    void FileMark(bool in);
    // "Delete Sel" on a video row: its input freed, the row removed.
    void DeleteFileRow(int row);
    // A play timer (camera or file) runs.
    bool Playing() const;
    // The index in FileInputs of the reviewed input.
    int ReviewIndex = -1;
    TFormTimer* AVIPlayback = nullptr;
    QPushButton* AddAVIBtn = nullptr;
    QAction* OpenVideo1 = nullptr;

    // ---- raw copy of board memory
    void BuildRawCopy();
    QAction* SaveRawCopy1 = nullptr;

    // ---- record settings
    void BuildRecordSettings();
    TKavikII* CurrentCameraObject() const;
    bool CurrentSegmentUnsaved(const TKavikII& cam) const;
    bool CurrentSegmentAnalysed(const TKavikII& cam) const;
    // The recorded-data question when the current segment holds an unsaved recording; true to
    // go on.
    bool AskToDropRecording();
    // The connected camera row of CurrentCamera, when the walk reaches it.
    void ForCurrentCamera(const std::function<void(const TCameraRow&)>& visit);
    // Picture size, record time and ImSize after the camera's area changed.
    void ShowGeometry(TKavikII& cam);
    void SnapAndShow(TKavikII& cam, int buffer);
    // Draws the last captured buffer and shows it.
    void RenderLastAndShow(TKavikII& cam);
    // ShutterCombo on the item of a shutter (a custom one shows its microseconds).
    void ShowShutter(int shutter);
    // What a click of the snap button does: a fresh still of the current camera when not live.
    void SnapStill();
    // True while a white-balance pick button is down.
    bool WhitePickMode = false;
    QComboBox* FrameRateCombo = nullptr;
    QComboBox* ShutterCombo = nullptr;
    QToolButton* CustShutBut = nullptr;
    QComboBox* GainCombo = nullptr;
    QComboBox* WBCombo = nullptr;
    QComboBox* PreGammaCombo = nullptr;
    QToolButton* LowLightSpeed = nullptr;
    QToolButton* VGASpeed = nullptr;
    QToolButton* WBSpeed1 = nullptr;
    QGroupBox* RecInfoGroup = nullptr;
    QLineEdit* RecTimeEdit = nullptr;
    std::vector<QAction*> GainItemsMenu, GammaItemsMenu, WBItemsMenu;

    // ---- area of interest
    void BuildAOI();
    void Image1MouseEvent(QMouseEvent* event);
    // The focus rectangle of a drag, or the outline of the dragged area.
    void DrawSelection(QPainter& p);
    void ShowCorners(const TKavikII& cam);
    // After a change of area on every camera: segments, settings, and View again when it ran.
    void AreaChanged(bool wasLive);
    // "Select" raised; enabled or not.
    void EndSelecting(bool selectEnabled);
    // The common steps of Set and Set To Default AOI after the camera took the rectangle.
    void FinishSet(TKavikII& cam);
    // Ends the live view for a change of area; true when it ran.
    bool PauseLiveForArea();
    // True while "Select" is down.
    bool SelectingAOI = false;
    // The dragged rectangle in picture coordinates (SelTop, SelLeft, SelBottom, SelRight).
    PictureRect Selection;
    QPoint dragStart_, dragEnd_;
    bool dragging_ = false;
    TRadioGroup* sizeradio = nullptr;
    QGroupBox* AOIGroup = nullptr;
    QComboBox* preCB = nullptr;
    QToolButton* SelectAOISpeed = nullptr;
    QPushButton* SetAOIButton = nullptr;
    QPushButton* ResetAOIBut = nullptr;
    QPushButton* SetDefAOI = nullptr;
    QLabel* TLLAb = nullptr;
    QLabel* BRLAb = nullptr;

    // ---- measurement tools
    // Grid, cross hair, colours and reticle points: drawn on every frame shown and burnt into
    // saved frames from here.
    TToolsState Tools;
    // The tools' and the charts' widgets and modes (MainTools.cpp, MainCharts.cpp); owned by
    // the window as its children.
    friend struct TToolsUi;
    friend struct TChartsUi;
    struct TToolsUi* ToolsUi = nullptr;
    struct TChartsUi* ChartsUi = nullptr;
    void BuildTools();
    // False, with the message shown, for a file input or a camera slot without a camera.
    bool ToolAllowed();
    void ShowToolsPage();
    // The white reference pick ends: its button up, the picture's clicks no longer pick.
    void EndWhitePick();
    // A twin-button pointing tool (measure, calibrate) switched on or off: refused and left off
    // by the guards; while on, the Tools page shows and the picture has the cross cursor.
    bool TogglePointingTool(struct TTwinMode& mode);
    void ShowCurrentFrameAgain();
    // The marks of a measurement, calibration or reticle in progress, in screen pixels.
    void DrawToolMarks(QPainter& p);
    void PickToolColour(QPushButton* panel, QColor& colour);
    void CalibrationPoint(QPointF at);
    // Switching the reticle off: the question, the file, RetNumP enabled again.
    void ReticleOff();
    void WriteReticleFile();
    void ReticlePress(int x, int y);
    // The frame shown again with the stored points as they are now; the crosses pressed on the
    // picture stay on it.
    void ShowReticleFrame();
    // The shown frame stepped back while the reticle runs: its points are taken again.
    void ReticleSteppedBack();
    // The tools' part of Image1's mouse handlers; x, y are screen pixels from the picture.
    void ToolsMouseDown(int x, int y);
    void ToolsMouseMove(int x, int y);
    void ToolsMouseUp(int x, int y);
    void BuildCharts();
    // False, with the message shown, for a file input, a slot without a camera, or (needData)
    // no recording in the segment in use.
    bool ChartAllowed(bool needData);
    // The pick's mark over the picture (row, column, cross or area) in the marking colour.
    void DrawChartMarks(QPainter& p);
    void SetChartMark(int mark, int x, int y, int pen);
    void ShowChart(const TChartData& data);
    void ProfileAt(int x, int y);
    void PixelOverTime(int x, int y);
    // kind: 0 row, 1 column, 2 area.
    void AverageOverTime(const TPixelRect& area, int kind);
    // Reads `area` of every frame of the marked range: kind 0 its one pixel, else its average.
    // False when cancelled.
    bool RunOverTime(const TPixelRect& area, int kind, const std::string& title,
                     QProgressBar* progress, TChartData& data);
    // The time tools back to idle: "Pick Pixel", Cancel disabled, progress 0, arrow cursor.
    void EndTimePick();
    void ChartsMouseDown(int x, int y);
    void ChartsMouseMove(int x, int y);
    void ChartsMouseUp(int x, int y);

    // ---- save-out
    void BuildSaveOut();
    // The save dialog until a path is chosen, asking before an existing file is overwritten
    // (Yes deletes it, No shows the dialog again); false when the dialog was cancelled.
    bool AskSavePath(TSvForm& dialog, const std::function<std::string()>& extension, std::string& path);
    // The progress window of a save, its "Cancel Save" reaching SaveCamera.
    void ShowSaveProgress(TProgForm& progress, const QString& caption);
    // One camera row's save of the individual Save As.
    void SaveCameraRow(const TCameraRow& r, int width, int height, const std::string& comment);
    // One camera's range of one segment as stills or an AVI, shown on `progress`, whose Cancel
    // Save reaches the camera. True, and the segment marked saved, when every frame was written.
    bool SaveCameraRange(TKavikII& cam, const TCameraSave& save, TProgForm& progress);
    void SaveJoined(const std::string& firstName, const std::string& secondName, bool vertical, int width,
                    int height, const std::string& comment);
    // The camera whose save runs: "Cancel Save" sets its cancel flag.
    TKavikII* SaveCamera = nullptr;
    QGroupBox* SaveGroup = nullptr;
    QPushButton* DownloadConvertBut = nullptr;
    QPushButton* DownloadMCFF = nullptr;
    QPushButton* SnapBut = nullptr;
};
