// The settings dialog and its camera list page: editing the list, OK and Cancel, and what
// reaches the configuration file.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QHeaderView>
#include <QLineEdit>
#include <QSpinBox>
#include <QStyle>
#include <QTest>
#include <QTreeView>

#include <QImage>
#include <QPainter>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <vector>

#include "halvue/config.h"
#include "halvue/platform/profile.h"
#include "halvue/ui/settings_dialog.h"
#include "platform/temp_dir.h"
#include "ui/dialog_test_app.h"

namespace halvue {
namespace {

// Several tests rely on these fixed values: the six letters of "secret" show as six asterisks, and
// the ports 554 and 8080 are read back from cells or from the file.
Camera TestCamera(const char* name, int enabled, int type = kCameraTypeIp, int modelCode = 2) {
    Camera e{};
    e.name = name;
    e.address = "10.0.0.1";
    e.userId = "admin";
    e.password = "secret";
    e.type = type;
    e.cameraNumber = 3;
    e.streamPort = 554;
    e.httpPort = 8080;
    e.defined = 1;
    e.enabled = enabled;
    e.modelCode = modelCode;
    // A model code outside the table gets lens 9, so code 77 gives an entry whose lens cannot have
    // come from a table lookup.
    e.lensNumber =
        FindModelByCode(modelCode) != nullptr ? FindModelByCode(modelCode)->lensNumber : 9;
    return e;
}

std::string Name(const Camera& e) {
    return e.name;
}

// Compares with a value-initialised Camera, so one leftover field, even a port number, makes it
// false.
bool AllZero(const Camera& e) {
    return e == Camera{};
}

// Tests fill `cameras`, open a dialog on it and read results either from takeCameras() or from a
// file in the temporary directory. Camera slots count from 1 and list rows from 0, so without gaps
// row 0 is slot 1.
class SettingsDialogTest : public ::testing::Test {
protected:
    void SetUp() override {
        cameras = config.cameras;
        // Slot 0 keeps what the default configuration put there. The others are emptied, so a test
        // sees no rows but those it defines.
        for (int j = 1; j < kCameraSlots; ++j) cameras[j] = Camera{};
    }

    template <class W>
    W* control(QWidget* page, int id) {
        // Controls carry their numeric id as object name. The result is null when the page has no
        // child with that id, or when it is not of type W.
        return page->findChild<W*>(QString::number(id));
    }

    void select(CSetCamListDlg* page, int row) { page->selectRow(row); }

    // Runs OK and stores the result as the main window does, then reads the file back.
    Configuration confirmAndReload(CSettingDlg& dialog) {
        dialog.accept();
        EXPECT_EQ(dialog.result(), QDialog::Accepted);
        // Must follow accept(): after a Cancel, takeCameras() leaves the list it is given as it
        // was.
        dialog.takeCameras(config.cameras);
        config.path = dialog.path();
        EXPECT_EQ(config.saveCameraListAndPath(dir / "MarloCam.dat"), 0);
        // Loads into a new object, so a value found there came from the file and not from memory.
        Configuration loaded;
        loaded.load(dir / "MarloCam.dat");
        return loaded;
    }

