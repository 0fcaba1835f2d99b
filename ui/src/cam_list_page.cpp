/*
 * Builds the camera list page: a grid of fields for one camera, a row of command buttons, the list
 * itself and the network finder below it. Fields and list are separate: Edit copies a row into the
 * fields, while Add and Save turn the fields into a row that the table model takes or refuses with
 * a text shown as a warning. Rows come in from configuration entries through addEntryRow and from
 * the finder through addFoundCamera. They go back out through readRows, which pairs row i with
 * entry i.
 */
#include "halvue/ui/cam_list_page.h"

#include <QApplication>
#include <QComboBox>
#include <QCoreApplication>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QSpinBox>
#include <QTreeView>
#include <QVBoxLayout>

#include <algorithm>

#include "dwrp.h"
#include "halvue/ui/onvif_finder.h"
#include "settings_text.h"

namespace halvue {

namespace {

// The mode box gets one item per type in numeric order, and rowFromEdits takes the box's index as
// the type, so the two must stay in step.
constexpr int kTypeCount = 3;

// Column widths of the list, in column order; the password's own column is never shown.
constexpr int kColumnWidths[CSetCamListDlg::kColumnCount] = {95, 90, 55, 65, 70,  70,
                                                             85, 75, 75, 60, 115, 0};

// Hands the same pointer back, so a control can be created, named and stored in one expression.
// The name is the id in decimal: id 1093 becomes "1093".
template <class W>
W* Named(W* widget, int id) {
    widget->setObjectName(QString::number(id));
    return widget;
}

QLineEdit* Edit(int id, int maxLength) {
    auto* edit = Named(new QLineEdit, id);
    edit->setMaxLength(maxLength);
    return edit;
}

// The validator lets the user type digits or leave the box empty. It does not limit the value: ten
// digits reach 9999999999, beyond a 32-bit int, so turning the text into a number is left to the
// helpers rowFromEdits calls.
QLineEdit* DigitsEdit(int id) {
    auto* edit = Edit(id, 10);
    edit->setValidator(
        new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), edit));
    return edit;
}

// "Lens 12 (180°, equidistant)": the field of view is twice the largest angle.
QString LensLabel(int lens, float maxAngle, bool equidistant) {
    return QCoreApplication::translate("halvue::CSetCamListDlg", "Lens %1 (%2°%3)")
        .arg(lens)
        .arg(QString::number(2.0 * maxAngle, 'f', 0))
        .arg(equidistant ? QCoreApplication::translate("halvue::CSetCamListDlg", ", equidistant")
                         : QString());
}

// Where `code` is in the model box; a code the table does not know picks its first row.
int ModelIndex(int32_t code) {
    const auto models = CameraModels();
    for (size_t i = 0; i < models.size(); ++i) {
        if (models[i].code == code)
            return static_cast<int>(i);
    }
    return 0;
}

}  // namespace

namespace {

// What the list's buttons do.
const char* ButtonTip(int id) {
    // The texts are only marked for extraction here; buildButtonRow passes the returned pointer
    // through tr() to get the translation. The default branch serves kDown, the one button id
    // without a case of its own.
    switch (id) {
        case CSetCamListDlg::kAdd:
            return QT_TRANSLATE_NOOP("halvue::CSetCamListDlg",
                                     "Add the camera typed above to the list");
        case CSetCamListDlg::kDel:
            return QT_TRANSLATE_NOOP("halvue::CSetCamListDlg", "Remove the selected cameras");
        case CSetCamListDlg::kEdit:
            return QT_TRANSLATE_NOOP("halvue::CSetCamListDlg",
                                     "Load the selected camera into the fields");
        case CSetCamListDlg::kSave:
            return QT_TRANSLATE_NOOP("halvue::CSetCamListDlg",
                                     "Store the fields into the selected camera");
        case CSetCamListDlg::kUp:
            return QT_TRANSLATE_NOOP("halvue::CSetCamListDlg", "Move the selected camera up");
        default:
            return QT_TRANSLATE_NOOP("halvue::CSetCamListDlg", "Move the selected camera down");
    }
}

}  // namespace

