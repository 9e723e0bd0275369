// The "Edit..." dialog for one camera: name, board position, colour and master/slave role.
#pragma once

#include <QDialog>

class QComboBox;
class QLineEdit;
class QPushButton;

class TAddFrm : public QDialog {
    Q_OBJECT
public:
    explicit TAddFrm(QWidget* parent = nullptr);

    // Fills the fields from a row's texts; an unknown text leaves that box on its first item.
    void SetFrom(const QString& name, const QString& setup, const QString& color,
                 const QString& position);
    QString Name() const;
    QString Setup() const;    // "Master" or "Slave"
    QString Color() const;    // "Color" or "Monochrome"
    QString Position() const; // "1" .. "4"

    QLineEdit* CamNameEB = nullptr;
    QComboBox* CamPosCB = nullptr;
    QComboBox* ColourCB = nullptr;
    QComboBox* CamSetupCB = nullptr;
    QPushButton* OKBtn = nullptr;
    QPushButton* CancelBtn = nullptr;
};
