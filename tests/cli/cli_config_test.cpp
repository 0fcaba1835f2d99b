#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdlib>
#include <string>

#include "halvue/build_config.h"
#include "halvue/config.h"
#include "halvue/platform/profile.h"
#include "platform/temp_dir.h"

using namespace halvue;

namespace {

struct Result {
    int exitCode;
    std::string out;
    std::string err;
};

class CliConfig : public ::testing::Test {
protected:
    // Runs halvue-cli with `args` (already shell-quoted where needed) in the temporary folder;
    // with a time limit, a run that outlasts it is ended and exits with 124.
    Result cli(const std::string& args, const std::string& input = "", int limitSeconds = 0) {
        const auto out = dir_ / "stdout.txt";
        const auto err = dir_ / "stderr.txt";
        const auto in = dir_ / "stdin.txt";
        TempDir::write(in, input);
        const std::string command =
            "cd '" + dir_.path().string() + "' && " +
            (limitSeconds > 0 ? "timeout " + std::to_string(limitSeconds) + " " : "") +
            "'" HALVUE_BINARY_DIR "/tools/cli/halvue-cli' " + args + " <'" + in.string() + "' >'" +
            out.string() + "' 2>'" + err.string() + "'";
        const int status = std::system(command.c_str());
        return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, TempDir::read(out),
                TempDir::read(err)};
    }
    std::filesystem::path file() const { return dir_ / "cams.dat"; }

    TempDir dir_;
};

}  // namespace

TEST_F(CliConfig, InitWritesACompleteFileAndRefusesToOverwrite) {
    ASSERT_EQ(cli("config init --config cams.dat").exitCode, 0);
    platform::ProfileFile profile;
    ASSERT_EQ(platform::ProfileFile::load(file(), profile), 0);
    EXPECT_EQ(profile.sections(),
              (std::vector<std::string>{"AppSetting", "Connect", "Save", "PreSet"}));
    EXPECT_EQ(profile.keys("Connect").size(), 33u);
    EXPECT_EQ(profile.keys("PreSet").size(), 128u);

    const std::string before = TempDir::read(file());
    const Result again = cli("config init --config cams.dat");
    EXPECT_NE(again.exitCode, 0);
    EXPECT_NE(again.err.find("already exists"), std::string::npos) << again.err;
    EXPECT_EQ(TempDir::read(file()), before);
    EXPECT_EQ(cli("config init --force --config cams.dat").exitCode, 0);
}

TEST_F(CliConfig, ShowPrintsTheLoadedFileAsJsonWithPasswordsMasked) {
    // A missing file shows the defaults.
    const Result shown = cli("config show --config missing.dat");
    ASSERT_EQ(shown.exitCode, 0) << shown.err;
    EXPECT_EQ(shown.out.find(HALVUE_DEFAULT_PASSWORD), std::string::npos);
    EXPECT_NE(shown.out.find("\"password\":\"******\""), std::string::npos);
    EXPECT_EQ(shown.out.rfind("{\"layout\":3,\"preset\":0,\"target\":1,", 0), 0u) << shown.out;
    EXPECT_FALSE(std::filesystem::exists(dir_ / "missing.dat")) << "show must not write";

    // The shape, checked by a JSON parser we did not write.
    TempDir::write(dir_ / "shown.json", shown.out);
    const std::string check =
        "python3 -c \"import json,sys; d=json.load(open(sys.argv[1])); "
        "assert len(d['cameraSelection'])==16 and len(d['cameras'])==33; "
        "assert d['cameras'][0]['name']=='-Not Selected-' and d['cameras'][0]['type']==-1; "
        "assert len(d['presets'])==8 and all(len(r)==16 for r in d['presets']); "
        "assert d['presets'][7][15]['view']==[0,0,1,0,0,0,0,320,240,232.5]; "
        "assert d['path']['maxSizeGB']==10 and d['path']['movieNameFormat']=='%n_%Y%M%D%h%m%s'\" "
        "'" +
        (dir_ / "shown.json").string() + "'";
    EXPECT_EQ(std::system(check.c_str()), 0) << shown.out;

    const Result plain = cli("config show --show-passwords --config missing.dat");
    EXPECT_NE(plain.out.find(std::string("\"password\":\"") + HALVUE_DEFAULT_PASSWORD + "\""),
              std::string::npos);
}

