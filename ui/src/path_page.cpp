/*
 * Edits where recordings and JPEG pictures are saved, how they are named and how large they are.
 * LoadPage fills the widgets from a PathSettings and keeps a copy, and SavePage reads them back,
 * taking the file record from that copy, so a page must be loaded before it is saved. In between,
 * the size radios switch the width and height fields on and off, and the browse buttons fill in
 * the directories. Widgets made with an id carry it in decimal as their object name.
 */
#include "halvue/ui/path_page.h"

#include <QButtonGroup>
#include <QCoreApplication>
#include <QFileDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpressionValidator>
#include <QVBoxLayout>

#include "settings_text.h"

namespace halvue {

namespace {

using settings_text::LeadingInt;

// Hands back the pointer with its own type, so a widget can be created, named and stored in one
// expression.
template <class W>
W* Named(W* widget, int id) {
    widget->setObjectName(QString::number(id));
    return widget;
}

// The limit counts QString characters, not UTF-8 bytes, so a text within it may still be longer
// once converted. SavePage therefore passes the texts through FitToField as well.
QLineEdit* Edit(int id, int maxLength) {
    auto* edit = Named(new QLineEdit, id);
    edit->setMaxLength(maxLength);
    return edit;
}

// The validator stops anything but digits from being typed, yet allows an empty field. It does not
// filter setText, so LoadPage can still show a negative number.
QLineEdit* DigitsEdit(int id) {
    auto* edit = Edit(id, 10);
    edit->setValidator(
        new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), edit));
    return edit;
}

// A free function has no tr of its own, so the class is named as the context. It must match the
// context in the QT_TRANSLATE_NOOP marks below, or the translation is not found.
QLabel* Label(const char* text) {
    return new QLabel(QCoreApplication::translate("halvue::CSetPathDlg", text));
}

}  // namespace

