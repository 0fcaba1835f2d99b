/*
 * Holds a list of cameras and serves it to Qt views as a flat table that can be edited cell by
 * cell. CameraRowFromEntry turns a stored Camera and CameraExtra into a row, and CameraRowToEntry
 * turns the row back, settling type and lens on the way. Cell edits run through setData,
 * fieldRefusal and Put, while whole cameras come in through insertCamera and replaceCamera; both
 * paths end in Refusal, where an empty text means accepted. All of them work on rows_, and adding,
 * removing, moving or sorting rows is bracketed by Qt's begin/end or layout signals so that views
 * and persistent indexes stay in step.
 */
#include "halvue/ui/camera_table_model.h"

#include <QCoreApplication>

#include <algorithm>
#include <string_view>
#include <utility>

#include "halvue/platform/text.h"
#include "settings_text.h"

namespace halvue {

namespace {

using settings_text::LeadingInt;

// The texts belong to the camera list page, where the catalogue has them; texts named by
// variables are marked where they are written.
QString Tr(const char* text) {
    // The catalogue finds a text by context and source string together, so this context has to
    // match the one given to QT_TRANSLATE_NOOP below.
    return QCoreApplication::translate("halvue::CSetCamListDlg", text);
}

// headerData indexes this by column number, so the order must follow the kCol values. A missing
// entry would leave a null pointer at the end. The macro just marks the texts; translation happens
// on each request, so a language loaded later still takes effect.
constexpr const char* kHeadings[CameraTableModel::kColumnCount] = {
    QT_TRANSLATE_NOOP("halvue::CSetCamListDlg", "Camera Name"),
    QT_TRANSLATE_NOOP("halvue::CSetCamListDlg", "IP Address"),
    QT_TRANSLATE_NOOP("halvue::CSetCamListDlg", "User ID"),
    QT_TRANSLATE_NOOP("halvue::CSetCamListDlg", "Password"),
    QT_TRANSLATE_NOOP("halvue::CSetCamListDlg", "Stream Port"),
    QT_TRANSLATE_NOOP("halvue::CSetCamListDlg", "Http Port"),
    QT_TRANSLATE_NOOP("halvue::CSetCamListDlg", "Type"),
    QT_TRANSLATE_NOOP("halvue::CSetCamListDlg", "Model"),
    QT_TRANSLATE_NOOP("halvue::CSetCamListDlg", "Camera No."),
    QT_TRANSLATE_NOOP("halvue::CSetCamListDlg", "Record"),
    QT_TRANSLATE_NOOP("halvue::CSetCamListDlg", "Kind"),
    QT_TRANSLATE_NOOP("halvue::CSetCamListDlg", "Pass"),
};

// A type without a name falls back to the IP type. typeText and CameraRowToEntry both go through
// here, so the type on screen is also the type written to the entry.
int32_t KnownType(int32_t type) {
    return CameraTypeName(type) != nullptr ? type : kCameraTypeIp;
}

// A code the model table lacks gives an empty cell, while the row keeps the code itself.
QString ModelText(int32_t code) {
    const CameraModel* model = FindModelByCode(code);
    return model != nullptr ? QString::fromLatin1(model->name) : QString();
}

// The mask is a fixed text, so its length says nothing about the password's. With
// maskEmptyPassword set, even an empty password shows the mask.
QString PasswordCell(const CameraTableRow& r) {
    return r.maskEmptyPassword || !r.password.isEmpty()
               ? QString::fromLatin1(CameraTableModel::kMaskedPassword)
               : QString();
}

// Gives the text on screen, which is also the key sortByText compares. kColPass falls to the
// default and stays blank; its password is handed out by data() under other roles.
QString CellText(const CameraTableRow& r, int column) {
    switch (column) {
        case CameraTableModel::kColName:
            return r.name;
        case CameraTableModel::kColAddress:
            return r.address;
        case CameraTableModel::kColUserId:
            return r.userId;
        case CameraTableModel::kColPassword:
            return PasswordCell(r);
        case CameraTableModel::kColStreamPort:
            return QString::number(r.streamPort);
        case CameraTableModel::kColHttpPort:
            return QString::number(r.httpPort);
        case CameraTableModel::kColType:
            return CameraTableModel::typeText(r.type);
        case CameraTableModel::kColModel:
            return ModelText(r.modelCode);
        case CameraTableModel::kColCameraNumber:
            return QString::number(r.cameraNumber);
        case CameraTableModel::kColRecord:
            return CameraTableModel::recordText(r.extra.recording.record);
        case CameraTableModel::kColRecordKind:
            return CameraTableModel::recordKindText(r.extra.recording.kind);
        default:
            return {};
    }
}

// Must name the same columns as Put: one listed here alone would open an editor whose value
// setData then rejects. The masked kColPassword is left out because the password is edited through
// kColPass.
bool Editable(int column) {
    switch (column) {
        case CameraTableModel::kColName:
        case CameraTableModel::kColAddress:
        case CameraTableModel::kColUserId:
        case CameraTableModel::kColPass:
        case CameraTableModel::kColStreamPort:
        case CameraTableModel::kColHttpPort:
        case CameraTableModel::kColCameraNumber:
            return true;
        default:
            return false;
    }
}

// Text order as UTF-16 code units: -1, 0 or 1.
int CompareTexts(const QString& a, const QString& b) {
    // The size of compare's result is not defined, just its sign. Reducing it to -1, 0 or 1 lets
    // sortByText multiply it by a direction without overflow.
    const int c = QString::compare(a, b, Qt::CaseSensitive);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

// The checks of a camera in the order their messages are given; `only` limits them to one
// column (-1: all). A camera without a name or address, or with a port nothing listens on,
// would only fail later at Live; a line break or other control character in a name or address
// would reach file names, request lines and the lists.
QString Refusal(const CameraTableRow& r, int only) {
    // A single-column check lets fieldRefusal pass a row that is blank everywhere else: the empty
    // name of such a row must not refuse a new port.
    auto checked = [only](int column) { return only < 0 || only == column; };
    // The entries refer to the texts of `r` without copying them. The labels repeat strings from
    // kHeadings, where they are marked for translation, so a new label needs marking too.
    const struct {
        int column;
        const char* label;
        const QString& text;
        TextField field;
    } texts[] = {{CameraTableModel::kColName, "Camera Name", r.name, TextField::kCameraName},
                 {CameraTableModel::kColAddress, "IP Address", r.address, TextField::kAddress},
                 {CameraTableModel::kColUserId, "User ID", r.userId, TextField::kUserId},
                 {CameraTableModel::kColPass, "Password", r.password, TextField::kPassword}};
    for (const auto& t : texts) {
        if (checked(t.column) && !FitsField(t.text.toStdString(), t.field))
            return QCoreApplication::translate("halvue::CSetCamListDlg",
                                               "The %1 can hold at most %2 characters.")
                .arg(Tr(t.label))
                .arg(static_cast<qulonglong>(FieldUnits(t.field)));
    }
    // Trimming is for the test alone: a name of three spaces is refused, but " Gate " passes and
    // keeps its spaces.
    if (checked(CameraTableModel::kColName) && r.name.trimmed().isEmpty())
        return QCoreApplication::translate("halvue::CSetCamListDlg", "Enter a Camera Name.");
    if (checked(CameraTableModel::kColAddress) && r.address.trimmed().isEmpty())
        return QCoreApplication::translate("halvue::CSetCamListDlg",
                                           "Enter the camera's IP Address or host name.");
    const struct {
        int column;
        const char* label;
        int32_t value;
    } ports[] = {{CameraTableModel::kColStreamPort, "Stream Port", r.streamPort},
                 {CameraTableModel::kColHttpPort, "Http Port", r.httpPort}};
    // This also catches port text that was no number, since portFromText turns it into 0.
    for (const auto& p : ports) {
        if (checked(p.column) && (p.value < 1 || p.value > 65535))
            return QCoreApplication::translate("halvue::CSetCamListDlg",
                                               "%1 must be a number from 1 to 65535.")
                .arg(Tr(p.label));
    }
    // Relies on the order of `texts`: 0 to 2 are name, address and user ID. The password at 3 is
    // not tested for control characters.
    for (int k = 0; k < 3; ++k) {
        if (checked(texts[k].column) && platform::HasControlCharacter(texts[k].text.toStdString()))
            return QCoreApplication::translate(
                       "halvue::CSetCamListDlg",
                       "%1 must not hold line breaks, tabs or other control characters.")
                .arg(Tr(texts[k].label));
    }
    return {};
}

// Text from an editor must be a number as a whole, whereas a value that is already numeric is
// converted directly. Either way the range is left to Refusal.
int32_t PortFromValue(const QVariant& value) {
    return value.typeId() == QMetaType::QString ? CameraTableModel::portFromText(value.toString())
                                                : value.toInt();
}

// `r` with `value` put into `column`; false for a column that takes no edits.
bool Put(CameraTableRow& r, int column, const QVariant& value) {
    switch (column) {
        case CameraTableModel::kColName:
            r.name = value.toString();
            return true;
        case CameraTableModel::kColAddress:
            r.address = value.toString();
            return true;
        case CameraTableModel::kColUserId:
            r.userId = value.toString();
            return true;
        case CameraTableModel::kColPass:
            r.password = value.toString();
            return true;
        case CameraTableModel::kColStreamPort:
            r.streamPort = PortFromValue(value);
            return true;
        case CameraTableModel::kColHttpPort:
            r.httpPort = PortFromValue(value);
            return true;
        case CameraTableModel::kColCameraNumber:
            // Text here goes through LeadingInt, not portFromText, and Refusal has no check for
            // this column, so whatever number results is stored.
            r.cameraNumber =
                value.typeId() == QMetaType::QString ? LeadingInt(value.toString()) : value.toInt();
            return true;
        default:
            return false;
    }
}

}  // namespace

// Type, model code and lens are copied as they are, even when unknown; the fallback for the type
// comes on display and in CameraRowToEntry. Any non-zero `enabled` counts as on and is written
// back as 1.
CameraTableRow CameraRowFromEntry(const Camera& entry, const CameraExtra& extra) {
    CameraTableRow r;
    r.name = QString::fromStdString(entry.name);
    r.address = QString::fromStdString(entry.address);
    r.userId = QString::fromStdString(entry.userId);
    r.password = QString::fromStdString(entry.password);
    r.type = entry.type;
    r.modelCode = entry.modelCode;
    r.lensNumber = entry.lensNumber;
    r.streamPort = entry.streamPort;
    r.httpPort = entry.httpPort;
    r.cameraNumber = entry.cameraNumber;
    r.enabled = entry.enabled != 0;
    r.extra = SanitizedCameraExtra(extra);
    // The whole entry is kept because CameraRowToEntry needs its fileRecord again.
    r.listed = entry;
    return r;
}

void CameraRowToEntry(const CameraTableRow& row, Camera& entry, CameraExtra& extra) {
    // Clears whatever the caller's entry held, so it has to come before the first field is set.
    // Fields not assigned below end up with their defaults.
    entry = Camera{};
    // Texts still as the listed camera read them go back with the units they were read with.
    entry.fileRecord = row.listed.fileRecord;
    entry.name = row.name.toStdString();
    entry.address = row.address.toStdString();
    entry.userId = row.userId.toStdString();
    entry.password = row.password.toStdString();
    entry.type = KnownType(row.type);
    entry.cameraNumber = row.cameraNumber;
    entry.streamPort = row.streamPort;
    entry.httpPort = row.httpPort;
    entry.defined = 1;
    entry.enabled = row.enabled ? 1 : 0;
    // A listed model sets the lens; a code the table does not know keeps the row's own.
    entry.modelCode = row.modelCode;
    // Looks up the row's own code, so changing the model in a row is enough to change the lens;
    // the row's lensNumber counts when the lookup fails.
    const CameraModel* model = FindModelByCode(row.modelCode);
    entry.lensNumber = model != nullptr ? model->lensNumber : row.lensNumber;
    // Must be filled before the generic-model step below, which computes the lens from both the
    // finished entry and these sanitized extras and overrides the lens chosen above.
    extra = SanitizedCameraExtra(row.extra);
    // The record keeps the lens the panel will use, for readers of the record alone.
    if (IsGenericModel(entry.modelCode))
        entry.lensNumber = GenericLensNumber(entry, extra);
}

CameraTableModel::CameraTableModel(QObject* parent) : QAbstractTableModel(parent) {}

// A valid parent means a cell, and cells in a flat table have no children. The cast to int holds
// because both methods that add rows stop at kMaxCameras.
int CameraTableModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int CameraTableModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : kColumnCount;
}

QVariant CameraTableModel::data(const QModelIndex& index, int role) const {
    // Turns away indexes that are invalid, out of range or from another model, so the row lookup
    // below stays within rows_.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const CameraTableRow& r = camera(index.row());
    const int column = index.column();
    switch (role) {
        case Qt::DisplayRole:
            return CellText(r, column);
        // Editors get ports and camera number as integers and kColPass as the real password. Other
        // columns hand out their display text, so kColPassword yields the mask here too.
        case Qt::EditRole:
            if (column == kColPass)
                return r.password;
            if (column == kColStreamPort)
                return r.streamPort;
            if (column == kColHttpPort)
                return r.httpPort;
            if (column == kColCameraNumber)
                return r.cameraNumber;
            return CellText(r, column);
        case Qt::CheckStateRole:
            if (column == kColName)
                return r.enabled ? Qt::Checked : Qt::Unchecked;
            return {};
        // Answers for every column, so a caller can get a row's password from whichever cell it
        // has at hand.
        case kPasswordRole:
            return r.password;
        default:
            return {};
    }
}

QVariant CameraTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
    // Vertical headers get nothing, so rows carry no numbers. The range check guards the kHeadings
    // lookup.
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 ||
        section >= kColumnCount)
        return {};
    return Tr(kHeadings[section]);
}