TEST_F(CliConfig, SetCameraEditsOneEntryAndSavesCameraListAndPath) {
    ASSERT_EQ(cli("config init --config cams.dat").exitCode, 0);
    const Result r =
        cli("config set-camera --config cams.dat --slot 4 --name 'Gate \xE7\x8E\x84\xE9\x96\xA2' "
            "--address cam4.local --user admin --password - --type 2 --number 17 "
            "--stream-port 8554 --http-port 8080 --model WL-88 --enabled 1",
            "s3cret\n");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    Configuration c;
    c.load(file());
    const Camera& e = c.cameras[4];
    EXPECT_EQ(e.name, "Gate \xE7\x8E\x84\xE9\x96\xA2");
    EXPECT_EQ(e.address, "cam4.local");
    EXPECT_EQ(e.userId, "admin");
    EXPECT_EQ(e.password, "s3cret");
    EXPECT_EQ(e.type, 2);
    EXPECT_EQ(e.cameraNumber, 17);
    EXPECT_EQ(e.streamPort, 8554);
    EXPECT_EQ(e.httpPort, 8080);
    EXPECT_EQ(e.modelCode, 5);
    EXPECT_EQ(e.lensNumber, 15);
    EXPECT_EQ(e.enabled, 1);
    EXPECT_EQ(e.defined, 1);
    EXPECT_EQ(c.cameras[3].name, "CList_3");

    // A password on the command line works too; untouched fields stay.
    ASSERT_EQ(cli("config set-camera --config cams.dat --slot 4 --password abc").exitCode, 0);
    c.load(file());
    EXPECT_EQ(c.cameras[4].password, "abc");
    EXPECT_EQ(c.cameras[4].address, "cam4.local");

    // As long as the entry holds, in characters, however many bytes they take.
    std::string longest(45, 'p');
    for (int i = 0; i < 4; ++i) longest += "\xE2\x82\xAC";
    ASSERT_EQ(cli("config set-camera --config cams.dat --slot 4 --password " + longest).exitCode,
              0);
    c.load(file());
    EXPECT_EQ(c.cameras[4].password, longest);
}

TEST_F(CliConfig, SetCameraOnABareRelativeNameWithoutALockFileReturns) {
    // The first writer of a folder finds no lock file yet.
    ASSERT_FALSE(std::filesystem::exists(dir_ / "cams.dat.lock"));
    const Result r =
        cli("config set-camera --config cams.dat --slot 2 --name Door --address 127.0.0.1", "", 20);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    Configuration c;
    c.load(file());
    EXPECT_EQ(c.cameras[2].name, "Door");
}

