// The main window's pixel tools: the pixel-peak table, the row or column profile, and a pixel's
// or a line's or an area's intensity over the marked frames, as charts. The time tools read only
// the pixels they need of each frame's buffer, with progress and Cancel.
#include "MainForm.h"

#include "ChartForm.h"
#include "ChartsMath.h"
#include "PictureHook.h"
#include "ImageView.h"
#include "PixelPeak.h"
#include "PlaybackMath.h"
#include "RadioGroup.h"
#include "fgrabwrapper.h"

#include <runtime/runtime.h>
#include <strata/TStrata.h>

#include <QColorDialog>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QVBoxLayout>

namespace {

// ChartAllowed shows this when a tool needs data and the current segment has none.
const char* const NoDataText =
    "There is no data in the selected camera''s buffers, please record first.";

// Selects which tool the next click on the picture goes to; ChartsMouseDown dispatches on it, and
// with PickNone the click goes to an open pixel-peak form.
enum TPick { PickNone, PickProfile, PickPixelOT, PickAverageOT };

TRadioGroup* Radio(const QString& title, const QStringList& items, const char* name,
                   QWidget* parent) {
    auto* g = new TRadioGroup(title, items, parent);
    g->setObjectName(name);
    // The group starts on its first item, so ItemIndex reads 0 until the user changes it.
    g->SetItemIndex(0);
    return g;
}

QLabel* Field(const char* name, QWidget* parent) {
    auto* l = new QLabel(parent);
    l->setObjectName(name);
    return l;
}

TPixels PixelsOf(const QImage& img) {
    // The result points into img's pixel memory, so img must outlive it; the stride is
    // bytesPerLine, which can be larger than width times bytes per pixel.
    return {img.constBits(), img.width(), img.height(), static_cast<int>(img.bytesPerLine())};
}

} // namespace

// Holds the chart tools' widgets and state for TMasterForm; BuildCharts creates it and it is
// deleted when the form is destroyed.
struct TChartsUi {
    TRadioGroup* DisplayOptions = nullptr;
    TRadioGroup* PPRBGridSize = nullptr;
    QComboBox* PPGridSizeList = nullptr;
    QPushButton* PixelPeakbtn = nullptr;
    QPushButton* PPColour = nullptr;
    TRadioGroup* Orientation = nullptr;
    QPushButton* PixelRCpick = nullptr;
    QLabel* PixelRCPos = nullptr;
    QPushButton* PixelOTBut = nullptr;
    QPushButton* PixelOTCancelBut = nullptr;
    QLabel* PixelOTPos = nullptr;
    QLabel* PixelOTRange = nullptr;
    QProgressBar* PixelOTProgress = nullptr;
    TRadioGroup* AverageValueOf = nullptr;
    QPushButton* PixelAOTBut = nullptr;
    QPushButton* PixelAOTCancelBut = nullptr;
    QLabel* PixelAOTPos = nullptr;
    QLabel* PixelAOTRange = nullptr;
    QProgressBar* PixelAOTProgress = nullptr;
    // QPointer turns null when the peak form is deleted, so the checks in PixelPeakbtnClick and
    // ChartsMouseDown never reach a deleted dialog.
    QPointer<TPixelPeakForm> PixelPeakForm;

    // The marking colour of picks and areas.
    QColor MarkColour{Qt::red};
    TPick Pick = PickNone;
    // Set by the two Cancel buttons and read by the RunOverTime loop between frames.
    bool Cancelled = false;
    // Marks over the picture in picture pixels: a row, a column, a cross or a rectangle.
    enum TMark { MarkNone, MarkRow, MarkColumn, MarkCross, MarkRect } Mark = MarkNone;
    int MarkX = 0, MarkY = 0;
    TPixelRect MarkArea;
    // Pen width of the mark: 5 for a pixel-peak area, 4 for every other mark.
    int MarkPen = 4;
    // The area being dragged for "Area of Interest".
    bool Dragging = false;
    // Both corners are in picture coordinates, converted by ScreenToImage.
    QPointF DragStart, DragEnd;

    // An item index of -1 (nothing selected) is clamped to 0, the red channel.
    int Option() const { return std::max(0, DisplayOptions->ItemIndex()); }
};