Qt::ItemFlags CameraTableModel::flags(const QModelIndex& index) const {
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return Qt::NoItemFlags;
    Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    if (index.column() == kColName)
        f |= Qt::ItemIsUserCheckable;
    if (Editable(index.column()))
        f |= Qt::ItemIsEditable;
    return f;
}

bool CameraTableModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return false;
    CameraTableRow& r = rows_[static_cast<size_t>(index.row())];
    // The check box changes `enabled` without passing Refusal. A partially checked value counts as
    // off.
    if (role == Qt::CheckStateRole) {
        if (index.column() != kColName)
            return false;
        r.enabled = value.toInt() == Qt::Checked;
        emit dataChanged(index, index, {Qt::CheckStateRole});
        return true;
    }
    // The value is tried on a blank row first, so a refused edit leaves the real row untouched.
    if (role != Qt::EditRole || !fieldRefusal(index.column(), value).isEmpty())
        return false;
    // Still needed after the check above: fieldRefusal returns an empty text for a column that
    // takes no edits, and Put is what reports it.
    if (!Put(r, index.column(), value))
        return false;
    // The password shows in its masked cell, not its own.
    const int shown = index.column() == kColPass ? kColPassword : index.column();
    // A password edit has to repaint a different column from the one edited. The range spans both,
    // and min and max put its ends in order whichever column comes first.
    emit dataChanged(this->index(index.row(), std::min(shown, index.column())),
                     this->index(index.row(), std::max(shown, index.column())));
    return true;
}

