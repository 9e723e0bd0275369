// The calibration dialog: a known distance between the two picked points gives the length
// units per picture pixel.
#pragma once

#include <QDialog>

#include <string>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

class TCalform : public QDialog {
    Q_OBJECT
public:
    // factor and units: the calibration in use; calPixels: the picked points' distance.
    TCalform(double factor, const std::string& units, double calPixels, QWidget* parent = nullptr);

    void FormCreate();
    void CaldistEditChange();
    void caldisUcomboChange();
    void BitBtn1Click(); // OK
    void BitBtn3Click(); // "&Reset"

    double Factor() const { return factor_; }
    const std::string& Units() const { return units_; }
    // "1 pixel = 0.25000000 mm".
    std::string ResultText() const;

    QLineEdit* CaldistEdit = nullptr;
    QComboBox* caldisUcombo = nullptr;
    QLabel* calST = nullptr;
    QPushButton* BitBtn1 = nullptr;
    QPushButton* BitBtn2 = nullptr; // Cancel
    QPushButton* BitBtn3 = nullptr;

private:
    void ShowResult();
    double factor_;
    std::string units_;
    double calPixels_;
    // The edit is being emptied by the dialog itself: no check of the empty text.
    bool clearing_ = false;
};