void TMasterForm::BuildCharts() {
    auto* ui = new TChartsUi;
    ChartsUi = ui;
    // The lambda captures the raw pointer, so ui lives exactly as long as the form.
    connect(this, &QObject::destroyed, this, [ui] { delete ui; });

    auto* page = new QWidget(PageControl1);
    page->setObjectName("PixelAnalysis");
    auto* layout = new QVBoxLayout(page);
    ui->DisplayOptions = Radio("Display Options For All Tools",
                               {"Red Chanel", "Green Chanel", "Blue Chanel", "Intensity 1 RGB / 3",
                                "Intensity 2 RGB Formula"},
                               "DisplayOptions", page);
    layout->addWidget(ui->DisplayOptions);

    auto* peak = new QGroupBox("Pixel Peak", page);
    peak->setObjectName("PixPeakGB");
    ui->PixelPeakbtn = NewButton("Pixel Peak", "PixelPeakbtn", peak, &TMasterForm::PixelPeakbtnClick);
    ui->PPRBGridSize = Radio("Size of Grid", {"Whole Image Size", "Defined Area"}, "PPRBGridSize", peak);
    // Every radio button in the group is connected, so a click on any of them updates whether the
    // size list is enabled.
    for (QRadioButton* b : ui->PPRBGridSize->findChildren<QRadioButton*>())
        connect(b, &QRadioButton::clicked, this, &TMasterForm::PPRBGridSizeClick);
    ui->PPGridSizeList = new QComboBox(peak);
    ui->PPGridSizeList->setObjectName("PPGridSizeList");
    ui->PPGridSizeList->addItems({"11 x 11", "51 x 51"});
    // Stays disabled until "Defined Area" is chosen (see PPRBGridSizeClick).
    ui->PPGridSizeList->setEnabled(false);
    ui->PPColour = NewButton("", "PPColour", peak, &TMasterForm::PPColourClick);
    ui->PPColour->setFixedSize(40, 20);
    // The button face shows the current marking colour.
    ui->PPColour->setStyleSheet("background-color: " + ui->MarkColour.name() + ";");
    auto* pg = new QGridLayout(peak);
    pg->addWidget(ui->PPRBGridSize, 0, 0, 2, 1);
    pg->addWidget(ui->PPGridSizeList, 0, 1);
    pg->addWidget(ui->PixelPeakbtn, 1, 1);
    pg->addWidget(new QLabel("Marking Colour", peak), 2, 0);
    pg->addWidget(ui->PPColour, 2, 1);
    layout->addWidget(peak);

    auto* values = new QGroupBox("Pixel Values", page);
    values->setObjectName("PixValGB");
    auto* vg = new QGridLayout(values);
    ui->Orientation = Radio("Orientation", {"Row", "Coloumn"}, "Orientation", values);
    ui->PixelRCpick = NewButton("Pick Pixel", "PixelRCpick", values, &TMasterForm::PixelRCpickClick);
    ui->PixelRCPos = Field("PixelRCPos", values);
    vg->addWidget(new QLabel("Row / Column Profile", values), 0, 0, 1, 2);
    vg->addWidget(ui->Orientation, 1, 0, 2, 1);
    vg->addWidget(ui->PixelRCpick, 1, 1);
    vg->addWidget(ui->PixelRCPos, 2, 1);

    ui->PixelOTBut = NewButton("Pick Pixel", "PixelOTBut", values, &TMasterForm::PixelOTButClick);
    ui->PixelOTCancelBut =
        NewButton("Cancel", "PixelOTCancelBut", values, &TMasterForm::PixelOTCancelButClick);
    ui->PixelOTCancelBut->setEnabled(false);
    ui->PixelOTPos = Field("PixelOTPos", values);
    ui->PixelOTRange = Field("PixelOTRange", values);
    ui->PixelOTProgress = new QProgressBar(values);
    ui->PixelOTProgress->setObjectName("PixelOTProgress");
    vg->addWidget(new QLabel("Pixel Intensity Over Time", values), 3, 0, 1, 2);
    vg->addWidget(ui->PixelOTBut, 4, 0);
    vg->addWidget(ui->PixelOTCancelBut, 4, 1);
    vg->addWidget(ui->PixelOTPos, 5, 0);
    vg->addWidget(ui->PixelOTRange, 5, 1);
    vg->addWidget(ui->PixelOTProgress, 6, 0, 1, 2);

    ui->AverageValueOf = Radio("Average Value Of", {"Row", "Column", "Area of Interest"},
                               "AverageValueOf", values);
    ui->PixelAOTBut = NewButton("Pick Pixel", "PixelAOTBut", values, &TMasterForm::PixelAOTButClick);
    ui->PixelAOTCancelBut =
        NewButton("Cancel", "PixelAOTCancelBut", values, &TMasterForm::PixelAOTCancelButClick);
    ui->PixelAOTCancelBut->setEnabled(false);
    ui->PixelAOTPos = Field("PixelAOTPos", values);
    ui->PixelAOTRange = Field("PixelAOTRange", values);
    ui->PixelAOTProgress = new QProgressBar(values);
    ui->PixelAOTProgress->setObjectName("PixelAOTProgress");
    vg->addWidget(new QLabel("Average Intensity Over Time", values), 7, 0, 1, 2);
    vg->addWidget(ui->AverageValueOf, 8, 0, 2, 1);
    vg->addWidget(ui->PixelAOTBut, 8, 1);
    vg->addWidget(ui->PixelAOTCancelBut, 9, 1);
    vg->addWidget(ui->PixelAOTPos, 10, 0);
    vg->addWidget(ui->PixelAOTRange, 10, 1);
    vg->addWidget(ui->PixelAOTProgress, 11, 0, 1, 2);
    layout->addWidget(values);
    layout->addStretch();
    PageControl1->addTab(page, "Pixel Analysis");
    PageControl1->setVisible(true);

    // Mouse events on Image1 go to the chart handlers, and DrawChartMarks paints over the picture.
    HookPicture(Image1, {[this](int x, int y) { ChartsMouseDown(x, y); },
                         [this](int x, int y) { ChartsMouseMove(x, y); },
                         [this](int x, int y) { ChartsMouseUp(x, y); },
                         [this](QPainter& p) { DrawChartMarks(p); }});
}