// createFields must come before buildFieldGrid, which places the widgets it made. The controls are
// created without a parent and get this page as theirs when their layouts are added to the page's
// layout.
CSetCamListDlg::CSetCamListDlg(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("161"));
    createFields();
    onvif_ = new OnvifFinder;
    // Capturing this is sound because the finder becomes a child of the page below and is
    // destroyed along with it.
    onvif_->cameraAdded = [this](const Camera& entry, const CameraExtra& extra) {
        addFoundCamera(entry, extra);
    };

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(buildFieldGrid());
    layout->addLayout(buildButtonRow());
    layout->addWidget(buildList(), 1);
    layout->addWidget(onvif_);

    // Set as a replaceable function: whoever holds the page can put something else in place of the
    // modal message box, and warn() copes with an empty one.
    showWarning = [this](const QString& text) {
        QMessageBox::warning(this, QApplication::applicationDisplayName(), text);
    };
}

// The edits and choices of one camera, with what each is for.
void CSetCamListDlg::createFields() {
    // No length limit on the text edits: one would cut pasted text silently. Add and Save
    // refuse what the record cannot hold and say why.
    name_ = Named(new QLineEdit, kName);
    address_ = Named(new QLineEdit, kAddress);
    userId_ = Named(new QLineEdit, kUserId);
    password_ = Named(new QLineEdit, kPassword);
    password_->setEchoMode(QLineEdit::Password);
    streamPort_ = DigitsEdit(kStreamPort);
    httpPort_ = DigitsEdit(kHttpPort);
    cameraNumber_ = DigitsEdit(kCameraNumber);
    mode_ = Named(new QComboBox, kMode);
    for (int t = 0; t < kTypeCount; ++t) mode_->addItem(CameraTableModel::typeText(t));
    model_ = Named(new QComboBox, kModel);
    for (const CameraModel& m : CameraModels()) model_->addItem(QString::fromLatin1(m.name));
    streamAddress_ = Edit(kStreamAddress, static_cast<int>(kStreamAddressLimit));
    streamAddress_->setPlaceholderText(tr("/path, rtsp://host:port/path or the Motion-JPEG path"));
    subStreamAddress_ = Edit(kSubStreamAddress, static_cast<int>(kStreamAddressLimit));
    subStreamAddress_->setPlaceholderText(tr("none"));
    lens_ = Named(new QComboBox, kLens);
    // Lens numbers for which the library does not return 1 are left out, so a row in the box need
    // not equal the lens number. If lens 3 were missing, row 3 would hold lens 4. The number
    // therefore travels as item data, and the code looks lenses up with findData.
    for (int n = 0; n <= 15; ++n) {
        float maxAngle = 0;
        int equidistant = 0;
        if (dwrpGetLensInfo(n, &maxAngle, &equidistant) == 1)
            lens_->addItem(LensLabel(n, maxAngle, equidistant != 0), n);
    }
    // findData gives -1 when the default lens is not in the box; max turns that into the first
    // row.
    lens_->setCurrentIndex(std::max(0, lens_->findData(kGenericDefaultLens)));
    transport_ = Named(new QComboBox, kTransport);
    transport_->addItem(QStringLiteral("Automatic"), kRtspTransportAuto);
    transport_->addItem(QStringLiteral("TCP"), kRtspTransportTcp);
    transport_->addItem(QStringLiteral("UDP"), kRtspTransportUdp);
    transport_->setToolTip(
        QStringLiteral("Automatic: video over the RTSP connection (TCP), over UDP when the "
                       "camera refuses TCP"));
    record_ = Named(new QComboBox, kRecord);
    record_->addItem(CameraTableModel::recordText(kRecordOff), kRecordOff);
    record_->addItem(CameraTableModel::recordText(kRecordAlways), kRecordAlways);
    record_->setToolTip(tr("Always: recorded whenever Halvue runs, shown or not"));
    recordKind_ = Named(new QComboBox, kRecordKind);
    recordKind_->addItem(CameraTableModel::recordKindText(kRecordKindStream), kRecordKindStream);
    recordKind_->addItem(CameraTableModel::recordKindText(kRecordKindDewarped),
                         kRecordKindDewarped);
    recordKind_->setToolTip(
        tr("Camera stream: the camera's own video, unchanged, in Matroska files; "
           "dewarped view: the panel's picture as Motion-JPEG AVI"));
    segmentMinutes_ = Named(new QSpinBox, kSegmentMinutes);
    segmentMinutes_->setRange(kSegmentMinutesMin, kSegmentMinutesMax);
    segmentMinutes_->setSuffix(tr(" min"));
    segmentMinutes_->setToolTip(tr("A new file every this many minutes"));
    retentionDays_ = Named(new QSpinBox, kRetentionDays);
    retentionDays_->setRange(0, kRetentionDaysMax);
    retentionDays_->setSuffix(tr(" days"));
    // The special text replaces the number at the lower end of the range, so a value of 0 reads
    // "Unlimited" instead of "0 days".
    retentionDays_->setSpecialValueText(tr("Unlimited"));
    retentionDays_->setToolTip(tr("Recordings older than this are deleted"));
    // Has to follow the setRange calls and the addItem calls above: a spin box clamps a value to
    // the range it has at that moment, and findData finds only items already added.
    showRecordSettings(RecordSettings());
    name_->setToolTip(tr("The name shown for this camera"));
    address_->setToolTip(tr("The camera's or recorder's IP address or host name"));
    userId_->setToolTip(tr("The user name the camera asks for"));
    password_->setToolTip(tr("The password the camera asks for"));
    streamPort_->setToolTip(tr("The port the camera sends its video on"));
    httpPort_->setToolTip(tr("The port of the camera's web server"));
    cameraNumber_->setToolTip(tr("Which stream of the camera, or which channel of a recorder"));
    mode_->setToolTip(tr("How Halvue reaches the camera: directly or through a recorder"));
    model_->setToolTip(tr("The camera's model, which sets its lens and how to ask for video"));
    streamAddress_->setToolTip(tr("For other cameras: the address of the video stream"));
    subStreamAddress_->setToolTip(
        tr("For other cameras: the address of the camera's smaller second stream, which small "
           "panels show instead of the main one"));
    lens_->setToolTip(tr("For other cameras: the fisheye lens, so that dewarping is right"));
}

