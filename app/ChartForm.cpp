/*
 * Shows one chart's points as a Qt Charts line and exports them. The constructor copies the
 * TChartData, builds a series from the label/value pairs, and fits the axes to them. The x axis
 * keeps about ten ticks on whole labels through each zoom. PNG export saves what the view
 * currently shows, while CSV export writes every stored point through ChartCsv. Both go through a
 * save dialog that opens at Settings.SavePath.
 */
#include "ChartForm.h"

#include "ChartsMath.h"
#include "globals.h"

#include <runtime/runtime.h>

#include <QChart>
#include <QChartView>
#include <QFileDialog>
#include <QFile>
#include <QHBoxLayout>
#include <QLineSeries>
#include <QPushButton>
#include <QValueAxis>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

TChartForm::TChartForm(const TChartData& data, QWidget* parent) : QDialog(parent), data_(data) {
    setObjectName("ChartForm");
    setWindowTitle(QString::fromStdString(data.Caption));
    setWindowFlag(Qt::WindowMaximizeButtonHint);
    resize(720, 480);

    series_ = new QLineSeries;
    // Labels or values beyond the shorter list are ignored.
    const std::size_t n = std::min(data.Labels.size(), data.Values.size());
    for (std::size_t i = 0; i < n; ++i) series_->append(data.Labels[i], data.Values[i]);
    series_->setPen(QPen(data.Colour, 1));

    chart_ = new QChart;
    chart_->setBackgroundBrush(Qt::white);
    chart_->addSeries(series_);
    chart_->legend()->hide();
    // The main title above the subtitle, in the title font.
    chart_->setTitle(QString("<div align=center><b>%1</b><br>%2</div>")
                         .arg(QString::fromStdString(data.Title).toHtmlEscaped(),
                              QString::fromStdString(data.Subtitle).toHtmlEscaped()));
    chart_->setTitleFont(QFont("Times New Roman", 12));
    chart_->setTitleBrush(Qt::black);
    auto* x = new QValueAxis;
    auto* y = new QValueAxis;
    x->setTitleText(QString::fromStdString(data.XTitle));
    y->setTitleText("Intensity");
    x->setLabelFormat("%d");
    for (QValueAxis* a : {x, y}) {
        a->setGridLineVisible(false);
        a->setLabelsFont(QFont("Arial", 8));
        a->setTitleFont(QFont("Arial", 9));
        a->setLabelsBrush(Qt::black);
        a->setTitleBrush(Qt::black);
    }
    chart_->addAxis(x, Qt::AlignBottom);
    chart_->addAxis(y, Qt::AlignLeft);
    series_->attachAxis(x);
    series_->attachAxis(y);
    if (n > 0) {
        const auto [lo, hi] = std::minmax_element(data.Labels.begin(), data.Labels.begin() + n);
        // One point still gets an axis of some width; ticks fall on whole labels.
        const int first = *lo - (*lo == *hi ? 1 : 0), last = *hi + (*lo == *hi ? 1 : 0);
        // About ten ticks on whole labels, again after every zoom.
        x->setTickType(QValueAxis::TicksDynamic);
        // Anchors ticks at the first whole label inside the range, with an interval of ceil(span /
        // 10) and at least 1. Example: 0..255 gives (255 + 9) / 10 = 26, so ticks fall at 0, 26,
        // 52 and so on. A zoom to 3.4..7.8 gives 4..7, so the interval is 1.
        auto ticks = [x](qreal lo, qreal hi) {
            const int from = int(std::ceil(lo)), to = int(std::floor(hi));
            x->setTickAnchor(from);
            x->setTickInterval(std::max(1, (to - from + 9) / 10));
        };
        connect(x, &QValueAxis::rangeChanged, this, ticks);
        x->setRange(first, last);
        // rangeChanged is emitted only on an actual change, so the ticks are set directly as well.
        ticks(first, last);
        const auto [vlo, vhi] = std::minmax_element(data.Values.begin(), data.Values.begin() + n);
        // Headroom above the line so that a flat series does not run along the frame.
        y->setRange(std::min(0.0, *vlo), std::max(*vhi * 1.1, *vhi + 1.0));
        y->applyNiceNumbers();
    }

    view_ = new QChartView(chart_, this);
    view_->setObjectName("ChartView");
    view_->setRenderHint(QPainter::Antialiasing);
    view_->setRubberBand(QChartView::RectangleRubberBand);

    PngBut = new QPushButton("Export PNG...", this);
    PngBut->setObjectName("PngBut");
    CsvBut = new QPushButton("Export CSV...", this);
    CsvBut->setObjectName("CsvBut");
    ResetZoomBut = new QPushButton("Reset Zoom", this);
    ResetZoomBut->setObjectName("ResetZoomBut");
    auto* close = new QPushButton("Close", this);
    connect(PngBut, &QPushButton::clicked, this, &TChartForm::ExportPngClick);
    connect(CsvBut, &QPushButton::clicked, this, &TChartForm::ExportCsvClick);
    connect(ResetZoomBut, &QPushButton::clicked, this, &TChartForm::ResetZoomClick);
    connect(close, &QPushButton::clicked, this, &QDialog::accept);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(PngBut);
    buttons->addWidget(CsvBut);
    buttons->addWidget(ResetZoomBut);
    buttons->addStretch();
    buttons->addWidget(close);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(view_, 1);
    layout->addLayout(buttons);
}

bool TChartForm::ExportPng(const QString& path) const {
    // Grabs the view as it is drawn, so the current zoom is what gets saved.
    return view_->grab().save(path, "PNG");
}

// Truncates any existing file. Returns false if the open fails or if fewer bytes are written than
// the text holds.
bool TChartForm::ExportCsv(const QString& path) const {
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
    const std::string text = ChartCsv(data_.XTitle, "Intensity", data_.Labels, data_.Values);
    return f.write(text.data(), static_cast<qint64>(text.size())) ==
           static_cast<qint64>(text.size());
}

void TChartForm::Export(const QString& filter, const QString& suffix, bool png) {
    // Where the program saves everything else, not the folder it was started from.
    QFileDialog dialog(this, "Export Chart", QString::fromStdString(Settings.SavePath), filter);
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    // Adds the suffix when the chosen name has none.
    dialog.setDefaultSuffix(suffix);
    if (rt::ShowModal(dialog) != rt::mrOk || dialog.selectedFiles().isEmpty()) return;
    const QString path = dialog.selectedFiles().front();
    if (!(png ? ExportPng(path) : ExportCsv(path)))
        rt::MessageDlg("Cannot write file \"" + path.toStdString() + "\".", rt::MsgType::Error,
                       rt::mbOK);
}

void TChartForm::ExportPngClick() {
    Export("PNG Image (*.png)", "png", true);
}

void TChartForm::ExportCsvClick() {
    Export("CSV File (*.csv)", "csv", false);
}

void TChartForm::ResetZoomClick() {
    chart_->zoomReset();
}