// ---- common steps ------------------------------------------------------------------------------

bool TMasterForm::ChartAllowed(bool needData) {
    // Every tool is refused during AVI review and when no camera is selected; with needData the
    // current segment must also exist and have Analysed nonzero. Pixel peak and the profile pass
    // false, the over-time tools pass true.
    if (FileInputMode) {
        rt::MessageDlg("Option not avaiable with AVI review.", rt::MsgType::Information, rt::mbOK);
        return false;
    }
    TKavikII* cam = CurrentCameraObject();
    if (!cam) {
        rt::MessageDlg("Selected camera is not connected.", rt::MsgType::Information, rt::mbOK);
        return false;
    }
    const TMemSegment* s = CurrentSegment(*cam);
    if (needData && (!s || s->Analysed == 0)) {
        rt::MessageDlg(NoDataText, rt::MsgType::Information, rt::mbOK);
        return false;
    }
    return true;
}

void TMasterForm::DrawChartMarks(QPainter& p) {
    const TChartsUi& ui = *ChartsUi;
    const QSize size = Image1->Picture().size();
    p.setPen(QPen(ui.MarkColour, ui.MarkPen));
    p.setBrush(Qt::NoBrush);
    // Marks are stored in picture pixels and mapped to the screen here, so they follow the zoom
    // and the offsets.
    auto at = [this](double x, double y) { return Image1->ImageToScreen(QPointF(x, y)); };
    switch (ui.Mark) {
    case TChartsUi::MarkRow:
        // A row mark spans the whole picture width at MarkY.
        p.drawLine(at(0, ui.MarkY), at(size.width(), ui.MarkY));
        break;
    case TChartsUi::MarkColumn:
        p.drawLine(at(ui.MarkX, 0), at(ui.MarkX, size.height()));
        break;
    case TChartsUi::MarkCross:
        // The arms run 5 pixels back and 6 forward; for example, at x 10 the horizontal arm runs
        // from 5 to 16.
        p.drawLine(at(ui.MarkX - 5, ui.MarkY), at(ui.MarkX + 6, ui.MarkY));
        p.drawLine(at(ui.MarkX, ui.MarkY - 5), at(ui.MarkX, ui.MarkY + 6));
        break;
    case TChartsUi::MarkRect:
        // One is added to Right and Bottom so the last pixel is covered: an area from 10 to 12 is
        // drawn from 10 to 13, three pixels wide.
        p.drawRect(QRect(at(ui.MarkArea.Left, ui.MarkArea.Top),
                         at(ui.MarkArea.Right + 1, ui.MarkArea.Bottom + 1)));
        break;
    case TChartsUi::MarkNone:
        break;
    }
    // During a drag a dashed one-pixel rectangle is drawn on top of whatever mark is set.
    if (ui.Dragging) {
        p.setPen(QPen(ui.MarkColour, 1, Qt::DashLine));
        p.drawRect(QRectF(Image1->ImageToScreen(ui.DragStart), Image1->ImageToScreen(ui.DragEnd)));
    }
}