TEST_F(CliConfig, BadInputFailsWithOneLineAndLeavesTheFileAlone) {
    ASSERT_EQ(cli("config init --config cams.dat").exitCode, 0);
    const std::string before = TempDir::read(file());
    const char* cases[] = {
        "config set-camera --config cams.dat --slot 0",
        "config set-camera --config cams.dat --slot 33",
        "config set-camera --config cams.dat --slot two",
        "config set-camera --config cams.dat --name x",
        "config set-camera --config cams.dat --slot 1 --model RK9",
        "config set-camera --config cams.dat --slot 1 --http-port 70000",
        "config set-camera --config cams.dat --slot 1 --type 3",
        "config set-camera --config cams.dat --slot 1 --enabled yes",
        "config set-camera --config cams.dat --slot 1 --colour red",
        "config set-camera --config cams.dat --slot 1 --name",
        "config set-camera --config cams.dat --slot 1 --address "
        "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa",
        "config set-camera --config cams.dat --slot 1 --password "
        "pppppppppppppppppppppppppppppppppppppppppppppppppp",
        "config frobnicate --config cams.dat",
        "config set-camera --config no/such/dir/cams.dat --slot 1",
        "config show --config .",
        "config set-camera --config cams.dat --slot 1 --model UV-9F --stream-address /live",
        "config set-camera --config cams.dat --slot 1 --lens 4",
        "config set-camera --config cams.dat --slot 1 --model 'Generic RTSP' --lens 7",
        "config set-camera --config cams.dat --slot 1 --model 'Generic RTSP' --lens 16",
        "config set-camera --config cams.dat --slot 1 --model 'Generic HTTP' --stream-address "
        "\"$(printf '/a\\rX: y')\"",
        "config set-camera --config cams.dat --slot 1 --circle 10,10,5",
        "config set-camera --config cams.dat --slot 1 --circle 10,10,0 --circle-size 64x48",
        "config set-camera --config cams.dat --slot 1 --circle 10,10 --circle-size 64x48",
        "config set-camera --config cams.dat --slot 1 --circle 99,10,5 --circle-size 64x48",
        "config set-camera --config cams.dat --slot 1 --circle nan,10,5 --circle-size 64x48",
        "config set-camera --config cams.dat --slot 1 --circle-size 64x48",
        "config set-camera --config cams.dat --slot 1 --image-size 0x480",
        "config set-camera --config cams.dat --slot 1 --image-size 5000x480",
        "config set-camera --config cams.dat --slot 1 --image-size big",
        "config set-camera --config cams.dat --slot 1 --name \"$(printf 'a\\n[Connect]\\nb')\"",
        "config set-camera --config cams.dat --slot 1 --name \"$(printf 'a\\302\\205b')\"",
        "config set-camera --config cams.dat --slot 1 --address \"$(printf '10.0.0.1\\r')\"",
        "config set-camera --config cams.dat --slot 1 --user \"$(printf 'ad\\tmin')\"",
        "config set-camera --config cams.dat --slot 1 --record on",
        "config set-camera --config cams.dat --slot 1 --record 1",
        "config set-camera --config cams.dat --slot 1 --record-kind avi",
        "config set-camera --config cams.dat --slot 1 --segment-minutes 0",
        "config set-camera --config cams.dat --slot 1 --segment-minutes 1441",
        "config set-camera --config cams.dat --slot 1 --segment-minutes 5m",
        "config set-camera --config cams.dat --slot 1 --retention-days -1",
        "config set-camera --config cams.dat --slot 1 --record always --retention-days 1e3",
        "config set-camera --config cams.dat --slot 1 --hardware-decoding on",
        "config set-camera --config cams.dat --slot 1 --sub-stream-address /sub",
        "config set-camera --config cams.dat --slot 1 --model 'Generic RTSP' "
        "--sub-stream-address \"$(printf '/a\\nb')\"",
    };
    for (const char* args : cases) {
        const Result r = cli(args);
        EXPECT_NE(r.exitCode, 0) << args;
        EXPECT_FALSE(r.err.empty()) << args;
        EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << args << ": " << r.err;
        EXPECT_TRUE(r.out.empty()) << args;
    }
    EXPECT_EQ(TempDir::read(file()), before);
}

TEST_F(CliConfig, FiftyParallelWritersKeepEveryChange) {
    ASSERT_EQ(cli("config init --config cams.dat").exitCode, 0);
    // Half the writers set names, half set addresses, two to a slot.
    std::string script;
    for (int i = 0; i < 50; ++i) {
        const int slot = i % 25 + 1;
        const std::string field = i < 25 ? "--name N" : "--address a";
        script += "config set-camera --config cams.dat --slot " + std::to_string(slot) + " " +
                  field + std::to_string(slot) + "\n";
    }
    TempDir::write(dir_ / "jobs.txt", script);
    // All 50 at once; the script fails when any of them does.
    TempDir::write(dir_ / "run.sh",
                   "status=0\n"
                   "while read -r line; do '" HALVUE_BINARY_DIR
                   "/tools/cli/halvue-cli' $line "
                   ">/dev/null 2>>errors.txt & done <jobs.txt\n"
                   "for job in $(jobs -p); do wait $job || status=1; done\n"
                   "exit $status\n");
    const int status = std::system(("cd '" + dir_.path().string() + "' && bash run.sh").c_str());
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << TempDir::read(dir_ / "errors.txt");

    Configuration c;
    c.load(file());
    for (int slot = 1; slot <= 25; ++slot) {
        SCOPED_TRACE(slot);
        EXPECT_EQ(c.cameras[slot].name, "N" + std::to_string(slot));
        EXPECT_EQ(c.cameras[slot].address, "a" + std::to_string(slot));
    }
}

TEST_F(CliConfig, ReadOnlyFileIsRefusedWithAClearMessage) {
    ASSERT_EQ(cli("config init --config cams.dat").exitCode, 0);
    chmod(file().c_str(), 0444);
    const std::string before = TempDir::read(file());
    const Result r = cli("config set-camera --config cams.dat --slot 2 --name X");
    EXPECT_NE(r.exitCode, 0);
    EXPECT_NE(r.err.find("read-only"), std::string::npos) << r.err;
    EXPECT_EQ(TempDir::read(file()), before);
}