    DialogTestAppFirst app;
    TempDir dir;
    Configuration config;
    CameraList cameras;
};

TEST_F(SettingsDialogTest, ListsDefinedEntriesWithMaskedPasswordAndHiddenPassColumn) {
    cameras[1] = TestCamera("front", 1, kCameraTypeNvrE, 11);
    cameras[2] = TestCamera("", 0);
    // An entry that is not defined gets no row, so slot 3 appears as row 1 and the list has two
    // rows instead of three.
    cameras[2].defined = 0;
    cameras[3] = TestCamera("back", 0, 7);  // a type the list does not know shows as "IP Camera"
    cameras[3].password = "";
    CSettingDlg dialog(cameras, config.path);
    CSetCamListDlg* page = dialog.cameraPage();

    ASSERT_EQ(page->rowCount(), 2);
    EXPECT_EQ(page->cellText(0, CSetCamListDlg::kColName), "front");
    EXPECT_EQ(page->cellText(0, CSetCamListDlg::kColPassword), "******");
    // The real password can be read through cellText() for the hidden column, while the model's
    // display text, checked in the loop below, does not give it away.
    EXPECT_EQ(page->cellText(0, CSetCamListDlg::kColPass), "secret");
    EXPECT_EQ(page->cellText(0, CSetCamListDlg::kColType), "NVR-E");
    EXPECT_EQ(page->cellText(0, CSetCamListDlg::kColModel), "RK7-F");
    EXPECT_EQ(page->cellText(0, CSetCamListDlg::kColHttpPort), "8080");
    EXPECT_TRUE(page->rowChecked(0));
    EXPECT_EQ(page->cellText(1, CSetCamListDlg::kColPassword), "");
    EXPECT_EQ(page->cellText(1, CSetCamListDlg::kColType), "IP Camera");
    EXPECT_FALSE(page->rowChecked(1));
    // The password never appears in a visible cell.
    for (int c = 0; c < CSetCamListDlg::kColumnCount; ++c) {
        EXPECT_NE(page->list()->model()->index(0, c).data().toString(), "secret") << "column " << c;
    }

    QHeaderView* header = page->list()->header();
    // Resizing or showing the column, as a user dragging the heading might, must not bring it into
    // view. The width is set both before and after the attempt to show it.
    header->resizeSection(CSetCamListDlg::kColPass, 80);
    header->setSectionHidden(CSetCamListDlg::kColPass, false);
    header->resizeSection(CSetCamListDlg::kColPass, 80);
    EXPECT_TRUE(header->isSectionHidden(CSetCamListDlg::kColPass));
    EXPECT_EQ(control<QLineEdit>(page, CSetCamListDlg::kPassword)->echoMode(), QLineEdit::Password);
}

TEST_F(SettingsDialogTest, The33rdCameraIsRefusedWithTheWarning) {
    for (int j = 1; j <= kMaxCameras; ++j) cameras[j] = TestCamera("cam", 1);
    CSettingDlg dialog(cameras, config.path);
    CSetCamListDlg* page = dialog.cameraPage();
    QStringList warnings;
    page->showWarning = [&](const QString& text) { warnings << text; };

    // The test has filled in no field, yet exactly one warning is expected, the one about the
    // limit.
    page->onAdd();
    EXPECT_EQ(page->rowCount(), kMaxCameras);
    EXPECT_EQ(warnings, QStringList{QStringLiteral("保存リストは32までです。")});

    page->list()->clearSelection();
    page->onDel();  // nothing selected: nothing deleted
    EXPECT_EQ(page->rowCount(), kMaxCameras);
    // Deleting row 5 leaves 31 rows, so the add below fits again and brings the count back to 32.
    // The warning count stays at 1, left over from the first attempt.
    select(page, 5);
    page->onDel();
    control<QLineEdit>(page, CSetCamListDlg::kName)->setText(QStringLiteral("new"));
    control<QLineEdit>(page, CSetCamListDlg::kAddress)->setText(QStringLiteral("10.0.0.2"));
    control<QLineEdit>(page, CSetCamListDlg::kStreamPort)->setText(QStringLiteral("554"));
    control<QLineEdit>(page, CSetCamListDlg::kHttpPort)->setText(QStringLiteral("80"));
    page->onAdd();
    EXPECT_EQ(page->rowCount(), kMaxCameras);
    EXPECT_EQ(warnings.size(), 1);
}

TEST_F(SettingsDialogTest, AddThenSaveMasksEvenAnEmptyPasswordAndEditFillsTheFields) {
    CSettingDlg dialog(cameras, config.path);
    CSetCamListDlg* page = dialog.cameraPage();
    // Keys are typed instead of using setText(), because the port field filters what is typed:
    // "5x54" must arrive as "554".
    QTest::keyClicks(control<QLineEdit>(page, CSetCamListDlg::kName), "nvr");
    QTest::keyClicks(control<QLineEdit>(page, CSetCamListDlg::kAddress), "nvr.local");
    QTest::keyClicks(control<QLineEdit>(page, CSetCamListDlg::kStreamPort), "5x54");
    QTest::keyClicks(control<QLineEdit>(page, CSetCamListDlg::kHttpPort), "80");
    // Index 2 is the type that reads back from the file as kCameraTypeNvrA, and "UV-9F" reads back
    // as model code 21 with lens 14.
    control<QComboBox>(page, CSetCamListDlg::kMode)->setCurrentIndex(2);
    control<QComboBox>(page, CSetCamListDlg::kModel)->setCurrentText(QStringLiteral("UV-9F"));
    page->onAdd();
    ASSERT_EQ(page->rowCount(), 1);
    EXPECT_EQ(page->cellText(0, CSetCamListDlg::kColPassword), "");
    EXPECT_EQ(page->cellText(0, CSetCamListDlg::kColStreamPort), "554");
    EXPECT_TRUE(page->rowChecked(0));

    page->onSave();  // no row selected: nothing changes
    EXPECT_EQ(page->cellText(0, CSetCamListDlg::kColPassword), "");
    select(page, 0);
    // Unticks the row first, so the check after Save proves that Save ticks it again.
    page->cameraModel()->setData(page->cameraModel()->index(0, 0), Qt::Unchecked,
                                 Qt::CheckStateRole);
    page->onSave();
    EXPECT_EQ(page->cellText(0, CSetCamListDlg::kColPassword), "******");
    EXPECT_TRUE(page->rowChecked(0));

    // Edit brings a row back into the fields, password included.
    page->addEntryRow(TestCamera("other", 1, kCameraTypeNvrE, 5));
    // Row 1 is the entry just added. Its model code 5 has to come back as the name "WL-88" in the
    // model box.
    select(page, 1);
    page->onEdit();
    EXPECT_EQ(control<QLineEdit>(page, CSetCamListDlg::kName)->text(), "other");
    EXPECT_EQ(control<QLineEdit>(page, CSetCamListDlg::kPassword)->text(), "secret");
    EXPECT_EQ(control<QComboBox>(page, CSetCamListDlg::kMode)->currentText(), "NVR-E");
    EXPECT_EQ(control<QComboBox>(page, CSetCamListDlg::kModel)->currentText(), "WL-88");

    Configuration loaded = confirmAndReload(dialog);
    EXPECT_EQ(Name(loaded.cameras[1]), "nvr");
    EXPECT_EQ(loaded.cameras[1].type, kCameraTypeNvrA);
    EXPECT_EQ(loaded.cameras[1].modelCode, 21);
    EXPECT_EQ(loaded.cameras[1].lensNumber, 14);
    EXPECT_EQ(loaded.cameras[1].streamPort, 554);
    EXPECT_EQ(loaded.cameras[1].httpPort, 80);
    EXPECT_EQ(loaded.cameras[1].enabled, 1);
    // The cell shows six asterisks after Save although no password was typed. The mask must not
    // reach the file as if it were one.
    EXPECT_EQ(loaded.cameras[1].password, "");
    EXPECT_EQ(Name(loaded.cameras[2]), "other");
}

// The stored bytes of one record of `file`.
std::vector<uint8_t> StoredRecord(const std::filesystem::path& file, const char* section,
                                  const std::string& key, size_t size) {
    // Reads the raw record past Configuration, so the comparison covers bytes that a decoded field
    // would not show. A failed load or read fails the calling test, with the key in the message.
    platform::ProfileFile profile;
    std::vector<uint8_t> bytes(size);
    EXPECT_EQ(platform::ProfileFile::load(file, profile), 0);
    EXPECT_TRUE(profile.readStruct(section, key, bytes.data(), bytes.size())) << key;
    return bytes;
}

// `unit` counts 16-bit units, so unit 200 is byte 400. The copy goes through memcpy because the
// record is a plain byte vector. The caller keeps the unit inside the record.
void PutUnit(std::vector<uint8_t>& record, size_t unit, char16_t value) {
    std::memcpy(record.data() + unit * 2, &value, sizeof value);
}

// A record written elsewhere may end a field in half a character (a lone UTF-16 surrogate).
// Entries and path texts the user left alone go back byte for byte; an edited one is stored
// from the text typed.
TEST_F(SettingsDialogTest, TextsLeftAloneKeepTheirExactBytes) {
    // The first half of a surrogate pair without its second half has no valid UTF-8 form, so a
    // field that was decoded and encoded again would come back with different bytes.
    const char16_t half = 0xD83D;
    const auto file = dir / "MarloCam.dat";
    config.cameras[1] = TestCamera("moved", 1);
    config.cameras[2] = TestCamera("edited", 1);
    config.path.movieDirectory = "/old/movies/";
    // Writes complete records first; the test then patches single units in them and leaves the
    // rest as the program itself stores it.
    ASSERT_EQ(config.writeFresh(file), 0);

    // Name units 0..97 'N' and unit 98 half a character; password units 400/2 + 6 on.
    constexpr size_t kCameraBytes = 532, kPathBytes = 2088;
    // Unit 200 is byte 400. The password "secret" fills units 200 to 205, so the half character at
    // 206 directly follows its last letter.
    constexpr size_t kPasswordUnit = 200;
    std::vector<uint8_t> one = StoredRecord(file, kCameraSection, CameraKey(1), kCameraBytes);
    for (size_t i = 0; i < 98; ++i) PutUnit(one, i, u'N');
    // With units 0 to 97 this makes a name of 99 units, the longest that the page accepts.
    PutUnit(one, 98, half);
    PutUnit(one, kPasswordUnit + 6, half);
    std::vector<uint8_t> two = StoredRecord(file, kCameraSection, CameraKey(2), kCameraBytes);
    PutUnit(two, kPasswordUnit + 6, half);
    std::vector<uint8_t> path = StoredRecord(file, kPathSection, "Path", kPathBytes);
    // Unit 776 is byte 1552, where the comparison of the path record starts further down. The loop
    // writes units 776 to 779, the last of them ending the text.
    size_t jpegFormatUnit = 776;
    for (char16_t u : {u'%', u'n', half, u'\0'}) PutUnit(path, jpegFormatUnit++, u);
    {
        // Puts the patched records straight into the file, past Configuration, so the load that
        // follows meets them as records from elsewhere.
        platform::ProfileFile profile;
        ASSERT_EQ(platform::ProfileFile::load(file, profile), 0);
        profile.writeStruct(kCameraSection, CameraKey(1), one.data(), one.size());
        profile.writeStruct(kCameraSection, CameraKey(2), two.data(), two.size());
        profile.writeStruct(kPathSection, "Path", path.data(), path.size());
        ASSERT_EQ(profile.save(file), 0);
    }
    config.load(file);

    CSettingDlg dialog(config.cameras, config.path);
    CSetCamListDlg* page = dialog.cameraPage();
    select(page, 0);
    page->onMoveDown();  // entry 1 becomes entry 2, untouched
    // After the move, row 0 holds what was entry 2. Its name is changed, while its password goes
    // through Edit and Save without being touched.
    select(page, 0);
    page->onEdit();
    control<QLineEdit>(page, CSetCamListDlg::kName)->setText(QStringLiteral("renamed"));
    page->onSave();
    control<QLineEdit>(dialog.pathPage(), CSetPathDlg::kMovieDirectory)
        ->setText(QStringLiteral("/new/movies/"));
    const Configuration loaded = confirmAndReload(dialog);

    // Compares all 532 bytes with the patched record, although the entry now sits under another
    // key.
    EXPECT_EQ(StoredRecord(file, kCameraSection, CameraKey(2), kCameraBytes), one)
        << "the untouched entry changed";
    EXPECT_EQ(Name(loaded.cameras[1]), "renamed");
    const std::vector<uint8_t> edited =
        StoredRecord(file, kCameraSection, CameraKey(1), kCameraBytes);
    // Bytes 400 to 499 are the password field, 50 units. They are compared with `two`, because the
    // renamed entry was entry 2 before the move.
    EXPECT_TRUE(std::equal(edited.begin() + 400, edited.begin() + 500, two.begin() + 400))
        << "the password the user did not edit changed";
    const std::vector<uint8_t> paths = StoredRecord(file, kPathSection, "Path", kPathBytes);
    // Bytes 1552 to 2063 hold the format text, including whatever follows its end mark, so the
    // tail of the field has to survive as well.
    EXPECT_TRUE(std::equal(paths.begin() + 1552, paths.begin() + 2064, path.begin() + 1552))
        << "the JPEG name format the user did not edit changed";
    // The edited directory sits in the same record as the untouched format, so a record kept whole
    // or rewritten whole would fail one of the two checks.
    EXPECT_EQ(loaded.path.movieDirectory, "/new/movies/");
}

TEST_F(SettingsDialogTest, MovingTheFirstRowDownExchangesEntriesOneAndTwo) {
    cameras[1] = TestCamera("first", 1);
    cameras[2] = TestCamera("second", 0, kCameraTypeNvrA, 22);
    cameras[3] = TestCamera("third", 1, kCameraTypeIp, 77);  // model code outside the table
    CSettingDlg dialog(cameras, config.path);
    CSetCamListDlg* page = dialog.cameraPage();

    // Clears any selection the page may have made on opening, so that the next call really has no
    // row to move.
    page->list()->clearSelection();
    page->onMoveDown();  // nothing selected
    select(page, 0);
    page->onMoveDown();
    EXPECT_EQ(page->cellText(0, 0), "second");
    // The moved row stays selected, so "△" brings it back.
    select(page, 2);
    // The order here is second, first, third. Moving row 2 down changes nothing but keeps it
    // selected, so moving up exchanges it with row 1 and gives second, third, first.
    page->onMoveDown();  // the last row stays where it is
    page->onMoveUp();
    EXPECT_EQ(page->cellText(1, 0), "third");

    Configuration loaded = confirmAndReload(dialog);
    EXPECT_EQ(Name(loaded.cameras[1]), "second");
    EXPECT_EQ(loaded.cameras[1].enabled, 0);
    EXPECT_EQ(loaded.cameras[1].type, kCameraTypeNvrA);
    // Type, model code and enabled state are checked with the name, since a move that exchanged
    // just the visible names would leave them behind.
    EXPECT_EQ(loaded.cameras[1].modelCode, 22);
    EXPECT_EQ(Name(loaded.cameras[2]), "third");
    EXPECT_EQ(loaded.cameras[2].enabled, 1);
    // An unknown model keeps its own code and lens wherever its row goes.
    EXPECT_EQ(loaded.cameras[2].modelCode, 77);
    EXPECT_EQ(loaded.cameras[2].lensNumber, 9);
    EXPECT_EQ(Name(loaded.cameras[3]), "first");
    EXPECT_EQ(loaded.cameras[3].enabled, 1);
}

TEST_F(SettingsDialogTest, DeletingARowLeavesTheLastEntryAllZero) {
    cameras[1] = TestCamera("a", 1);
    cameras[2] = TestCamera("b", 1);
    cameras[3] = TestCamera("c", 1);
    CSettingDlg dialog(cameras, config.path);
    select(dialog.cameraPage(), 0);
    dialog.cameraPage()->onDel();

    dialog.accept();
    // Starts as a copy with all three entries, so an empty slot 3 proves that takeCameras() clears
    // it and does not merely write the two remaining rows.
    CameraList taken = cameras;
    dialog.takeCameras(taken);
    EXPECT_EQ(Name(taken[1]), "b");
    EXPECT_EQ(Name(taken[2]), "c");
    EXPECT_TRUE(AllZero(taken[3]));
    EXPECT_EQ(Name(taken[0]), Name(cameras[0]));  // the placeholder is never touched

    Configuration loaded = confirmAndReload(dialog);
    // Opening a dialog on the reloaded list shows that the emptied slot is not listed as a blank
    // row.
    CSettingDlg again(loaded.cameras, loaded.path);
    EXPECT_EQ(again.cameraPage()->rowCount(), 2);
}

TEST_F(SettingsDialogTest, CancelHandsNothingBack) {
    cameras[1] = TestCamera("keep", 1);
    CSettingDlg dialog(cameras, config.path);
    select(dialog.cameraPage(), 0);
    // Both pages are changed before the Cancel, because the camera list and the paths are handed
    // back by separate calls.
    dialog.cameraPage()->onDel();
    dialog.pathPage()
        ->findChild<QLineEdit*>(QStringLiteral("1084"))
        ->setText(QStringLiteral("/elsewhere"));
    dialog.reject();
    EXPECT_EQ(dialog.result(), QDialog::Rejected);

    CameraList taken = cameras;
    // The copy still holds "keep" although its row was deleted, so the call must leave the list
    // alone after a Cancel.
    dialog.takeCameras(taken);
    EXPECT_EQ(Name(taken[1]), "keep");
    EXPECT_EQ(dialog.path(), config.path);
}

// The hardware decoding choice shows what it was given and hands back what was picked.
TEST_F(SettingsDialogTest, HardwareDecodingChoice) {
    // Runs once in each direction, so neither a dialog that ignores the given value nor one that
    // hands it back unchanged can pass both turns.
    for (const int32_t given : {kHardwareDecodingAutomatic, kHardwareDecodingOff}) {
        CSettingDlg dialog(cameras, config.path);
        dialog.setHardwareDecoding(given);
        auto* box = dialog.findChild<QComboBox*>(QStringLiteral("hardwareDecoding"));
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(box->currentText(), given == kHardwareDecodingOff ? "off" : "automatic");
        // Picks the other choice by its text, which keeps the test independent of the order of the
        // items.
        box->setCurrentIndex(box->findText(given == kHardwareDecodingOff ? "automatic" : "off"));
        dialog.accept();
        EXPECT_EQ(dialog.hardwareDecoding(), given == kHardwareDecodingOff
                                                 ? kHardwareDecodingAutomatic
                                                 : kHardwareDecodingOff);
    }
}

TEST_F(SettingsDialogTest, HeadingClicksSortNameAndAddressFirstDescending) {
    const char* names[] = {"b", "C", "a"};
    // The names go in unsorted, and "a" alone is disabled, so its box can be followed through the
    // sort.
    for (int k = 0; k < 3; ++k) cameras[k + 1] = TestCamera(names[k], k == 2 ? 0 : 1);
    CSettingDlg dialog(cameras, config.path);
    CSetCamListDlg* page = dialog.cameraPage();
    auto column0 = [&] {
        QStringList out;
        for (int r = 0; r < page->rowCount(); ++r) out << page->cellText(r, 0);
        return out;
    };
    // The first click sorts downwards by code unit: "b" is 0x62, "a" is 0x61 and "C" is 0x43,
    // giving b, a, C. The second click reverses that.
    page->onHeadingClicked(0);
    EXPECT_EQ(column0(), (QStringList{"b", "a", "C"}));  // code units: "C" sorts before "a"
    EXPECT_FALSE(page->rowChecked(1));                   // "a" keeps its check box
    page->onHeadingClicked(0);
    EXPECT_EQ(column0(), (QStringList{"C", "a", "b"}));
    page->onHeadingClicked(2);  // other columns do not sort
    EXPECT_EQ(column0(), (QStringList{"C", "a", "b"}));
}

TEST_F(SettingsDialogTest, AddAndSaveRefuseFieldsThatMakeNoUsableCamera) {
    cameras[1] = TestCamera("kept", 1);
    CSettingDlg dialog(cameras, config.path);
    CSetCamListDlg* page = dialog.cameraPage();
    QStringList warnings;
    page->showWarning = [&](const QString& text) { warnings << text; };
    // Every line is tried twice, once as a Save over row 0 and once as an Add. The accepted lines
    // come first, so values from a refused line that slipped through would replace the last
    // accepted ones and show up at the end.
    const struct {
        const char *name, *address, *streamPort, *httpPort;
        const char* warning;  // null: accepted
    } cases[] = {
        {"cam", "10.0.0.9", "554", "80", nullptr},
        {"Gate 1/2 \\ east", "10.0.0.9", "554", "80", nullptr},  // file names replace these
        {"cam", "10.0.0.9", "65535", "1", nullptr},
        {"escaped\n[Connect]\nCList_1=00", "10.0.0.9", "554", "80",
         "Camera Name must not hold line breaks, tabs or other control characters."},
        {"tab\tcam", "10.0.0.9", "554", "80",
         "Camera Name must not hold line breaks, tabs or other control characters."},
        {"next\xc2\x85line", "10.0.0.9", "554", "80",
         "Camera Name must not hold line breaks, tabs or other control characters."},
        {"cam", "10.0.0.9\r\nX-Injected: 1", "554", "80",
         "IP Address must not hold line breaks, tabs or other control characters."},
        {"", "10.0.0.9", "554", "80", "Enter a Camera Name."},
        {"  ", "10.0.0.9", "554", "80", "Enter a Camera Name."},
        {"cam", "", "554", "80", "Enter the camera's IP Address or host name."},
        {"cam", "10.0.0.9", "99999", "80", "Stream Port must be a number from 1 to 65535."},
        {"cam", "10.0.0.9", "0", "80", "Stream Port must be a number from 1 to 65535."},
        {"cam", "10.0.0.9", "", "80", "Stream Port must be a number from 1 to 65535."},
        {"cam", "10.0.0.9", "554", "65536", "Http Port must be a number from 1 to 65535."},
        {"cam", "10.0.0.9", "554", "9999999999", "Http Port must be a number from 1 to 65535."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.name << "|" << c.address << "|" << c.streamPort << "|" << c.httpPort);
        control<QLineEdit>(page, CSetCamListDlg::kName)->setText(QString::fromUtf8(c.name));
        control<QLineEdit>(page, CSetCamListDlg::kAddress)->setText(QString::fromUtf8(c.address));
        control<QLineEdit>(page, CSetCamListDlg::kStreamPort)
            ->setText(QString::fromUtf8(c.streamPort));
        control<QLineEdit>(page, CSetCamListDlg::kHttpPort)->setText(QString::fromUtf8(c.httpPort));
        warnings.clear();
        // Save works on the selected row, so the selection is made again on every turn instead of
        // relying on what the previous Add left.
        select(page, 0);
        page->onSave();
        // Counted between Save and Add. It is therefore also the index of a row that Add appends,
        // which the accepted branch uses to remove it.
        const int rows = page->rowCount();
        page->onAdd();
        if (c.warning == nullptr) {
            EXPECT_TRUE(warnings.isEmpty()) << warnings.join(u'/').toStdString();
            EXPECT_EQ(page->cellText(0, CSetCamListDlg::kColName), c.name);
            EXPECT_EQ(page->rowCount(), rows + 1);
            // Takes the added row away again, so the next line also starts with one row and the
            // file ends up with a single entry.
            page->cameraModel()->removeRows(rows, 1);
        } else {
            // The same message is expected twice, from Save and from Add, which shows that both
            // apply the same check.
            EXPECT_EQ(warnings,
                      (QStringList{QString::fromUtf8(c.warning), QString::fromUtf8(c.warning)}));
            EXPECT_EQ(page->rowCount(), rows);
        }
    }
    // The refused rows never reached the list: the first row is the last accepted one.
    Configuration loaded = confirmAndReload(dialog);
    // These are the values of the third line, with the highest stream port, 65535, and the lowest
    // HTTP port, 1. Both ends of the range are thus accepted and stored.
    EXPECT_EQ(Name(loaded.cameras[1]), "cam");
    EXPECT_EQ(loaded.cameras[1].streamPort, 65535);
    EXPECT_EQ(loaded.cameras[1].httpPort, 1);
    EXPECT_TRUE(AllZero(loaded.cameras[2]));
}

// Text longer than its record field is refused with a message, not cut as it is pasted; text
// that fits, however many UTF-8 bytes it takes, reaches the file whole.
TEST_F(SettingsDialogTest, TextsLongerThanTheirFieldsAreRefusedNotCut) {
    CSettingDlg dialog(cameras, config.path);
    CSetCamListDlg* page = dialog.cameraPage();
    QStringList warnings;
    page->showWarning = [&](const QString& text) { warnings << text; };
    // 45 letters and four more characters make 49 UTF-16 units but 45 + 2·2 + 2·3 = 55 UTF-8
    // bytes, so a limit counted in bytes would refuse it.
    const QString longest = QString(45, u'p') + QStringLiteral("\u00E9\u00E9\u20AC\u20AC");
    ASSERT_EQ(longest.size(), 49);
    // The texts are one unit over their limit: 49 + 1 and 50 against 49, and 100 against 99. The
    // second password has 46 characters, but 42 + 4·2 = 50 units.
    const struct {
        int edit;
        QString text;
        const char* warning;
    } cases[] = {
        {CSetCamListDlg::kPassword, longest + u'x', "The Password can hold at most 49 characters."},
        // Four characters beyond the first plane take two units each.
        {CSetCamListDlg::kPassword,
         QString(42, u'p') + QString::fromUtf8("\xF0\x9F\x94\x92").repeated(4),
         "The Password can hold at most 49 characters."},
        {CSetCamListDlg::kUserId, QString(50, u'u'), "The User ID can hold at most 49 characters."},
        {CSetCamListDlg::kAddress, QString(50, u'a'),
         "The IP Address can hold at most 49 characters."},
        {CSetCamListDlg::kName, QString(100, u'n'),
         "The Camera Name can hold at most 99 characters."},
    };
    // Sets all the text fields to acceptable values, so that the one field a case overwrites
    // afterwards is the only reason for a refusal.
    auto fill = [&](const QString& password, const QString& user) {
        control<QLineEdit>(page, CSetCamListDlg::kName)->setText(QStringLiteral("cam"));
        control<QLineEdit>(page, CSetCamListDlg::kAddress)->setText(QStringLiteral("10.0.0.9"));
        control<QLineEdit>(page, CSetCamListDlg::kStreamPort)->setText(QStringLiteral("554"));
        control<QLineEdit>(page, CSetCamListDlg::kHttpPort)->setText(QStringLiteral("80"));
        control<QLineEdit>(page, CSetCamListDlg::kUserId)->setText(user);
        control<QLineEdit>(page, CSetCamListDlg::kPassword)->setText(password);
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.warning);
        fill(longest, QStringLiteral("admin"));
        control<QLineEdit>(page, c.edit)->setText(c.text);
        warnings.clear();
        page->onAdd();
        EXPECT_EQ(warnings, QStringList{QString::fromUtf8(c.warning)});
        // The list was empty at the start, so a shortened entry that was added anyway would show
        // as a row.
        EXPECT_EQ(page->rowCount(), 0);
    }
    // Now both the password and the user ID have exactly 49 units, the most that is accepted, and
    // both must come back from the file complete.
    fill(longest, QString(49, u'u'));
    warnings.clear();
    page->onAdd();
    EXPECT_TRUE(warnings.isEmpty()) << warnings.join(u'/').toStdString();
    Configuration loaded = confirmAndReload(dialog);
    EXPECT_EQ(loaded.cameras[1].password, longest.toStdString());
    EXPECT_EQ(loaded.cameras[1].userId, std::string(49, 'u'));
}

// Share of the row's pixels that stand out from its most common colour (the text).
double TextShare(const QImage& image, const QRect& row) {
    // Expects a row that is not empty and lies inside the image, since the result is divided by
    // its area.
    std::map<QRgb, int> counts;
    for (int y = row.top(); y <= row.bottom(); ++y)
        for (int x = row.left(); x <= row.right(); ++x) ++counts[image.pixel(x, y)];
    QRgb background = 0;
    int most = 0;
    // Finds the background without knowing the palette. On a tie the colour that comes first in
    // the map wins, because a later one needs a strictly higher count.
    for (const auto& [colour, n] : counts) {
        if (n > most) {
            most = n;
            background = colour;
        }
    }
    const int bg = qGray(background);
    // Grey values run from 0 to 255. A pixel counts when it is more than 90 away from the
    // background in either direction, so dark on light and light on dark are measured alike, and
    // faint shades are left out.
    int text = 0;
    for (int y = row.top(); y <= row.bottom(); ++y)
        for (int x = row.left(); x <= row.right(); ++x)
            text += std::abs(qGray(image.pixel(x, y)) - bg) > 90 ? 1 : 0;
    return static_cast<double>(text) / (row.width() * row.height());
}

TEST_F(SettingsDialogTest, SelectedRowsStayReadableAndHeadingsFit) {
    // Both rows carry the same wide name and otherwise equal values, so their shares of text can
    // be compared directly.
    cameras[1] = TestCamera("MMMMMMMMMM", 1);
    cameras[2] = TestCamera("MMMMMMMMMM", 1);
    CSettingDlg dialog(cameras, config.path);
    CSetCamListDlg* page = dialog.cameraPage();
    dialog.resize(900, 500);
    dialog.show();
    // Lets the pending layout and paint events run before the selection changes. The second call
    // does the same for the selection, so the picture shows its final state.
    QApplication::processEvents();
    select(page, 1);
    QApplication::processEvents();
    QTreeView* list = page->list();
    // Grabs the viewport and not the whole list, because visualRect() gives positions in viewport
    // coordinates and the two have to match.
    const QImage shot = list->viewport()->grab().toImage();
    // Joins the cells of a row into one rectangle. The hidden column has no visible area and so
    // adds nothing.
    auto rowRect = [&](int row) {
        QRect rect;
        for (int c = 0; c < CSetCamListDlg::kColumnCount; ++c)
            rect |= list->visualRect(list->model()->index(row, c));
        return rect;
    };
    const QRect plain = rowRect(0);
    const QRect selected = rowRect(1);
    ASSERT_TRUE(selected.isValid());
    // The same text must show about as strongly whether its row is selected or not.
    const double unselectedShare = TextShare(shot, plain);
    // Guards the comparison below: had the plain row hardly any text, half of its share would be
    // next to nothing and nearly any selected row would pass.
    ASSERT_GT(unselectedShare, 0.02);
    // Half is a wide margin for differences in drawing. If the plain row has a share of 0.06, the
    // selected one needs more than 0.03.
    EXPECT_GT(TextShare(shot, selected), unselectedShare / 2);

    const QFontMetrics metrics(list->header()->font());
    for (int c = 0; c < CSetCamListDlg::kColumnCount; ++c) {
        // The hidden column has no width to check.
        if (c == CSetCamListDlg::kColPass)
            continue;
        const QString heading = list->model()->headerData(c, Qt::Horizontal).toString();
        // Asks for 8 pixels beyond the text, so a heading that would just touch the column's edges
        // fails.
        EXPECT_GE(list->columnWidth(c), metrics.horizontalAdvance(heading) + 8)
            << heading.toStdString();
    }
}

}  // namespace
}  // namespace halvue

