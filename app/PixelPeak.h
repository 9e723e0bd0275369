// The pixel-peak window: raw values of one colour of the picture, for the whole picture or a
// square area about a clicked pixel, with the pixel coordinates as the table's headers.
#pragma once

#include "ToolsMath.h"

#include <QDialog>
#include <QImage>

class QLineEdit;
class QTableView;
class TPeakModel;
class TRadioGroup;

class TPixelPeakForm : public QDialog {
    Q_OBJECT
public:
    // picture: the camera's display bitmap; areaSize 11 or 51 for "Defined Area".
    TPixelPeakForm(const QImage& picture, bool mono, bool wholeImage, int areaSize,
                   QWidget* parent = nullptr);

    // A click on the picture at pixel (x, y): a defined area is centred on it, the whole picture
    // scrolls to it.
    void PickPixel(int x, int y);
    // "Color Selection": the table is filled again in the chosen colour.
    void WhoPixValColClick();
    // The picture the values come from (a new frame).
    void SetPicture(const QImage& picture);

    bool WholeImage() const { return whole_; }
    // The shown area: left, top, right, bottom in picture pixels (inclusive).
    TPeakArea Area() const { return area_; }
    // The table's text of the cell for picture pixel (x, y); empty outside the area.
    QString CellText(int x, int y) const;
    QColor TextColour() const;
    int Channel() const;

    TRadioGroup* WhoPixValCol = nullptr;
    QLineEdit* XEdit = nullptr; // "X Co-ordanate"
    QLineEdit* YEdit = nullptr; // "Y Co-ordanate"
    QTableView* Table = nullptr;

private:
    void ShowArea(const TPeakArea& area, int selectX, int selectY);

    QImage picture_;
    bool mono_;
    bool whole_;
    int size_;
    TPeakArea area_{0, 0, 0, 0};
    TPeakModel* model_ = nullptr;
};
