#include "halvue/ui/cam_list_page.h"

#include <QApplication>
#include <QComboBox>
#include <QCoreApplication>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QSpinBox>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <vector>

#include "dwrp.h"
#include "halvue/platform/text.h"
#include "halvue/ui/onvif_finder.h"
#include "settings_text.h"

// Each row keeps the camera it was made from.
Q_DECLARE_METATYPE(halvue::Camera)

namespace halvue {

namespace {

using settings_text::LeadingInt;

// Item data roles: the password (never displayed) and the model and type a row came with.
constexpr int kPasswordRole = Qt::UserRole;
constexpr int kTypeRole = Qt::UserRole + 1;
constexpr int kModelCodeRole = Qt::UserRole + 2;
constexpr int kLensRole = Qt::UserRole + 3;
// A row's additions: stream address, chosen lens and fitted circle (cx, cy, r, w, h).
constexpr int kStreamAddressRole = Qt::UserRole + 4;
constexpr int kExtraLensRole = Qt::UserRole + 5;
constexpr int kCircleRole = Qt::UserRole + 6;
// The entry a row was listed from, so that texts left as they were go back byte for byte.
constexpr int kStoredEntryRole = Qt::UserRole + 7;
// Record settings: record, kind, segment minutes, retention days.
constexpr int kRecordRole = Qt::UserRole + 8;
// RTSP transport and the accepted certificate's fingerprint (empty when none).
constexpr int kTransportRole = Qt::UserRole + 9;
constexpr int kCertificateRole = Qt::UserRole + 10;

constexpr int kTypeCount = 3;

struct ColumnSpec {
    const char* heading;
    int width;
};
constexpr ColumnSpec kColumns[CSetCamListDlg::kColumnCount] = {
    {QT_TRANSLATE_NOOP("halvue::CSetCamListDlg", "Camera Name"), 95},
    {QT_TRANSLATE_NOOP("halvue::CSetCamListDlg", "IP Address"), 90},
    {QT_TRANSLATE_NOOP("halvue::CSetCamListDlg", "User ID"), 55},
    {QT_TRANSLATE_NOOP("halvue::CSetCamListDlg", "Password"), 65},
    {QT_TRANSLATE_NOOP("halvue::CSetCamListDlg", "Stream Port"), 70},
    {QT_TRANSLATE_NOOP("halvue::CSetCamListDlg", "Http Port"), 70},
    {QT_TRANSLATE_NOOP("halvue::CSetCamListDlg", "Type"), 85},
    {QT_TRANSLATE_NOOP("halvue::CSetCamListDlg", "Model"), 75},
    {QT_TRANSLATE_NOOP("halvue::CSetCamListDlg", "Camera No."), 75},
    {QT_TRANSLATE_NOOP("halvue::CSetCamListDlg", "Record"), 60},
    {QT_TRANSLATE_NOOP("halvue::CSetCamListDlg", "Kind"), 115},
    {QT_TRANSLATE_NOOP("halvue::CSetCamListDlg", "Pass"), 0},
};

QString RecordText(int record) {
    return record == kRecordAlways ? QCoreApplication::translate("halvue::CSetCamListDlg", "Always")
                                   : QCoreApplication::translate("halvue::CSetCamListDlg", "Off");
}

QString RecordKindText(int kind) {
    return kind == kRecordKindDewarped
               ? QCoreApplication::translate("halvue::CSetCamListDlg", "Dewarped view")
               : QCoreApplication::translate("halvue::CSetCamListDlg", "Camera stream");
}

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

QLineEdit* DigitsEdit(int id) {
    auto* edit = Edit(id, 10);
    edit->setValidator(
        new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), edit));
    return edit;
}

QString TypeName(int type) {
    const char* name = CameraTypeName(type);
    return QString::fromLatin1(name != nullptr ? name : CameraTypeName(kCameraTypeIp));
}