// Places the widgets from createFields in six columns, labels in the even ones and fields in the
// odd ones. The label texts are marked with QT_TR_NOOP at the call and translated inside the
// lambda, since tr() on a variable gives the extraction tool nothing to collect.
QGridLayout* CSetCamListDlg::buildFieldGrid() {
    auto* fields = new QGridLayout;
    auto label = [this](const char* text) { return new QLabel(tr(text)); };
    fields->addWidget(label(QT_TR_NOOP("Camera Name")), 0, 0);
    fields->addWidget(name_, 0, 1);
    fields->addWidget(label(QT_TR_NOOP("IP Address")), 0, 2);
    fields->addWidget(address_, 0, 3);
    fields->addWidget(label(QT_TR_NOOP("Mode")), 0, 4);
    fields->addWidget(mode_, 0, 5);
    fields->addWidget(label(QT_TR_NOOP("User ID")), 1, 0);
    fields->addWidget(userId_, 1, 1);
    fields->addWidget(label(QT_TR_NOOP("Password")), 1, 2);
    fields->addWidget(password_, 1, 3);
    fields->addWidget(label(QT_TR_NOOP("Model")), 1, 4);
    fields->addWidget(model_, 1, 5);
    fields->addWidget(label(QT_TR_NOOP("Stream Port")), 2, 0);
    fields->addWidget(streamPort_, 2, 1);
    fields->addWidget(label(QT_TR_NOOP("Http Port")), 2, 2);
    fields->addWidget(httpPort_, 2, 3);
    auto* numberLabel = Named(label(QT_TR_NOOP("Stream/Camera No.")), 1093);
    fields->addWidget(numberLabel, 2, 4);
    fields->addWidget(cameraNumber_, 2, 5);
    // The positions in genericLabels_ matter to updateGenericFields: 0, 1 and 3 follow any generic
    // model, while 2, the transport label, shows for generic RTSP alone.
    genericLabels_[0] = label(QT_TR_NOOP("Stream address"));
    genericLabels_[1] = label(QT_TR_NOOP("Lens"));
    fields->addWidget(genericLabels_[0], 3, 0);
    fields->addWidget(streamAddress_, 3, 1, 1, 3);
    fields->addWidget(genericLabels_[1], 3, 4);
    fields->addWidget(lens_, 3, 5);
    genericLabels_[2] = label(QT_TR_NOOP("RTSP transport"));
    fields->addWidget(genericLabels_[2], 4, 0);
    fields->addWidget(transport_, 4, 1);
    genericLabels_[3] = label(QT_TR_NOOP("Sub-stream address"));
    fields->addWidget(genericLabels_[3], 4, 2);
    fields->addWidget(subStreamAddress_, 4, 3, 1, 3);
    fields->addWidget(label(QT_TR_NOOP("Record")), 5, 0);
    fields->addWidget(record_, 5, 1);
    fields->addWidget(label(QT_TR_NOOP("Kind")), 5, 2);
    fields->addWidget(recordKind_, 5, 3);
    fields->addWidget(label(QT_TR_NOOP("New file every")), 5, 4);
    fields->addWidget(segmentMinutes_, 5, 5);
    fields->addWidget(label(QT_TR_NOOP("Keep recordings")), 6, 0);
    fields->addWidget(retentionDays_, 6, 1);
    // The model box chose its first item while createFields filled it, before this connection
    // existed, so the direct call below is needed to give the fields their first visibility.
    connect(model_, &QComboBox::currentIndexChanged, this, [this] { updateGenericFields(); });
    updateGenericFields();
    for (int column : {1, 3, 5}) fields->setColumnStretch(column, 1);
    for (QLineEdit* edit :
         {name_, address_, userId_, password_, streamPort_, httpPort_, cameraNumber_}) {
        edit->setMinimumWidth(110);
    }

    return fields;
}