bool CameraTableModel::removeRows(int row, int count, const QModelIndex& parent) {
    if (parent.isValid() || row < 0 || count < 1 || row + count > rowCount())
        return false;
    // Qt wants the last row inclusive: removing 3 rows from row 2 announces 2 to 4. The erase must
    // lie between the begin and end calls.
    beginRemoveRows({}, row, row + count - 1);
    rows_.erase(rows_.begin() + row, rows_.begin() + row + count);
    endRemoveRows();
    return true;
}

bool CameraTableModel::moveRows(const QModelIndex& sourceParent, int sourceRow, int count,
                                const QModelIndex& destinationParent, int destinationChild) {
    if (sourceParent.isValid() || destinationParent.isValid() || sourceRow < 0 || count < 1 ||
        sourceRow + count > rowCount() || destinationChild < 0 || destinationChild > rowCount())
        return false;
    // destinationChild counts rows as they stand before the move. beginMoveRows refuses a target
    // inside or directly next to the moved block, which would change nothing, and after a refusal
    // endMoveRows must not be called.
    if (!beginMoveRows({}, sourceRow, sourceRow + count - 1, {}, destinationChild))
        return false;
    const auto first = rows_.begin() + sourceRow;
    const auto last = first + count;
    // Rotating shifts the block without a second list. With A B C D E, moving 2 rows from row 1 to
    // 5 gives A D E B C; moving them to 0 gives B C A D E.
    if (destinationChild < sourceRow)
        std::rotate(rows_.begin() + destinationChild, first, last);
    else
        std::rotate(first, last, rows_.begin() + destinationChild);
    endMoveRows();
    return true;
}

