// CMarloCamApp: the command line, the main window and the end of the process.
#include <QApplication>
#include <QTimer>

#include <cstdio>
#include <cstdlib>

#include "halvue/app/demo_config.h"
#include "halvue/app/main_dialog.h"
#include "halvue/platform/paths.h"

namespace halvue {

namespace {

constexpr const char* kUsage =
    "usage: halvue [--config FILE] [--demo-autostart]\n"
    "  --config FILE      use FILE as the configuration file instead of MarloCam.dat beside\n"
    "                     the program\n"
    "  --demo-autostart   start every panel that has a camera assigned, as Shift+Live does\n"
    "  --write-demo-config PORT\n"
    "                     write a configuration for the simulated cameras on 127.0.0.1:PORT\n"
    "                     into the --config file and exit\n";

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
        if (arg == "--write-demo-config") {
            char* end = nullptr;
            const long port = i + 1 < argc ? std::strtol(argv[i + 1], &end, 10) : 0;
            if (i + 1 >= argc || *end != '\0' || port < 1 || port > 65535) {
                std::fprintf(stderr, "halvue: --write-demo-config needs a port 1..65535\n");
                return 2;
            }
            const int result =
                WriteDemoConfiguration(platform::ConfigFilePath(), static_cast<int>(port));
            if (result != 0) {
                std::fprintf(stderr, "halvue: cannot write %s (%d)\n",
                             platform::ConfigFilePath().c_str(), result);
                return 1;
            }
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