void TMasterForm::SetChartMark(int mark, int x, int y, int pen) {
    TChartsUi& ui = *ChartsUi;
    // The int is cast straight to TMark, so callers pass TChartsUi mark values.
    ui.Mark = static_cast<TChartsUi::TMark>(mark);
    ui.MarkX = x;
    ui.MarkY = y;
    ui.MarkPen = pen;
    // The repaint makes DrawChartMarks run with the new mark.
    Image1->viewport()->update();
}

void TMasterForm::ShowChart(const TChartData& data) {
    // Modal: it returns only after the chart window is closed, which the callers depend on to
    // clear marks afterwards.
    TChartForm chart(data, this);
    rt::ShowModal(chart);
}

// ---- pixel peak --------------------------------------------------------------------------------

void TMasterForm::PixelPeakbtnClick() {
    TChartsUi& ui = *ChartsUi;
    if (!ChartAllowed(false)) return;
    TKavikII& cam = *CurrentCameraObject();
    QImage picture;
    {
        std::lock_guard lock(cam.Bitmap.CanvasLock);
        // The copy is made under CanvasLock, so the peak form gets a picture of its own.
        picture = cam.Bitmap.Image.copy();
    }
    // Only one peak form exists at a time; an open one is closed first.
    if (ui.PixelPeakForm) ui.PixelPeakForm->close();
    const bool whole = ui.PPRBGridSize->ItemIndex() == 0;
    // List index 1 gives a 51 grid and any other index gives 11.
    const int size = ui.PPGridSizeList->currentIndex() == 1 ? 51 : 11;
    auto* form = new TPixelPeakForm(picture, cam.Mono, whole, size, this);
    ui.PixelPeakForm = form;
    // Closing puts the camera's picture back, without the area's mark.
    connect(form, &QDialog::finished, this, [this] {
        SetChartMark(TChartsUi::MarkNone, 0, 0, 4);
        if (TKavikII* c = CurrentConnectedCamera()) ShowCameraBitmap(*c);
    });
    // Shown without blocking, so clicks on the picture keep reaching ChartsMouseDown, which passes
    // them to this form while Pick is PickNone.
    form->show();
}

void TMasterForm::PPRBGridSizeClick() {
    // The list is enabled only for "Defined Area", item 1.
    ChartsUi->PPGridSizeList->setEnabled(ChartsUi->PPRBGridSize->ItemIndex() == 1);
}

void TMasterForm::PPColourClick() {
    TChartsUi& ui = *ChartsUi;
    QColorDialog dialog(ui.MarkColour, this);
    dialog.setOption(QColorDialog::DontUseNativeDialog);
    // The colour changes only when the dialog is accepted.
    if (rt::ShowModal(dialog) != rt::mrOk) return;
    ui.MarkColour = dialog.currentColor();
    ui.PPColour->setStyleSheet("background-color: " + ui.MarkColour.name() + ";");
    Image1->viewport()->update();
}

// ---- row or column profile ---------------------------------------------------------------------

