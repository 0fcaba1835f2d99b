// A push button that optionally shows four pictures instead of its text. Its owner learns of
// the left mouse button going down and up from QAbstractButton's pressed() and released(),
// which also follow a held button as the pointer leaves it and comes back.
#pragma once

#include <QPixmap>
#include <QPushButton>

namespace halvue {

// GUI-thread widget.
class CButtonDelta : public QPushButton {
    Q_OBJECT
public:
    // The object name becomes the control id. The parent owns the button.
    CButtonDelta(int controlId, const QString& text, QWidget* parent = nullptr);

    int controlId() const { return controlId_; }

    // Pictures for the normal, pressed, focus and disabled looks; the button takes the size
    // of the normal one. Copies are kept.
    void loadPictures(const QPixmap& normal, const QPixmap& pressed, const QPixmap& focus,
                      const QPixmap& disabled);
    bool hasPictures() const { return !normal_.isNull(); }
    // The picture painted for the current state (null without pictures).
    QPixmap currentPicture() const;

protected:
    void paintEvent(QPaintEvent* event) override;

public:
    QSize sizeHint() const override;

private:
    const int controlId_;
    QPixmap normal_, pressed_, focus_, disabled_;
};

}  // namespace halvue