// The cameras, shown from the table model.
QTreeView* CSetCamListDlg::buildList() {
    cameras_ = new CameraTableModel(this);
    list_ = Named(new QTreeView, kList);
    list_->setModel(cameras_);
    list_->setRootIsDecorated(false);
    list_->setItemsExpandable(false);
    list_->setUniformRowHeights(true);
    list_->setAllColumnsShowFocus(true);
    list_->setSelectionBehavior(QAbstractItemView::SelectRows);
    list_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    list_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // A style sheet that styles items must also give the selected ones their text colour, or
    // the text vanishes in the row the user picks.
    list_->setStyleSheet(QStringLiteral(
        "QTreeView::item { border-right: 1px solid #d0d0d0; border-bottom: 1px solid #d0d0d0; }"
        "QTreeView::item:selected { background: palette(highlight); color: "
        "palette(highlighted-text); }"));
    QHeaderView* header = list_->header();
    header->setStretchLastSection(false);
    header->setSectionsClickable(true);
    header->setSectionsMovable(false);
    header->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    // At least as wide as the heading: the template's widths cut "Stream Port" in this font.
    const QFontMetrics metrics(header->font());
    for (int c = 0; c < kColumnCount; ++c) {
        // Takes the larger of the fixed width and the heading plus 16 pixels of room. With a fixed
        // width of 70, a heading measuring 62 needs 78 and wins; one measuring 40 needs 56 and the
        // 70 stands. The password column has fixed width 0, so its heading is not measured and it
        // stays at 0.
        const int heading =
            kColumnWidths[c] > 0
                ? metrics.horizontalAdvance(cameras_->headerData(c, Qt::Horizontal).toString()) + 16
                : 0;
        list_->setColumnWidth(c, std::max(kColumnWidths[c], heading));
    }
    keepPassColumnHidden();
    connect(header, &QHeaderView::sectionClicked, this, &CSetCamListDlg::onHeadingClicked);
    // Whatever the header is asked to do, the password column stays out of sight.
    connect(header, &QHeaderView::sectionResized, this, [this](int logical, int, int) {
        // Other columns may be resized freely; a change to the password column is undone at once.
        // The undoing itself does not come back here, because keepPassColumnHidden blocks the
        // header's signals while it works.
        if (logical == kColPass)
            keepPassColumnHidden();
    });
    connect(header, &QHeaderView::sectionHandleDoubleClicked, this,
            [this] { keepPassColumnHidden(); });

    return list_;
}

QHBoxLayout* CSetCamListDlg::buildButtonRow() {
    // Creates one command button and ties its click to a member function of the page.
    auto button = [this](int id, const char* text, void (CSetCamListDlg::*command)()) {
        auto* b = Named(new QPushButton(tr(text)), id);
        b->setToolTip(tr(ButtonTip(id)));
        // Inside a dialog an auto-default button can be pressed by Enter; without this, Enter in
        // one of the fields could run a list command.
        b->setAutoDefault(false);
        connect(b, &QPushButton::clicked, this, command);
        return b;
    };
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(button(kAdd, QT_TR_NOOP("Add"), &CSetCamListDlg::onAdd));
    buttons->addWidget(button(kDel, QT_TR_NOOP("Del"), &CSetCamListDlg::onDel));
    buttons->addWidget(button(kEdit, QT_TR_NOOP("Edit"), &CSetCamListDlg::onEdit));
    buttons->addWidget(button(kSave, QT_TR_NOOP("Save"), &CSetCamListDlg::onSave));
    buttons->addStretch(1);
    buttons->addWidget(button(kUp, "△", &CSetCamListDlg::onMoveUp));
    buttons->addWidget(button(kDown, "▽", &CSetCamListDlg::onMoveDown));

    return buttons;
}