void TMasterForm::PixelRCpickClick() {
    TChartsUi& ui = *ChartsUi;
    if (!ChartAllowed(false)) return;
    ShowCameraBitmap(*CurrentCameraObject());
    ui.PixelRCpick->setText("Picking");
    // The next click inside the picture reaches ProfileAt through ChartsMouseDown.
    ui.Pick = PickProfile;
    Image1->viewport()->setCursor(Qt::CrossCursor);
}

void TMasterForm::ProfileAt(int x, int y) {
    TChartsUi& ui = *ChartsUi;
    TKavikII* cam = CurrentCameraObject();
    // Pick is cleared first, so a further click does not start another profile.
    ui.Pick = PickNone;
    ui.PixelRCPos->setText(QString::fromStdString(PickPositionText(x, y)));
    const bool row = ui.Orientation->ItemIndex() == 0;
    SetChartMark(row ? TChartsUi::MarkRow : TChartsUi::MarkColumn, x, y, 4);
    if (cam) {
        QImage picture;
        {
            std::lock_guard lock(cam->Bitmap.CanvasLock);
            // Converted under the lock so RowProfile and ColumnProfile always read one known pixel
            // layout.
            picture = cam->Bitmap.Image.convertToFormat(QImage::Format_RGB888);
        }
        const int option = ui.Option();
        // A row profile is taken at y, a column profile at x.
        const std::vector<int> profile = row ? RowProfile(PixelsOf(picture), option, y)
                                             : ColumnProfile(PixelsOf(picture), option, x);
        TChartData data;
        data.Caption = data.Title = row ? "Pixel Row Intensity" : "Pixel Column Intensity";
        data.Subtitle = DisplayOptionSubtitle(option);
        data.XTitle = "Pixel Position";
        data.Colour = QColor::fromRgb(DisplayOptionColour(option));
        // Labels are pixel positions counted from 0.
        for (int k = 0; k < static_cast<int>(profile.size()); ++k) {
            data.Labels.push_back(k);
            data.Values.push_back(profile[k]);
        }
        ShowChart(data);
    }
    // These steps run after the modal chart closes, and also when no camera is found, so the mark,
    // the button and the cursor are always restored.
    SetChartMark(TChartsUi::MarkNone, 0, 0, 4);
    if (cam) ShowCameraBitmap(*cam);
    ui.PixelRCpick->setText("Pick Pixel");
    Image1->viewport()->unsetCursor();
}

// ---- over time ---------------------------------------------------------------------------------

void TMasterForm::PixelOTButClick() {
    TChartsUi& ui = *ChartsUi;
    // The button text serves as the busy flag, so a second click while picking is ignored.
    if (ui.PixelOTBut->text() == "Picking") return;
    // Over-time tools need recorded data in the current segment.
    if (!ChartAllowed(true)) return;
    ui.PixelOTCancelBut->setEnabled(true);
    ui.PixelOTBut->setText("Picking");
    ui.Pick = PickPixelOT;
    Image1->viewport()->setCursor(Qt::CrossCursor);
}

void TMasterForm::PixelAOTButClick() {
    TChartsUi& ui = *ChartsUi;
    if (ui.PixelAOTBut->text() == "Picking") return;
    if (!ChartAllowed(true)) return;
    ui.PixelAOTCancelBut->setEnabled(true);
    ui.PixelAOTBut->setText("Picking");
    ui.Pick = PickAverageOT;
    Image1->viewport()->setCursor(Qt::CrossCursor);
}

void TMasterForm::PixelOTCancelButClick() {
    // Cancelled is also read by a RunOverTime run in progress.
    ChartsUi->Cancelled = true;
    ChartsUi->PixelOTCancelBut->setEnabled(false);
    // A pick not yet made ends here.
    if (ChartsUi->Pick == PickPixelOT) EndTimePick();
}

void TMasterForm::PixelAOTCancelButClick() {
    ChartsUi->Cancelled = true;
    ChartsUi->PixelAOTCancelBut->setEnabled(false);
    if (ChartsUi->Pick == PickAverageOT) EndTimePick();
}

