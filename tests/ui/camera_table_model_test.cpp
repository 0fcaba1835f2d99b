// The camera list's table model on its own: what its cells show, what setData takes and
// refuses, inserting, removing, moving and sorting rows, and the records it hands back.
#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QPersistentModelIndex>
#include <QSignalSpy>

#include <cstring>
#include <filesystem>
#include <vector>

#include "halvue/config.h"
#include "halvue/platform/profile.h"
#include "halvue/ui/camera_table_model.h"
#include "platform/temp_dir.h"
#include "ui/dialog_test_app.h"

namespace halvue {
namespace {

using M = CameraTableModel;

// A complete record whose lens number agrees with its model. A code missing from the model table,
// such as 77, gets lens 9.
Camera Entry(const char* name, int modelCode = 2) {
    Camera e{};
    e.name = name;
    e.address = "10.0.0.1";
    e.userId = "admin";
    e.password = "secret";
    e.type = kCameraTypeNvrE;
    e.cameraNumber = 3;
    e.streamPort = 554;
    e.httpPort = 8080;
    e.defined = 1;
    e.enabled = 1;
    e.modelCode = modelCode;
    const CameraModel* model = FindModelByCode(modelCode);
    e.lensNumber = model != nullptr ? model->lensNumber : 9;
    return e;
}

// A camera the page's checks accept.
CameraTableRow Usable(const char* name) {
    return CameraRowFromEntry(Entry(name), CameraExtra());
}

// Reads the names through index() and data(), as a view does, so the order tests see what a user
// would see.
QStringList Names(const M& model) {
    QStringList out;
    for (int r = 0; r < model.rowCount(); ++r) out << model.index(r, M::kColName).data().toString();
    return out;
}

class CameraTableModelTest : public ::testing::Test {
protected:
    CameraTableModelTest() {
        DialogTestApp();
        // Checks every signal and index the model gives against Qt's rules, and stops the
        // program at the first one broken.
        tester = new QAbstractItemModelTester(
            &model, QAbstractItemModelTester::FailureReportingMode::Fatal, &model);
    }

    // A failed ASSERT_TRUE leaves this helper but not the test that called it; the failure is
    // still recorded.
    void fill(std::initializer_list<const char*> names) {
        for (const char* n : names) ASSERT_TRUE(model.appendListed(Usable(n)));
    }