namespace halvue {
namespace {

// Uses the same fixture under its own suite name. These tests hand the dialog a second list, in
// which extras[n] belongs to cameras[n], and check that the two stay paired while rows are edited
// and moved.
class GenericEntryPageTest : public SettingsDialogTest {};

TEST_F(GenericEntryPageTest, StreamAddressAndLensAreShownForGenericModelsAndTravelWithTheRow) {
    cameras[1] = TestCamera("listed", 1, kCameraTypeIp, 21);
    cameras[2] = TestCamera("generic", 1, kCameraTypeIp, kModelGenericRtsp);
    CameraExtraList extras{};
    extras[2].streamAddress = "/live/main";
    extras[2].lens = 4;
    extras[2].circle = {300, 200, 190, 640, 480};
    CSettingDlg dialog(cameras, extras, config.path);
    // isVisible() is false for a child of a window that has not been shown, so without this the
    // visibility checks below could not succeed.
    dialog.show();
    CSetCamListDlg* page = dialog.cameraPage();
    auto* model = control<QComboBox>(page, CSetCamListDlg::kModel);
    QLineEdit* address = page->streamAddressEdit();
    QComboBox* lens = page->lensCombo();

    // Hidden for a listed model, shown for a generic one, with that row's values.
    select(page, 0);
    page->onEdit();
    EXPECT_FALSE(address->isVisible());
    select(page, 1);
    page->onEdit();
    EXPECT_TRUE(address->isVisible());
    EXPECT_TRUE(lens->isVisible());
    EXPECT_EQ(address->text(), "/live/main");
    EXPECT_EQ(lens->currentData().toInt(), 4);
    // Lens choices are the renderer's profiles only.
    for (int i = 0; i < lens->count(); ++i) {
        // The lens number is the item's data, not its position in the box, so the check also holds
        // if the choices are reordered.
        const int n = lens->itemData(i).toInt();
        EXPECT_FALSE(n >= 6 && n <= 9) << n;
    }

    // A new generic row starts with the 180-degree equidistant lens.
    model->setCurrentIndex(model->findText("Generic HTTP"));
    // The blanks at both ends are deliberate: the address has to reach the file without them.
    address->setText(" /mjpg/video.mjpg ");
    lens->setCurrentIndex(lens->findData(kGenericDefaultLens));
    page->onAdd();
    EXPECT_TRUE(lens->currentText().contains("equidistant")) << lens->currentText().toStdString();

    // The generic row moves to the top: its additions go with it.
    select(page, 1);
    page->onMoveUp();

    dialog.accept();
    // Cameras and additions are taken in one call, which keeps the slots of both lists in step
    // after the move.
    dialog.takeCameras(config.cameras, config.extras);
    ASSERT_EQ(config.saveCameraListAndPath(dir / "MarloCam.dat"), 0);
    Configuration loaded;
    loaded.load(dir / "MarloCam.dat");
    EXPECT_EQ(Name(loaded.cameras[1]), "generic");
    // Compares the whole addition, so the fitted circle is covered too, although the page was
    // never asked to change it.
    EXPECT_EQ(loaded.extras[1], extras[2]);
    // The lens is kept in two places, and the entry's own number must agree with the 4 in its
    // additions.
    EXPECT_EQ(loaded.cameras[1].lensNumber, 4);
    EXPECT_EQ(Name(loaded.cameras[2]), "listed");
    // The listed model had no additions. Trading places with the generic row must not leave that
    // row's address or lens in its new slot.
    EXPECT_TRUE(loaded.extras[2].empty());
    EXPECT_EQ(loaded.cameras[3].modelCode, kModelGenericHttp);
    EXPECT_EQ(loaded.extras[3].streamAddress, "/mjpg/video.mjpg");
    // The new row was appended as the third one, so its data is found in slot 3.
    EXPECT_EQ(loaded.extras[3].lens, kGenericDefaultLens);
}

TEST_F(GenericEntryPageTest, SavingOverARowKeepsItsFittedCircle) {
    cameras[1] = TestCamera("generic", 1, kCameraTypeIp, kModelGenericRtsp);
    CameraExtraList extras{};
    extras[1].circle = {320, 240, 200, 640, 480};
    CSettingDlg dialog(cameras, extras, config.path);
    CSetCamListDlg* page = dialog.cameraPage();
    select(page, 0);
    // Edit loads the row's values before one field is changed. The circle has no part in what the
    // test enters, so Save has to carry it over from the row.
    page->onEdit();
    page->streamAddressEdit()->setText("rtsp://10.1.1.1/ch1");
    page->onSave();
    dialog.accept();
    // Starts empty, so whatever it holds afterwards was handed over by the dialog.
    CameraExtraList out{};
    dialog.takeCameras(config.cameras, out);
    // The circle survives even though the address was changed. An accepted certificate is treated
    // differently, as the next test shows.
    EXPECT_EQ(out[1].circle, extras[1].circle);
    EXPECT_EQ(out[1].streamAddress, "rtsp://10.1.1.1/ch1");
}

// The RTSP transport is offered for Generic RTSP only and travels with its row; an accepted
// certificate survives the dialog, and a Save that keeps the addresses, but not a new address.
TEST_F(GenericEntryPageTest, TransportAndAcceptedCertificateTravelWithTheRow) {
    cameras[1] = TestCamera("roof", 1, kCameraTypeIp, kModelGenericRtsp);
    cameras[2] = TestCamera("gate", 1, kCameraTypeIp, kModelGenericRtsp);
    cameras[3] = TestCamera("hall", 1, kCameraTypeIp, kModelGenericHttp);
    CameraExtraList extras{};
    // The two rows get different addresses and different certificates, so additions that ended up
    // on the wrong row would be noticed.
    for (int n : {1, 2}) {
        extras[n].streamAddress = "rtsps://10.0.0." + std::to_string(n) + "/live";
        extras[n].rtspTransport = kRtspTransportUdp;
        ASSERT_TRUE(
            ParseCertificatePin(std::string(64, n == 1 ? 'a' : 'b'), extras[n].trustedCertificate));
    }
    CSettingDlg dialog(cameras, extras, config.path);
    dialog.show();
    CSetCamListDlg* page = dialog.cameraPage();
    QComboBox* transport = page->transportCombo();

    select(page, 2);
    page->onEdit();
    EXPECT_FALSE(transport->isVisible()) << "Motion-JPEG has no RTSP transport";
    select(page, 1);
    page->onEdit();
    EXPECT_TRUE(transport->isVisible());
    // Comes from the row's additions, since the row edited just before was the Motion-JPEG one,
    // which has no UDP setting.
    EXPECT_EQ(transport->currentData().toInt(), kRtspTransportUdp);
    // Same address, TCP chosen: the certificate stays.
    transport->setCurrentIndex(transport->findData(kRtspTransportTcp));
    page->onSave();
    select(page, 0);
    // The box was last set to TCP for the other row. This Edit must load UDP again, or the Save
    // below would store the wrong transport in slot 1.
    page->onEdit();
    // Another address: what was accepted for the old one goes.
    page->streamAddressEdit()->setText("rtsps://10.0.0.9/live");
    page->onSave();

    dialog.accept();
    CameraExtraList out{};
    dialog.takeCameras(config.cameras, out);
    EXPECT_EQ(out[2].rtspTransport, kRtspTransportTcp);
    EXPECT_EQ(out[2].trustedCertificate, extras[2].trustedCertificate);
    EXPECT_EQ(out[1].rtspTransport, kRtspTransportUdp);
    // Just the certificate is dropped with the old address; the transport of the same row, checked
    // above, is kept.
    EXPECT_FALSE(out[1].trustedCertificate.set);
    EXPECT_EQ(out[3].rtspTransport, kRtspTransportAuto);
}

// Record settings belong to any entry: shown in the list, edited with the other fields, moved
// with their row and handed back for the file.
TEST_F(GenericEntryPageTest, RecordSettingsAreShownEditedAndTravelWithTheRow) {
    cameras[1] = TestCamera("hall", 1, kCameraTypeIp, 21);
    cameras[2] = TestCamera("yard", 1, kCameraTypeIp, 21);
    CameraExtraList extras{};
    // Mode, kind, minutes per segment and days to keep. None of the four is the default, so a
    // value that was not carried along shows up.
    extras[2].recording = {kRecordAlways, kRecordKindDewarped, 30, 14};
    CSettingDlg dialog(cameras, extras, config.path);
    CSetCamListDlg* page = dialog.cameraPage();
    auto* record = control<QComboBox>(page, CSetCamListDlg::kRecord);
    auto* kind = control<QComboBox>(page, CSetCamListDlg::kRecordKind);
    auto* minutes = control<QSpinBox>(page, CSetCamListDlg::kSegmentMinutes);
    auto* days = control<QSpinBox>(page, CSetCamListDlg::kRetentionDays);
    // control() gives null for an unknown id, so the test stops here instead of following a null
    // pointer below.
    ASSERT_TRUE(record && kind && minutes && days);

    // The first row was given no record settings, so these two texts are what the defaults look
    // like in the list.
    EXPECT_EQ(page->cellText(0, CSetCamListDlg::kColRecord), "Off");
    EXPECT_EQ(page->cellText(0, CSetCamListDlg::kColRecordKind), "Camera stream");
    EXPECT_EQ(page->cellText(1, CSetCamListDlg::kColRecord), "Always");
    EXPECT_EQ(page->cellText(1, CSetCamListDlg::kColRecordKind), "Dewarped view");

    select(page, 1);
    page->onEdit();
    EXPECT_EQ(record->currentText(), "Always");
    EXPECT_EQ(kind->currentText(), "Dewarped view");
    EXPECT_EQ(minutes->value(), 30);
    EXPECT_EQ(days->value(), 14);
    // The controls hold no value the file would refuse.
    EXPECT_EQ(minutes->minimum(), kSegmentMinutesMin);
    EXPECT_EQ(minutes->maximum(), kSegmentMinutesMax);
    EXPECT_EQ(days->minimum(), 0);
    EXPECT_EQ(days->maximum(), kRetentionDaysMax);

    // Editing the first row: it takes its own (default) settings, then the user's.
    select(page, 0);
    page->onEdit();
    EXPECT_EQ(record->currentText(), "Off");
    EXPECT_EQ(minutes->value(), kSegmentMinutesDefault);
    // Zero days is shown as a word and not as a number. It is still stored as 0, as the last check
    // confirms.
    EXPECT_EQ(days->text(), "Unlimited");
    record->setCurrentIndex(record->findText("Always"));
    // Only the mode and the minutes are changed; the kind and the days keep the defaults that Edit
    // loaded and not those of the row shown before.
    minutes->setValue(5);
    page->onSave();
    EXPECT_EQ(page->cellText(0, CSetCamListDlg::kColRecord), "Always");

    // Row 2 moves to the top with its settings.
    select(page, 1);
    page->onMoveUp();

    dialog.accept();
    dialog.takeCameras(config.cameras, config.extras);
    ASSERT_EQ(config.saveCameraListAndPath(dir / "MarloCam.dat"), 0);
    Configuration loaded;
    loaded.load(dir / "MarloCam.dat");
    EXPECT_EQ(Name(loaded.cameras[1]), "yard");
    // This row was shown by Edit but never saved, so its settings must arrive in slot 1 exactly as
    // they were given.
    EXPECT_EQ(loaded.extras[1].recording, extras[2].recording);
    EXPECT_EQ(Name(loaded.cameras[2]), "hall");
    // Always and 5 minutes are the user's choices, while the camera stream and 0 days are the
    // row's defaults.
    EXPECT_EQ(loaded.extras[2].recording, (RecordSettings{kRecordAlways, kRecordKindStream, 5, 0}));
}

}  // namespace
}  // namespace halvue

