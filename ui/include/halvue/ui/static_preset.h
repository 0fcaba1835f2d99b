// A preset cell: centred text on a background colour, with an optional frame drawn inside its
// edge, that reports clicks.
#pragma once

#include <QColor>
#include <QLabel>

namespace halvue {

// GUI-thread widget. The owner sets the colours and the frame and calls update().
class CStaticPreSet : public QLabel {
    Q_OBJECT
public:
    // The object name becomes the control id. The parent owns the cell.
    CStaticPreSet(int controlId, const QString& text, QWidget* parent = nullptr);

    int controlId() const { return controlId_; }

    QColor textColour;
    QColor backgroundColour;
    bool frameShown = false;
    int frameWidth = 0;
    QColor frameColour;

signals:
    void clicked(int controlId);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    const int controlId_;
};

}  // namespace halvue