TEST_F(CliConfig, GenericEntriesTakeAStreamAddressAndALensAndShowThem) {
    ASSERT_EQ(cli("config init --config cams.dat").exitCode, 0);
    Result r = cli(
        "config set-camera --config cams.dat --slot 2 --model 'Generic RTSP' --address 10.0.0.5 "
        "--stream-address 'rtsp://me:hidden@10.0.0.5:8554/live?ch=1' --lens 4");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    r =
        cli("config set-camera --config cams.dat --slot 3 --model 'Generic HTTP' "
            "--stream-address /mjpg/video.mjpg");
    ASSERT_EQ(r.exitCode, 0) << r.err;

    Configuration c;
    c.load(file());
    EXPECT_EQ(c.cameras[2].modelCode, kModelGenericRtsp);
    EXPECT_EQ(c.cameras[2].lensNumber, 4) << "the record's lens follows the choice";
    EXPECT_EQ(c.extras[2].streamAddress, "rtsp://me:hidden@10.0.0.5:8554/live?ch=1");
    EXPECT_EQ(c.extras[2].lens, 4);
    EXPECT_EQ(c.cameras[3].modelCode, kModelGenericHttp);
    EXPECT_EQ(c.cameras[3].lensNumber, kGenericDefaultLens);
    EXPECT_EQ(c.extras[3].streamAddress, "/mjpg/video.mjpg");

    const Result shown = cli("config show --config cams.dat");
    ASSERT_EQ(shown.exitCode, 0) << shown.err;
    EXPECT_EQ(shown.out.find("hidden"), std::string::npos) << "a typed login was shown";
    TempDir::write(dir_ / "shown.json", shown.out);
    const std::string check =
        "python3 -c \"import json,sys; d=json.load(open(sys.argv[1]))['cameras']; "
        "assert d[2]['modelName']=='Generic RTSP' and d[2]['lens']==4, d[2]; "
        "assert d[2]['streamAddress']=='rtsp://me:****@10.0.0.5:8554/live?ch=1', d[2]; "
        "assert d[3]['streamAddress']=='/mjpg/video.mjpg' and d[3]['lens']==12, d[3]; "
        "assert d[4]['streamAddress']=='' and d[4]['circle'] is None, d[4]\" '" +
        (dir_ / "shown.json").string() + "'";
    EXPECT_EQ(std::system(check.c_str()), 0) << shown.out;
    EXPECT_NE(cli("config show --show-passwords --config cams.dat").out.find("me:hidden@"),
              std::string::npos);
}

// A generic entry's second stream: set, shown masked, kept when other fields change, and
// forgotten with an empty address.
TEST_F(CliConfig, GenericEntriesTakeASubStreamAddress) {
    ASSERT_EQ(cli("config init --config cams.dat").exitCode, 0);
    Result r =
        cli("config set-camera --config cams.dat --slot 4 --model 'Generic RTSP' --stream-address "
            "/main --sub-stream-address 'rtsp://me:hidden@10.0.0.5/sub'");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    ASSERT_EQ(cli("config set-camera --config cams.dat --slot 4 --name Yard").exitCode, 0);
    Configuration c;
    c.load(file());
    EXPECT_EQ(c.extras[4].streamAddress, "/main");
    EXPECT_EQ(c.extras[4].subStream.address, "rtsp://me:hidden@10.0.0.5/sub");
    const Result shown = cli("config show --config cams.dat");
    EXPECT_NE(shown.out.find("\"subStream\":{\"address\":\"rtsp://me:****@10.0.0.5/sub\""),
              std::string::npos)
        << shown.out;
    EXPECT_EQ(shown.out.find("hidden"), std::string::npos);

    ASSERT_EQ(cli("config set-camera --config cams.dat --slot 4 --sub-stream-address ''").exitCode,
              0);
    c.load(file());
    EXPECT_TRUE(c.extras[4].subStream.empty());
    EXPECT_EQ(c.extras[4].streamAddress, "/main");
}

// The circle detect-circle prints, and the image size of snapshots and recordings.
TEST_F(CliConfig, SetCameraTakesTheImageCircleAndTheImageSize) {
    ASSERT_EQ(cli("config init --config cams.dat").exitCode, 0);
    Result r =
        cli("config set-camera --config cams.dat --slot 2 --circle 330.5,250,231.25 --circle-size "
            "640x480 --image-size 1280x720");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    Configuration c;
    c.load(file());
    EXPECT_EQ(c.extras[2].circle, (FittedCircle{330.5f, 250.0f, 231.25f, 640, 480}));
    EXPECT_EQ(c.path.imageSizeMode, kImageSizeManual);
    EXPECT_EQ(c.path.manualWidth, 1280);
    EXPECT_EQ(c.path.manualHeight, 720);

    ASSERT_EQ(cli("config set-camera --config cams.dat --slot 2 --circle none --image-size view")
                  .exitCode,
              0);
    c.load(file());
    EXPECT_FALSE(c.extras[2].circle.valid());
    EXPECT_EQ(c.path.imageSizeMode, kImageSizeAspect);
    EXPECT_EQ(c.path.manualWidth, 1280) << "the manual size is kept for a later choice";
}

