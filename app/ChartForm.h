// A pixel chart's window: one line of points with the chart's caption, titles and colour, drawn
// with Qt Charts; zoomed by dragging a rectangle (right click zooms back out), exported as PNG or
// as CSV of its points.
#pragma once

#include <QColor>
#include <QDialog>

#include <string>
#include <vector>

class QChart;
class QChartView;
class QLineSeries;
class QPushButton;

struct TChartData {
    std::string Caption;
    std::string Title;
    std::string Subtitle;
    std::string XTitle;
    QColor Colour;
    std::vector<int> Labels;
    std::vector<double> Values;
};

class TChartForm : public QDialog {
    Q_OBJECT
public:
    explicit TChartForm(const TChartData& data, QWidget* parent = nullptr);

    const TChartData& Data() const { return data_; }
    QChart* Chart() const { return chart_; }
    QLineSeries* Series() const { return series_; }
    QChartView* View() const { return view_; }

    // False when the file could not be written.
    bool ExportPng(const QString& path) const;
    bool ExportCsv(const QString& path) const;
    // The buttons: a save dialog for the file name, then the export.
    void ExportPngClick();
    void ExportCsvClick();
    void ResetZoomClick();

    QPushButton* PngBut = nullptr;
    QPushButton* CsvBut = nullptr;
    QPushButton* ResetZoomBut = nullptr;

private:
    void Export(const QString& filter, const QString& suffix, bool png);

    TChartData data_;
    QChart* chart_ = nullptr;
    QLineSeries* series_ = nullptr;
    QChartView* view_ = nullptr;
};