// Both time tools are reset together, whichever one was active.
void TMasterForm::EndTimePick() {
    TChartsUi& ui = *ChartsUi;
    ui.Pick = PickNone;
    ui.Dragging = false;
    for (QPushButton* b : {ui.PixelOTBut, ui.PixelAOTBut}) b->setText("Pick Pixel");
    for (QPushButton* b : {ui.PixelOTCancelBut, ui.PixelAOTCancelBut}) b->setEnabled(false);
    for (QProgressBar* p : {ui.PixelOTProgress, ui.PixelAOTProgress}) p->setValue(0);
    SetChartMark(TChartsUi::MarkNone, 0, 0, 4);
    Image1->viewport()->unsetCursor();
}

bool TMasterForm::RunOverTime(const TPixelRect& area, int kind, const std::string& title,
                              QProgressBar* progress, TChartData& data) {
    TChartsUi& ui = *ChartsUi;
    TKavikII* cam = CurrentConnectedCamera();
    const TMemSegment* s = cam ? CurrentSegment(*cam) : nullptr;
    // Without a connected camera or current segment it returns false, so no chart is shown.
    if (!cam || !s) return false;
    // Frames come from Strata1's marked sub-range, both ends included.
    const int first = Strata1->SubBegFrame(), last = Strata1->SubEndFrame();
    const int option = ui.Option();
    data.Caption = data.Title = title;
    data.Subtitle = RangeSubtitle(first, last) + " " + DisplayOptionSubtitle(option);
    data.XTitle = "Frame Number";
    data.Colour = QColor::fromRgb(DisplayOptionColour(option));
    ui.Cancelled = false;
    // The max keeps the range non-empty; for example, frames 10 to 19 give 10 steps.
    progress->setRange(0, std::max(1, last - first + 1));
    progress->setValue(0);
    rt::HourglassCursor busy;
    // Sizes are inclusive: a single pixel {x, y, x, y} gives 1 by 1.
    const int w = area.Right - area.Left + 1, h = area.Bottom - area.Top + 1;
    QImage pixels;
    for (int f = first; f <= last && !ui.Cancelled; ++f) {
        // The frame number is mapped to a buffer of the segment.
        const TFrameBuffer b = FrameToBuffer(*s, cam->BufferCount, f);
        // Only the area is rendered, into the same image reused for every frame.
        cam->RenderArea(b.Buffer, area.Left, area.Top, w, h, pixels);
        const TPixels px = PixelsOf(pixels);
        int value = 0;
        // Kind 0 reads the one pixel at 0,0 of the rendered area; any other kind averages the
        // whole rendered area.
        if (kind == 0)
            value = OptionValueAt(px, option, 0, 0);
        else
            value = AreaAverage(px, option, {0, 0, w - 1, h - 1});
        data.Labels.push_back(f);
        data.Values.push_back(value);
        progress->setValue(f - first + 1);
        // Cancel takes effect after this frame.
        rt::ProcessMessages();
    }
    // False after a cancel; the callers then show no chart and the partial data is dropped.
    return !ui.Cancelled;
}

void TMasterForm::PixelOverTime(int x, int y) {
    TChartsUi& ui = *ChartsUi;
    ui.Pick = PickNone;
    const int first = Strata1->SubBegFrame(), last = Strata1->SubEndFrame();
    ui.PixelOTPos->setText(QString::fromStdString(PickPositionText(x, y)));
    // The range is shown before the run starts.
    ui.PixelOTRange->setText(QString::fromStdString(RangeText(first, last)));
    SetChartMark(TChartsUi::MarkCross, x, y, 4);
    TChartData data;
    if (RunOverTime({x, y, x, y}, 0, "Pixel Intensity Over Time", ui.PixelOTProgress, data)) {
        // Replaces the subtitle RunOverTime set with one built from RangeText.
        data.Subtitle = RangeText(first, last) + " " + DisplayOptionSubtitle(ui.Option());
        ShowChart(data);
    }
    // EndTimePick clears the cross and resets the buttons whether or not a chart was shown.
    EndTimePick();
}

