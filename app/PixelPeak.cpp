/*
 * Shows one colour channel of a picture as a table of raw byte values, for the whole picture or a
 * square area, with picture coordinates as the headers. The dialog converts the picture to 24-bit
 * RGB once, and every refill goes through ShowArea. ShowArea hands picture, area, channel and
 * colour to the model, then centres and selects one cell and echoes its coordinates in the two
 * read-only edits. The model keeps its own copy of these and reads each value from the picture's
 * scan lines only when the view asks for it. Colour clicks and new pictures refill with the same
 * area and selection; picture clicks move the area or only the selection.
 */
#include "PixelPeak.h"

#include "RadioGroup.h"

#include <QAbstractTableModel>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLineEdit>
#include <QRadioButton>
#include <QTableView>
#include <QVBoxLayout>

// Values are computed when shown: a whole picture has a million cells.
class TPeakModel : public QAbstractTableModel {
public:
    explicit TPeakModel(QObject* parent) : QAbstractTableModel(parent) {}

    // Wrapped in a reset so the view drops its cached row and column counts and asks again for
    // every shown cell.
    void Set(const QImage& picture, const TPeakArea& area, int channel, QColor colour) {
        beginResetModel();
        picture_ = picture;
        area_ = area;
        channel_ = channel;
        colour_ = colour;
        endResetModel();
    }
    // Bounds are inclusive: an area of 0..10 gives 11 rows, and the default area 0, 0, -1, -1
    // gives none.
    int rowCount(const QModelIndex& parent = {}) const override {
        return parent.isValid() ? 0 : area_.Bottom - area_.Top + 1;
    }
    int columnCount(const QModelIndex& parent = {}) const override {
        return parent.isValid() ? 0 : area_.Right - area_.Left + 1;
    }
    // Takes picture pixels, not table cells, at three bytes a pixel in RGB888, so channel 0, 1 or
    // 2 picks the red, green or blue byte. Pixels outside the picture show empty.
    QString Text(int x, int y) const {
        if (x < 0 || y < 0 || x >= picture_.width() || y >= picture_.height()) return {};
        const uchar* p = picture_.constScanLine(y) + 3 * x;
        return QString::number(p[channel_]);
    }
    QVariant data(const QModelIndex& index, int role) const override {
        // Cell (row, column) maps to pixel (Left + column, Top + row).
        if (role == Qt::DisplayRole) return Text(area_.Left + index.column(), area_.Top + index.row());
        if (role == Qt::ForegroundRole) return colour_;
        if (role == Qt::TextAlignmentRole) return int(Qt::AlignRight | Qt::AlignVCenter);
        return {};
    }
    QVariant headerData(int section, Qt::Orientation o, int role) const override {
        if (role != Qt::DisplayRole) return {};
        // Headers number picture pixels: column 0 of an area whose Left is 40 is headed 40.
        return (o == Qt::Horizontal ? area_.Left : area_.Top) + section;
    }

private:
    QImage picture_;
    TPeakArea area_{0, 0, -1, -1};
    int channel_ = 0;
    QColor colour_;
};