    M model;
    QAbstractItemModelTester* tester = nullptr;
};

// Row 0 holds codes the list knows and recording settings of its own. Row 1 holds unknown codes
// and a default CameraExtra, so it shows the fallbacks: type 7 reads "IP Camera", model 77 is
// blank and recording is "Off".
TEST_F(CameraTableModelTest, CellsShowTheRecordAndHideThePassword) {
    CameraExtra extra;
    extra.recording = {kRecordAlways, kRecordKindDewarped, 30, 14};
    Camera odd = Entry("odd", 77);  // a model code and a type the list does not know
    odd.type = 7;
    odd.password = "";
    odd.enabled = 0;
    ASSERT_TRUE(model.appendListed(CameraRowFromEntry(Entry("front", 11), extra)));
    ASSERT_TRUE(model.appendListed(CameraRowFromEntry(odd, CameraExtra())));
    ASSERT_EQ(model.rowCount(), 2);
    ASSERT_EQ(model.columnCount(), M::kColumnCount);

    const struct {
        int row;
        int column;
        const char* shown;
    } cells[] = {
        {0, M::kColName, "front"},
        {0, M::kColAddress, "10.0.0.1"},
        {0, M::kColUserId, "admin"},
        {0, M::kColPassword, "******"},
        {0, M::kColStreamPort, "554"},
        {0, M::kColHttpPort, "8080"},
        {0, M::kColType, "NVR-E"},
        {0, M::kColModel, "RK7-F"},
        {0, M::kColCameraNumber, "3"},
        {0, M::kColRecord, "Always"},
        {0, M::kColRecordKind, "Dewarped view"},
        {0, M::kColPass, ""},
        {1, M::kColPassword, ""},
        {1, M::kColType, "IP Camera"},
        {1, M::kColModel, ""},
        {1, M::kColRecord, "Off"},
        {1, M::kColRecordKind, "Camera stream"},
    };
    for (const auto& c : cells) {
        SCOPED_TRACE(testing::Message() << "row " << c.row << " column " << c.column);
        EXPECT_EQ(model.index(c.row, c.column).data().toString(), QString::fromUtf8(c.shown));
    }
    // Goes over every column, so a new one that displays the plain password fails here. The
    // password is reached through the edit role of kColPass, whose display text is empty, or
    // through kPasswordRole.
    for (int c = 0; c < M::kColumnCount; ++c)
        EXPECT_NE(model.index(0, c).data().toString(), "secret") << "column " << c;
    EXPECT_EQ(model.index(0, M::kColPass).data(Qt::EditRole).toString(), "secret");
    EXPECT_EQ(model.index(0, M::kColType).data(M::kPasswordRole).toString(), "secret");
    EXPECT_EQ(model.index(0, M::kColHttpPort).data(Qt::EditRole), QVariant(8080));

    EXPECT_EQ(model.index(0, M::kColName).data(Qt::CheckStateRole), QVariant(Qt::Checked));
    EXPECT_EQ(model.index(1, M::kColName).data(Qt::CheckStateRole), QVariant(Qt::Unchecked));
    // Only the name column has a check box; an invalid value is what keeps a view from drawing one
    // in the address column.
    EXPECT_FALSE(model.index(0, M::kColAddress).data(Qt::CheckStateRole).isValid());
    EXPECT_TRUE(model.flags(model.index(0, M::kColName)).testFlag(Qt::ItemIsUserCheckable));
    EXPECT_FALSE(model.flags(model.index(0, M::kColAddress)).testFlag(Qt::ItemIsUserCheckable));
    EXPECT_TRUE(model.flags(model.index(0, M::kColPass)).testFlag(Qt::ItemIsEditable));
    EXPECT_FALSE(model.flags(model.index(0, M::kColType)).testFlag(Qt::ItemIsEditable));

    EXPECT_EQ(model.headerData(M::kColName, Qt::Horizontal).toString(), "Camera Name");
    EXPECT_EQ(model.headerData(M::kColCameraNumber, Qt::Horizontal).toString(), "Camera No.");
    // kColumnCount is one past the last section, and row 2 below is one past the last row; both
    // must give an invalid value.
    EXPECT_FALSE(model.headerData(M::kColumnCount, Qt::Horizontal).isValid());
    EXPECT_FALSE(model.index(2, 0).data().isValid());
}

// What a cell takes, and the page's message for what it refuses; a refused value leaves the
// cell as it was.
TEST_F(CameraTableModelTest, SetDataStoresWhatTheChecksAcceptAndRefusesTheRest) {
    // Limits are tried from both sides: a name of 99 characters is stored and one of 100 refused.
    // Ports may come as text with spaces around it, and " 8554 " is stored as the number 8554. A
    // tab is refused in the User ID but kept in the password.
    const struct {
        int column;
        QVariant value;
        const char* refusal;  // null: stored
        QVariant stored;      // as the edit role gives it back
    } cases[] = {
        {M::kColName, QString(99, u'n'), nullptr, QString(99, u'n')},
        {M::kColName, QString(100, u'n'), "The Camera Name can hold at most 99 characters.", {}},
        {M::kColName, QStringLiteral("  "), "Enter a Camera Name.", {}},
        {M::kColName,
         QStringLiteral("a\nb"),
         "Camera Name must not hold line breaks, tabs or other control characters.",
         {}},
        {M::kColAddress, QString(), "Enter the camera's IP Address or host name.", {}},
        {M::kColAddress,
         QStringLiteral("10.0.0.9\r\nX: 1"),
         "IP Address must not hold line breaks, tabs or other control characters.",
         {}},
        {M::kColUserId, QString(50, u'u'), "The User ID can hold at most 49 characters.", {}},
        {M::kColUserId,
         QStringLiteral("tab\tuser"),
         "User ID must not hold line breaks, tabs or other control characters.",
         {}},
        {M::kColUserId, QString(), nullptr, QString()},
        {M::kColPass, QString(50, u'p'), "The Password can hold at most 49 characters.", {}},
        {M::kColPass, QStringLiteral("new\tsecret"), nullptr, QStringLiteral("new\tsecret")},
        {M::kColStreamPort, QStringLiteral(" 8554 "), nullptr, 8554},
        {M::kColStreamPort,
         QStringLiteral("5x54"),
         "Stream Port must be a number from 1 to 65535.",
         {}},
        {M::kColStreamPort, 0, "Stream Port must be a number from 1 to 65535.", {}},
        {M::kColHttpPort,
         QStringLiteral("65536"),
         "Http Port must be a number from 1 to 65535.",
         {}},
        {M::kColHttpPort, 65535, nullptr, 65535},
        {M::kColCameraNumber, QStringLiteral("12"), nullptr, 12},
    };
    fill({"cam"});
    const CameraTableRow before = model.camera(0);
    // The cases share one row, and accepted values stay for those after them. That is why `old` is
    // read anew in each pass: the refused name of 100 characters must leave the 99 characters
    // stored just before it.
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "column " << c.column << " value " << c.value.toString().toStdString());
        const QModelIndex cell = model.index(0, c.column);
        const QVariant old = cell.data(Qt::EditRole);
        // A fresh spy in each pass makes the counts below belong to this case alone.
        QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
        // The message comes from the static check and the result from setData(), so this also
        // shows that the two agree on each value.
        const QString refusal = M::fieldRefusal(c.column, c.value);
        const bool stored = model.setData(cell, c.value);
        if (c.refusal == nullptr) {
            EXPECT_TRUE(refusal.isEmpty()) << refusal.toStdString();
            EXPECT_TRUE(stored);
            EXPECT_EQ(cell.data(Qt::EditRole), c.stored);
            EXPECT_EQ(changed.size(), 1);
        } else {
            EXPECT_EQ(refusal, QString::fromUtf8(c.refusal));
            EXPECT_FALSE(stored);
            EXPECT_EQ(cell.data(Qt::EditRole), old);
            EXPECT_EQ(changed.size(), 0);
        }
    }
    // A new password changes the masked cell the view shows.
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    ASSERT_TRUE(model.setData(model.index(0, M::kColPass), QString()));
    ASSERT_EQ(changed.size(), 1);
    // The signal carries the first and last changed cell. The edit goes to kColPass, but the view
    // shows the mask in kColPassword, so the range has to cover that column or the old mask would
    // stay on screen. A wider range is accepted too.
    const auto first = changed[0][0].value<QModelIndex>().column();
    const auto last = changed[0][1].value<QModelIndex>().column();
    EXPECT_TRUE(first <= M::kColPassword && M::kColPassword <= last);
    EXPECT_EQ(model.index(0, M::kColPassword).data().toString(), "");

