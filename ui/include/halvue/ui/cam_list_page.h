// CSetCamListDlg, the "Camera List" page of the settings dialog: edit fields for one camera,
// the list of up to 32 cameras with their enabled check boxes, and the commands that add,
// delete, edit, overwrite, move and sort rows.
#pragma once

#include <QString>
#include <QWidget>

#include <array>
#include <functional>
#include <span>

#include "halvue/config.h"
#include "halvue/ui/camera_table_model.h"

class QComboBox;
class QGridLayout;
class QHBoxLayout;
class QLineEdit;
class QSpinBox;
class QTreeView;

namespace halvue {

class OnvifFinder;

// GUI-thread widget; the settings dialog owns it. Its rows are a CameraTableModel that the list
// shows; nothing is read from or written to the configuration file here.
class CSetCamListDlg : public QWidget {
    Q_OBJECT
public:
    // Control ids; they are also the object names of the controls.
    enum ControlId : int {
        kName = 1026,
        kAddress = 1029,
        kStreamPort = 1030,
        kUserId = 1031,
        kPassword = 1032,
        kHttpPort = 1033,
        kCameraNumber = 1036,
        kModel = 1038,
        kList = 1050,
        kAdd = 1051,
        kDel = 1052,
        kEdit = 1053,
        kSave = 1054,
        kUp = 1075,
        kDown = 1079,
        kMode = 1138,
        // Shown for the generic models only.
        kStreamAddress = 1201,
        kLens = 1202,
        // Continuous recording, for any entry.
        kRecord = 1203,
        kRecordKind = 1204,
        kSegmentMinutes = 1205,
        kRetentionDays = 1206,
        // Generic RTSP only.
        kTransport = 1207,
        // Shown for the generic models only.
        kSubStreamAddress = 1208,
    };
    // List columns in order; kColPass holds the password and is never shown.
    using enum CameraTableModel::Column;
    static constexpr const char* kMaskedPassword = CameraTableModel::kMaskedPassword;

    explicit CSetCamListDlg(QWidget* parent = nullptr);

    // Appends a row for `entry` (with its stream address, lens, fitted circle and record
    // settings) when it is defined; the check box is its enabled flag.
    void addEntryRow(const Camera& entry, const CameraExtra& extra = {});
    // Adds an ONVIF camera as a checked row, as "Add" would, within the list's limit.
    void addFoundCamera(const Camera& entry, const CameraExtra& extra);
    OnvifFinder* onvifFinder() const { return onvif_; }
    // Writes row i into copies[i]; copies past the last row become all zero.
    void readRows(std::span<Camera, kMaxCameras> copies) const;
    // The same, and each row's stream address, lens, fitted circle and record settings into
    // extras[i].
    void readRows(std::span<Camera, kMaxCameras> copies,
                  std::span<CameraExtra, kMaxCameras> extras) const;

    QLineEdit* streamAddressEdit() const { return streamAddress_; }
    QLineEdit* subStreamAddressEdit() const { return subStreamAddress_; }
    QComboBox* lensCombo() const { return lens_; }
    QComboBox* transportCombo() const { return transport_; }

    // Commands of the page's buttons and column headings. Add and Save refuse, with a warning,
    // fields that make no usable camera: an empty name or address, a port outside 1..65535.
    void onAdd();
    void onDel();
    void onEdit();
    void onSave();
    void onMoveUp();
    void onMoveDown();
    void onHeadingClicked(int column);

    int rowCount() const;
    // The text of a cell as the list shows it (the password column gives the password).
    QString cellText(int row, int column) const;
    bool rowChecked(int row) const;
    // Makes `row` the only selected and the current row, as a click on it does.
    void selectRow(int row);
    QTreeView* list() const { return list_; }
    CameraTableModel* cameraModel() const { return cameras_; }

    // Shows the warning box; tests replace it. Called on the GUI thread.
    std::function<void(const QString& text)> showWarning;

private:
    // The camera the fields describe, enabled.
    CameraTableRow rowFromEdits() const;
    void warn(const QString& text);
    int firstSelectedRow() const;
    void moveRow(int from, int to);
    void keepPassColumnHidden();
    // The page's parts, made once by the constructor.
    void createFields();
    QGridLayout* buildFieldGrid();
    QTreeView* buildList();
    QHBoxLayout* buildButtonRow();
    // Shows the stream addresses and lens edits when the model is a generic one, and the RTSP
    // transport for Generic RTSP.
    void updateGenericFields();
    // Puts `r` into the record setting controls.
    void showRecordSettings(const RecordSettings& r);

    QLineEdit* name_ = nullptr;
    QLineEdit* address_ = nullptr;
    QLineEdit* userId_ = nullptr;
    QLineEdit* password_ = nullptr;
    QLineEdit* streamPort_ = nullptr;
    QLineEdit* httpPort_ = nullptr;
    QLineEdit* cameraNumber_ = nullptr;
    QComboBox* mode_ = nullptr;
    QComboBox* model_ = nullptr;
    QLineEdit* streamAddress_ = nullptr;
    QLineEdit* subStreamAddress_ = nullptr;
    QComboBox* lens_ = nullptr;
    QComboBox* record_ = nullptr;
    QComboBox* recordKind_ = nullptr;
    QSpinBox* segmentMinutes_ = nullptr;
    QSpinBox* retentionDays_ = nullptr;
    QComboBox* transport_ = nullptr;
    QWidget* genericLabels_[4] = {nullptr, nullptr, nullptr, nullptr};
    CameraTableModel* cameras_ = nullptr;
    QTreeView* list_ = nullptr;
    OnvifFinder* onvif_ = nullptr;
    // Sort direction of columns 0 and 1 (1 or -1); the first click sorts descending.
    std::array<int, 2> sortDirection_{1, 1};
    int sortColumn_ = 1;
};

}  // namespace halvue