// Text order as UTF-16 code units: -1, 0 or 1.
int CompareTexts(const QString& a, const QString& b) {
    const int c = QString::compare(a, b, Qt::CaseSensitive);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

// "Lens 12 (180°, equidistant)": the field of view is twice the largest angle.
QString LensLabel(int lens, float maxAngle, bool equidistant) {
    return QCoreApplication::translate("halvue::CSetCamListDlg", "Lens %1 (%2°%3)")
        .arg(lens)
        .arg(QString::number(2.0 * maxAngle, 'f', 0))
        .arg(equidistant ? QCoreApplication::translate("halvue::CSetCamListDlg", ", equidistant")
                         : QString());
}

QVariant CircleData(const FittedCircle& c) {
    if (!c.valid())
        return {};
    return QVariantList{c.cx, c.cy, c.radius, c.frameWidth, c.frameHeight};
}

QVariant RecordData(const RecordSettings& r) {
    return QVariantList{r.record, r.kind, r.segmentMinutes, r.retentionDays};
}

RecordSettings RecordFromData(const QVariant& data) {
    const QVariantList v = data.toList();
    if (v.size() != 4)
        return {};
    return {v[0].toInt(), v[1].toInt(), v[2].toInt(), v[3].toInt()};
}

FittedCircle CircleFromData(const QVariant& data) {
    const QVariantList v = data.toList();
    if (v.size() != 5)
        return {};
    return {v[0].toFloat(), v[1].toFloat(), v[2].toFloat(), v[3].toInt(), v[4].toInt()};
}

}  // namespace

struct CSetCamListDlg::Fields {
    QString name, address, userId, password, streamPort, httpPort, cameraNumber, mode, model;
    int type = 0;
    int modelCode = 0;
    int lens = 0;
    QString streamAddress;
    int extraLens = -1;
    QVariant circle;  // kept from the row being overwritten
    RecordSettings recording;
    int transport = kRtspTransportAuto;
    QByteArray certificate;  // kept from the row being overwritten
};

namespace {

// Why the fields cannot make an enabled entry, or empty when they can: a camera without a
// name or address, or with a port nothing listens on, would only fail later at Live.
QString Refusal(const QString& name, const QString& address, const QString& streamPort,
                const QString& httpPort) {
    if (name.trimmed().isEmpty())
        return QCoreApplication::translate("halvue::CSetCamListDlg", "Enter a Camera Name.");
    if (address.trimmed().isEmpty())
        return QCoreApplication::translate("halvue::CSetCamListDlg",
                                           "Enter the camera's IP Address or host name.");
    const struct {
        const char* label;
        const QString& text;
    } ports[] = {{"Stream Port", streamPort}, {"Http Port", httpPort}};
    for (const auto& port : ports) {
        bool ok = false;
        const int value = port.text.trimmed().toInt(&ok);
        if (!ok || value < 1 || value > 65535)
            return QCoreApplication::translate("halvue::CSetCamListDlg",
                                               "%1 must be a number from 1 to 65535.")
                .arg(QCoreApplication::translate("halvue::CSetCamListDlg", port.label));
    }
    return {};
}

// A line break or other control character in a name or address would reach file names,
// request lines and the lists; refused where it is typed.
QString ControlCharacterRefusal(const QString& name, const QString& address,
                                const QString& userId) {
    const struct {
        const char* label;
        const QString& text;
    } fields[] = {{"Camera Name", name}, {"IP Address", address}, {"User ID", userId}};
    for (const auto& f : fields) {
        if (platform::HasControlCharacter(f.text.toStdString()))
            return QCoreApplication::translate(
                       "halvue::CSetCamListDlg",
                       "%1 must not hold line breaks, tabs or other control characters.")
                .arg(QCoreApplication::translate("halvue::CSetCamListDlg", f.label));
    }
    return {};
}

}  // namespace