    // Columns the page sets from its choices take no cell edits; the check box takes its state.
    EXPECT_FALSE(model.setData(model.index(0, M::kColType), QStringLiteral("NVR-A")));
    EXPECT_FALSE(model.setData(model.index(0, M::kColModel), QStringLiteral("WL-88")));
    EXPECT_FALSE(model.setData(model.index(0, M::kColAddress), Qt::Unchecked, Qt::CheckStateRole));
    EXPECT_TRUE(model.setData(model.index(0, M::kColName), Qt::Unchecked, Qt::CheckStateRole));
    EXPECT_FALSE(model.camera(0).enabled);
    // The refused edits of the type and model cells must have left the record's codes as they were
    // before the first case.
    EXPECT_EQ(model.camera(0).type, before.type);
    EXPECT_EQ(model.camera(0).modelCode, before.modelCode);
}

TEST_F(CameraTableModelTest, InsertRemoveAndMoveKeepTheRowsInOrder) {
    fill({"a", "b", "c"});
    // An empty string means success. Positions outside the list are brought to its nearest end: 99
    // appends and -5 puts the row first.
    EXPECT_TRUE(model.insertCamera(1, Usable("x")).isEmpty());
    EXPECT_TRUE(model.insertCamera(99, Usable("end")).isEmpty());
    EXPECT_TRUE(model.insertCamera(-5, Usable("start")).isEmpty());
    EXPECT_EQ(Names(model), (QStringList{"start", "a", "x", "b", "c", "end"}));

    // A camera the checks refuse is not inserted or stored over a row.
    CameraTableRow bad = Usable("bad");
    bad.httpPort = 70000;
    // insertCamera() and replaceCamera() check the whole record and return the same message a cell
    // edit would. The names are compared afterwards to show that neither call changed a row.
    EXPECT_EQ(model.insertCamera(0, bad), "Http Port must be a number from 1 to 65535.");
    EXPECT_EQ(model.replaceCamera(0, bad), "Http Port must be a number from 1 to 65535.");
    EXPECT_EQ(Names(model), (QStringList{"start", "a", "x", "b", "c", "end"}));
    EXPECT_TRUE(model.replaceCamera(2, Usable("y")).isEmpty());

    // As in Qt, the destination is the row to insert before, counted before the move. So moving
    // row 0 down by one takes destination 2, not 1: start, a, y becomes a, start, y.
    EXPECT_TRUE(model.moveRows({}, 0, 1, {}, 2));  // down one
    EXPECT_TRUE(model.moveRows({}, 4, 2, {}, 0));  // the last two to the top
    EXPECT_EQ(Names(model), (QStringList{"c", "end", "a", "start", "y", "b"}));
    // With six rows, destination 7 lies past the end, which is 6. The next call asks for rows 5
    // and 6, and row 6 does not exist.
    EXPECT_FALSE(model.moveRows({}, 5, 1, {}, 7));
    EXPECT_FALSE(model.moveRows({}, 5, 2, {}, 0));
    EXPECT_FALSE(model.moveRows({}, 2, 1, {}, 2));  // onto itself

    EXPECT_FALSE(model.removeRows(5, 2));
    EXPECT_FALSE(model.removeRows(-1, 1));
    // Takes out "end" and "a". The refused calls above must not have removed the part of their
    // range that does exist.
    EXPECT_TRUE(model.removeRows(1, 2));
    EXPECT_EQ(Names(model), (QStringList{"c", "start", "y", "b"}));

    // The list holds kMaxCameras at most, whichever way a row comes.
    while (model.rowCount() < kMaxCameras) ASSERT_TRUE(model.appendListed(Usable("more")));
    EXPECT_FALSE(model.appendListed(Usable("over")));
    EXPECT_EQ(model.insertCamera(0, Usable("over")), QStringLiteral("保存リストは32までです。"));
    EXPECT_EQ(model.rowCount(), kMaxCameras);
}