CSetPathDlg::CSetPathDlg(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("162"));
    movieDirectory_ = Edit(kMovieDirectory, kDirectoryLength);
    movieFormat_ = Edit(kMovieFormat, kFormatLength);
    maxSize_ = DigitsEdit(kMaxSize);
    jpegDirectory_ = Edit(kJpegDirectory, kDirectoryLength);
    jpegFormat_ = Edit(kJpegFormat, kFormatLength);
    width_ = DigitsEdit(kWidth);
    height_ = DigitsEdit(kHeight);

    // The id is captured by value because the connection outlives this helper's call. Both buttons
    // lead to onBrowse, which tells them apart by it.
    auto browseButton = [this](int id) {
        auto* b = Named(new QPushButton(QStringLiteral("...")), id);
        b->setAutoDefault(false);
        b->setMaximumWidth(32);
        b->setToolTip(tr("Choose the folder"));
        connect(b, &QPushButton::clicked, this, [this, id] { onBrowse(id); });
        return b;
    };

    auto* movie = new QGroupBox(tr("Movie"));
    auto* movieGrid = new QGridLayout(movie);
    // Adding a widget to a group box's layout makes the box its parent, so the widgets need no
    // parent when created.
    movieGrid->addWidget(Label(QT_TRANSLATE_NOOP("halvue::CSetPathDlg", "Directory")), 0, 0, 1, 3);
    movieGrid->addWidget(movieDirectory_, 1, 0, 1, 2);
    movieGrid->addWidget(browseButton(kMovieBrowse), 1, 2);
    movieGrid->addWidget(Label(QT_TRANSLATE_NOOP("halvue::CSetPathDlg", "File Name")), 2, 0, 1, 3);
    movieGrid->addWidget(movieFormat_, 3, 0);
    movieGrid->addWidget(Label(QT_TRANSLATE_NOOP("halvue::CSetPathDlg", ".avi")), 3, 1, 1, 2);
    auto* maxRow = new QHBoxLayout;
    maxRow->addWidget(Label(QT_TRANSLATE_NOOP("halvue::CSetPathDlg", "Max Size")));
    maxRow->addWidget(maxSize_);
    maxRow->addWidget(Label(QT_TRANSLATE_NOOP("halvue::CSetPathDlg", "GB")));
    maxRow->addStretch(1);
    movieGrid->addLayout(maxRow, 4, 0, 1, 3);

    auto* jpeg = new QGroupBox(tr("JPEG"));
    auto* jpegGrid = new QGridLayout(jpeg);
    jpegGrid->addWidget(Label(QT_TRANSLATE_NOOP("halvue::CSetPathDlg", "Directory")), 0, 0, 1, 3);
    jpegGrid->addWidget(jpegDirectory_, 1, 0, 1, 2);
    jpegGrid->addWidget(browseButton(kJpegBrowse), 1, 2);
    jpegGrid->addWidget(Label(QT_TRANSLATE_NOOP("halvue::CSetPathDlg", "File Name")), 2, 0, 1, 3);
    jpegGrid->addWidget(jpegFormat_, 3, 0);
    jpegGrid->addWidget(Label(QT_TRANSLATE_NOOP("halvue::CSetPathDlg", ".jpg")), 3, 1, 1, 2);

    auto* legend = new QGroupBox(tr("File Name Format"));
    auto* legendGrid = new QGridLayout(legend);
    // Case matters in these marks: %M is the month and %m the minute. The second column is marked
    // for translation here and translated when Label shows it.
    static const char* const kLegend[][2] = {
        {"%n", QT_TRANSLATE_NOOP("halvue::CSetPathDlg", "Camera Name")},
        {"%Y", QT_TRANSLATE_NOOP("halvue::CSetPathDlg", "year")},
        {"%M", QT_TRANSLATE_NOOP("halvue::CSetPathDlg", "month")},
        {"%D", QT_TRANSLATE_NOOP("halvue::CSetPathDlg", "day")},
        {"%h", QT_TRANSLATE_NOOP("halvue::CSetPathDlg", "hour")},
        {"%m", QT_TRANSLATE_NOOP("halvue::CSetPathDlg", "minite")},
        {"%s", QT_TRANSLATE_NOOP("halvue::CSetPathDlg", "second")}};
    int row = 0;
    for (const auto& entry : kLegend) {
        legendGrid->addWidget(Label(entry[0]), row, 0);
        legendGrid->addWidget(Label(entry[1]), row, 1);
        ++row;
    }

    auto* size = new QGroupBox(tr("Image Size"));
    auto* sizeBox = new QVBoxLayout(size);
    sizeMode_ = new QButtonGroup(this);
    // Two numbers meet here: the id names the widget, while the mode is its number in the button
    // group. Because of the latter, checkedId gives a value that can be stored as imageSizeMode
    // directly.
    auto radio = [&](int id, const char* text, int mode) {
        auto* r = Named(new QRadioButton(tr(text)), id);
        sizeMode_->addButton(r, mode);
        sizeBox->addWidget(r);
        return r;
    };
    radio(kInputSize, QT_TR_NOOP("Input size"), kImageSizeInput);
    radio(kAspectSize, QT_TR_NOOP("The same aspect ratio as the view\n(Jpeg Only)"),
          kImageSizeAspect);
    radio(kManualSize, QT_TR_NOOP("Manual"), kImageSizeManual);
    auto* manualRow = new QHBoxLayout;
    manualRow->addWidget(Label(QT_TRANSLATE_NOOP("halvue::CSetPathDlg", "Width")));
    manualRow->addWidget(width_);
    manualRow->addWidget(Label(QT_TRANSLATE_NOOP("halvue::CSetPathDlg", "X")));
    manualRow->addWidget(Label(QT_TRANSLATE_NOOP("halvue::CSetPathDlg", "Height")));
    manualRow->addWidget(height_);
    sizeBox->addLayout(manualRow);
    // idClicked comes from the user's clicks and not from setChecked, so code that selects a radio
    // has to call updateSizeBoxes itself.
    connect(sizeMode_, &QButtonGroup::idClicked, this, [this] { updateSizeBoxes(); });

    auto* grid = new QGridLayout(this);
    grid->addWidget(movie, 0, 0);
    // The legend spans two rows, beside both the movie and the JPEG box, as its marks apply to
    // both name fields.
    grid->addWidget(legend, 0, 1, 2, 1);
    grid->addWidget(jpeg, 1, 0);
    grid->addWidget(size, 2, 0, 1, 2);

    movieDirectory_->setToolTip(tr("The folder recordings are saved in"));
    movieFormat_->setToolTip(
        tr("The name of each recording; the letters on the right are "
           "replaced by the camera name and the time"));
    maxSize_->setToolTip(tr("Recording stops when the recordings take this much room"));
    jpegDirectory_->setToolTip(tr("The folder JPEG pictures are saved in"));
    jpegFormat_->setToolTip(
        tr("The name of each JPEG picture; the letters on the right are "
           "replaced by the camera name and the time"));
    width_->setToolTip(tr("Width of saved pictures, in pixels"));
    height_->setToolTip(tr("Height of saved pictures, in pixels"));
    sizeMode_->button(kImageSizeInput)->setToolTip(tr("Save pictures at the camera's size"));
    sizeMode_->button(kImageSizeAspect)
        ->setToolTip(tr("Save JPEG pictures with the shape of the panel"));
    sizeMode_->button(kImageSizeManual)->setToolTip(tr("Save pictures at the size given below"));
    // A page that has not been loaded starts with the input size and with the manual fields
    // disabled.
    sizeMode_->button(kImageSizeInput)->setChecked(true);
    updateSizeBoxes();

    // Kept in a replaceable function so that a folder can be supplied without a dialog box. An
    // empty answer means nothing was chosen.
    browseFolder = [this](const QString& title, const QString& start) {
        // Owned by the application's main window, as every other box of the program.
        QWidget* owner = window()->parentWidget() != nullptr ? window()->parentWidget() : this;
        return QFileDialog::getExistingDirectory(owner, title, start, QFileDialog::ShowDirsOnly);
    };
}

