// The side list of the configured cameras with what each is doing on the panels: live,
// reconnecting (with the reason), recording or off. Dragging a row carries the camera's slot
// as CStaticEx::kCameraMimeType, which the panels accept.
//
// Threading: GUI thread only; it reads the panels' cores, whose state is atomic or locked.
#pragma once

#include <QAbstractListModel>
#include <QTimer>

#include <array>
#include <functional>
#include <vector>

#include "halvue/config/configuration.h"

namespace halvue {

class CStaticEx;

enum class CameraListState { kOff, kLive, kReconnecting, kRecording };

class CameraListModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role { kSlotRole = Qt::UserRole + 1, kStateRole, kReasonRole };
    // `panelCamera(i)` is the configuration slot panel i was started with (0: none). The
    // cameras and panels are the window's and outlive the model.
    CameraListModel(const CameraList& cameras, const std::array<CStaticEx*, kPanelCount>& panels,
                    std::function<int(int)> panelCamera, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    QStringList mimeTypes() const override;
    QMimeData* mimeData(const QModelIndexList& indexes) const override;
    Qt::DropActions supportedDragActions() const override { return Qt::CopyAction; }

    // The slot of row `row`, 0 when there is none.
    int slotAt(int row) const;
    // The row of configuration slot `slot`, -1 when it is not listed.
    int rowOf(int slot) const;
    // What the camera of `slot` is doing now, and why it is reconnecting (else empty).
    CameraListState stateOf(int slot, QString* reason = nullptr) const;
    // The panels (0-based) showing `slot` in a running or reconnecting session.
    std::vector<int> panelsOf(int slot) const;
    // Reads the cameras and the panels again; rows change only where something did. Also run
    // by the model's own timer twice a second.
    void refresh();

private:
    std::vector<int> enabledSlots() const;

    const CameraList& cameras_;
    const std::array<CStaticEx*, kPanelCount>& panels_;
    std::function<int(int)> panelCamera_;
    std::vector<int> slots_;
    std::vector<std::pair<CameraListState, QString>> shown_;
    QTimer timer_;
};

}  // namespace halvue
