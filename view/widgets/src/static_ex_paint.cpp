// CStaticEx painting: the dewarped picture rendered at the panel's size with its overlay, or
// the panel's text on black while no picture is shown.
#include <QCoreApplication>
#include <QFontMetrics>
#include <QPaintEvent>
#include <QPainter>
#include <QResizeEvent>
#include <QStringList>

#include <time.h>

#include <algorithm>
#include <chrono>
#include <mutex>

#include "halvue/view/static_ex.h"

namespace halvue {

namespace {

// The overlay's own words, through the window's catalogue (the panel's context).
QString Tr(const char* text) {
    return QCoreApplication::translate("halvue::CStaticEx", text);
}

}  // namespace

OverlayText MakeOverlayText(bool playback, const QString& cameraName, int forwardSpeed,
                            int backwardSpeed, const platform::SystemTime& frameTime, bool half,
                            bool reverse) {
    OverlayText text;
    if (!playback) {
        text.status = Tr("%1:Live").arg(cameraName);
        return text;
    }
    if (forwardSpeed == 0) {
        text.status = Tr("%1:Playback  Pause").arg(cameraName);
    } else if (reverse) {
        text.status = Tr("%1:Playback -%2x").arg(cameraName).arg(backwardSpeed);
    } else if (half) {
        text.status = Tr("%1:Playback  1/2x").arg(cameraName);
    } else if (forwardSpeed >= backwardSpeed) {
        text.status = Tr("%1:Playback  %2x").arg(cameraName).arg(forwardSpeed);
    } else {
        text.status = Tr("%1:Playback -%2x").arg(cameraName).arg(backwardSpeed);
    }
    text.frameTime =
        QString::asprintf("%04d/%02d/%02d %02d:%02d:%02d", frameTime.year, frameTime.month,
                          frameTime.day, frameTime.hour, frameTime.minute, frameTime.second);
    return text;
}

// The system sans-serif at 9 points: Qt turns points into pixels by the screen's logical DPI,
// so the overlay keeps its size to the eye on a dense screen.
QFont CStaticEx::overlayFont() const {
    QFont font(QStringLiteral("Sans Serif"));
    font.setStyleHint(QFont::SansSerif);
    font.setPointSize(9);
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
    const std::shared_ptr<const PanelFrame> frame = core_->frames().currentFrame();
    if (!frame)
        return false;
    if (picture_.size() != area)
        picture_ = QImage(w, h, QImage::Format_RGB32);

    const auto started = std::chrono::steady_clock::now();
    const uint64_t cpuStarted = ThreadCpuNanoseconds();
    const int m = std::min(w, h);
    int drawn = 0;
    {
        auto locked = core_->frames().lockRenderer();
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
        // The scale the view draws the source at, for the stream choice.
        ViewScaleInput scale;
        dwrpGetMode(context, &scale.mode);
        dwrpGetAngles(context, nullptr, nullptr, &scale.zoom, nullptr);
        dwrpGetImageCircle(context, nullptr, nullptr, &scale.circleRadius);
        scale.outputWidth = w;
        scale.outputHeight = h;
        scale.imageWidth = locked.state().imageFormatWidth;
        scale.imageHeight = locked.state().imageFormatHeight;
        viewScale_ = ViewOutputPerSourcePixel(scale);
        viewFrameWidth_ = scale.imageWidth;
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
    chooseStream();
    QPainter painter(this);
    const bool isRunning = running();
    if (popupActive_) {
        painter.fillRect(rect(), Qt::white);
        if (popup_)
            popup_->update();
        return;
    }
    if (isRunning && core_->session().hasPicture() && renderPicture()) {
        showedPicture_ = true;
    }
    if (isRunning && showedPicture_ && !picture_.isNull()) {
        // Also while a running session has no new picture yet: the last one stays.
        if (const int stalled = stalledSeconds(); stalled > 0) {
            paintStalled(painter, stalled);
            return;
        }
        painter.drawImage(0, 0, picture_);
        paintOverlay(painter, size(), true);
        return;
    }
    if (!isRunning && showedPicture_ && !picture_.isNull() && reconnecting()) {
        paintReconnecting(painter);
        return;
    }
    // The last picture belongs to the camera until the user stops the panel.
    if (!isRunning && !reconnecting())
        showedPicture_ = false;
    paintText(painter);
}

bool CStaticEx::reconnecting() const {
    const PanelState now = core_->session().state();
    return now != PanelState::kStopped && now != PanelState::kStopping;
}

QRect CStaticEx::reconnectNoticeRect() const {
    const int band = std::max(44, fontMetrics().height() * 3);
    return QRect(0, (height() - band) / 2, width(), band);
}

namespace {

// Warnings in the overlay: a light red, which keeps its contrast on the dark band.
const QColor kWarningColour(255, 128, 128);

// Row height and padding of the overlay, from its font, so that both follow the screen's DPI.
struct OverlayMetrics {
    int line = 0;
    int pad = 0;
};

OverlayMetrics MetricsOf(const QFontMetrics& fm) {
    return {fm.height() + std::max(2, fm.height() / 4), std::max(3, fm.averageCharWidth() / 2)};
}

// One line of overlay text on a dark band as wide as the text, elided with "…" to fit `box`.
// Returns the band drawn (empty when nothing fits).
QRect DrawBandedLine(QPainter& painter, const QRect& box, Qt::Alignment align, const QString& text,
                     const QColor& colour) {
    if (text.isEmpty() || box.width() <= 0)
        return {};
    const QFontMetrics fm = painter.fontMetrics();
    const OverlayMetrics m = MetricsOf(fm);
    const QString shown = fm.elidedText(text, Qt::ElideRight, box.width() - 2 * m.pad);
    if (shown.isEmpty())
        return {};
    QRect band(box.x(), box.y(), fm.horizontalAdvance(shown) + 2 * m.pad, box.height());
    if (align & Qt::AlignRight)
        band.moveRight(box.right());
    else if (align & Qt::AlignHCenter)
        band.moveLeft(box.x() + (box.width() - band.width()) / 2);
    painter.fillRect(band, QColor(0, 0, 0, CStaticEx::kOverlayBandAlpha));
    painter.setPen(colour);
    painter.drawText(band.adjusted(m.pad, 0, -m.pad, 0),
                     Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, shown);
    return band;
}

// Wrapped text centred at the top of `box` on a dark band around it.
void DrawBandedParagraph(QPainter& painter, const QRect& box, const QString& text,
                         const QColor& colour) {
    if (text.isEmpty() || box.width() <= 0)
        return;
    const OverlayMetrics m = MetricsOf(painter.fontMetrics());
    const int flags = Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap;
    const QRect inner = box.adjusted(m.pad, 0, -m.pad, 0);
    const QRect used = painter.fontMetrics().boundingRect(inner, flags, text);
    painter.fillRect(used.adjusted(-m.pad, -1, m.pad, 1).intersected(box),
                     QColor(0, 0, 0, CStaticEx::kOverlayBandAlpha));
    painter.setPen(colour);
    painter.drawText(inner, flags, text);
}

QString ElapsedText(qint64 ms) {
    const qint64 s = ms / 1000;
    if (s >= 3600)
        return QString::asprintf("%lld:%02lld:%02lld", s / 3600, (s / 60) % 60, s % 60);
    return QString::asprintf("%02lld:%02lld", s / 60, s % 60);
}

}  // namespace

// The last picture, dimmed, so the user still sees what the panel showed, with the reason and
// the countdown over it on a dark band and the way to retry at once.
void CStaticEx::paintReconnecting(QPainter& painter) {
    painter.drawImage(0, 0, picture_);
    painter.fillRect(rect(), kReconnectDimming);
    const QRect band = reconnectNoticeRect();
    painter.fillRect(band, QColor(0, 0, 0, kOverlayBandAlpha));
    painter.setFont(overlayFont());
    painter.setPen(Qt::white);
    const std::string status = core_->session().statusText();
    QStringList lines{status.empty() ? Tr("Reconnecting...") : QString::fromStdString(status)};
    if (core_->session().state() == PanelState::kBackingOff)
        lines << Tr("Click here to reconnect now");
    const QFontMetrics fm = painter.fontMetrics();
    for (QString& line : lines)
        line = fm.elidedText(line, Qt::ElideRight, band.width() - 2 * MetricsOf(fm).pad);
    painter.drawText(band, Qt::AlignCenter, lines.join(QLatin1Char('\n')));
    paintHighlight(painter, size());
}

int CStaticEx::stalledSeconds() {
    const PanelSession& session = core_->session();
    const auto now = std::chrono::steady_clock::now();
    const uint64_t frames = core_->framesConverted();
    if (!session.liveRunning() || session.playbackRunning() ||
        session.state() != PanelState::kStreaming || frames != stallFrames_) {
        stallFrames_ = frames;
        stallSince_ = now;
        if (!session.liveRunning())
            stallTimer_.stop();
        else if (!stallTimer_.isActive())
            stallTimer_.start(std::min<int64_t>(1000, stallNoticeAfter_.count()), this);
        return 0;
    }
    const auto quiet = now - stallSince_;
    if (quiet < stallNoticeAfter_)
        return 0;
    return std::max(
        1, static_cast<int>(std::chrono::duration_cast<std::chrono::seconds>(quiet).count()));
}

void CStaticEx::paintStalled(QPainter& painter, int seconds) {
    painter.drawImage(0, 0, picture_);
    painter.fillRect(rect(), kReconnectDimming);
    const QRect band = reconnectNoticeRect();
    painter.fillRect(band, QColor(0, 0, 0, kOverlayBandAlpha));
    painter.save();
    painter.setFont(overlayFont());
    painter.setPen(Qt::white);
    const QFontMetrics fm = painter.fontMetrics();
    painter.drawText(band, Qt::AlignCenter,
                     fm.elidedText(Tr("No picture from the camera for %1 s").arg(seconds),
                                   Qt::ElideRight, band.width() - 2 * MetricsOf(fm).pad));
    painter.restore();
    paintOverlay(painter, size(), true);
}

void CStaticEx::paintText(QPainter& painter) {
    painter.fillRect(rect(), Qt::black);
    painter.setFont(overlayFont());
    painter.setPen(Qt::white);
    const QFontMetrics fm = painter.fontMetrics();
    const OverlayMetrics m = MetricsOf(fm);
    // While the panel waits to reconnect, its status says why and when.
    const std::string status = core_->session().statusText();
    const QString line = status.empty() ? text_ : QString::fromStdString(status);
    painter.drawText(rect(), Qt::AlignCenter | Qt::TextSingleLine,
                     fm.elidedText(line, Qt::ElideRight, width() - 2 * m.pad));
    if (!playbackNotice_.isEmpty()) {
        painter.save();
        painter.setPen(Qt::yellow);
        painter.drawText(rect().adjusted(10, 10, -10, 0),
                         Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap, playbackNotice_);
        painter.restore();
    }
    if (!sourceNote_.isEmpty()) {
        painter.save();
        painter.setPen(Qt::red);
        painter.drawText(rect().adjusted(10, 0, -10, -10),
                         Qt::AlignHCenter | Qt::AlignBottom | Qt::TextWordWrap, sourceNote_);
        painter.restore();
    }
    paintHighlight(painter, size());
}

void CStaticEx::followRecordingClock() {
    if (!core_->recordingOn())
        recordingClock_.invalidate();
    else if (!recordingClock_.isValid())
        recordingClock_.start();
}

QString CStaticEx::recordingBadge() const {
    if (!core_->recordingOn() || !recordingClock_.isValid())
        return {};
    return tr("REC %1").arg(ElapsedText(recordingClock_.elapsed()));
}

// Every line sits on a dark band and is cut with "…" when the panel is too narrow: the text
// stays readable on any picture and in the smallest cells.
void CStaticEx::paintOverlay(QPainter& painter, QSize area, bool withFrame) {
    const PanelCore& c = *core_;
    followRecordingClock();
    const PlaybackSpeed speed = c.playbackSpeed();
    const OverlayText text =
        MakeOverlayText(c.session().playbackRunning(), overlayName(), speed.forward, speed.backward,
                        c.frameTime(), speed.half, speed.reverse);
    const int w = area.width();
    const int h = area.height();
    painter.save();
    painter.setFont(overlayFont());
    const QFontMetrics fm = painter.fontMetrics();
    const OverlayMetrics m = MetricsOf(fm);
    // Inside the panel frame, so the frame never covers a line.
    const int inset = (withFrame && highlightOn_ ? highlightWidth_ + 2 : 0) + 4;
    const int inner = w - 2 * inset;
    auto row = [&](int y) { return QRect(inset, y, inner, m.line); };
    const int bottom = h - inset - m.line;

    // Top right: the recording badge (the camera's own stream as a ring, the dewarped
    // recording as a dot and its elapsed time), or why the last recording ended.
    int badgeWidth = 0;
    const QString badge = recordingBadge();
    if (!badge.isEmpty() || sourceRecording_) {
        const int d = std::max(8, fm.height() * 3 / 4);
        const int textWidth = badge.isEmpty() ? 0 : fm.horizontalAdvance(badge) + m.pad;
        const int ringWidth = sourceRecording_ ? d + m.pad : 0;
        const int dotWidth = badge.isEmpty() ? 0 : d + m.pad;
        badgeWidth = std::min(inner, m.pad + ringWidth + dotWidth + textWidth);
        const QRect band(inset + inner - badgeWidth, inset, badgeWidth, m.line);
        painter.fillRect(band, QColor(0, 0, 0, kOverlayBandAlpha));
        painter.setRenderHint(QPainter::Antialiasing);
        int x = band.x() + m.pad;
        const int y = band.y() + (m.line - d) / 2;
        if (sourceRecording_) {
            painter.setPen(QPen(QColor(255, 64, 64), std::max(2, d / 6)));
            painter.setBrush(Qt::NoBrush);
            painter.drawEllipse(QRect(x, y, d, d).adjusted(1, 1, -1, -1));
            x += ringWidth;
        }
        if (!badge.isEmpty()) {
            painter.setPen(Qt::NoPen);
            painter.setBrush(QColor(255, 40, 40));
            painter.drawEllipse(QRect(x, y, d, d));
            x += dotWidth;
            painter.setPen(Qt::white);
            painter.drawText(QRect(x, band.y(), band.right() - x + 1, m.line),
                             Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                             fm.elidedText(badge, Qt::ElideRight, band.right() - x + 1));
        }
        painter.setRenderHint(QPainter::Antialiasing, false);
    } else if (!recordingFailure_.isEmpty()) {
        const QRect band =
            DrawBandedLine(painter, QRect(inset + inner / 2, inset, inner / 2, m.line),
                           Qt::AlignRight, recordingFailure_, kWarningColour);
        badgeWidth = band.width();
    }
    const int gap = badgeWidth > 0 ? badgeWidth + m.pad : 0;

    // Top left: a notice from the session (a picture refused).
    if (const std::string notice = c.session().statusText(); !notice.empty())
        DrawBandedLine(painter, QRect(inset, inset, inner - gap, m.line), Qt::AlignLeft,
                       QString::fromStdString(notice), Qt::white);
    // Second row: the replaced-folder notice on the left, the source recording's note right.
    if (!folderNotice_.isEmpty())
        DrawBandedLine(painter, QRect(inset, inset + m.line, inner / 2, m.line), Qt::AlignLeft,
                       folderNotice_, Qt::yellow);
    if (!sourceNote_.isEmpty())
        DrawBandedLine(painter,
                       QRect(inset + (folderNotice_.isEmpty() ? 0 : inner / 2), inset + m.line,
                             folderNotice_.isEmpty() ? inner : inner / 2, m.line),
                       Qt::AlignRight, sourceNote_, kWarningColour);
    if (!playbackNotice_.isEmpty())
        DrawBandedParagraph(painter, QRect(inset, inset + 2 * m.line, inner, h / 2),
                            playbackNotice_, Qt::yellow);

    // Bottom: the status line, the frame time under it in playback, and a note naming the
    // snapshot just written above them.
    int y = bottom;
    int detailWidth = 0;
    if (!text.frameTime.isEmpty()) {
        DrawBandedLine(painter, row(y), Qt::AlignRight, text.frameTime, Qt::white);
        y -= m.line;
    } else if (const QString detail = decoderLine(); !detail.isEmpty()) {
        // Live: the stream and decoder at the right of the status line, only where both fit
        // whole: the camera's name and state come first.
        const int statusNeeds = fm.horizontalAdvance(text.status) + 2 * m.pad;
        const int detailNeeds = fm.horizontalAdvance(detail) + 2 * m.pad;
        if (statusNeeds + m.pad + detailNeeds <= inner) {
            DrawBandedLine(painter, QRect(inset + inner - detailNeeds, y, detailNeeds, m.line),
                           Qt::AlignRight, detail, Qt::white);
            detailWidth = detailNeeds + m.pad;
        }
    }
    DrawBandedLine(painter, QRect(inset, y, inner - detailWidth, m.line), Qt::AlignLeft,
                   text.status, Qt::white);
    if (!snapshotNote_.isEmpty())
        DrawBandedLine(painter, row(y - m.line), Qt::AlignLeft, snapshotNote_, Qt::white);
    painter.restore();
    if (withFrame)
        paintHighlight(painter, area);
}

// The frame in the highlight colour along the edges, lined inside with a dark and a bright
// line: one of the three stands out on any picture, a red wall included.
void CStaticEx::paintHighlight(QPainter& painter, QSize area) {
    if (!highlightOn_ || highlightWidth_ <= 0)
        return;
    const auto ring = [&](int at, int t, const QColor& colour) {
        const int w = area.width() - 2 * at;
        const int h = area.height() - 2 * at;
        if (w <= 0 || h <= 0)
            return;
        painter.fillRect(QRect(at, at, t, h), colour);
        painter.fillRect(QRect(at, at + h - t, w, t), colour);
        painter.fillRect(QRect(at + w - t, at, t, h), colour);
        painter.fillRect(QRect(at, at, w, t), colour);
    };
    const int t = highlightWidth_;
    ring(0, t, highlightColour_);
    ring(t, 1, Qt::black);
    ring(t + 1, 1, Qt::white);
}

}  // namespace halvue