// Runs when the model changes and shows the fields that model uses. Fields are hidden, not
// cleared, so text typed for a generic model is still there after switching away and back;
// rowFromEdits ignores it in the meantime.
void CSetCamListDlg::updateGenericFields() {
    const auto models = CameraModels();
    const int m = model_->currentIndex();
    // An index of -1, meaning nothing is chosen, or one past the table counts as not generic. The
    // test also guards the models[m] lookup below, which is reached only when generic is true.
    const bool generic =
        m >= 0 && m < static_cast<int>(models.size()) && IsGenericModel(models[m].code);
    for (QWidget* w : {static_cast<QWidget*>(streamAddress_), static_cast<QWidget*>(lens_),
                       static_cast<QWidget*>(subStreamAddress_), genericLabels_[0],
                       genericLabels_[1], genericLabels_[3]})
        w->setVisible(generic);
    const bool rtsp = generic && models[m].code == kModelGenericRtsp;
    transport_->setVisible(rtsp);
    genericLabels_[2]->setVisible(rtsp);
}

// A stored choice that the box does not offer gives -1 from findData and shows as the first item.
// Numbers outside a spin box's range are clamped to it, so saving after Edit can store a different
// value from the one the row held.
void CSetCamListDlg::showRecordSettings(const RecordSettings& r) {
    record_->setCurrentIndex(std::max(0, record_->findData(r.record)));
    recordKind_->setCurrentIndex(std::max(0, recordKind_->findData(r.kind)));
    segmentMinutes_->setValue(r.segmentMinutes);
    retentionDays_->setValue(r.retentionDays);
}

void CSetCamListDlg::keepPassColumnHidden() {
    QHeaderView* header = list_->header();
    // Resizing a section makes the header emit sectionResized, whose handler in buildList calls
    // this method again; the blocker breaks that loop.
    const QSignalBlocker block(header);
    header->resizeSection(kColPass, 0);
    header->setSectionHidden(kColPass, true);
}

int CSetCamListDlg::rowCount() const {
    return cameras_->rowCount();
}

// Gives an empty text for a cell outside the table. The password is fetched through its own role,
// where the other columns use the display role.
QString CSetCamListDlg::cellText(int row, int column) const {
    const QModelIndex index = cameras_->index(row, column);
    if (!index.isValid())
        return {};
    if (column == kColPass)
        return index.data(CameraTableModel::kPasswordRole).toString();
    return index.data().toString();
}

bool CSetCamListDlg::rowChecked(int row) const {
    return row >= 0 && row < rowCount() && cameras_->camera(row).enabled;
}