namespace halvue {
namespace {

// A camera's second stream goes through the dialog with its row, and through a Save that keeps
// the camera's addresses; a new address drops it with the accepted certificate.
TEST_F(GenericEntryPageTest, SecondStreamTravelsWithTheRow) {
    CameraExtraList extras{};
    // The second address ends in the slot's number, so the checks after the move can tell which
    // row an addition came from.
    for (int n : {1, 2, 3}) {
        cameras[n] = TestCamera("cam", 1, kCameraTypeIp, kModelGenericRtsp);
        extras[n].streamAddress = "/main";
        extras[n].subStream = {"/sub" + std::to_string(n), 640, 360, 1920, 1080};
    }
    CSettingDlg dialog(cameras, extras, config.path);
    CSetCamListDlg* page = dialog.cameraPage();
    select(page, 1);
    page->onEdit();
    // Saves the row without any change, which must keep the second stream together with its sizes.
    page->onSave();
    select(page, 2);
    page->onEdit();
    page->streamAddressEdit()->setText("/other");
    page->onSave();
    select(page, 0);
    // Exchanges slots 1 and 2 while slot 3 stays. The row that was saved unchanged ends up in slot
    // 1, the one never edited in slot 2.
    page->onMoveDown();

    dialog.accept();
    CameraExtraList out{};
    dialog.takeCameras(config.cameras, out);
    EXPECT_EQ(out[1].subStream, extras[2].subStream);
    EXPECT_EQ(out[2].subStream, extras[1].subStream);
    // The edited row keeps the second address its field showed, without the sizes the camera
    // told for the old main stream.
    EXPECT_EQ(out[3].subStream, (SubStream{"/sub3", 0, 0, 0, 0}));
}

// The second stream's address is the user's to type, for the generic models only; the one
// stored comes back into the field on Edit, and an emptied field removes it.
TEST_F(GenericEntryPageTest, SubStreamAddressIsTypedOnThePage) {
    CameraExtraList extras{};
    cameras[1] = TestCamera("cam", 1, kCameraTypeIp, kModelGenericRtsp);
    extras[1].streamAddress = "/main";
    extras[1].subStream = {"/sub", 640, 360, 1920, 1080};
    CSettingDlg dialog(cameras, extras, config.path);
    dialog.resize(900, 500);
    dialog.show();
    CSetCamListDlg* page = dialog.cameraPage();
    select(page, 0);
    page->onEdit();
    EXPECT_TRUE(page->subStreamAddressEdit()->isVisible());
    // Edit has to fill this field, because Save and Add take the second address from what it
    // shows.
    EXPECT_EQ(page->subStreamAddressEdit()->text(), QStringLiteral("/sub"));
    page->onSave();  // unchanged: the sizes stay
    // The new address is typed with blanks around it, which must be gone when it is stored.
    page->subStreamAddressEdit()->setText(QStringLiteral(" rtsp://10.0.0.2/low "));
    // The other fields still hold what Edit loaded, so the two added rows differ from the first
    // just in their second address.
    page->onAdd();
    page->subStreamAddressEdit()->clear();
    page->onAdd();

    dialog.accept();
    CameraExtraList out{};
    dialog.takeCameras(config.cameras, out);
    EXPECT_EQ(out[1].subStream, extras[1].subStream);
    // The sizes 640 x 360 and 1920 x 1080 belonged to the old address, so a newly typed one starts
    // with zeros.
    EXPECT_EQ(out[2].subStream, (SubStream{"rtsp://10.0.0.2/low", 0, 0, 0, 0}));
    EXPECT_TRUE(out[3].subStream.empty());
}

}  // namespace
}  // namespace halvue