// By code units "C" (0x43) sorts before "a" (0x61), which a sort that ignores case would not do.
// The two rows named "b" are told apart by their address, so the test can see whether equal names
// keep their order.
TEST_F(CameraTableModelTest, SortingIsStableByCodeUnitsAndSelectionsFollowTheirRows) {
    fill({"b", "C", "a", "b"});
    ASSERT_TRUE(model.setData(model.index(3, M::kColAddress), QStringLiteral("second b")));
    // A persistent index stands in for a view's selection: it must follow "a" from row 2 to row 1
    // and then, in descending order, back to row 2.
    const QPersistentModelIndex held(model.index(2, M::kColUserId));  // "a"
    model.sortByText(M::kColName, 1);
    EXPECT_EQ(Names(model), (QStringList{"C", "a", "b", "b"}));
    EXPECT_EQ(model.index(3, M::kColAddress).data().toString(), "second b");
    EXPECT_EQ(held.row(), 1);
    EXPECT_EQ(held.column(), M::kColUserId);
    // Descending order is not the ascending one reversed: equal names still keep their order, so
    // "second b" stays behind the other "b", in row 1.
    model.sortByText(M::kColName, -1);
    EXPECT_EQ(Names(model), (QStringList{"b", "b", "a", "C"}));
    EXPECT_EQ(model.index(1, M::kColAddress).data().toString(), "second b");
    EXPECT_EQ(held.row(), 2);
}