// With no radio selected checkedId is -1, which also disables both fields.
void CSetPathDlg::updateSizeBoxes() {
    const bool manual = sizeMode_->checkedId() == kImageSizeManual;
    width_->setEnabled(manual);
    height_->setEnabled(manual);
}

// The whole struct is kept, not just the shown fields, because SavePage needs the file record that
// came with the texts.
void CSetPathDlg::LoadPage(const PathSettings& path) {
    loaded_ = path;
    movieDirectory_->setText(QString::fromStdString(path.movieDirectory));
    jpegDirectory_->setText(QString::fromStdString(path.jpegDirectory));
    movieFormat_->setText(QString::fromStdString(path.movieNameFormat));
    jpegFormat_->setText(QString::fromStdString(path.jpegNameFormat));
    if (QAbstractButton* r = sizeMode_->button(path.imageSizeMode)) {
        r->setChecked(true);
    } else {
        // A mode the page does not know selects no radio, as the stored value says.
        sizeMode_->setExclusive(false);
        // An exclusive group does not let its checked button be unchecked, so exclusivity is off
        // during this loop and restored after it.
        for (QAbstractButton* b : sizeMode_->buttons()) b->setChecked(false);
        sizeMode_->setExclusive(true);
    }
    width_->setText(QString::number(path.manualWidth));
    height_->setText(QString::number(path.manualHeight));
    updateSizeBoxes();
    // Keeps the low 32 bits and shows them as a signed number: 4294967297 appears as 1 and
    // 4294967295 as -1.
    maxSize_->setText(QString::number(static_cast<int32_t>(path.maxSizeGB & 0xFFFFFFFF)));
}

// Overwrites the fields this page owns and leaves the rest of path as the caller had it.
void CSetPathDlg::SavePage(PathSettings& path) const {
    // Texts left as loaded go back with the units they were read with.
    path.fileRecord = loaded_.fileRecord;
    // Each text is cut to what its kind of field can hold; directories and name formats are
    // separate kinds.
    path.movieDirectory = FitToField(movieDirectory_->text().toStdString(), TextField::kDirectory);
    path.jpegDirectory = FitToField(jpegDirectory_->text().toStdString(), TextField::kDirectory);
    path.movieNameFormat = FitToField(movieFormat_->text().toStdString(), TextField::kNameFormat);
    path.jpegNameFormat = FitToField(jpegFormat_->text().toStdString(), TextField::kNameFormat);
    // No selected radio gives -1, which is stored as the input size. A mode the page did not know
    // is thus replaced on saving, even if the user touched nothing.
    path.imageSizeMode = sizeMode_->checkedId() >= 0 ? sizeMode_->checkedId() : kImageSizeInput;
    // Width and height are read even while disabled, so the manual size survives a change to
    // another mode.
    path.manualWidth = LeadingInt(width_->text());
    path.manualHeight = LeadingInt(height_->text());
    path.maxSizeGB = static_cast<int64_t>(LeadingInt(maxSize_->text()));
}

// Any id other than the movie button's is treated as the JPEG one, so a third browse button would
// need its own case here.
void CSetPathDlg::onBrowse(int buttonId) {
    QLineEdit* edit = buttonId == kMovieBrowse ? movieDirectory_ : jpegDirectory_;
    if (!browseFolder)
        return;
    const QString chosen = browseFolder(tr("Folder"), edit->text().left(kDirectoryLength));
    // Cancelling the folder box leaves the old directory in place.
    if (!chosen.isEmpty())
        edit->setText(chosen.left(kDirectoryLength));
}

}  // namespace halvue