// Moves the current cell as well as the selection, so keyboard steps continue from the new row.
// Any earlier selection is dropped, and a row outside the table changes nothing.
void CSetCamListDlg::selectRow(int row) {
    const QModelIndex index = cameras_->index(row, 0);
    if (!index.isValid())
        return;
    list_->selectionModel()->setCurrentIndex(
        index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

void CSetCamListDlg::warn(const QString& text) {
    if (showWarning)
        showWarning(text);
}

// Skips entries that are not defined, so gaps in the configuration close up in the list: with
// entries 1 and 3 defined, entry 3 lands in the second row. Unlike addFoundCamera, it gives no
// warning when the model refuses the row.
void CSetCamListDlg::addEntryRow(const Camera& entry, const CameraExtra& extra) {
    if (entry.defined != 0)
        cameras_->appendListed(CameraRowFromEntry(entry, extra));
}

// The new row goes to the end, which is why the last row is selected afterwards. When the model
// refuses it, the selection stays as it was.
void CSetCamListDlg::addFoundCamera(const Camera& entry, const CameraExtra& extra) {
    if (!cameras_->appendListed(CameraRowFromEntry(entry, extra))) {
        warn(CameraTableModel::fullRefusal());
        return;
    }
    selectRow(rowCount() - 1);
}

// Builds a row from the fields without judging it; insertCamera and replaceCamera decide whether
// it is acceptable. Add and Save both go through here, so both produce an enabled row.
CameraTableRow CSetCamListDlg::rowFromEdits() const {
    CameraTableRow r;
    r.name = name_->text();
    r.address = address_->text();
    r.userId = userId_->text();
    r.password = password_->text();
    r.streamPort = CameraTableModel::portFromText(streamPort_->text());
    r.httpPort = CameraTableModel::portFromText(httpPort_->text());
    r.cameraNumber = settings_text::LeadingInt(cameraNumber_->text());
    r.type = std::max(0, mode_->currentIndex());
    const auto models = CameraModels();
    // Turns "nothing chosen" (-1) into the first model. The clamp needs a model table with at
    // least one entry, as its upper bound would otherwise fall below the lower one.
    const int m = std::clamp(model_->currentIndex(), 0, static_cast<int>(models.size()) - 1);
    r.modelCode = models[m].code;
    r.lensNumber = models[m].lensNumber;
    // For other models the extra addresses, lens and transport keep their defaults, whatever the
    // hidden fields still contain.
    if (IsGenericModel(r.modelCode)) {
        r.extra.streamAddress = streamAddress_->text().trimmed().toStdString();
        r.extra.subStream.address = subStreamAddress_->text().trimmed().toStdString();
        // An empty lens box has no valid data and gives -1. The test below then keeps the lens
        // number of the model; otherwise the chosen lens replaces it.
        r.extra.lens = lens_->currentData().isValid() ? lens_->currentData().toInt() : -1;
        if (r.extra.lens >= 0)
            r.lensNumber = r.extra.lens;
        if (r.modelCode == kModelGenericRtsp)
            r.extra.rtspTransport = transport_->currentData().toInt();
    }
    r.extra.recording = {record_->currentData().toInt(), recordKind_->currentData().toInt(),
                         segmentMinutes_->value(), retentionDays_->value()};
    r.enabled = true;
    return r;
}

// Appends behind the last row. An empty refusal means the row was taken; the fields keep their
// text either way, so a refused camera can be corrected and added again.
void CSetCamListDlg::onAdd() {
    const QString refusal = cameras_->insertCamera(rowCount(), rowFromEdits());
    if (!refusal.isEmpty())
        warn(refusal);
}

// The selection lists one index per selected cell and in no promised order, so the smallest row is
// searched for. With rows 4 and 2 selected the result is 2; with nothing selected it is -1, which
// the callers test for.
int CSetCamListDlg::firstSelectedRow() const {
    int first = -1;
    for (const QModelIndex& index : list_->selectionModel()->selectedIndexes()) {
        if (first < 0 || index.row() < first)
            first = index.row();
    }
    return first;
}

void CSetCamListDlg::onDel() {
    const int row = firstSelectedRow();
    if (row >= 0)
        cameras_->removeRows(row, 1);
}

// Copies the row into the fields but remembers no link to it: Save writes to whatever row is
// selected when it is pressed. Setting the model box also updates which generic fields are
// visible, through the connection made in buildFieldGrid.
void CSetCamListDlg::onEdit() {
    const int row = firstSelectedRow();
    if (row < 0)
        return;
    const CameraTableRow& r = cameras_->camera(row);
    name_->setText(r.name);
    address_->setText(r.address);
    streamPort_->setText(QString::number(r.streamPort));
    httpPort_->setText(QString::number(r.httpPort));
    userId_->setText(r.userId);
    password_->setText(r.password);
    mode_->setCurrentIndex(
        std::max(0, mode_->findText(CameraTableModel::typeText(r.type),
                                    Qt::MatchFixedString | Qt::MatchCaseSensitive)));
    cameraNumber_->setText(QString::number(r.cameraNumber));
    model_->setCurrentIndex(ModelIndex(r.modelCode));
    streamAddress_->setText(QString::fromStdString(r.extra.streamAddress));
    subStreamAddress_->setText(QString::fromStdString(r.extra.subStream.address));
    // A negative lens means none was chosen for this entry, so the box shows the generic default.
    // For a model that is not generic, rowFromEdits does not read the box, so this stand-by choice
    // is not stored.
    const int lens = r.extra.lens >= 0 ? r.extra.lens : kGenericDefaultLens;
    lens_->setCurrentIndex(std::max(0, lens_->findData(lens)));
    transport_->setCurrentIndex(std::max(0, transport_->findData(r.extra.rtspTransport)));
    showRecordSettings(r.extra.recording);
}

void CSetCamListDlg::onSave() {
    const int row = firstSelectedRow();
    if (row < 0)
        return;
    // Save enables the entry, so the fields must make a usable camera.
    const CameraTableRow& old = cameras_->camera(row);
    // The fields cover only part of a row. What they do not show is carried over from the old row
    // by the steps below.
    CameraTableRow r = rowFromEdits();
    r.maskEmptyPassword = true;
    // Texts left as they were keep the units of the record the row was listed from.
    r.listed = old.listed;
    // The circle fitted for the camera stays with its row.
    r.extra.circle = old.extra.circle;
    // So does the certificate accepted for it while its addresses stay the same. A generic
    // entry's second stream is the one its field shows, with the sizes the camera told while
    // neither address changed; another entry's keeps its second stream under the same rule as
    // the certificate.
    const bool sameAddresses =
        r.extra.streamAddress == old.extra.streamAddress && r.address == old.address;
    if (sameAddresses)
        r.extra.trustedCertificate = old.extra.trustedCertificate;
    if (!IsGenericModel(r.modelCode)) {
        r.extra.subStream = sameAddresses ? old.extra.subStream : SubStream{};
    } else if (r.extra.subStream.address.empty()) {
        r.extra.subStream = {};
    } else if (sameAddresses && r.extra.subStream.address == old.extra.subStream.address) {
        r.extra.subStream = old.extra.subStream;
    }
    // The old row's values must be copied before this call, since it puts the new row in that
    // place.
    const QString refusal = cameras_->replaceCamera(row, std::move(r));
    if (!refusal.isEmpty())
        warn(refusal);
}

// Here `to` is the row's final position, while Qt's moveRows wants the row to insert before,
// counted with the moved row still in place. Moving row 2 down to 3 therefore passes 4; moving it
// up to 1 passes 1. The caller must give a `from` inside the list.
void CSetCamListDlg::moveRow(int from, int to) {
    if (from < 0 || to < 0 || to >= rowCount() || from == to)
        return;
    cameras_->moveRows({}, from, 1, {}, to > from ? to + 1 : to);
    selectRow(to);
}

// The test covers both no selection (-1) and the top row (0).
void CSetCamListDlg::onMoveUp() {
    const int row = firstSelectedRow();
    if (row > 0)
        moveRow(row, row - 1);
}

// On the last row the target equals rowCount(), and moveRow returns without doing anything.
void CSetCamListDlg::onMoveDown() {
    const int row = firstSelectedRow();
    if (row >= 0)
        moveRow(row, row + 1);
}

// Sorts by name or address; other headings do nothing. The direction is kept per column and its
// sign flips on a click, so repeated clicks alternate, and sorting by the other column in between
// does not reset it.
void CSetCamListDlg::onHeadingClicked(int column) {
    if (column != kColName && column != kColAddress)
        return;
    int& direction = sortDirection_[column];
    direction = -direction;
    sortColumn_ = column;
    cameras_->sortByText(column, direction);
}

// Fills the whole span: with three rows, copies 0 to 2 come from the list and the rest are
// blanked, so a camera removed from the list does not survive in its old entry. The extra part of
// the row is converted too, but discarded.
void CSetCamListDlg::readRows(std::span<Camera, kMaxCameras> copies) const {
    CameraExtra unused;
    for (int i = 0; i < kMaxCameras; ++i) {
        if (i < rowCount())
            CameraRowToEntry(cameras_->camera(i), copies[i], unused);
        else
            copies[i] = Camera{};
    }
}

// Works like the overload above and also keeps the extras. Both spans are blanked past the last
// row, so an entry and its extra stay matched.
void CSetCamListDlg::readRows(std::span<Camera, kMaxCameras> copies,
                              std::span<CameraExtra, kMaxCameras> extras) const {
    for (int i = 0; i < kMaxCameras; ++i) {
        if (i < rowCount()) {
            CameraRowToEntry(cameras_->camera(i), copies[i], extras[i]);
        } else {
            copies[i] = Camera{};
            extras[i] = CameraExtra();
        }
    }
}

}  // namespace halvue
