/*
 * Runs a QTreeWidget as a flat six-column table whose rows are addressed by top-level index.
 * Camera rows are recognised by their Type text and are tied to camera numbers through the
 * Position column. ForEachCameraRow walks those rows in list order, looks each camera up through
 * the caller's function and filters by connection according to the rule.
 */
#include "InputGrid.h"

#include "fgrabwrapper.h"

#include <QHeaderView>

const char* const CameraRowType = "KavikII";

TInputGrid::TInputGrid(QWidget* parent) : QTreeWidget(parent) {
    setObjectName("InputGrid");
    setRootIsDecorated(false);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setHeaderLabels({"Name", "Type", "Status", "Setup", "Color", "Position"});
    header()->setStretchLastSection(false);
    header()->setSectionResizeMode(ColName, QHeaderView::Stretch);
    // Only Name stretches; every other column sizes to its text, so the last column does not take
    // the spare width.
    for (int c = ColType; c <= ColPosition; ++c)
        header()->setSectionResizeMode(c, QHeaderView::ResizeToContents);
}

int TInputGrid::AddRow(const QString& name, const QString& type, const QString& status,
                       const QString& setup, const QString& color, const QString& position) {
    addTopLevelItem(new QTreeWidgetItem({name, type, status, setup, color, position}));
    // The item was appended at the end, so its index is the new count less one.
    return RowCount() - 1;
}

QString TInputGrid::Text(int row, Column column) const {
    const QTreeWidgetItem* item = topLevelItem(row);
    // An out-of-range row reads as empty text, so Position gives 0 and IsCameraRow is false.
    return item ? item->text(column) : QString();
}

void TInputGrid::SetText(int row, Column column, const QString& text) {
    if (QTreeWidgetItem* item = topLevelItem(row)) item->setText(column, text);
}

bool TInputGrid::IsCameraRow(int row) const {
    return Text(row, ColType) == CameraRowType;
}

int TInputGrid::Selected() const {
    const QList<QTreeWidgetItem*> items = selectedItems();
    return items.isEmpty() ? -1 : indexOfTopLevelItem(items.front());
}

void TInputGrid::Select(int row) {
    // The old selection is always cleared, so an out-of-range row leaves nothing selected.
    clearSelection();
    if (QTreeWidgetItem* item = topLevelItem(row)) {
        setCurrentItem(item);
        item->setSelected(true);
    }
}

void TInputGrid::RemoveRow(int row) {
    // takeTopLevelItem yields nullptr for an out-of-range row, and deleting nullptr does nothing.
    delete takeTopLevelItem(row);
}

int TInputGrid::CameraRow(int cameraNumber) const {
    for (int r = 0; r < RowCount(); ++r)
        if (IsCameraRow(r) && Position(r) == cameraNumber) return r;
    return -1;
}

bool ForEachCameraRow(const TInputGrid& grid, const std::function<TKavikII*(int)>& cameraAt,
                      TRowRule rule, const std::function<void(const TCameraRow&)>& visit) {
    for (int row = 0; row < grid.RowCount(); ++row) {
        if (!grid.IsCameraRow(row)) continue;
        const int n = grid.Position(row);
        // A Position outside 1-4, including the 0 that non-numeric text gives, never reaches
        // cameraAt. Such a row counts as having no camera, so Skip passes over it and Stop ends
        // the walk there.
        TKavikII* cam = n >= 1 && n <= 4 ? cameraAt(n) : nullptr;
        if (rule != TRowRule::EveryRow && !(cam && cam->Connected)) {
            if (rule == TRowRule::StopAtUnconnected) return false;
            continue;
        }
        visit(TCameraRow{row, n, cam});
    }
    return true;
}
