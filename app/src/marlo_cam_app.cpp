// CMarloCamApp: the command line, the main window and the end of the process.
#include <QApplication>
#include <QTimer>

#include <cstdio>

#include "halvue/app/main_dialog.h"
#include "halvue/platform/paths.h"

namespace halvue {

namespace {

constexpr const char* kUsage =
    "usage: halvue [--config FILE] [--demo-autostart]\n"
    "  --config FILE      use FILE as the configuration file instead of MarloCam.dat beside\n"
    "                     the program\n"
    "  --demo-autostart   start every panel that has a camera assigned, as Shift+Live does\n";

}  // namespace

int CMarloCamApp::run(int argc, char** argv) {
    const std::string configError = platform::ConsumeConfigArgument(argc, argv);
    if (!configError.empty()) {
        std::fprintf(stderr, "halvue: %s\n", configError.c_str());
        return 2;
    }
    bool autostart = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        }
    }
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Halvue"));
    const QStringList args = QApplication::arguments();
    for (int i = 1; i < args.size(); ++i) {
        if (args[i] == QLatin1String("--demo-autostart")) {
            autostart = true;
        } else {
            std::fprintf(stderr, "halvue: unknown argument '%s'\n%s",
                         args[i].toLocal8Bit().constData(), kUsage);
            return 2;
        }
    }

    CMarloCamDlg window(platform::ConfigFilePath());
    window.show();
    if (autostart)
        QTimer::singleShot(0, &window, [&window] { window.onLive(true); });
    QApplication::exec();
    window.shutdown();
    return 0;
}

}  // namespace halvue
