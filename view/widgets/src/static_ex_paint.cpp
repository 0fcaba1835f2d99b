// CStaticEx painting: the dewarped picture rendered at the panel's size with its overlay, or
// the panel's text on black while no picture is shown.
#include <QPaintEvent>
#include <QPainter>
#include <QResizeEvent>

#include <time.h>

#include <algorithm>
#include <chrono>
#include <mutex>

#include "halvue/view/static_ex.h"

namespace halvue {

OverlayText MakeOverlayText(bool playback, const QString& cameraName, int forwardSpeed,
                            int backwardSpeed, const platform::SystemTime& frameTime) {
    OverlayText text;
    if (!playback) {
        text.status = QStringLiteral("%1:Live").arg(cameraName);
        return text;
    }
    if (forwardSpeed == 0) {
        text.status = QStringLiteral("%1:Playback  Pause").arg(cameraName);
    } else if (forwardSpeed >= backwardSpeed) {
        text.status = QStringLiteral("%1:Playback  %2x").arg(cameraName).arg(forwardSpeed);
    } else {
        text.status = QStringLiteral("%1:Playback -%2x").arg(cameraName).arg(backwardSpeed);
    }
    text.frameTime =
        QString::asprintf("%04d/%02d/%02d %02d:%02d:%02d", frameTime.year, frameTime.month,
                          frameTime.day, frameTime.hour, frameTime.minute, frameTime.second);
    return text;
}

// The system sans-serif at 8 points: readable, and as small as the overlay should be.
QFont CStaticEx::overlayFont() const {
    QFont font(QStringLiteral("Sans Serif"));
    font.setStyleHint(QFont::SansSerif);
    font.setPointSize(8);
    return font;
}

void CStaticEx::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // While a pop-up is open the view keeps the pop-up's size.
    markSizeChanged(renderSize());
}

namespace {

// Views up to this size render on the GUI thread alone: waking a worker for a few rows costs
// more than it saves, and with many panels the cores are busy decoding anyway.
constexpr int kOneThreadPixels = 640 * 480;

uint64_t ThreadCpuNanoseconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1000000000u + static_cast<uint64_t>(now.tv_nsec);
}

}  // namespace

void CStaticEx::applyRenderSize(RendererAccess& locked, QSize area) {
    dwrpContext* context = locked.context();
    if (context == nullptr || area.isEmpty() ||
        (locked.state().sizeChanged == 0 && area == renderedSize_))
        return;
    renderedSize_ = area;
    const int w = area.width(), h = area.height();
    dwrpSetRenderSize(context, 1, w, h);
    dwrpResizeOutput(context, w, h, 0);
    dwrpSetThreadCount(context, static_cast<int64_t>(w) * h <= kOneThreadPixels ? 1 : 0);
    locked.state().sizeChanged = 0;
}

// Renders the newest frame into picture_ unless neither the frame nor the view changed since
// the last render. False when there is nothing to show.
bool CStaticEx::renderPicture() {
    const QSize area = renderSize();
    const int w = area.width();
    const int h = area.height();
    if (w <= 0 || h <= 0)
        return false;
    // Read the counters before copying, so a frame that lands during the copy renders again.
    const uint64_t frames = core_->framesConverted();
    const uint64_t generation = viewGeneration_.load();
    if (!picture_.isNull() && picture_.size() == area && frames == renderedFrames_ &&
        generation == renderedGeneration_) {
        return true;
    }
    const std::shared_ptr<const PanelFrame> frame = core_->currentFrame();
    if (!frame)
        return false;
    if (picture_.size() != area)
        picture_ = QImage(w, h, QImage::Format_RGB32);

    const auto started = std::chrono::steady_clock::now();
    const uint64_t cpuStarted = ThreadCpuNanoseconds();
    const int m = std::min(w, h);
    int drawn = 0;
    {
        auto locked = core_->lockRenderer();
        dwrpContext* context = locked.context();
        if (context == nullptr)
            return false;
        dwrpSetInset(context, locked.state().insetVisible, m / 5);
        dwrpSetInsetPosition(context, m / 10, m / 10);
        applyRenderSize(locked, area);
        if (locked.uploadFrame(frame)) {
            if (hasPendingView_) {
                dwrpSetViewRecord(context, &pendingView_);
                hasPendingView_ = false;
            }
        }
        drawn = dwrpRender(context, 0, reinterpret_cast<uint32_t*>(picture_.bits()), 0, 0);
    }
    renderedFrames_ = frames;
    renderedGeneration_ = generation;
    ++stats_.renders;
    stats_.renderNanoseconds +=
        static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                  std::chrono::steady_clock::now() - started)
                                  .count());
    stats_.renderCpuNanoseconds += ThreadCpuNanoseconds() - cpuStarted;
    return drawn == 1;
}