// The program-wide hardware decoding choice: set, shown, and only written when asked for, so a
// file edited without it keeps its records as they were.
TEST_F(CliConfig, HardwareDecodingIsSetShownAndOnlyWrittenWhenAsked) {
    ASSERT_EQ(cli("config init --config cams.dat").exitCode, 0);
    ASSERT_EQ(cli("config set-camera --config cams.dat --slot 1 --name Lobby").exitCode, 0);
    EXPECT_EQ(TempDir::read(file()).find("[Decoding]"), std::string::npos);
    EXPECT_EQ(LoadHardwareDecoding(file()), kHardwareDecodingAutomatic);
    const struct {
        const char* value;
        int32_t stored;
    } cases[] = {{"off", kHardwareDecodingOff}, {"automatic", kHardwareDecodingAutomatic}};
    for (const auto& c : cases) {
        const Result r = cli(std::string("config set-camera --config cams.dat --slot 1 "
                                         "--hardware-decoding ") +
                             c.value);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(LoadHardwareDecoding(file()), c.stored) << c.value;
        const Result shown = cli("config show --config cams.dat");
        EXPECT_NE(shown.out.find(std::string("\"decoding\":{\"hardware\":\"") + c.value + "\"}"),
                  std::string::npos)
            << shown.out;
        // Editing the entry again keeps the choice.
        ASSERT_EQ(cli("config set-camera --config cams.dat --slot 1 --name Hall").exitCode, 0);
        EXPECT_EQ(LoadHardwareDecoding(file()), c.stored) << c.value;
    }
    // A value no version writes reads as automatic.
    const int32_t odd = 7;
    ASSERT_EQ(platform::WriteProfileStructs(file(), {{kDecodingSection, "Hardware", &odd, 4}}), 0);
    EXPECT_EQ(LoadHardwareDecoding(file()), kHardwareDecodingAutomatic);
}

TEST_F(CliConfig, RecordSettingsAreSetForAnyEntryAndShown) {
    ASSERT_EQ(cli("config init --config cams.dat").exitCode, 0);
    Result r =
        cli("config set-camera --config cams.dat --slot 5 --record always --record-kind dewarped "
            "--segment-minutes 1440 --retention-days 30");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // Options left out keep what the entry had.
    r = cli("config set-camera --config cams.dat --slot 5 --segment-minutes 1");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    r = cli("config set-camera --config cams.dat --slot 6 --model 'Generic RTSP' --record always");
    ASSERT_EQ(r.exitCode, 0) << r.err;

    Configuration c;
    c.load(file());
    EXPECT_EQ(c.extras[5].recording, (RecordSettings{kRecordAlways, kRecordKindDewarped, 1, 30}));
    EXPECT_EQ(c.extras[6].recording, (RecordSettings{kRecordAlways, kRecordKindStream, 10, 0}));

    const Result shown = cli("config show --config cams.dat");
    ASSERT_EQ(shown.exitCode, 0) << shown.err;
    TempDir::write(dir_ / "shown.json", shown.out);
    const std::string check =
        "python3 -c \"import json,sys; d=json.load(open(sys.argv[1]))['cameras']; "
        "k=('record','recordKind','segmentMinutes','retentionDays'); "
        "assert tuple(d[5][x] for x in k)==('always','dewarped',1,30), d[5]; "
        "assert tuple(d[6][x] for x in k)==('always','stream',10,0), d[6]; "
        "assert tuple(d[7][x] for x in k)==('off','stream',10,0), d[7]\" '" +
        (dir_ / "shown.json").string() + "'";
    EXPECT_EQ(std::system(check.c_str()), 0) << shown.out;

    // Back to the defaults: the slot's record goes, as if it had never been set.
    r =
        cli("config set-camera --config cams.dat --slot 5 --record off --record-kind stream "
            "--segment-minutes 10 --retention-days 0");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(LoadCameraExtra(file(), 5).empty());
}
