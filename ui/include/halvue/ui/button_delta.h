// A push button that tells its receiver when the left mouse button goes down and up, keeps a
// pushed flag that a worker may read, and optionally shows four pictures instead of its text.
#pragma once

#include <QPixmap>
#include <QPointer>
#include <QPushButton>

#include <atomic>

namespace halvue {

// GUI-thread widget; only pushed() may be called from other threads.
class CButtonDelta : public QPushButton {
    Q_OBJECT
public:
    // The object name becomes the control id. The parent owns the button.
    CButtonDelta(int controlId, const QString& text, QWidget* parent = nullptr);

    int controlId() const { return controlId_; }

    // Receiver of WM_DELTA_BUTTON; the parent widget when never set. Not owned.
    void setReceiver(QObject* receiver) { receiver_ = receiver; }

    // Whether the button is held down right now. Safe from any thread.
    bool pushed() const { return pushed_.load(std::memory_order_relaxed) != 0; }

    // Pictures for the normal, pressed, focus and disabled looks; the button takes the size
    // of the normal one. Copies are kept.
    void loadPictures(const QPixmap& normal, const QPixmap& pressed, const QPixmap& focus,
                      const QPixmap& disabled);
    bool hasPictures() const { return !normal_.isNull(); }
    // The picture painted for the current state (null without pictures).
    QPixmap currentPicture() const;

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

public:
    QSize sizeHint() const override;

private:
    void post(int lParam);

    const int controlId_;
    QPointer<QObject> receiver_;
    std::atomic<int> pushed_{0};
    QPixmap normal_, pressed_, focus_, disabled_;
};

}  // namespace halvue
