// CameraTableModel, the cameras of the settings dialog's camera list: it owns each row's camera
// and its additions, checks what is stored into them, and gives views the texts to show.
#pragma once

#include <QAbstractTableModel>
#include <QString>
#include <QVariant>

#include <cstdint>
#include <vector>

#include "halvue/config.h"

namespace halvue {

// One camera of the list. Plain value; copy freely.
struct CameraTableRow {
    QString name;
    QString address;
    QString userId;
    QString password;
    int32_t type = kCameraTypeIp;  // CameraType; one the list does not name counts as IP
    int32_t modelCode = 0;
    int32_t lensNumber = 0;  // kept for model codes outside the model table
    int32_t streamPort = 0;
    int32_t httpPort = 0;
    int32_t cameraNumber = 0;
    bool enabled = true;
    // Once stored over with Save, the password cell is masked even when empty.
    bool maskEmptyPassword = false;
    // Stream address, lens, fitted circle, record and connection settings, sub-stream.
    CameraExtra extra;
    // The camera the row was listed from (empty for rows added on the page): texts that are
    // still what it was read with go back unit for unit, a lone half-character included.
    Camera listed{};
};

// The row for a stored record, and the record and additions for a row; the only two places
// that know the record's layout. The record always comes back defined, its type one the list
// names, its lens the model's (or, for the generic models, the chosen one). Thread-safe.
CameraTableRow CameraRowFromEntry(const Camera& entry, const CameraExtra& extra);
void CameraRowToEntry(const CameraTableRow& row, Camera& entry, CameraExtra& extra);

// GUI-thread object, like the views it serves. Rows are kept in list order; at most
// kMaxCameras of them.
class CameraTableModel : public QAbstractTableModel {
    Q_OBJECT
public:
    // Columns in order; kColPass holds the password and shows nothing.
    enum Column : int {
        kColName,
        kColAddress,
        kColUserId,
        kColPassword,
        kColStreamPort,
        kColHttpPort,
        kColType,
        kColModel,
        kColCameraNumber,
        kColRecord,
        kColRecordKind,
        kColPass,
        kColumnCount,
    };
    // The row's password, from any of its cells.
    static constexpr int kPasswordRole = Qt::UserRole;
    static constexpr const char* kMaskedPassword = "******";

    explicit CameraTableModel(QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    // Display: the cell's text. Edit: the text or number of an editable cell, the password for
    // kColPass. Check state: the enabled box of kColName.
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    // Edit on name, address, user, kColPass (the password), the ports and the camera number;
    // check state on kColName. A value fieldRefusal() refuses is not stored (false).
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;
    bool removeRows(int row, int count, const QModelIndex& parent = {}) override;
    bool moveRows(const QModelIndex& sourceParent, int sourceRow, int count,
                  const QModelIndex& destinationParent, int destinationChild) override;

    const CameraTableRow& camera(int row) const { return rows_[static_cast<size_t>(row)]; }
    // Appends a stored camera as it is; false when the list is full.
    bool appendListed(CameraTableRow row);
    // Inserts before `position` (clamped to the list), or stores over `row`, a camera typed on
    // the page. Returns why it was refused (a full list, fields that make no usable camera),
    // or an empty text when it was stored.
    QString insertCamera(int position, CameraTableRow row);
    QString replaceCamera(int row, CameraTableRow camera);
    // Stable sort by the column's text in UTF-16 code units; direction 1 ascending, -1
    // descending. Selections follow their rows.
    void sortByText(int column, int direction);

    // Why the row cannot be an enabled camera, or empty when it can: text too long for the
    // record, an empty name or address, a port outside 1..65535, a control character in the
    // name, address or user.
    static QString refusal(const CameraTableRow& row);
    // The same for one value put into one column with setData; empty when it is accepted.
    static QString fieldRefusal(int column, const QVariant& value);
    // "IP Camera", "NVR-E", "NVR-A" (a type the list does not name shows as "IP Camera"); the
    // record setting and the record kind as the list shows them.
    static QString typeText(int32_t type);
    static QString recordText(int32_t record);
    static QString recordKindText(int32_t kind);
    // The refusal of a camera beyond the list's limit.
    static QString fullRefusal();
    // A port typed as text: its number, or 0 (which no check accepts) when it is none.
    static int32_t portFromText(const QString& text);

private:
    std::vector<CameraTableRow> rows_;
};

}  // namespace halvue
