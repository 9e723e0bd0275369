// The main window's input list: one row per camera head or opened video file.
#pragma once

#include <QTreeWidget>

#include <functional>

class TKavikII;

class TInputGrid : public QTreeWidget {
    Q_OBJECT
public:
    enum Column { ColName = 0, ColType, ColStatus, ColSetup, ColColor, ColPosition };

    explicit TInputGrid(QWidget* parent = nullptr);

    // Appends a row and returns its index.
    int AddRow(const QString& name, const QString& type, const QString& status,
               const QString& setup, const QString& color, const QString& position);
    int RowCount() const { return topLevelItemCount(); }
    QString Text(int row, Column column) const;
    void SetText(int row, Column column, const QString& text);
    // A camera row is one whose Type reads "KavikII".
    bool IsCameraRow(int row) const;
    int Position(int row) const { return Text(row, ColPosition).toInt(); }
    // The selected row, -1 for none.
    int Selected() const;
    void Select(int row);
    void RemoveRow(int row);
    // The first camera row for a camera number, -1 for none.
    int CameraRow(int cameraNumber) const;
};

extern const char* const CameraRowType; // "KavikII"

// Which camera rows a walk over the input list visits (rows of Type "KavikII", in list order).
enum class TRowRule {
    SkipUnconnected,   // rows whose camera is missing or not connected are passed over
    StopAtUnconnected, // the first such row ends the walk
    EveryRow,          // every camera row; its camera may be missing or not connected
};

// One camera row of a walk. Camera is the camera at the row's Position when the walk reaches the
// row (nullptr when there is none, or the Position is not 1-4); with the Skip and Stop rules it
// is connected.
struct TCameraRow {
    int Row;
    int Position;
    TKavikII* Camera;
};

// The walk over any input list; cameraAt(n) is camera n (1-4) of the caller's table or nullptr.
// False when the StopAtUnconnected rule ended it early.
bool ForEachCameraRow(const TInputGrid& grid, const std::function<TKavikII*(int)>& cameraAt,
                      TRowRule rule, const std::function<void(const TCameraRow&)>& visit);