void TMasterForm::AverageOverTime(const TPixelRect& area, int kind) {
    TChartsUi& ui = *ChartsUi;
    ui.Pick = PickNone;
    const int first = Strata1->SubBegFrame(), last = Strata1->SubEndFrame();
    ui.PixelAOTRange->setText(QString::fromStdString(RangeText(first, last)));
    // Indexed by kind: 0 row, 1 column, 2 area; kind must stay within 0 to 2.
    static const char* const titles[] = {"Row Average Intensity", "Column Average Intensity",
                                         "AOI Average Intensity Histogram"};
    TChartData data;
    // RunOverTime is always given 1 here, so every kind of average goes through AreaAverage.
    if (RunOverTime(area, 1, titles[kind], ui.PixelAOTProgress, data)) ShowChart(data);
    EndTimePick();
}

// ---- the picture's mouse ----------------------------------------------------------------------

void TMasterForm::ChartsMouseDown(int x, int y) {
    TChartsUi& ui = *ChartsUi;
    const QSize size = Image1->Picture().size();
    const QPointF at = Image1->ScreenToImage(QPoint(x, y));
    const int px = static_cast<int>(at.x()), py = static_cast<int>(at.y());
    const bool inside = px >= 0 && py >= 0 && px < size.width() && py < size.height();
    // An Area of Interest drag may start anywhere, even outside the picture; ChartsMouseUp clamps
    // the result.
    if (ui.Pick == PickAverageOT && ui.AverageValueOf->ItemIndex() == 2) {
        ui.Dragging = true;
        ui.DragStart = ui.DragEnd = at;
        return;
    }
    // Every other tool ignores clicks outside the picture.
    if (!inside) return;
    if (ui.Pick == PickProfile) {
        ProfileAt(px, py);
    } else if (ui.Pick == PickPixelOT) {
        PixelOverTime(px, py);
    } else if (ui.Pick == PickAverageOT) {
        const bool row = ui.AverageValueOf->ItemIndex() == 0;
        ui.PixelAOTPos->setText(QString::fromStdString(PickPositionText(px, py)));
        SetChartMark(row ? TChartsUi::MarkRow : TChartsUi::MarkColumn, px, py, 4);
        // A row average covers the full width at py, a column average the full height at px.
        AverageOverTime(row ? TPixelRect{0, py, size.width() - 1, py}
                            : TPixelRect{px, 0, px, size.height() - 1},
                        row ? 0 : 1);
    } else if (ui.PixelPeakForm) {
        ui.PixelPeakForm->PickPixel(px, py);
        // For a defined area the form's area is marked as a rectangle with pen 5.
        if (!ui.PixelPeakForm->WholeImage()) {
            const TPeakArea a = ui.PixelPeakForm->Area();
            ui.MarkArea = {a.Left, a.Top, a.Right, a.Bottom};
            SetChartMark(TChartsUi::MarkRect, px, py, 5);
        }
    }
}

void TMasterForm::ChartsMouseMove(int x, int y) {
    TChartsUi& ui = *ChartsUi;
    // Moves matter only during a drag.
    if (!ui.Dragging) return;
    ui.DragEnd = Image1->ScreenToImage(QPoint(x, y));
    Image1->viewport()->update();
}

void TMasterForm::ChartsMouseUp(int x, int y) {
    TChartsUi& ui = *ChartsUi;
    if (!ui.Dragging) return;
    ui.Dragging = false;
    ui.DragEnd = Image1->ScreenToImage(QPoint(x, y));
    const QSize size = Image1->Picture().size();
    // The corners go to ClampToPicture in drag order, whatever the direction, together with the
    // picture size.
    const TPixelRect r =
        ClampToPicture(static_cast<int>(ui.DragStart.x()), static_cast<int>(ui.DragStart.y()),
                       static_cast<int>(ui.DragEnd.x()), static_cast<int>(ui.DragEnd.y()),
                       size.width(), size.height());
    // A rectangle that is empty after clamping ends the pick without a chart.
    if (r.Right < r.Left || r.Bottom < r.Top) {
        EndTimePick();
        return;
    }
    ui.PixelAOTPos->setText(QString::fromStdString(AreaPositionText(r)));
    ui.MarkArea = r;
    SetChartMark(TChartsUi::MarkRect, 0, 0, 4);
    // Kind 2 selects the area title.
    AverageOverTime(r, 2);
}