void CStaticEx::paintEvent(QPaintEvent*) {
    ++stats_.paints;
    QPainter painter(this);
    const bool isRunning = running();
    if (popupActive_) {
        painter.fillRect(rect(), Qt::white);
        if (popup_)
            popup_->update();
        return;
    }
    if (isRunning && core_->hasPicture() && renderPicture()) {
        showedPicture_ = true;
    }
    if (isRunning && showedPicture_ && !picture_.isNull()) {
        // Also while a running session has no new picture yet: the last one stays.
        painter.drawImage(0, 0, picture_);
        paintOverlay(painter, size(), true);
        return;
    }
    if (!isRunning)
        showedPicture_ = false;
    paintText(painter);
}

void CStaticEx::paintText(QPainter& painter) {
    painter.fillRect(rect(), Qt::black);
    painter.setFont(overlayFont());
    painter.setPen(Qt::white);
    // While the panel waits to reconnect, its status says why and when.
    const std::string status = core_->statusText();
    painter.drawText(rect(), Qt::AlignCenter | Qt::TextSingleLine,
                     status.empty() ? text_ : QString::fromStdString(status));
    if (!sourceNote_.isEmpty()) {
        painter.save();
        painter.setPen(Qt::red);
        painter.drawText(rect().adjusted(10, 0, -10, -10),
                         Qt::AlignHCenter | Qt::AlignBottom | Qt::TextWordWrap, sourceNote_);
        painter.restore();
    }
    paintHighlight(painter, size());
}

void CStaticEx::paintOverlay(QPainter& painter, QSize area, bool withFrame) {
    const PanelCore& c = *core_;
    const CameraEntry entry = c.entry();
    const OverlayText text = MakeOverlayText(
        c.playbackRunning(), QString::fromStdString(platform::FieldToUtf8(entry.name)),
        c.playbackSpeed().forward, c.playbackSpeed().backward, c.frameTime());
    const int w = area.width();
    const int h = area.height();
    painter.setFont(overlayFont());
    painter.setPen(Qt::white);
    painter.drawText(QRect(10, h - 40, w - 20, 40),
                     Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, text.status);
    // A notice from the session (a picture refused) goes on the top line.
    if (const std::string notice = c.statusText(); !notice.empty())
        painter.drawText(QRect(10, 0, w - 20, 20),
                         Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                         QString::fromStdString(notice));
    if (!text.frameTime.isEmpty()) {
        // The bottom 20 pixels, so the line stays whole inside the panel.
        painter.drawText(QRect(10, h - 20, w - 20, 20),
                         Qt::AlignRight | Qt::AlignVCenter | Qt::TextSingleLine, text.frameTime);
    }
    if (!folderNotice_.isEmpty()) {
        painter.save();
        painter.setPen(Qt::yellow);
        painter.drawText(QRect(10, 20, w - 20, 20),
                         Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, folderNotice_);
        painter.restore();
    }
    if (withFrame)
        paintHighlight(painter, area);
    if (!recordingFailure_.isEmpty() && !c.recordingOn()) {
        painter.save();
        painter.setPen(Qt::red);
        painter.drawText(QRect(10, 10, w - 20, 20),
                         Qt::AlignRight | Qt::AlignVCenter | Qt::TextSingleLine, recordingFailure_);
        painter.restore();
    }
    if (c.recordingOn()) {
        painter.save();
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::red);
        painter.setBrush(Qt::red);
        painter.drawEllipse(QRect(w - 30, 10, 20, 20));
        painter.restore();
    }
    // The camera's own stream: a ring left of the dewarped recording's dot.
    if (sourceRecording_) {
        painter.save();
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(Qt::red, 3));
        painter.setBrush(Qt::NoBrush);
        painter.drawEllipse(QRect(w - 58, 11, 18, 18));
        painter.restore();
    }
    if (!sourceNote_.isEmpty()) {
        painter.save();
        painter.setPen(Qt::red);
        painter.drawText(QRect(10, 30, w - 20, 20),
                         Qt::AlignRight | Qt::AlignVCenter | Qt::TextSingleLine, sourceNote_);
        painter.restore();
    }
}

void CStaticEx::paintHighlight(QPainter& painter, QSize area) {
    if (!highlightOn_ || highlightWidth_ <= 0)
        return;
    const int w = area.width();
    const int h = area.height();
    const int t = highlightWidth_;
    painter.fillRect(QRect(0, 0, t, h), highlightColour_);
    painter.fillRect(QRect(0, h - t, w, t), highlightColour_);
    painter.fillRect(QRect(w - t, 0, t, h), highlightColour_);
    painter.fillRect(QRect(0, 0, w, t), highlightColour_);
}

}  // namespace halvue
