// The speed slider: a horizontal slider without native tick marks that draws its own marks
// under the thumb, wider in the middle and taller towards and at the ends.
#pragma once

#include <QSlider>
#include <QVector>

namespace halvue {

// GUI-thread widget.
class CCustomSlider : public QSlider {
    Q_OBJECT
public:
    // The object name becomes the control id. The parent owns the slider.
    explicit CCustomSlider(int controlId, QWidget* parent = nullptr);

    // Thumb centre x at the lowest and highest position, measured by the owner.
    void setEndPoints(int minimumX, int maximumX);
    int minimumX() const { return minimumX_; }
    int maximumX() const { return maximumX_; }

    // The thumb at the current position, and the x of its centre.
    QRect thumbRect() const;
    int thumbCentreX() const;
    // The x of the thumb centre when the slider stands at `value`.
    int tickX(int value) const;

    // The black marks, left to right: the two ends and every position between them.
    QVector<QRect> marks() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int minimumX_ = 0;
    int maximumX_ = 0;
};

}  // namespace halvue
