// ImageViewDlg, the pop-up view window: shows one view panel's picture with its overlay,
// either framed over the panel or borderless over a whole screen, and passes pointer input
// back to the panel.
#pragma once

#include <QDialog>
#include <QImage>
#include <QPointer>

namespace halvue {

class CStaticEx;

// GUI-thread window. It deletes itself when closed; its owner panel keeps all state and
// deletes an open pop-up when it is destroyed itself. The pop-up only holds the last picture.
class ImageViewDlg : public QDialog {
    Q_OBJECT
public:
    // Context menu and window commands.
    static constexpr int kCloseCommand = 32803;
    static constexpr int kToggleFullScreenCommand = 32805;

    // `closeOnRestore`: the full-screen form, which closes instead of leaving full screen.
    // `parent` makes the pop-up a window of that window; null for a window of its own.
    explicit ImageViewDlg(bool closeOnRestore, QWidget* parent = nullptr);
    // Returns the picture to the owner at the owner's own size.
    ~ImageViewDlg() override;

    // The panel whose picture is shown. Not owned.
    void setOwner(CStaticEx* owner);
    CStaticEx* owner() const;

    // The picture the owner rendered at this window's size; kept (implicitly shared) until
    // the next one, and the window repaints.
    void SetImage(const QImage& picture);
    const QImage& image() const { return image_; }

    // Covers the screen under the pointer, or returns to the saved place and frame; the
    // full-screen form closes instead.
    void ToggleFullScreen();
    bool fullScreen() const { return fullScreen_; }
    bool closeOnRestore() const { return closeOnRestore_; }

    // Runs a context menu or window command.
    void onCommand(int command);

protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void moveEvent(QMoveEvent* event) override;

private:
    void ownerSizeChanged();

    QPointer<CStaticEx> owner_;
    QImage image_;
    QRect savedRect_;
    Qt::WindowFlags savedFlags_;
    bool fullScreen_ = false;
    const bool closeOnRestore_;
};

}  // namespace halvue