namespace {

// What the list's buttons do.
const char* ButtonTip(int id) {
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

CSetCamListDlg::CSetCamListDlg(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("161"));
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
    for (int t = 0; t < kTypeCount; ++t) mode_->addItem(TypeName(t));
    model_ = Named(new QComboBox, kModel);
    for (const CameraModel& m : CameraModels()) model_->addItem(QString::fromLatin1(m.name));
    streamAddress_ = Edit(kStreamAddress, static_cast<int>(kStreamAddressLimit));
    streamAddress_->setPlaceholderText(tr("/path, rtsp://host:port/path or the Motion-JPEG path"));
    lens_ = Named(new QComboBox, kLens);
    for (int n = 0; n <= 15; ++n) {
        float maxAngle = 0;
        int equidistant = 0;
        if (dwrpGetLensInfo(n, &maxAngle, &equidistant) == 1)
            lens_->addItem(LensLabel(n, maxAngle, equidistant != 0), n);
    }
    lens_->setCurrentIndex(std::max(0, lens_->findData(kGenericDefaultLens)));
    transport_ = Named(new QComboBox, kTransport);
    transport_->addItem(QStringLiteral("Automatic"), kRtspTransportAuto);
    transport_->addItem(QStringLiteral("TCP"), kRtspTransportTcp);
    transport_->addItem(QStringLiteral("UDP"), kRtspTransportUdp);
    transport_->setToolTip(
        QStringLiteral("Automatic: video over the RTSP connection (TCP), over UDP when the "
                       "camera refuses TCP"));
    record_ = Named(new QComboBox, kRecord);
    record_->addItem(RecordText(kRecordOff), kRecordOff);
    record_->addItem(RecordText(kRecordAlways), kRecordAlways);
    record_->setToolTip(tr("Always: recorded whenever Halvue runs, shown or not"));
    recordKind_ = Named(new QComboBox, kRecordKind);
    recordKind_->addItem(RecordKindText(kRecordKindStream), kRecordKindStream);
    recordKind_->addItem(RecordKindText(kRecordKindDewarped), kRecordKindDewarped);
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
    retentionDays_->setSpecialValueText(tr("Unlimited"));
    retentionDays_->setToolTip(tr("Recordings older than this are deleted"));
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
    lens_->setToolTip(tr("For other cameras: the fisheye lens, so that dewarping is right"));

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
    genericLabels_[0] = label(QT_TR_NOOP("Stream address"));
    genericLabels_[1] = label(QT_TR_NOOP("Lens"));
    fields->addWidget(genericLabels_[0], 3, 0);
    fields->addWidget(streamAddress_, 3, 1, 1, 3);
    fields->addWidget(genericLabels_[1], 3, 4);
    fields->addWidget(lens_, 3, 5);
    genericLabels_[2] = label(QT_TR_NOOP("RTSP transport"));
    fields->addWidget(genericLabels_[2], 4, 0);
    fields->addWidget(transport_, 4, 1);
    fields->addWidget(label(QT_TR_NOOP("Record")), 5, 0);
    fields->addWidget(record_, 5, 1);
    fields->addWidget(label(QT_TR_NOOP("Kind")), 5, 2);
    fields->addWidget(recordKind_, 5, 3);
    fields->addWidget(label(QT_TR_NOOP("New file every")), 5, 4);
    fields->addWidget(segmentMinutes_, 5, 5);
    fields->addWidget(label(QT_TR_NOOP("Keep recordings")), 6, 0);
    fields->addWidget(retentionDays_, 6, 1);
    connect(model_, &QComboBox::currentIndexChanged, this, [this] { updateGenericFields(); });
    updateGenericFields();
    for (int column : {1, 3, 5}) fields->setColumnStretch(column, 1);
    for (QLineEdit* edit :
         {name_, address_, userId_, password_, streamPort_, httpPort_, cameraNumber_}) {
        edit->setMinimumWidth(110);
    }

    list_ = Named(new QTreeWidget, kList);
    list_->setColumnCount(kColumnCount);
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
    QStringList headings;
    for (const ColumnSpec& c : kColumns)
        headings << QCoreApplication::translate("halvue::CSetCamListDlg", c.heading);
    list_->setHeaderLabels(headings);
    QHeaderView* header = list_->header();
    header->setStretchLastSection(false);
    header->setSectionsClickable(true);
    header->setSectionsMovable(false);
    header->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    // At least as wide as the heading: the template's widths cut "Stream Port" in this font.
    const QFontMetrics metrics(header->font());
    for (int c = 0; c < kColumnCount; ++c) {
        const int heading = kColumns[c].width > 0 ? metrics.horizontalAdvance(headings[c]) + 16 : 0;
        list_->setColumnWidth(c, std::max(kColumns[c].width, heading));
    }
    keepPassColumnHidden();
    connect(header, &QHeaderView::sectionClicked, this, &CSetCamListDlg::onHeadingClicked);
    // Whatever the header is asked to do, the password column stays out of sight.
    connect(header, &QHeaderView::sectionResized, this, [this](int logical, int, int) {
        if (logical == kColPass)
            keepPassColumnHidden();
    });
    connect(header, &QHeaderView::sectionHandleDoubleClicked, this,
            [this] { keepPassColumnHidden(); });

    auto button = [this](int id, const char* text, void (CSetCamListDlg::*command)()) {
        auto* b = Named(new QPushButton(tr(text)), id);
        b->setToolTip(tr(ButtonTip(id)));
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

    onvif_ = new OnvifFinder;
    onvif_->cameraAdded = [this](const Camera& entry, const CameraExtra& extra) {
        addFoundCamera(entry, extra);
    };

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(fields);
    layout->addLayout(buttons);
    layout->addWidget(list_, 1);
    layout->addWidget(onvif_);

    showWarning = [this](const QString& text) {
        QMessageBox::warning(this, QApplication::applicationDisplayName(), text);
    };
}

void CSetCamListDlg::updateGenericFields() {
    const auto models = CameraModels();
    const int m = model_->currentIndex();
    const bool generic =
        m >= 0 && m < static_cast<int>(models.size()) && IsGenericModel(models[m].code);
    for (QWidget* w : {static_cast<QWidget*>(streamAddress_), static_cast<QWidget*>(lens_),
                       genericLabels_[0], genericLabels_[1]})
        w->setVisible(generic);
    const bool rtsp = generic && models[m].code == kModelGenericRtsp;
    transport_->setVisible(rtsp);
    genericLabels_[2]->setVisible(rtsp);
}

void CSetCamListDlg::showRecordSettings(const RecordSettings& r) {
    record_->setCurrentIndex(std::max(0, record_->findData(r.record)));
    recordKind_->setCurrentIndex(std::max(0, recordKind_->findData(r.kind)));
    segmentMinutes_->setValue(r.segmentMinutes);
    retentionDays_->setValue(r.retentionDays);
}

void CSetCamListDlg::keepPassColumnHidden() {
    QHeaderView* header = list_->header();
    const QSignalBlocker block(header);
    header->resizeSection(kColPass, 0);
    header->setSectionHidden(kColPass, true);
}

int CSetCamListDlg::rowCount() const {
    return list_->topLevelItemCount();
}

QString CSetCamListDlg::cellText(int row, int column) const {
    const QTreeWidgetItem* item = list_->topLevelItem(row);
    if (item == nullptr)
        return {};
    if (column == kColPass)
        return item->data(kColPass, kPasswordRole).toString();
    return item->text(column);
}

bool CSetCamListDlg::rowChecked(int row) const {
    const QTreeWidgetItem* item = list_->topLevelItem(row);
    return item != nullptr && item->checkState(kColName) == Qt::Checked;
}

void CSetCamListDlg::addEntryRow(const Camera& entry, const CameraExtra& extra) {
    if (entry.defined == 0)
        return;
    Fields f;
    f.name = QString::fromStdString(entry.name);
    f.address = QString::fromStdString(entry.address);
    f.userId = QString::fromStdString(entry.userId);
    f.password = QString::fromStdString(entry.password);
    f.streamPort = QString::number(entry.streamPort);
    f.httpPort = QString::number(entry.httpPort);
    f.cameraNumber = QString::number(entry.cameraNumber);
    f.mode = TypeName(entry.type);
    const CameraModel* model = FindModelByCode(entry.modelCode);
    f.model = model != nullptr ? QString::fromLatin1(model->name) : QString();
    f.type = entry.type;
    f.modelCode = entry.modelCode;
    f.lens = entry.lensNumber;
    f.streamAddress = QString::fromStdString(extra.streamAddress);
    f.extraLens = extra.lens;
    f.circle = CircleData(extra.circle);
    const CameraExtra clean = SanitizedCameraExtra(extra);
    f.recording = clean.recording;
    f.transport = clean.rtspTransport;
    if (clean.trustedCertificate.set)
        f.certificate = QByteArray(reinterpret_cast<const char*>(clean.trustedCertificate.sha256),
                                   sizeof clean.trustedCertificate.sha256);
    auto* item = new QTreeWidgetItem;
    writeRow(item, f, false);
    item->setData(kColName, kStoredEntryRole, QVariant::fromValue(entry));
    item->setCheckState(kColName, entry.enabled != 0 ? Qt::Checked : Qt::Unchecked);
    list_->addTopLevelItem(item);
}

void CSetCamListDlg::addFoundCamera(const Camera& entry, const CameraExtra& extra) {
    if (rowCount() >= kMaxCameras) {
        if (showWarning)
            showWarning(tr("保存リストは%1までです。").arg(kMaxCameras));
        return;
    }
    addEntryRow(entry, extra);
    list_->setCurrentItem(list_->topLevelItem(rowCount() - 1));
}

CSetCamListDlg::Fields CSetCamListDlg::fieldsFromEdits() const {
    Fields f;
    f.name = name_->text();
    f.address = address_->text();
    f.userId = userId_->text();
    f.password = password_->text();
    f.streamPort = streamPort_->text();
    f.httpPort = httpPort_->text();
    f.cameraNumber = cameraNumber_->text();
    f.mode = mode_->currentText();
    f.model = model_->currentText();
    f.type = std::max(0, mode_->currentIndex());
    const auto models = CameraModels();
    const int m = std::clamp(model_->currentIndex(), 0, static_cast<int>(models.size()) - 1);
    f.modelCode = models[m].code;
    f.lens = models[m].lensNumber;
    if (IsGenericModel(f.modelCode)) {
        f.streamAddress = streamAddress_->text().trimmed();
        f.extraLens = lens_->currentData().isValid() ? lens_->currentData().toInt() : -1;
        if (f.extraLens >= 0)
            f.lens = f.extraLens;
        if (f.modelCode == kModelGenericRtsp)
            f.transport = transport_->currentData().toInt();
    }
    f.recording = {record_->currentData().toInt(), recordKind_->currentData().toInt(),
                   segmentMinutes_->value(), retentionDays_->value()};
    return f;
}

void CSetCamListDlg::writeRow(QTreeWidgetItem* item, const Fields& f, bool maskAlways) const {
    item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
    item->setText(kColName, f.name);
    item->setText(kColAddress, f.address);
    item->setText(kColUserId, f.userId);
    item->setData(kColPass, kPasswordRole, f.password);
    item->setText(kColPassword, maskAlways || !f.password.isEmpty()
                                    ? QString::fromLatin1(kMaskedPassword)
                                    : QString());
    item->setText(kColStreamPort, f.streamPort);
    item->setText(kColHttpPort, f.httpPort);
    item->setText(kColType, f.mode);
    item->setText(kColCameraNumber, f.cameraNumber);
    item->setText(kColModel, f.model);
    item->setData(kColName, kTypeRole, f.type);
    item->setData(kColName, kModelCodeRole, f.modelCode);
    item->setData(kColName, kLensRole, f.lens);
    item->setData(kColName, kStreamAddressRole, f.streamAddress);
    item->setData(kColName, kExtraLensRole, f.extraLens);
    item->setData(kColName, kCircleRole, f.circle);
    item->setText(kColRecord, RecordText(f.recording.record));
    item->setText(kColRecordKind, RecordKindText(f.recording.kind));
    item->setData(kColName, kRecordRole, RecordData(f.recording));
    item->setData(kColName, kTransportRole, f.transport);
    item->setData(kColName, kCertificateRole, f.certificate);
}

void CSetCamListDlg::onAdd() {
    if (rowCount() >= kMaxCameras) {
        if (showWarning)
            showWarning(tr("保存リストは%1までです。").arg(kMaxCameras));
        return;
    }
    const Fields fields = fieldsFromEdits();
    if (!acceptable(fields))
        return;
    auto* item = new QTreeWidgetItem;
    writeRow(item, fields, false);
    item->setCheckState(kColName, Qt::Checked);
    list_->addTopLevelItem(item);
}

int CSetCamListDlg::firstSelectedRow() const {
    int first = -1;
    for (const QTreeWidgetItem* item : list_->selectedItems()) {
        const int row = list_->indexOfTopLevelItem(const_cast<QTreeWidgetItem*>(item));
        if (row >= 0 && (first < 0 || row < first))
            first = row;
    }
    return first;
}

void CSetCamListDlg::onDel() {
    const int row = firstSelectedRow();
    if (row < 0)
        return;
    delete list_->takeTopLevelItem(row);
}

void CSetCamListDlg::onEdit() {
    const int row = firstSelectedRow();
    if (row < 0)
        return;
    name_->setText(cellText(row, kColName));
    address_->setText(cellText(row, kColAddress));
    streamPort_->setText(cellText(row, kColStreamPort));
    httpPort_->setText(cellText(row, kColHttpPort));
    userId_->setText(cellText(row, kColUserId));
    password_->setText(cellText(row, kColPass));
    const int type =
        mode_->findText(cellText(row, kColType), Qt::MatchFixedString | Qt::MatchCaseSensitive);
    if (type >= 0)
        mode_->setCurrentIndex(type);
    cameraNumber_->setText(cellText(row, kColCameraNumber));
    const int model = model_->findText(cellText(row, kColModel), Qt::MatchStartsWith);
    if (model >= 0)
        model_->setCurrentIndex(model);
    const QTreeWidgetItem* item = list_->topLevelItem(row);
    streamAddress_->setText(item->data(kColName, kStreamAddressRole).toString());
    const QVariant lens = item->data(kColName, kExtraLensRole);
    const int lensIndex =
        lens_->findData(lens.isValid() && lens.toInt() >= 0 ? lens.toInt() : kGenericDefaultLens);
    lens_->setCurrentIndex(std::max(0, lensIndex));
    transport_->setCurrentIndex(
        std::max(0, transport_->findData(item->data(kColName, kTransportRole).toInt())));
    showRecordSettings(RecordFromData(item->data(kColName, kRecordRole)));
}

void CSetCamListDlg::onSave() {
    const int row = firstSelectedRow();
    if (row < 0)
        return;
    // Save enables the entry, so the fields must make a usable camera.
    Fields fields = fieldsFromEdits();
    if (!acceptable(fields))
        return;
    QTreeWidgetItem* item = list_->topLevelItem(row);
    item->setCheckState(kColName, Qt::Checked);
    // The circle fitted for the camera stays with its row.
    fields.circle = item->data(kColName, kCircleRole);
    // So does the certificate accepted for it, while its address stays the same.
    if (fields.streamAddress == item->data(kColName, kStreamAddressRole).toString() &&
        fields.address == item->text(kColAddress))
        fields.certificate = item->data(kColName, kCertificateRole).toByteArray();
    writeRow(item, fields, true);
}

namespace {

// Why a text is longer than its record field can hold (the fields are zero-terminated, so one
// unit of each stays free), or empty when all fit.
QString LengthRefusal(const QString& name, const QString& address, const QString& userId,
                      const QString& password) {
    const struct {
        const char* label;
        const QString& text;
        TextField field;
    } texts[] = {{"Camera Name", name, TextField::kCameraName},
                 {"IP Address", address, TextField::kAddress},
                 {"User ID", userId, TextField::kUserId},
                 {"Password", password, TextField::kPassword}};
    for (const auto& t : texts) {
        if (!FitsField(t.text.toStdString(), t.field))
            return QCoreApplication::translate("halvue::CSetCamListDlg",
                                               "The %1 can hold at most %2 characters.")
                .arg(QCoreApplication::translate("halvue::CSetCamListDlg", t.label))
                .arg(static_cast<qulonglong>(FieldUnits(t.field)));
    }
    return {};
}

}  // namespace

bool CSetCamListDlg::acceptable(const Fields& f) {
    QString refusal = LengthRefusal(f.name, f.address, f.userId, f.password);
    if (refusal.isEmpty())
        refusal = Refusal(f.name, f.address, f.streamPort, f.httpPort);
    if (refusal.isEmpty())
        refusal = ControlCharacterRefusal(f.name, f.address, f.userId);
    if (refusal.isEmpty())
        return true;
    if (showWarning)
        showWarning(refusal);
    return false;
}

void CSetCamListDlg::moveRow(int from, int to) {
    if (from < 0 || to < 0 || to >= rowCount())
        return;
    QTreeWidgetItem* item = list_->takeTopLevelItem(from);
    list_->insertTopLevelItem(to, item);
    list_->clearSelection();
    item->setSelected(true);
    list_->setCurrentItem(item);
}

void CSetCamListDlg::onMoveUp() {
    const int row = firstSelectedRow();
    if (row > 0)
        moveRow(row, row - 1);
}

void CSetCamListDlg::onMoveDown() {
    const int row = firstSelectedRow();
    if (row >= 0)
        moveRow(row, row + 1);
}

void CSetCamListDlg::onHeadingClicked(int column) {
    if (column != kColName && column != kColAddress)
        return;
    int& direction = sortDirection_[column];
    direction = -direction;
    sortColumn_ = column;
    std::vector<QTreeWidgetItem*> items;
    while (list_->topLevelItemCount() > 0) items.push_back(list_->takeTopLevelItem(0));
    std::stable_sort(items.begin(), items.end(),
                     [&](const QTreeWidgetItem* a, const QTreeWidgetItem* b) {
                         return CompareTexts(a->text(column), b->text(column)) * direction < 0;
                     });
    for (QTreeWidgetItem* item : items) list_->addTopLevelItem(item);
}

void CSetCamListDlg::readRows(std::span<Camera, kMaxCameras> copies) const {
    for (int i = 0; i < kMaxCameras; ++i) {
        Camera& e = copies[i];
        const QTreeWidgetItem* item = list_->topLevelItem(i);
        if (item == nullptr) {
            e = Camera{};
            continue;
        }
        // A text left as the row's camera had it goes back with the units it was read with;
        // rows added on the page have no stored camera.
        e.fileRecord = item->data(kColName, kStoredEntryRole).value<Camera>().fileRecord;
        e.name = item->text(kColName).toStdString();
        e.address = item->text(kColAddress).toStdString();
        e.streamPort = LeadingInt(item->text(kColStreamPort));
        e.httpPort = LeadingInt(item->text(kColHttpPort));
        e.userId = item->text(kColUserId).toStdString();
        e.password = item->data(kColPass, kPasswordRole).toString().toStdString();
        // A name that matches nothing keeps what the row itself came with, so a moved row
        // never takes over the type or lens of the entry it lands on.
        bool typeFound = false;
        for (int t = 0; t < kTypeCount; ++t) {
            if (item->text(kColType) == TypeName(t)) {
                e.type = t;
                typeFound = true;
            }
        }
        if (!typeFound && item->data(kColName, kTypeRole).isValid())
            e.type = item->data(kColName, kTypeRole).toInt();
        e.cameraNumber = LeadingInt(item->text(kColCameraNumber));
        if (!ApplyModelName(e, item->text(kColModel).toStdString()) &&
            item->data(kColName, kModelCodeRole).isValid()) {
            e.modelCode = item->data(kColName, kModelCodeRole).toInt();
            e.lensNumber = item->data(kColName, kLensRole).toInt();
        }
        e.defined = 1;
        e.enabled = item->checkState(kColName) == Qt::Checked ? 1 : 0;
    }
}

}  // namespace halvue

namespace halvue {

void CSetCamListDlg::readRows(std::span<Camera, kMaxCameras> copies,
                              std::span<CameraExtra, kMaxCameras> extras) const {
    readRows(copies);
    for (int i = 0; i < kMaxCameras; ++i) {
        CameraExtra& x = extras[i];
        x = CameraExtra();
        const QTreeWidgetItem* item = list_->topLevelItem(i);
        if (item == nullptr)
            continue;
        x.streamAddress = item->data(kColName, kStreamAddressRole).toString().toStdString();
        const QVariant lens = item->data(kColName, kExtraLensRole);
        x.lens = lens.isValid() ? lens.toInt() : -1;
        x.circle = CircleFromData(item->data(kColName, kCircleRole));
        x.recording = RecordFromData(item->data(kColName, kRecordRole));
        x.rtspTransport = item->data(kColName, kTransportRole).toInt();
        const QByteArray pin = item->data(kColName, kCertificateRole).toByteArray();
        if (pin.size() == static_cast<int>(sizeof x.trustedCertificate.sha256)) {
            x.trustedCertificate.set = true;
            std::memcpy(x.trustedCertificate.sha256, pin.constData(),
                        sizeof x.trustedCertificate.sha256);
        }
        x = SanitizedCameraExtra(std::move(x));
        // The record keeps the lens the panel will use, for readers of the record alone.
        if (IsGenericModel(copies[i].modelCode))
            copies[i].lensNumber = GenericLensNumber(copies[i], x);
    }
}

}  // namespace halvue
