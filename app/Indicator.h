// The state labels and the ready lamp of the camera controls. They show their own state (lit
// when enabled) even while the whole group is disabled, as it is while armed; a plain label
// would turn grey with its group and hide which state is on.
#pragma once

#include <QColor>
#include <QLabel>

class TIndicator : public QLabel {
public:
    TIndicator(const QString& text, const QColor& lit, QWidget* parent);
    bool Lit() const { return !testAttribute(Qt::WA_ForceDisabled); }

protected:
    void paintEvent(QPaintEvent* e) override;

private:
    QColor lit_;
};

// Sets the label's own state and repaints it, which a disabled group would not do by itself.
void Light(QLabel* label, bool on);