// Takes a row without Refusal, so a camera that would be refused as new input can still be listed.
// The limit is the one ground for false.
bool CameraTableModel::appendListed(CameraTableRow row) {
    if (rowCount() >= kMaxCameras)
        return false;
    const int at = rowCount();
    beginInsertRows({}, at, at);
    rows_.push_back(std::move(row));
    endInsertRows();
    return true;
}

QString CameraTableModel::insertCamera(int position, CameraTableRow row) {
    if (rowCount() >= kMaxCameras)
        return fullRefusal();
    // Checked before beginInsertRows, because once the insertion is announced it has to be carried
    // out.
    QString why = refusal(row);
    if (!why.isEmpty())
        return why;
    // A position outside the list is pulled to the nearest end: with 3 rows, -1 becomes 0 and 99
    // becomes 3.
    const int at = std::clamp(position, 0, rowCount());
    beginInsertRows({}, at, at);
    rows_.insert(rows_.begin() + at, std::move(row));
    endInsertRows();
    return {};
}

QString CameraTableModel::replaceCamera(int row, CameraTableRow camera) {
    // A row outside the list changes nothing and returns an empty text, just as a successful
    // replacement does.
    if (row < 0 || row >= rowCount())
        return {};
    QString why = refusal(camera);
    if (!why.isEmpty())
        return why;
    rows_[static_cast<size_t>(row)] = std::move(camera);
    emit dataChanged(index(row, 0), index(row, kColumnCount - 1));
    return {};
}