// The stored bytes of camera record `slot` of `file`.
std::vector<uint8_t> StoredCamera(const std::filesystem::path& file, int slot) {
    platform::ProfileFile profile;
    std::vector<uint8_t> bytes(532);
    // A function that returns a value cannot use ASSERT, so a failed load is recorded and the
    // caller goes on with whatever is in `bytes`, zeros at first.
    EXPECT_EQ(platform::ProfileFile::load(file, profile), 0);
    EXPECT_TRUE(profile.readStruct(kCameraSection, CameraKey(slot), bytes.data(), bytes.size()));
    return bytes;
}

// Counts in 16-bit units, not bytes: unit 100 starts at byte 200. memcpy reads the unit without
// treating the byte buffer as char16_t.
char16_t UnitAt(const std::vector<uint8_t>& record, size_t unit) {
    char16_t u = 0;
    std::memcpy(&u, record.data() + unit * 2, sizeof u);
    return u;
}

// An untouched record goes back byte for byte, even units past a text's terminator and half a
// character at a text's end; an edited text is stored from the text.
TEST_F(CameraTableModelTest, AnUntouchedRecordGoesBackByteForByte) {
    // A high surrogate without its low half. It is no valid character, so turning it into text and
    // back could lose or replace it.
    const char16_t half = 0xD83D;
    constexpr size_t kAddressUnit = 100, kPasswordUnit = 200;
    TempDir dir;
    const auto file = dir / "MarloCam.dat";
    Configuration c;
    // Starts from a record the program wrote itself; the odd units are then patched into its
    // bytes, since a Camera's text fields are not the place to build them.
    c.cameras[1] = Entry("");
    ASSERT_EQ(c.writeFresh(file), 0);
    std::vector<uint8_t> stored = StoredCamera(file, 1);
    auto put = [&](size_t unit, char16_t u) { std::memcpy(stored.data() + unit * 2, &u, 2); };
    for (size_t i = 0; i < 98; ++i) put(i, u'N');
    // Units 0 to 98 now fill the name up to its limit of 99, and unit 99 stays zero as the
    // terminator.
    put(98, half);
    put(kAddressUnit + 20, u'z');  // after the terminator
    // "secret" takes units 200 to 205, so the half character lands where the terminator was and
    // becomes the last unit of the password.
    put(kPasswordUnit + 6, half);
    {
        platform::ProfileFile profile;
        ASSERT_EQ(platform::ProfileFile::load(file, profile), 0);
        profile.writeStruct(kCameraSection, CameraKey(1), stored.data(), stored.size());
        ASSERT_EQ(profile.save(file), 0);
    }
    c.load(file);
    // A copy, because the converted row is written back over c.cameras[1] below.
    const Camera e = c.cameras[1];
    CameraExtra x;
    // These fields get values of their own so that one lost on the way through a row shows up in
    // the comparison with backExtra.
    x.streamAddress = "/live/main";
    x.circle = {320, 240, 200, 640, 480};
    x.recording = {kRecordAlways, kRecordKindStream, 5, 7};
    x.rtspTransport = kRtspTransportUdp;
    ASSERT_TRUE(ParseCertificatePin(std::string(64, 'c'), x.trustedCertificate));
    x.subStream = {"/live/sub", 640, 360, 1920, 1080};

    CameraExtra backExtra;
    // Slot 1 takes the row straight back without an edit. Slot 2 takes the same record after it
    // went through the model and was renamed, so one save lets the two be compared in the file.
    CameraRowToEntry(CameraRowFromEntry(e, x), c.cameras[1], backExtra);
    EXPECT_EQ(backExtra, x);
    ASSERT_TRUE(model.appendListed(CameraRowFromEntry(e, x)));
    ASSERT_TRUE(model.setData(model.index(0, M::kColName), QStringLiteral("renamed")));
    CameraRowToEntry(model.camera(0), c.cameras[2], backExtra);
    ASSERT_EQ(c.saveCameraListAndPath(file), 0);

    EXPECT_EQ(StoredCamera(file, 1), stored);
    const std::vector<uint8_t> edited = StoredCamera(file, 2);
    // "renamed" fills units 0 to 6. Units 8 and 98 held an "N" and the half character before, so
    // zeros there show that nothing of the old name is left behind the new one.
    EXPECT_EQ(UnitAt(edited, 0), u'r');
    EXPECT_EQ(UnitAt(edited, 8), 0) << "an edited text is zero-filled";
    EXPECT_EQ(UnitAt(edited, 98), 0);
    // An edit of the name must not cause the other texts to be stored anew: the address and the
    // password keep their odd units.
    EXPECT_EQ(UnitAt(edited, kAddressUnit + 20), u'z');
    EXPECT_EQ(UnitAt(edited, kPasswordUnit + 6), half);
}

