// The main window's input list: one row per camera head or opened video file.
#pragma once

#include <QTreeWidget>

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