namespace halvue {
namespace {

// The enabled box of a row is the user's to click, and what it shows reaches the record.
TEST_F(SettingsDialogTest, ClickingARowsBoxEnablesOrDisablesItsEntry) {
    cameras[1] = TestCamera("front", 1);
    CSettingDlg dialog(cameras, config.path);
    // The window needs a size and a layout before the position of a cell can be asked for.
    dialog.resize(900, 500);
    dialog.show();
    CSetCamListDlg* page = dialog.cameraPage();
    QTreeView* list = page->list();
    const QRect cell = list->visualRect(list->model()->index(0, CSetCamListDlg::kColName));
    QStyle* style = list->style();
    // Aims at the middle of the check box: past the style's focus margin and one pixel, then half
    // the box's width. With a margin of 2 and a width of 13, that is 2 + 1 + 6 = 9 pixels from the
    // cell's left edge.
    const QPoint box(cell.left() + style->pixelMetric(QStyle::PM_FocusFrameHMargin) + 1 +
                         style->pixelMetric(QStyle::PM_IndicatorWidth) / 2,
                     cell.center().y());
    // The click goes to the viewport, since that is the widget whose coordinates visualRect()
    // uses.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, box);
    EXPECT_FALSE(page->rowChecked(0));
    dialog.accept();
    // The copy still says enabled, so the 0 below must have come from the box.
    CameraList out = cameras;
    dialog.takeCameras(out);
    EXPECT_EQ(out[1].enabled, 0);
}

}  // namespace
}  // namespace halvue