// The picture is converted here so Text can count on three bytes a pixel; any areaSize below 51
// becomes 11.
TPixelPeakForm::TPixelPeakForm(const QImage& picture, bool mono, bool wholeImage, int areaSize,
                               QWidget* parent)
    : QDialog(parent), picture_(picture.convertToFormat(QImage::Format_RGB888)), mono_(mono),
      whole_(wholeImage), size_(areaSize >= 51 ? 51 : 11) {
    setObjectName("PixelPeakForm");
    setWindowTitle("KavikII Pixel Peak");
    setModal(false);
    setWindowFlag(Qt::WindowStaysOnTopHint);
    setAttribute(Qt::WA_DeleteOnClose);

    const QStringList colours = mono ? QStringList{"Monochrome"} : QStringList{"Red", "Green", "Blue"};
    WhoPixValCol = new TRadioGroup("Color Selection", colours, this);
    WhoPixValCol->setObjectName("WhoPixValCol");
    WhoPixValCol->SetItemIndex(0);
    // Three columns: the items side by side.
    if (auto* column = static_cast<QVBoxLayout*>(WhoPixValCol->layout())) {
        auto* row = new QHBoxLayout;
        // Each button leaves the vertical layout and joins one row added under it. Clicks are
        // connected here because TRadioGroup has no signal of its own.
        for (QRadioButton* b : WhoPixValCol->findChildren<QRadioButton*>()) {
            column->removeWidget(b);
            row->addWidget(b);
            connect(b, &QRadioButton::clicked, this, &TPixelPeakForm::WhoPixValColClick);
        }
        column->addLayout(row);
    }
    XEdit = new QLineEdit(this);
    XEdit->setObjectName("XEdit");
    XEdit->setReadOnly(true);
    YEdit = new QLineEdit(this);
    YEdit->setObjectName("YEdit");
    YEdit->setReadOnly(true);
    Table = new QTableView(this);
    Table->setObjectName("PeakTable");
    model_ = new TPeakModel(this);
    Table->setModel(model_);
    Table->horizontalHeader()->setDefaultSectionSize(36);
    Table->horizontalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    Table->verticalHeader()->setDefaultSectionSize(20);
    Table->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);

    auto* fields = new QFormLayout;
    fields->addRow("X Co-ordanate", XEdit);
    fields->addRow("Y Co-ordanate", YEdit);
    auto* top = new QHBoxLayout;
    top->addWidget(WhoPixValCol);
    top->addLayout(fields);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addWidget(Table, 1);
    resize(560, 520);

    // Whether the whole picture is shown and whether scroll bars appear both come from
    // PixelPeakTable. The bars are forced fully on or fully off.
    const TPeakTable shape = PixelPeakTable(whole_, size_, picture_.width(), picture_.height());
    const Qt::ScrollBarPolicy bars = shape.ScrollBars ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff;
    Table->setHorizontalScrollBarPolicy(bars);
    Table->setVerticalScrollBarPolicy(bars);
    // Filled from the top left of the picture; the middle cell selected.
    const TPeakArea area = shape.WholePicture
                               ? TPeakArea{0, 0, picture_.width() - 1, picture_.height() - 1}
                               : TPeakArea{0, 0, size_ - 1, size_ - 1};
    // For an 11-pixel area 0..10 the selected middle cell is (5, 5).
    ShowArea(area, (area.Left + area.Right) / 2, (area.Top + area.Bottom) / 2);
}

int TPixelPeakForm::Channel() const {
    // An unchecked group gives -1, which is taken as channel 0; a mono picture always reads byte
    // 0.
    return mono_ ? 0 : std::max(0, WhoPixValCol->ItemIndex());
}

QColor TPixelPeakForm::TextColour() const {
    if (mono_) return Qt::black;
    static const QColor colours[] = {Qt::red, Qt::green, Qt::blue};
    // Indexed through Channel, so the text colour always matches the channel being shown.
    return colours[Channel()];
}

QString TPixelPeakForm::CellText(int x, int y) const {
    // The area test comes first, so pixels outside the shown area read empty even when they exist
    // in the picture.
    if (x < area_.Left || x > area_.Right || y < area_.Top || y > area_.Bottom) return {};
    return model_->Text(x, y);
}

void TPixelPeakForm::ShowArea(const TPeakArea& area, int selectX, int selectY) {
    area_ = area;
    model_->Set(picture_, area_, Channel(), TextColour());
    // selectX and selectY must lie inside the area; otherwise the index is invalid and no cell is
    // selected.
    const QModelIndex cell = model_->index(selectY - area_.Top, selectX - area_.Left);
    Table->scrollTo(cell, QAbstractItemView::PositionAtCenter);
    Table->setCurrentIndex(cell);
    XEdit->setText(QString::number(selectX));
    YEdit->setText(QString::number(selectY));
}

void TPixelPeakForm::PickPixel(int x, int y) {
    // In whole-picture mode the area stays and only the selection moves to the clicked pixel. A
    // defined area is rebuilt around the pixel by PixelPeakArea.
    if (whole_) {
        ShowArea(area_, x, y);
        return;
    }
    ShowArea(PixelPeakArea(x, y, size_), x, y);
}

void TPixelPeakForm::WhoPixValColClick() {
    // With no current cell, row and column are -1; they are clamped so the refill selects the
    // area's top left.
    const QModelIndex cell = Table->currentIndex();
    ShowArea(area_, area_.Left + std::max(cell.column(), 0), area_.Top + std::max(cell.row(), 0));
}

void TPixelPeakForm::SetPicture(const QImage& picture) {
    // Converted as in the constructor; the refill keeps the area and selected cell and reads the
    // new pixels.
    picture_ = picture.convertToFormat(QImage::Format_RGB888);
    WhoPixValColClick();
}