// What the record always holds after the list, whatever it came with.
TEST_F(CameraTableModelTest, TheRecordComesBackDefinedWithTheListsTypeAndTheModelsLens) {
    // A listed model decides the lens: code 21 comes in with lens 3 and goes out with 14. A model
    // not in the list, 77, keeps its 9. A generic model takes the chosen lens, 4 instead of 12;
    // with -1, meaning none chosen, it takes kGenericDefaultLens and not the 3 it came with. Any
    // non-zero `enabled`, such as 5, comes back as 1.
    const struct {
        const char* what;
        int32_t type, modelCode, lensNumber, enabled;
        int32_t chosenLens;
        int32_t wantType, wantLens, wantEnabled;
    } cases[] = {
        {"listed model", kCameraTypeNvrA, 21, 3, 1, -1, kCameraTypeNvrA, 14, 1},
        {"unknown type", 7, 2, 2, 1, -1, kCameraTypeIp, 2, 1},
        {"unknown model keeps its lens", kCameraTypeIp, 77, 9, 5, -1, kCameraTypeIp, 9, 1},
        {"generic with a chosen lens", kCameraTypeIp, kModelGenericRtsp, 12, 0, 4, kCameraTypeIp, 4,
         0},
        {"generic without one", kCameraTypeIp, kModelGenericHttp, 3, 1, -1, kCameraTypeIp,
         kGenericDefaultLens, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Camera e = Entry("cam");
        e.type = c.type;
        e.modelCode = c.modelCode;
        e.lensNumber = c.lensNumber;
        e.enabled = c.enabled;
        // Neither 0 nor 1, so that the 1 expected below has to come from the conversion and not
        // from the input.
        e.defined = 3;
        CameraExtra x;
        x.lens = c.chosenLens;
        Camera back{};
        CameraExtra backExtra;
        CameraRowToEntry(CameraRowFromEntry(e, x), back, backExtra);
        EXPECT_EQ(back.type, c.wantType);
        // The code comes back unchanged even where the list does not know it; only the type falls
        // back to a known value.
        EXPECT_EQ(back.modelCode, c.modelCode);
        EXPECT_EQ(back.lensNumber, c.wantLens);
        EXPECT_EQ(back.enabled, c.wantEnabled);
        EXPECT_EQ(back.defined, 1);
    }
}

}  // namespace
}  // namespace halvue
