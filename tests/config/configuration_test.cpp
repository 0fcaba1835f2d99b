/*
 * Exercises how the viewer's settings travel to and from its INI-style profile file: app values,
 * camera slots, path settings, presets and the optional additions per camera. Many tests build a
 * Configuration, write it into a TempDir of their own and read it back with load, with ProfileFile
 * to see the raw keys, or with the single-slot functions. Records are hex text ending in a
 * checksum byte. Damage is therefore done either to the text, which breaks the checksum, or to the
 * bytes before encoding, which keeps it right and reaches the checks behind it. Starting data
 * comes from customised and withGenericEntries, and sameBytes compares the encoded form.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>

#include "file_records.h"
#include "halvue/build_config.h"
#include "halvue/config.h"
#include "halvue/platform/paths.h"
#include "halvue/platform/profile.h"
#include "platform/temp_dir.h"

using namespace halvue;
using platform::ProfileFile;

namespace {

// Compares the raw memory of two values, padding included, so T has to be plain data without
// strings or pointers. A float counts by its bits: 0.0 and -0.0 differ here. The non-template
// overloads below are preferred for cameras and path settings, which hold strings, and they come
// back to this template with the encoded records.
template <typename T>
bool sameBytes(const T& a, const T& b) {
    return std::memcmp(&a, &b, sizeof(T)) == 0;
}

// Cameras and path settings are the same when they are stored as the same bytes.
bool sameBytes(const Camera& a, const Camera& b) {
    // Encoding also brings back the stored units that a decoded camera still carries, so two
    // cameras that show the same text but differ after a terminator do not count as the same.
    return sameBytes(EncodeCamera(a), EncodeCamera(b));
}
bool sameBytes(const PathSettings& a, const PathSettings& b) {
    return sameBytes(EncodePathSettings(a), EncodePathSettings(b));
}
bool sameBytes(const CameraList& a, const CameraList& b) {
    // Only the end of a bounds the walk, so b needs at least as many slots. Each pair goes through
    // the Camera overload, because comparing the lists as raw memory would compare the insides of
    // the strings and not their text.
    return std::equal(a.begin(), a.end(), b.begin(),
                      [](const Camera& x, const Camera& y) { return sameBytes(x, y); });
}

// A configuration with something other than the default in every kind of record.
Configuration customised() {
    // Slot 0 keeps its constructed value because load puts the placeholder there whatever the file
    // holds. The extras stay empty too, so saving this configuration creates no section for
    // additions.
    Configuration c;
    c.app.layout = 5;
    c.app.currentPreset = 6;
    c.app.target = 0;
    // Different values per panel reveal an entry that lands at the wrong index: panel 5 gets slot
    // 10, panel 6 gets slot 12.
    for (int i = 0; i < kPanelCount; ++i) c.app.cameraSelection[i] = i * 2;
    for (int n = 1; n < kCameraSlots; ++n) {
        Camera& e = c.cameras[n];
        // The escaped bytes are two characters of three UTF-8 bytes each, which take one UTF-16
        // unit each in the record, so every save and load has to convert in both directions.
        e.name = "Kamera " + std::to_string(n) + " \xE7\x8E\x84\xE9\x96\xA2";
        e.password = "pw";
        e.defined = 1;
        e.enabled = n % 2;
        e.cameraNumber = n;
        // Sets model code 21 and lens 14, both different from the 1 and 1 of a default camera.
        ApplyModelName(e, "UV-9F");
    }
    c.path.movieDirectory = "/srv/movies/";
    c.path.imageSizeMode = kImageSizeManual;
    c.path.maxSizeGB = 5000000000LL;  // needs the full 64 bits
    for (int p = 0; p < kPresetCount; ++p) {
        for (int v = 0; v < kPanelCount; ++v) {
            c.presets[p][v].set = 1;
            // Speeds run from -3 to 3 and then repeat: v = 0 gives -3, v = 6 gives 3, v = 7 gives
            // -3 again. Pan moves in quarter steps, for example 0.25 * 2 - 6 = -5.5 for
            // presets[2][6]. A float holds such values exactly.
            c.presets[p][v].speed = (v % 7) - 3;
            c.presets[p][v].view[kViewPan] = 0.25f * p - v;
        }
    }
    return c;
}

// Compares the whole record with DefaultCamera, then spells out a few values, so that an
// unintended change in DefaultCamera itself fails as well. The default name equals the key of the
// slot in the file: slot 5 is named CList_5.
void expectDefaultCamera(const Camera& e, int slot) {
    EXPECT_TRUE(sameBytes(e, DefaultCamera(slot))) << "slot " << slot;
    EXPECT_EQ(e.name, "CList_" + std::to_string(slot));
    EXPECT_EQ(e.defined, 0);
    EXPECT_EQ(e.enabled, 0);
}

}  // namespace

TEST(Configuration, StartWithoutFileGivesDefaults) {
    TempDir dir;
    Configuration c;
    // Two fields are moved off their defaults first. Without this the test could not tell a load
    // that resets the configuration from one that leaves the constructed values alone.
    c.app.layout = 0;
    c.cameras[9].enabled = 1;
    c.load(dir / "MarloCam.dat");

    EXPECT_EQ(c.app.layout, 3);
    EXPECT_EQ(c.app.currentPreset, 0);
    EXPECT_EQ(c.app.target, 1);
    for (int s : c.app.cameraSelection) EXPECT_EQ(s, 0);

    // The entry for "no camera" counts as enabled although it is not defined, and its type -1 sets
    // it apart from the type 0 of a default camera.
    const Camera& zero = c.cameras[0];
    EXPECT_EQ(zero.name, "-Not Selected-");
    EXPECT_EQ(zero.type, -1);
    EXPECT_EQ(zero.enabled, 1);
    EXPECT_EQ(zero.defined, 0);
    EXPECT_EQ(zero.lensNumber, 1);
    for (int n = 1; n < kCameraSlots; ++n) expectDefaultCamera(c.cameras[n], n);
    const Camera& seven = c.cameras[7];
    EXPECT_EQ(seven.address, HALVUE_DEFAULT_ADDRESS);
    EXPECT_EQ(seven.userId, "user1");
    EXPECT_EQ(seven.password, HALVUE_DEFAULT_PASSWORD);
    EXPECT_EQ(seven.type, 0);
    EXPECT_EQ(seven.streamPort, 554);
    EXPECT_EQ(seven.httpPort, 80);
    EXPECT_EQ(seven.lensNumber, 1);
    EXPECT_EQ(seven.modelCode, 1);

    // Recordings and snapshots go to the user's videos and pictures folders.
    const std::string home = platform::HomeDirectory().string();
    EXPECT_EQ(c.path.movieDirectory, home + "/Videos/Halvue/");
    EXPECT_EQ(c.path.jpegDirectory, home + "/Pictures/Halvue/");
    EXPECT_EQ(c.path.movieNameFormat, "%n_%Y%M%D%h%m%s");
    EXPECT_EQ(c.path.jpegNameFormat, "%n_%Y%M%D%h%m%s");
    EXPECT_EQ(c.path.imageSizeMode, 0);
    EXPECT_EQ(c.path.manualWidth, 1024);
    EXPECT_EQ(c.path.manualHeight, 768);
    EXPECT_EQ(c.path.maxSizeGB, 10);

    // Indexes count from zero, so this is PList_8_16 in the numbering of the stored keys.
    const PresetEntry& p = c.presets[7][15];
    EXPECT_EQ(p.set, 0);
    EXPECT_EQ(p.modeCode, 0x11);
    const float view[10] = {0, 0, 1.0f, 0, 0, 0, 0, 320.0f, 240.0f, 232.5f};
    for (int i = 0; i < kViewFieldCount; ++i) EXPECT_EQ(p.view[i], view[i]) << i;
    EXPECT_EQ(p.speed, 0);
}

// Writes one configuration by separate saves and by writeFresh, and expects the same sections and
// keys in the same order from both. The section list is compared as a whole, so an additions
// section written for empty extras would fail here too.
TEST(Configuration, FullSaveRoundTripsWithExactlyOneKeyPerRecord) {
    const Configuration saved = customised();
    const std::vector<std::pair<const char*, std::function<void(const std::filesystem::path&)>>>
        ways = {
            {"four saves",
             [&](const auto& f) {
                 // Each save updates the file the one before it left behind. Their order therefore
                 // decides the order of the sections checked below: app values, then cameras and
                 // path, then presets.
                 EXPECT_EQ(saved.saveAppValues(f), 0);
                 EXPECT_EQ(saved.saveCameraListAndPath(f), 0);
                 EXPECT_EQ(saved.savePresets(f), 0);
                 EXPECT_EQ(saved.saveAppValues(f), 0);  // again: replaced, not added
             }},
            {"writeFresh", [&](const auto& f) { EXPECT_EQ(saved.writeFresh(f), 0); }},
        };
    std::vector<std::string> cameraKeys, presetKeys;
    // Camera keys start at 0 and include the placeholder slot, while both numbers of a preset key
    // start at 1: presets[2][6] is stored as PList_3_7.
    for (int n = 0; n < kCameraSlots; ++n) cameraKeys.push_back(CameraKey(n));
    for (int p = 1; p <= kPresetCount; ++p) {
        for (int v = 1; v <= kPanelCount; ++v) presetKeys.push_back(PresetKey(p, v));
    }
    for (const auto& [name, save] : ways) {
        TempDir dir;
        const auto file = dir / "MarloCam.dat";
        save(file);
        ProfileFile profile;
        ASSERT_EQ(ProfileFile::load(file, profile), 0);
        EXPECT_EQ(profile.sections(),
                  (std::vector<std::string>{"AppSetting", "Connect", "Save", "PreSet"}))
            << name;
        EXPECT_EQ(profile.keys("AppSetting"),
                  (std::vector<std::string>{"ViewLayout", "PNo", "Target", "CamListNo"}))
            << name;
        EXPECT_EQ(profile.keys("Connect"), cameraKeys) << name;
        EXPECT_EQ(profile.keys("Save"), std::vector<std::string>{"Path"}) << name;
        EXPECT_EQ(profile.keys("PreSet"), presetKeys) << name;

        Configuration loaded;
        loaded.load(file);
        EXPECT_TRUE(sameBytes(loaded.app, saved.app)) << name;
        // Slot 0 is left out because load does not take it from the file.
        for (int n = 1; n < kCameraSlots; ++n) {
            EXPECT_TRUE(sameBytes(loaded.cameras[n], saved.cameras[n])) << name << " " << n;
        }
        EXPECT_TRUE(sameBytes(loaded.path, saved.path)) << name;
        EXPECT_TRUE(sameBytes(loaded.presets, saved.presets)) << name;
    }
}

// Each case starts from a complete file, spoils the text of one record, reloads the file and
// checks that this record alone fell back. The closing checks on the first preset entry and the
// current preset run for every case, so a new case must not spoil those two records.
TEST(Configuration, ABadRecordFallsBackAloneToItsDefault) {
    struct Case {
        const char* what;
        const char* section;
        const char* key;
        std::function<void(std::string&)> spoil;
        std::function<void(const Configuration&, const Configuration&)> check;
    };
    // Character 10 is the high hex digit of byte 5. Swapping between 0 and 1, or turning any other
    // digit into 0, is sure to change it, while the checksum at the end stays as it was.
    auto flipDigit = [](std::string& v) { v[10] = v[10] == '0' ? '1' : '0'; };
    const Case cases[] = {
        {"camera 5 with one hex digit changed", "Connect", "CList_5", flipDigit,
         [](const Configuration& c, const Configuration& s) {
             expectDefaultCamera(c.cameras[5], 5);
             EXPECT_TRUE(sameBytes(c.cameras[4], s.cameras[4]));
             EXPECT_TRUE(sameBytes(c.cameras[6], s.cameras[6]));
         }},
        {"camera 5 one byte short", "Connect", "CList_5", [](std::string& v) { v.erase(0, 2); },
         [](const Configuration& c, const Configuration&) {
             // Two hex digits make one byte, so the text is still well-formed hex with an even
             // number of digits, and it is the record itself that is wrong.
             expectDefaultCamera(c.cameras[5], 5);
         }},
        {"path of another length", "Save", "Path",
         [](std::string& v) { v.insert(v.size() - 2, "00"); },  // checksum still right
         [](const Configuration& c, const Configuration& s) {
             // The added zero byte sits before the checksum digits and contributes nothing to the
             // checksum, so the record has to be refused for its length. Cameras are saved by the
             // same call as the path, and slot 32 shows that they are not dragged along.
             EXPECT_TRUE(sameBytes(c.path, DefaultPathSettings()));
             EXPECT_TRUE(sameBytes(c.cameras[32], s.cameras[32]));
         }},
        {"preset 3 panel 7 checksum", "PreSet", "PList_3_7",
         [](std::string& v) { v.back() = v.back() == 'F' ? 'E' : 'F'; },
         [](const Configuration& c, const Configuration& s) {
             // The data of this entry is intact and only the last checksum digit is wrong, yet
             // none of the data may be used. The panels on either side must keep their saved
             // values.
             EXPECT_TRUE(sameBytes(c.presets[2][6], DefaultPresetEntry()));
             EXPECT_TRUE(sameBytes(c.presets[2][5], s.presets[2][5]));
             EXPECT_TRUE(sameBytes(c.presets[2][7], s.presets[2][7]));
         }},
        {"layout as lower-case hex", "AppSetting", "ViewLayout",
         [](std::string& v) {
             for (char& ch : v) ch = static_cast<char>(std::tolower(ch));
         },
         [](const Configuration& c, const Configuration& s) {
             EXPECT_EQ(c.app.layout, s.app.layout);
         }},
        {"selection record truncated", "AppSetting", "CamListNo",
         [](std::string& v) { v.resize(v.size() / 2); },
         [](const Configuration& c, const Configuration& s) {
             // Half a selection record is not used in part: the panels whose bytes are still
             // present read as 0 as well. Target, stored under its own key in the same section,
             // survives.
             for (int x : c.app.cameraSelection) EXPECT_EQ(x, 0);
             EXPECT_EQ(c.app.target, s.app.target);
         }},
    };
    const Configuration saved = customised();
    for (const auto& k : cases) {
        TempDir dir;
        const auto file = dir / "MarloCam.dat";
        ASSERT_EQ(saved.writeFresh(file), 0);
        ProfileFile profile;
        ASSERT_EQ(ProfileFile::load(file, profile), 0);
        std::string value;
        ASSERT_TRUE(profile.value(k.section, k.key, value));
        k.spoil(value);
        // The spoiled text is stored as given. Encoding it again here would compute a new checksum
        // and hide the damage.
        profile.setValue(k.section, k.key, value);
        ASSERT_EQ(profile.save(file), 0);

        SCOPED_TRACE(k.what);
        Configuration loaded;
        loaded.load(file);
        k.check(loaded, saved);
        EXPECT_TRUE(sameBytes(loaded.presets[0][0], saved.presets[0][0]));
        EXPECT_EQ(loaded.app.currentPreset, saved.app.currentPreset);
    }
}

// Slot 0 is written to the file like the others, but load puts PlaceholderCamera there regardless.
// A file can therefore neither rename the "no camera" entry nor turn it into a real camera.
TEST(Configuration, StoredEntryZeroIsIgnored) {
    TempDir dir;
    const auto file = dir / "MarloCam.dat";
    Configuration c;
    c.cameras[0].name = "Hijacked";
    c.cameras[0].type = 0;
    c.cameras[0].enabled = 0;
    ASSERT_EQ(c.saveCameraListAndPath(file), 0);
    Configuration loaded;
    loaded.load(file);
    EXPECT_TRUE(sameBytes(loaded.cameras[0], PlaceholderCamera()));
}

TEST(Configuration, ReadsAWindowsWrittenFileAndKeepsForeignLinesOnSave) {
    TempDir dir;
    const auto file = dir / "MarloCam.dat";
    Camera lobby = DefaultCamera(2);
    lobby.name = "Lobby";
    lobby.defined = lobby.enabled = 1;
    const CameraEntry cam = EncodeCamera(lobby);
    // A record written by hand shows the format: 0100000001 is the number 1 as the little-endian
    // bytes 01 00 00 00, followed by the checksum byte 01. PNo, CamListNo, the path and the
    // presets are absent, so the load also has to cope with missing keys and sections.
    TempDir::write(file,
                   "[AppSetting]\r\nViewLayout=0100000001\r\nTarget=0000000000\r\n"
                   "[Connect]\r\nCList_2=" +
                       platform::EncodeProfileRecord(&cam, sizeof cam) +
                       "\r\nComment=kept\r\n[Vendor]\r\nX=1\r\n");
    Configuration c;
    c.load(file);
    EXPECT_EQ(c.app.layout, 1);
    EXPECT_EQ(c.app.target, 0);
    EXPECT_EQ(c.cameras[2].name, "Lobby");
    EXPECT_EQ(c.cameras[2].enabled, 1);

    c.app.layout = 4;
    // These two saves cover app values and presets only. The camera section must come out with its
    // one camera and its Comment line, not filled up with the default cameras held in memory.
    ASSERT_EQ(c.saveAppValues(file), 0);
    ASSERT_EQ(c.savePresets(file), 0);
    const std::string text = TempDir::read(file);
    // The searched text runs from the end of the camera section through the whole Vendor section,
    // so the check also fails if a save puts something between them or changes the CRLF line ends.
    EXPECT_NE(text.find("\r\nComment=kept\r\n[Vendor]\r\nX=1\r\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("CList_3"), std::string::npos) << "a save wrote keys it does not own";
    // The new layout 4 is the bytes 04 00 00 00 and the checksum 04.
    EXPECT_NE(text.find("ViewLayout=0400000004\r\n"), std::string::npos);
}

TEST(Configuration, OutOfRangeValuesAndUnterminatedTextAreRepaired) {
    TempDir dir;
    const auto file = dir / "MarloCam.dat";
    // Layout 5 is accepted by the round trip of customised, so 6 is the first value past the
    // range. In the same way 33 is one past the last camera slot, 32. A bad selection falls to 0
    // alone, and the valid 32 beside it stays.
    const int32_t layout = 6, preset = 8, target = 2;
    int32_t selection[kPanelCount] = {};
    selection[0] = 33;
    selection[1] = -1;
    selection[2] = 32;
    CameraEntry cam = EncodeCamera(DefaultCamera(1));
    // Fills the whole array and leaves no terminator. Reading must stop at the end of the field
    // and keeps its last unit for a terminator: 100 units come back as 99 characters, and the 256
    // of the name format as 255.
    for (auto& ch : cam.name) ch = u'N';
    PathRecord path = EncodePathSettings(DefaultPathSettings());
    for (auto& ch : path.jpegNameFormat) ch = u'J';
    // WriteProfileStructs encodes the records with a matching checksum. They are thus accepted as
    // records, and the bad values have to be caught field by field.
    ASSERT_EQ(platform::WriteProfileStructs(
                  file, {{kAppSection, "ViewLayout", &layout, 4},
                         {kAppSection, "PNo", &preset, 4},
                         {kAppSection, "Target", &target, 4},
                         {kAppSection, "CamListNo", selection, sizeof selection},
                         {kCameraSection, "CList_1", &cam, sizeof cam},
                         {kPathSection, "Path", &path, sizeof path}}),
              0);
    Configuration c;
    c.load(file);
    EXPECT_EQ(c.app.layout, 3);
    EXPECT_EQ(c.app.currentPreset, 0);
    EXPECT_EQ(c.app.target, 1);
    EXPECT_EQ(c.app.cameraSelection[0], 0);
    EXPECT_EQ(c.app.cameraSelection[1], 0);
    EXPECT_EQ(c.app.cameraSelection[2], 32);
    EXPECT_EQ(c.cameras[1].name, std::string(99, 'N'));
    EXPECT_EQ(c.path.jpegNameFormat, std::string(255, 'J'));
}

TEST(UsableDirectory, WindowsFoldersAreNotFoundHereAndTheDefaultStandsIn) {
    const struct {
        const char* stored;
        bool windows;
    } cases[] = {
        {"C:\\Program Files\\Halvue\\", true},
        {"d:", true},
        {"\\\\server\\share\\cams", true},
        {"/srv/cams\\day", true},
        {"/home/me/Videos/Halvue/", false},
        {"cams/day", false},
        {"1:/x", false},
        {"", false},
    };
    // A drive letter with a colon or a backslash anywhere marks a Windows folder. "1:/x" has no
    // letter before the colon and stays, as do relative and empty paths. When the default stands
    // in, replaced carries the stored text, so a caller can tell which folder was passed over;
    // otherwise it is empty.
    for (const auto& c : cases) {
        EXPECT_EQ(IsWindowsDirectory(c.stored), c.windows) << c.stored;
        PathSettings path = DefaultPathSettings();
        path.movieDirectory = c.stored;
        const UsableDirectory usable = UsableMovieDirectory(path);
        EXPECT_EQ(usable.path.string(),
                  c.windows ? platform::DefaultRecordingDirectoryText() : std::string(c.stored))
            << c.stored;
        EXPECT_EQ(usable.replaced, c.windows ? c.stored : "") << c.stored;
    }
}

TEST(Models, NameSetsCodeAndLensUnknownNameChangesNothing) {
    struct Row {
        const char* name;
        int code;
        int lens;
    };
    const Row rows[] = {
        {"-Not Selected-", 99, 1}, {"RK5-N", 1, 1},           {"RK5-F", 2, 2},
        {"RK5-M", 3, 4},           {"TB-4W", 4, 2},           {"WL-88", 5, 15},
        {"RK7-F", 11, 2},          {"RK8-F", 12, 2},          {"UV-9F", 21, 14},
        {"GEN-A", 22, 2},          {"Generic RTSP", 200, 12}, {"Generic HTTP", 201, 12}};
    // The sizes are compared first because the loop uses the same index for both tables. The order
    // is part of the check: row i must be the model at index i.
    ASSERT_EQ(CameraModels().size(), std::size(rows));
    for (size_t i = 0; i < std::size(rows); ++i) {
        EXPECT_STREQ(CameraModels()[i].name, rows[i].name);
        // A new camera for each row keeps the code and lens of the row before from hiding a name
        // that sets nothing.
        Camera e = DefaultCamera(1);
        ASSERT_TRUE(ApplyModelName(e, rows[i].name));
        EXPECT_EQ(e.modelCode, rows[i].code) << rows[i].name;
        EXPECT_EQ(e.lensNumber, rows[i].lens) << rows[i].name;
    }
    Camera e = DefaultCamera(1);
    e.modelCode = 12;
    e.lensNumber = 2;
    // Names are matched by case. "rk5-n" is not RK5-N, which would have set code 1 and lens 1, so
    // the 12 and 2 given above show that a refused name leaves the camera alone.
    EXPECT_FALSE(ApplyModelName(e, "rk5-n"));
    EXPECT_EQ(e.modelCode, 12);
    EXPECT_EQ(e.lensNumber, 2);
}

namespace {

// A configuration whose slots 3 and 9 are generic entries with additions and slot 4 a listed
// camera with only a fitted circle.
Configuration withGenericEntries() {
    Configuration c = customised();
    ApplyModelName(c.cameras[3], "Generic RTSP");
    // The address holds "=", ";" and a non-ASCII character. In plain key=value text these could be
    // misread, so the round trip relies on the address being stored as hex.
    c.extras[3].streamAddress = "rtsp://10.1.2.3:8554/live/\xE9\x8C\xB2?a=1;b=2";
    c.extras[3].lens = 4;
    ApplyModelName(c.cameras[9], "Generic HTTP");
    c.extras[9].streamAddress = "/cgi-bin/mjpeg?resolution=1280x960";
    c.extras[4].circle = {640.5f, 470.25f, 455.0f, 1280, 960};
    return c;
}

}  // namespace

// Additions live in a section of their own, with a key only for slots that have some; slot 4 gets
// one for its circle alone. The test reads the file three ways: raw records, a full load and the
// single-slot LoadCameraExtra.
TEST(CameraExtra, RoundTripsBesideByteExactRecords) {
    const Configuration saved = withGenericEntries();
    const std::vector<std::pair<const char*, std::function<int(const std::filesystem::path&)>>>
        ways = {
            {"saveCameraListAndPath",
             [&](const auto& f) { return saved.saveCameraListAndPath(f); }},
            {"writeFresh", [&](const auto& f) { return saved.writeFresh(f); }},
        };
    for (const auto& [name, save] : ways) {
        TempDir dir;
        const auto file = dir / "MarloCam.dat";
        ASSERT_EQ(save(file), 0) << name;
        ProfileFile profile;
        ASSERT_EQ(ProfileFile::load(file, profile), 0);
        EXPECT_EQ(profile.keys(kCameraExtraSection),
                  (std::vector<std::string>{"CList_3", "CList_4", "CList_9"}))
            << name;
        // The fixed records are exactly the bytes of the entries.
        for (int n = 0; n < kCameraSlots; ++n) {
            // Compared with EncodeCamera directly and not through load, since a load would also
            // pass if both directions shared a change to the record layout. Slot 0 is included
            // because it is stored as it stands, even though load ignores it.
            CameraEntry raw{};
            ASSERT_TRUE(profile.readStruct(kCameraSection, CameraKey(n), &raw, sizeof raw));
            EXPECT_TRUE(sameBytes(raw, EncodeCamera(saved.cameras[n]))) << name << " " << n;
        }
        Configuration loaded;
        loaded.load(file);
        for (int n = 0; n < kCameraSlots; ++n) {
            EXPECT_TRUE(
                sameBytes(loaded.cameras[n], n == 0 ? PlaceholderCamera() : saved.cameras[n]))
                << name << " " << n;
            EXPECT_EQ(loaded.extras[n], saved.extras[n]) << name << " " << n;
        }
        EXPECT_EQ(LoadCameraExtra(file, 3), saved.extras[3]) << name;
    }
}

TEST(CameraExtra, AReaderThatKnowsOnlyTheRecordsReadsThemUnchanged) {
    TempDir dir;
    const auto plainFile = dir / "plain.dat";
    const auto genericFile = dir / "generic.dat";
    Configuration plain = withGenericEntries();
    // The two files now come from the same cameras, path, presets and app values, and differ in
    // the extras only.
    plain.extras = {};
    ASSERT_EQ(plain.writeFresh(plainFile), 0);
    ASSERT_EQ(withGenericEntries().writeFresh(genericFile), 0);

    // What a reader without the section does: look up each fixed key and nothing else.
    ProfileFile a, b;
    ASSERT_EQ(ProfileFile::load(plainFile, a), 0);
    ASSERT_EQ(ProfileFile::load(genericFile, b), 0);
    for (const char* section : {kAppSection, kCameraSection, kPathSection, kPresetSection}) {
        ASSERT_EQ(a.keys(section), b.keys(section)) << section;
        for (const auto& key : a.keys(section)) {
            std::string va, vb;
            ASSERT_TRUE(a.value(section, key, va));
            ASSERT_TRUE(b.value(section, key, vb));
            EXPECT_EQ(va, vb) << section << " " << key;
        }
    }
    // The generic file differs only by its own section, after the others.
    const std::string plainText = TempDir::read(plainFile);
    const std::string genericText = TempDir::read(genericFile);
    const size_t at = genericText.find("[ConnectEx]\r\n");
    ASSERT_NE(at, std::string::npos);
    // Finds the line end in front of the next section header. Skipping its two characters resumes
    // the text at the "[" of that header, so joining both pieces cuts out exactly the additions
    // section.
    const size_t end = genericText.find("\r\n[", at + 1);
    ASSERT_NE(end, std::string::npos);
    EXPECT_EQ(genericText.substr(0, at) + genericText.substr(end + 2), plainText);
}

TEST(CameraExtra, ClearingRemovesTheDataAndAFileWithoutAdditionsGainsNoSection) {
    TempDir dir;
    const auto file = dir / "MarloCam.dat";
    Configuration c = withGenericEntries();
    ASSERT_EQ(c.writeFresh(file), 0);
    // An empty addition must delete the key that the earlier save wrote. Skipping empty slots
    // while saving would leave the old address of slot 3 in the file.
    c.extras[3] = CameraExtra();
    ASSERT_EQ(c.saveCameraListAndPath(file), 0);
    Configuration loaded;
    loaded.load(file);
    EXPECT_TRUE(loaded.extras[3].empty());
    EXPECT_EQ(loaded.extras[9], c.extras[9]);

    // Single-slot writes, as "Auto fit" and the CLI make them.
    CameraExtra fit;
    fit.circle = {100, 90, 80, 200, 180};
    ASSERT_EQ(SaveCameraExtra(file, 7, fit), 0);
    EXPECT_EQ(LoadCameraExtra(file, 7), fit);
    ASSERT_EQ(SaveCameraExtra(file, 7, CameraExtra()), 0);
    EXPECT_TRUE(LoadCameraExtra(file, 7).empty());
    // Slots run from 1 to 32 here. The placeholder slot 0 and slot 33 are refused with 1.
    EXPECT_EQ(SaveCameraExtra(file, 0, fit), 1);
    EXPECT_EQ(SaveCameraExtra(file, 33, fit), 1);

    const auto fresh = dir / "fresh.dat";
    ASSERT_EQ(Configuration().writeFresh(fresh), 0);
    // Storing an empty addition in a file that has none must not leave an empty section header
    // behind.
    ASSERT_EQ(SaveCameraExtra(fresh, 2, CameraExtra()), 0);
    EXPECT_EQ(TempDir::read(fresh).find("ConnectEx"), std::string::npos);
}

TEST(CameraExtra, DamagedOrHostileRecordsGiveNoAdditions) {
    CameraExtra good;
    good.streamAddress = "/video.mjpg";
    good.lens = 2;
    good.circle = {1, 2, 3, 4, 5};
    const std::string text = EncodeCameraExtra(good);
    std::vector<uint8_t> bytes = CameraExtraBytes(good);
    // Encodes altered bytes with a new, matching checksum, so that such a case gets past the
    // checksum and tests the length and version checks.
    auto recode = [](std::vector<uint8_t> b) {
        return platform::EncodeProfileRecord(b.data(), b.size());
    };
    // Overwrites one 32-bit number of the intact record. Offset 0 is the version and offset 28 the
    // byte length of the address, which follows the 32-byte header.
    auto withInt = [&](size_t offset, int32_t v) {
        std::vector<uint8_t> b = bytes;
        std::memcpy(b.data() + offset, &v, 4);
        return recode(b);
    };
    struct Case {
        const char* what;
        std::string stored;
        bool decodes;
    };
    std::string badDigit = text;
    // Character 5 is the low digit of byte 2, inside the version number. The checksum digits at
    // the end are left alone and no longer match.
    badDigit[5] = badDigit[5] == '0' ? '1' : '0';
    const Case cases[] = {
        {"intact", text, true},
        {"checksum", badDigit, false},
        {"odd length", text.substr(1), false},
        {"header cut", recode({bytes.begin(), bytes.begin() + 20}), false},
        {"address longer than the record", withInt(28, 1000), false},
        {"negative address length", withInt(28, -5), false},
        {"version 0", withInt(0, 0), false},
        {"later version with more bytes", recode([&] {
             // Version 2 with one byte after the address: too few bytes for the 16 of the record
             // settings, yet the known part still decodes to the same value.
             auto b = bytes;
             b[0] = 2;
             b.push_back(0x55);
             return b;
         }()),
         true},
    };
    for (const auto& c : cases) {
        CameraExtra out;
        // A marker that differs from the 2 in the good record, so a decode that fails halfway and
        // has already written something is noticed.
        out.lens = 9;
        EXPECT_EQ(DecodeCameraExtra(c.stored, out), c.decodes) << c.what;
        if (c.decodes)
            EXPECT_EQ(out, good) << c.what;
        else
            EXPECT_EQ(out.lens, 9) << c.what << ": a failed decode changed the value";
    }

    // Values that would misguide the panel are dropped on the way in.
    CameraExtra hostile;
    // With the control characters gone the address is still longer than the limit, so it comes
    // back cut to exactly kStreamAddressLimit. The lens and the circle are each reset without
    // making the decode fail.
    hostile.streamAddress = "/a\r\nHost: evil\x01" + std::string(2000, 'x');
    hostile.lens = 99;
    hostile.circle = {std::nanf(""), 1, 1, 10, 10};
    CameraExtra back;
    ASSERT_TRUE(DecodeCameraExtra(EncodeCameraExtra(hostile), back));
    EXPECT_EQ(back.streamAddress.find_first_of("\r\n\x01"), std::string::npos);
    EXPECT_EQ(back.streamAddress.size(), kStreamAddressLimit);
    EXPECT_EQ(back.lens, -1);
    EXPECT_FALSE(back.circle.valid());
}

// Record settings ride after the address, so a record without them is what older writers
// wrote, and one with them still reads in an older reader as the same address, lens and circle.
TEST(CameraExtra, RecordSettingsFollowTheOlderRecordAndRoundTrip) {
    CameraExtra older;
    older.streamAddress = "rtsp://10.0.0.7/ch1";
    older.lens = 3;
    older.circle = {320, 240, 230, 640, 480};
    const std::vector<uint8_t> olderBytes = CameraExtraBytes(older);
    // The header takes 32 bytes and the 19 characters of the address follow without a terminator,
    // 51 bytes in all. The record settings add four 32-bit numbers, which makes 67.
    ASSERT_EQ(olderBytes.size(), 32 + older.streamAddress.size());
    EXPECT_EQ(olderBytes[0], 1) << "a record without settings keeps the first version";

    CameraExtra withRecording = older;
    withRecording.recording = {kRecordAlways, kRecordKindDewarped, 15, 90};
    const std::vector<uint8_t> bytes = CameraExtraBytes(withRecording);
    ASSERT_EQ(bytes.size(), olderBytes.size() + 16);
    // Everything but the version number is the older record, byte for byte.
    EXPECT_TRUE(std::equal(olderBytes.begin() + 4, olderBytes.end(), bytes.begin() + 4));
    CameraExtra back;
    ASSERT_TRUE(DecodeCameraExtra(EncodeCameraExtra(withRecording), back));
    EXPECT_EQ(back, withRecording);

    // Settings alone make a record; they survive every save and a reload.
    TempDir dir;
    const auto file = dir / "MarloCam.dat";
    Configuration c = withGenericEntries();
    c.extras[3].recording = {kRecordAlways, kRecordKindStream, 1, 0};
    c.extras[12].recording = {kRecordOff, kRecordKindDewarped, 1440, kRetentionDaysMax};
    ASSERT_EQ(c.writeFresh(file), 0);
    Configuration loaded;
    loaded.load(file);
    for (int n = 1; n < kCameraSlots; ++n) EXPECT_EQ(loaded.extras[n], c.extras[n]) << n;
    // A single-slot write must leave the additions of the other slots in place, which slot 12
    // shows.
    ASSERT_EQ(SaveCameraExtra(file, 20, withRecording), 0);
    EXPECT_EQ(LoadCameraExtra(file, 20), withRecording);
    EXPECT_EQ(LoadCameraExtra(file, 12), c.extras[12]);
}

// The transport and an accepted certificate ride after the record settings: a record with
// them reads in an older reader as the same address, lens, circle and record settings.
TEST(CameraExtra, ConnectionSettingsFollowTheRecordSettingsAndRoundTrip) {
    CameraExtra older;
    older.streamAddress = "rtsps://10.0.0.7/ch1";
    older.recording = {kRecordAlways, kRecordKindStream, 5, 0};
    const std::vector<uint8_t> olderBytes = CameraExtraBytes(older);

    CameraExtra with = older;
    with.rtspTransport = kRtspTransportUdp;
    // The pin is parsed from lower-case pairs and printed in upper case. It is 32 bytes long; the
    // loop at the end refuses an empty text, two bytes, text that is not hex, and 33 bytes.
    ASSERT_TRUE(ParseCertificatePin(
        "c1:8e:d5:25:f7:d7:39:71:6c:ee:ab:54:64:e0:37:63:e4:4f:a5:c0:12:bf:6a:e7:d2:8d:76:26:25:"
        "f6:d2:42",
        with.trustedCertificate));
    EXPECT_EQ(CertificatePinText(with.trustedCertificate),
              "C1:8E:D5:25:F7:D7:39:71:6C:EE:AB:54:64:E0:37:63:E4:4F:A5:C0:12:BF:6A:E7:D2:8D:76:"
              "26:25:F6:D2:42");
    const std::vector<uint8_t> bytes = CameraExtraBytes(with);
    // The older record here has 32 + 20 + 16 = 68 bytes, and the connection part brings it to 108.
    ASSERT_EQ(bytes.size(), olderBytes.size() + 40);
    EXPECT_TRUE(std::equal(olderBytes.begin() + 4, olderBytes.end(), bytes.begin() + 4));
    CameraExtra back;
    ASSERT_TRUE(DecodeCameraExtra(EncodeCameraExtra(with), back));
    EXPECT_EQ(back, with);

    // What an older reader sees: the version it knows, and the bytes it knows.
    std::vector<uint8_t> asOlder(bytes.begin(), bytes.begin() + olderBytes.size());
    const int32_t two = 2;
    std::memcpy(asOlder.data(), &two, 4);
    CameraExtra olderBack;
    ASSERT_TRUE(DecodeCameraExtra(platform::EncodeProfileRecord(asOlder.data(), asOlder.size()),
                                  olderBack));
    EXPECT_EQ(olderBack, older);

    // A transport alone makes a record; one out of range reads as automatic.
    CameraExtra tcp;
    tcp.rtspTransport = kRtspTransportTcp;
    EXPECT_FALSE(tcp.empty());
    std::vector<uint8_t> odd = CameraExtraBytes(tcp);
    const int32_t seven = 7;
    // The connection part is the last 40 bytes and begins with the transport. The value left in
    // back by the decode above has UDP, so reading automatic also shows that a decode overwrites
    // what was there.
    std::memcpy(odd.data() + odd.size() - 40, &seven, 4);
    ASSERT_TRUE(DecodeCameraExtra(platform::EncodeProfileRecord(odd.data(), odd.size()), back));
    EXPECT_EQ(back.rtspTransport, kRtspTransportAuto);

    for (const char* bad : {"", "C1:8E", "zz",
                            "C1:8E:D5:25:F7:D7:39:71:6C:EE:AB:54:64:E0:37:63:E4:"
                            "4F:A5:C0:12:BF:6A:E7:D2:8D:76:26:25:F6:D2:42:00"}) {
        CertificatePin pin;
        EXPECT_FALSE(ParseCertificatePin(bad, pin)) << bad;
    }
}

// The sub-stream follows the record and connection settings: the bytes before it are the older
// record's, so a reader that predates it reads every other field unchanged, and a damaged
// sub-stream part costs only the sub-stream.
TEST(CameraExtra, SubStreamFollowsTheOlderRecordAndRoundTrips) {
    CameraExtra older;
    older.streamAddress = "/live/main";
    older.lens = 12;
    older.recording = {kRecordAlways, kRecordKindStream, 10, 0};
    const std::vector<uint8_t> olderBytes = CameraExtraBytes(older);

    CameraExtra both = older;
    both.subStream = {"/live/sub", 640, 480, 2592, 1944};
    const std::vector<uint8_t> bytes = CameraExtraBytes(both);
    // The older record takes 32 + 10 + 16 = 58 bytes and the connection part 40, so the sub-stream
    // starts at 98. It consists of five 32-bit numbers, the address length first, and then the 9
    // characters of the address: 127 bytes in total.
    ASSERT_EQ(bytes.size(), olderBytes.size() + 40 + 20 + both.subStream.address.size());
    EXPECT_EQ(bytes[0], 4);
    EXPECT_TRUE(std::equal(olderBytes.begin() + 4, olderBytes.end(), bytes.begin() + 4));
    CameraExtra back;
    ASSERT_TRUE(DecodeCameraExtra(EncodeCameraExtra(both), back));
    EXPECT_EQ(back, both);

    // Default record settings are written too when a sub-stream follows them.
    CameraExtra subOnly;
    subOnly.subStream.address = "rtsp://10.0.0.7/sub";
    ASSERT_TRUE(DecodeCameraExtra(EncodeCameraExtra(subOnly), back));
    EXPECT_EQ(back, subOnly);

    const struct {
        const char* what;
        int32_t addressBytes;
        bool keepsSub;
    } damaged[] = {
        {"address longer than the record", 1000, false},
        {"negative address length", -4, false},
        {"as written", static_cast<int32_t>(both.subStream.address.size()), true},
    };
    const size_t subAt = olderBytes.size() + 40;  // after the connection settings
    for (const auto& d : damaged) {
        std::vector<uint8_t> b = bytes;
        // Replaces the address length at the start of the sub-stream part. The decode must still
        // succeed, because the parts before it do not depend on that number. The third case writes
        // the true length back and shows that the offset is right.
        std::memcpy(b.data() + subAt, &d.addressBytes, 4);
        ASSERT_TRUE(DecodeCameraExtra(platform::EncodeProfileRecord(b.data(), b.size()), back))
            << d.what;
        EXPECT_EQ(back.streamAddress, older.streamAddress) << d.what;
        EXPECT_EQ(back.recording, older.recording) << d.what;
        EXPECT_EQ(back.subStream, d.keepsSub ? both.subStream : SubStream()) << d.what;
    }
    // Sizes no picture has are forgotten, the address kept.
    CameraExtra odd = both;
    // Each size is judged by itself: the width and the main height become 0, while 480 and 2592
    // stay.
    odd.subStream.width = -1;
    odd.subStream.mainHeight = 20000;
    const CameraExtra clean = SanitizedCameraExtra(odd);
    EXPECT_EQ(clean.subStream, (SubStream{"/live/sub", 0, 480, 2592, 0}));
}

TEST(CameraExtra, RecordSettingsOutOfRangeReadAsTheirDefaults) {
    CameraExtra good;
    good.streamAddress = "/v";
    good.recording = {kRecordAlways, kRecordKindDewarped, 30, 7};
    const std::vector<uint8_t> bytes = CameraExtraBytes(good);
    // The settings begin after the 32-byte header and the 2 address characters, at offset 34.
    // Field 2, the minutes, is then at 34 + 4 * 2 = 42.
    const size_t at = 32 + good.streamAddress.size();
    struct Case {
        const char* what;
        size_t field;  // 0 record, 1 kind, 2 minutes, 3 days
        int32_t stored;
        RecordSettings expected;
    };
    const Case cases[] = {
        {"record 2", 0, 2, {kRecordOff, kRecordKindDewarped, 30, 7}},
        {"record -1", 0, -1, {kRecordOff, kRecordKindDewarped, 30, 7}},
        {"kind 5", 1, 5, {kRecordAlways, kRecordKindStream, 30, 7}},
        {"0 minutes", 2, 0, {kRecordAlways, kRecordKindDewarped, 10, 7}},
        {"1441 minutes", 2, 1441, {kRecordAlways, kRecordKindDewarped, 10, 7}},
        {"1440 minutes", 2, 1440, {kRecordAlways, kRecordKindDewarped, 1440, 7}},
        {"negative days", 3, -3, {kRecordAlways, kRecordKindDewarped, 30, 0}},
        {"days past the limit",
         3,
         kRetentionDaysMax + 1,
         {kRecordAlways, kRecordKindDewarped, 30, 0}},
    };
    // Each case changes one number, and the other three must keep their stored values. The range
    // for minutes includes 1440, while 0 and 1441 give the default of 10.
    for (const auto& c : cases) {
        std::vector<uint8_t> b = bytes;
        std::memcpy(b.data() + at + 4 * c.field, &c.stored, 4);
        CameraExtra out;
        ASSERT_TRUE(DecodeCameraExtra(platform::EncodeProfileRecord(b.data(), b.size()), out))
            << c.what;
        EXPECT_EQ(out.recording, c.expected) << c.what;
        EXPECT_EQ(out.streamAddress, "/v") << c.what;
    }
}

TEST(CameraExtra, GenericEntriesUseTheirLensListedModelsKeepTheirs) {
    Camera e = DefaultCamera(1);
    CameraExtra x;
    ApplyModelName(e, "Generic RTSP");
    // Without a lens of its own the generic entry gets the default lens, and with x.lens = 5 it
    // gets 5. For a listed model the result is -1 although x still holds 5, so additions left over
    // from a generic entry do not change its lens.
    EXPECT_EQ(GenericLensNumber(e, x), kGenericDefaultLens);
    x.lens = 5;
    EXPECT_EQ(GenericLensNumber(e, x), 5);
    ApplyModelName(e, "UV-9F");
    EXPECT_EQ(GenericLensNumber(e, x), -1);
}

namespace {

// The window edits a copy of what it loaded while halvue-cli changes the file: saving the
// window's copy keeps the other writer's slots and path, and the user's own edits.
TEST(Configuration, SavingAnEditedCopyKeepsWhatAnotherWriterChanged) {
    TempDir dir;
    const auto file = dir / "cams.dat";
    // Serves as the common starting point: a slot that differs from it in the file was changed by
    // the other writer, and one that differs in the edited copy was changed by the user.
    const Configuration before = customised();
    ASSERT_EQ(before.writeFresh(file), 0);

    Configuration other;
    other.load(file);
    other.cameras[5].name = "renamed elsewhere";
    other.extras[6].streamAddress = "/elsewhere";
    other.path.movieDirectory = "/elsewhere/";
    ASSERT_EQ(other.saveCameraListAndPath(file), 0);

    CameraList cameras = before.cameras;
    CameraExtraList extras = before.extras;
    PathSettings path = before.path;
    cameras[2].name = "renamed here";
    // Has to run before the save. It rereads the file and updates cameras, extras and path in
    // place; saving the edited copy directly would write the old slot 5, slot 6 additions and path
    // over the newer ones.
    KeepOtherWritersChanges(file, before, cameras, extras, path);
    Configuration edited = before;
    edited.cameras = cameras;
    edited.extras = extras;
    edited.path = path;
    ASSERT_EQ(edited.saveCameraListAndPath(file), 0);

    Configuration after;
    after.load(file);
    EXPECT_EQ(after.cameras[2].name, "renamed here");
    EXPECT_EQ(after.cameras[5].name, "renamed elsewhere");
    EXPECT_EQ(after.extras[6].streamAddress, "/elsewhere");
    EXPECT_EQ(after.path.movieDirectory, "/elsewhere/");

    // A file that is gone leaves the edited copy as it is.
    std::filesystem::remove(file);
    PathSettings kept = before.path;
    CameraList unchanged = before.cameras;
    // A missing file loads as plain defaults, which compared with the starting point would look as
    // if another writer had reset the cameras and the path. The merge must not take them for
    // changes.
    KeepOtherWritersChanges(file, before, unchanged, extras, kept);
    EXPECT_TRUE(sameBytes(unchanged, before.cameras));
    EXPECT_TRUE(sameBytes(kept, before.path));
}

}  // namespace

// The file codec: a record read and saved again without changes is the same bytes, even with
// half a character in a text and leftovers after a terminator; a changed text is written
// afresh while the texts beside it keep their stored units.
TEST(CameraRecord, UnchangedTextsGoBackWithTheirStoredUnits) {
    CameraEntry stored = EncodeCamera(DefaultCamera(3));
    // Half a surrogate pair has no UTF-8 form and decodes to the replacement character, the three
    // bytes EF BF BD expected below. Encoding that text again would give 0xFFFD and not 0xDC00, so
    // the stored units have to travel along with the decoded camera.
    stored.name[0] = u'A';
    stored.name[1] = 0xDC00;  // a low surrogate without its high half
    stored.name[2] = u'\0';
    stored.address[20] = u'x';  // after the terminator
    stored.password[0] = 0xD800;
    stored.password[1] = u'\0';
    // Neither 0 nor 1, and the gap value below is no setting either; both must come back as
    // stored.
    stored.defined = 7;
    PathRecord storedPath = EncodePathSettings(DefaultPathSettings());
    storedPath.movieDirectory[0] = 0xD800;
    storedPath.movieDirectory[1] = u'\0';
    storedPath.gap = 0x12345678;

    const Camera camera = DecodeCamera(stored);
    EXPECT_EQ(camera.name, "A\xEF\xBF\xBD");
    EXPECT_TRUE(sameBytes(EncodeCamera(camera), stored));
    const PathSettings path = DecodePathSettings(storedPath);
    EXPECT_TRUE(sameBytes(EncodePathSettings(path), storedPath));

    Camera renamed = camera;
    renamed.name = "B";
    const CameraEntry written = EncodeCamera(renamed);
    // The new name is shorter than the old one, so the rest of the field has to be cleared, or the
    // unit at index 1 would still be the 0xDC00 of the old text.
    EXPECT_EQ(written.name[0], u'B');
    EXPECT_TRUE(std::all_of(std::begin(written.name) + 1, std::end(written.name), [](char16_t u) {
        return u == 0;
    })) << "a changed text leaves nothing of the old one";
    EXPECT_EQ(written.password[0], 0xD800) << "the untouched password changed";
    EXPECT_EQ(written.address[20], u'x');
    EXPECT_EQ(written.defined, 7);

    // The same through the file: load, save, and the record is unchanged.
    TempDir dir;
    const auto file = dir / "MarloCam.dat";
    ASSERT_EQ(platform::WriteProfileStructs(
                  file, {{kCameraSection, "CList_3", &stored, sizeof stored},
                         {kPathSection, "Path", &storedPath, sizeof storedPath}}),
              0);
    Configuration c;
    // Only slot 3 and the path are in the file. The save writes the other slots with their
    // defaults, and these two records must still match their original bytes.
    c.load(file);
    ASSERT_EQ(c.saveCameraListAndPath(file), 0);
    ProfileFile profile;
    ASSERT_EQ(ProfileFile::load(file, profile), 0);
    CameraEntry back{};
    ASSERT_TRUE(profile.readStruct(kCameraSection, "CList_3", &back, sizeof back));
    EXPECT_TRUE(sameBytes(back, stored));
    PathRecord backPath{};
    ASSERT_TRUE(profile.readStruct(kPathSection, "Path", &backPath, sizeof backPath));
    EXPECT_TRUE(sameBytes(backPath, storedPath));
}

// Limits count UTF-16 units, with one unit of the field kept for the terminator: 99 for a name, 49
// for a password, 259 for a directory. A pair is never split: 98 letters and an emoji need 100
// units and are cut to 98, while 97 and an emoji make exactly 99. The 49 three-byte characters fit
// the password because they are 49 units, though 147 bytes.
TEST(CameraRecord, TextsFitTheirFieldsInUtf16Units) {
    const std::string emoji = "\xF0\x9F\x98\x80";  // two units
    std::string han49;                             // 49 characters of one unit and three bytes each
    for (int i = 0; i < 49; ++i) han49 += "\xE7\x8E\x84";
    const struct {
        std::string text;
        TextField field;
        bool fits;
        std::string stored;
    } cases[] = {
        {std::string(99, 'n'), TextField::kCameraName, true, std::string(99, 'n')},
        {std::string(100, 'n'), TextField::kCameraName, false, std::string(99, 'n')},
        {std::string(98, 'n') + emoji, TextField::kCameraName, false, std::string(98, 'n')},
        {std::string(97, 'n') + emoji, TextField::kCameraName, true, std::string(97, 'n') + emoji},
        {han49, TextField::kPassword, true, han49},
        {std::string(50, 'p'), TextField::kPassword, false, std::string(49, 'p')},
        {std::string(49, 'a'), TextField::kAddress, true, std::string(49, 'a')},
        {std::string(50, 'u'), TextField::kUserId, false, std::string(49, 'u')},
        {std::string(260, 'd'), TextField::kDirectory, false, std::string(259, 'd')},
        {std::string(256, 'f'), TextField::kNameFormat, false, std::string(255, 'f')},
        {"", TextField::kCameraName, true, ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FitsField(c.text, c.field), c.fits) << c.text.size();
        EXPECT_EQ(FitToField(c.text, c.field), c.stored) << c.text.size();
    }
}

// The sub-stream choice sits beside the hardware decoding choice: each keeps the other and the
// camera list, and a value no version writes reads as automatic.
TEST(Configuration, SubStreamChoiceKeepsTheOtherRecords) {
    TempDir dir;
    const auto file = dir / "MarloCam.dat";
    Configuration c;
    c.cameras[1].name = "Lobby";
    c.cameras[1].defined = 1;
    c.writeFresh(file);
    // No choice has been stored yet, so a missing record reads as automatic.
    EXPECT_EQ(LoadSubStreams(file), kSubStreamsAutomatic);
    ASSERT_EQ(SaveHardwareDecoding(file, kHardwareDecodingOff), 0);
    ASSERT_EQ(SaveSubStreams(file, kSubStreamsMainOnly), 0);
    EXPECT_EQ(LoadSubStreams(file), kSubStreamsMainOnly);
    EXPECT_EQ(LoadHardwareDecoding(file), kHardwareDecodingOff);
    Configuration back;
    back.load(file);
    EXPECT_EQ(back.cameras[1].name, "Lobby");
    // A value outside the known choices is refused with 1 before the file changes, so the earlier
    // choice remains.
    EXPECT_EQ(SaveSubStreams(file, 5), 1);
    EXPECT_EQ(LoadSubStreams(file), kSubStreamsMainOnly);
    const int32_t odd = 7;
    // Writes the record directly, past the check in SaveSubStreams, to show that reading checks
    // the value as well.
    ASSERT_EQ(platform::WriteProfileStructs(file, {{kDecodingSection, "SubStreams", &odd, 4}}), 0);
    EXPECT_EQ(LoadSubStreams(file), kSubStreamsAutomatic);
}
