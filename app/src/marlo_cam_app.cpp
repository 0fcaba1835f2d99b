// CMarloCamApp: the command line, the main window and the end of the process.
#include <QApplication>
#include <QFileInfo>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "halvue/app/demo_config.h"
#include "halvue/app/main_dialog.h"
#include "halvue/build_config.h"
#include "halvue/config.h"
#include "halvue/platform/options.h"
#include "halvue/platform/paths.h"
#include "halvue/stream.h"
#include "halvue/ui/translation.h"

namespace halvue {

namespace {

// Feeds the help text and the manual page through kCommand, but does not drive the parsing: run()
// compares the option strings itself, so a new option needs an entry here and a branch there.
// --man-page is handled in run() without being listed.
constexpr platform::OptionInfo kOptions[] = {
    {"--config", "FILE",
     "use FILE as the configuration file instead of MarloCam.dat in ~/.config/halvue"},
    {"--demo-autostart", nullptr,
     "start every panel that has a camera assigned, as Shift+Live does"},
    {"--no-restore", nullptr,
     "start with the panels stopped and the window at its default place, instead of as it was "
     "left"},
    {"--write-demo-config", "PORT",
     "write a configuration for the simulated cameras on 127.0.0.1:PORT into the configuration "
     "file and exit"},
    {"--open", "FILE", "play the video file FILE in the first panel at start"},
    {"--mode", "M", "with --open: show the file in view mode M (0..11)"},
    {"--help", nullptr, "show this help and exit"},
    {"--version", nullptr, "show the version and exit"},
};

constexpr platform::CommandInfo kCommand = {
    "halvue", "[--config FILE] [--demo-autostart] [--no-restore] [--open FILE [--mode M]]",
    "view, dewarp and record 360-degree fisheye network cameras", kOptions};

constexpr const char* kDescription =
    "Halvue shows up to sixteen fisheye network cameras or recorder channels at once, dewarps "
    "each circular picture into perspective views, panoramas or the whole fisheye, saves JPEG "
    "snapshots, records the dewarped view to Motion-JPEG AVI files and replays recordings "
    "from a recorder.\n\n"
    "Cameras are added under Setting, Camera List. The settings are kept in "
    "$XDG_CONFIG_HOME/halvue/MarloCam.dat (~/.config/halvue/MarloCam.dat when the variable is "
    "not set); a MarloCam.dat found beside the program is copied there once. Snapshots go to "
    "the Halvue folder in the pictures folder, recordings to the Halvue folder in the videos "
    "folder, unless Setting, Path names others.";

// Raw roff, put into the manual page beside the generated text. The doubled backslash reaches the
// page as \-, which roff prints as a plain minus sign.
constexpr const char* kManExtra =
    ".SH FILES\n"
    ".TP\n~/.config/halvue/MarloCam.dat\nthe camera list, paths, presets and window values\n"
    ".SH SEE ALSO\n"
    ".BR halvue\\-cli (1),\n.BR halvue\\-camsim (1)\n";

// Reports a wrong command line and gives its exit code, so callers can write return fail(...).
// Code 2 means wrong usage; a demo configuration that cannot be written returns 1 instead.
int fail(const std::string& message) {
    std::fprintf(stderr, "halvue: %s (see halvue --help)\n", message.c_str());
    return 2;
}

}  // namespace

// Works through the command line in three passes: first the options that print and exit, then
// --write-demo-config, and after QApplication exists the options that need the window. The first
// two passes need no display, so help and the demo configuration work in a plain terminal session.
int CMarloCamApp::run(int argc, char** argv) {
    // Must come first: the file chosen here is what ConfigFilePath() is later asked for, and the
    // last pass has no branch for --config and would reject it as unknown.
    const std::string configError = platform::ConsumeConfigArgument(argc, argv);
    if (!configError.empty())
        return fail(configError);
    bool autostart = false;
    bool restore = true;
    // Unknown arguments are let through here, since Qt's own options are still among them; the
    // last pass rejects what is left.
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            std::fputs(platform::FormatHelp(kCommand).c_str(), stdout);
            return 0;
        }
        if (arg == "--version") {
            std::printf("halvue %s\n", HALVUE_VERSION_TEXT);
            return 0;
        }
        // The build writes the manual page from the same table as --help.
        if (arg == "--man-page") {
            const platform::ManPage page{"halvue", HALVUE_VERSION_TEXT, kDescription, kCommand, {},
                                         kManExtra};
            std::fputs(platform::FormatManPage(page).c_str(), stdout);
            return 0;
        }
    }
    // A file left beside the program by an older version is taken over once.
    const platform::LegacyConfigResult adopted = platform::AdoptLegacyConfigFile();
    if (adopted.kind != platform::LegacyConfigResult::kNothing)
        std::fprintf(stderr, "halvue: %s\n", adopted.message.c_str());
    // Runs after the takeover of an older file, so the demo configuration is written last.
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--write-demo-config") {
            char* end = nullptr;
            const long port = i + 1 < argc ? std::strtol(argv[i + 1], &end, 10) : 0;
            // The missing argument is tested first because end is still null then. "8080" passes;
            // "80x" stops at the x, an empty argument gives 0 and a number too large for long
            // gives its largest value, so these three are refused.
            if (i + 1 >= argc || *end != '\0' || port < 1 || port > 65535)
                return fail("--write-demo-config needs a port 1..65535");
            const std::filesystem::path file = platform::ConfigFilePath();
            const int result = WriteDemoConfiguration(file, static_cast<int>(port));
            if (result != 0) {
                std::fprintf(stderr, "halvue: cannot write %s (%d)\n", file.c_str(), result);
                return 1;
            }
            return 0;
        }
    }
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Halvue"));
    // The desktop entry's name: desktops find the window's icon and menu entry by it.
    QGuiApplication::setDesktopFileName(QStringLiteral("org.halvue.Halvue"));
    InstallTranslation();
    // QApplication has taken its own options, such as -platform, out of the list by now, so they
    // do not end in the unknown argument branch.
    const QStringList args = QApplication::arguments();
    QString openFile;
    // -1 means that no --mode was given, as 0 is a valid view mode.
    int openMode = -1;
    for (int i = 1; i < args.size(); ++i) {
        if (args[i] == QLatin1String("--demo-autostart")) {
            autostart = true;
        } else if (args[i] == QLatin1String("--open")) {
            if (i + 1 >= args.size() || args[i + 1].isEmpty())
                return fail("--open needs a video file");
            openFile = args[++i];
        } else if (args[i] == QLatin1String("--mode")) {
            bool ok = false;
            const int mode = i + 1 < args.size() ? args[i + 1].toInt(&ok) : -1;
            // ok stays false when the value is missing or is no number, so "--mode", "--mode x"
            // and "--mode 12" fail alike, while "--mode 11" is the highest accepted.
            if (!ok || mode < 0 || mode > 11)
                return fail("--mode needs a view mode 0..11");
            openMode = mode;
            ++i;
        } else if (args[i] == QLatin1String("--no-restore")) {
            restore = false;
        } else {
            return fail("unknown argument '" + args[i].toStdString() + "'");
        }
    }

    // Checked after the loop so that --mode may stand before or after --open.
    if (openMode >= 0 && openFile.isEmpty())
        return fail("--mode goes with --open");
    // Tested before the window is built, so a mistyped path ends with a message in the terminal.
    if (!openFile.isEmpty() && !QFileInfo(openFile).isFile())
        return fail("--open: no such file: " + openFile.toStdString());
    // Decoders follow this choice when they are opened, so it is set before the window and its
    // panels exist. A stored value other than off counts as automatic.
    SetHardwareDecoding(LoadHardwareDecoding(platform::ConfigFilePath()) == kHardwareDecodingOff
                            ? HardwareDecoding::kOff
                            : HardwareDecoding::kAutomatic);
    SetSubStreamsAutomatic(LoadSubStreams(platform::ConfigFilePath()) == kSubStreamsAutomatic);
    CMarloCamDlg window(platform::ConfigFilePath());
    // --no-restore wins over the stored wish: restoreAtStart() is not even asked then.
    if (restore && window.restoreAtStart())
        window.restoreSession();
    window.show();
    // Standard error goes unseen when the program is started from the menu.
    if (adopted.kind != platform::LegacyConfigResult::kNothing) {
        QString note = QString::fromStdString(adopted.message);
        note[0] = note[0].toUpper();
        window.showStartupNote(note + QLatin1Char('.'),
                               adopted.kind == platform::LegacyConfigResult::kFailed);
    }
    // A zero timer fires only once exec() runs the event loop, so the panels start after show().
    // The window is a local of run() and outlives the loop, which keeps the captured reference
    // valid.
    if (autostart)
        QTimer::singleShot(0, &window, [&window] { window.onLive(true); });
    // Queued for the same reason. The path and mode are captured by value; an openMode of -1 makes
    // openVideoFile() leave the panel's view mode alone.
    if (!openFile.isEmpty())
        QTimer::singleShot(0, &window, [&window, openFile, openMode] {
            window.openVideoFile(0, openFile, openMode);
        });
    QApplication::exec();
    // Called while the window and the application object still exist; both are destroyed when
    // run() returns.
    window.shutdown();
    return 0;
}

}  // namespace halvue