// Compares cell texts, so numbers sort as text: port 10000 comes before 554. A direction of 1
// sorts ascending and -1 descending; 0 makes all rows equal and keeps their order.
void CameraTableModel::sortByText(int column, int direction) {
    if (column < 0 || column >= kColumnCount || rows_.size() < 2)
        return;
    emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    // Row numbers are sorted instead of rows, since the old positions are needed later to remap
    // indexes. The stable sort keeps rows with equal texts in their previous order in both
    // directions.
    std::vector<int> order(rows_.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = static_cast<int>(i);
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
        return CompareTexts(CellText(rows_[static_cast<size_t>(a)], column),
                            CellText(rows_[static_cast<size_t>(b)], column)) *
                   direction <
               0;
    });
    std::vector<CameraTableRow> sorted;
    sorted.reserve(rows_.size());
    // The inverse of `order`: `order` gives the old row for each new place, newRow the new place
    // for each old row. Rows B, C, A sorted ascending give order 2, 0, 1 and newRow 1, 2, 0.
    std::vector<int> newRow(rows_.size());
    for (size_t i = 0; i < order.size(); ++i) {
        sorted.push_back(std::move(rows_[static_cast<size_t>(order[i])]));
        newRow[static_cast<size_t>(order[i])] = static_cast<int>(i);
    }
    rows_ = std::move(sorted);
    // Selections and the current cell are held as persistent indexes. Remapping them before
    // layoutChanged keeps them on the same cameras instead of the same row numbers.
    const QModelIndexList before = persistentIndexList();
    QModelIndexList after;
    after.reserve(before.size());
    for (const QModelIndex& i : before)
        after << index(newRow[static_cast<size_t>(i.row())], i.column());
    changePersistentIndexList(before, after);
    emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

QString CameraTableModel::refusal(const CameraTableRow& row) {
    return Refusal(row, -1);
}

QString CameraTableModel::fieldRefusal(int column, const QVariant& value) {
    // The other fields stay at their defaults, which is harmless because Refusal is limited to
    // this column. An empty text therefore means either an acceptable value or a column that takes
    // no edits.
    CameraTableRow r;
    if (!Put(r, column, value))
        return {};
    return Refusal(r, column);
}

QString CameraTableModel::typeText(int32_t type) {
    return QString::fromLatin1(CameraTypeName(KnownType(type)));
}

QString CameraTableModel::recordText(int32_t record) {
    // Any value other than kRecordAlways reads as Off.
    return record == kRecordAlways ? QCoreApplication::translate("halvue::CSetCamListDlg", "Always")
                                   : QCoreApplication::translate("halvue::CSetCamListDlg", "Off");
}

QString CameraTableModel::recordKindText(int32_t kind) {
    // As with recordText, an unexpected value shows as the second choice, the camera stream.
    return kind == kRecordKindDewarped
               ? QCoreApplication::translate("halvue::CSetCamListDlg", "Dewarped view")
               : QCoreApplication::translate("halvue::CSetCamListDlg", "Camera stream");
}

QString CameraTableModel::fullRefusal() {
    return QCoreApplication::translate("halvue::CSetCamListDlg", "保存リストは%1までです。")
        .arg(kMaxCameras);
}

// The whole text must be a number: " 8080 " gives 8080, while "80a", an empty text or a number too
// large for int gives 0, which Refusal rejects. "70000" comes back as 70000 and fails the range
// check there.
int32_t CameraTableModel::portFromText(const QString& text) {
    bool ok = false;
    const int value = text.trimmed().toInt(&ok);
    return ok ? value : 0;
}

}  // namespace halvue
