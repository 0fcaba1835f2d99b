// halvue-cli recordings: builds the recorded-file list as the main window does at start-up
// (repairing recordings cut short by a crash) and prints it with the quota.
#include <cstdio>
#include <iostream>
#include <system_error>

#include "cli_support.h"
#include "halvue/config.h"
#include "halvue/platform/paths.h"
#include "halvue/platform/text.h"
#include "halvue/recording.h"

namespace halvue::cli {
namespace {

std::string formatTime(const platform::SystemTime& t) {
    char text[64];
    std::snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u:%02u.%03u", unsigned{t.year},
                  unsigned{t.month}, unsigned{t.day}, unsigned{t.hour}, unsigned{t.minute},
                  unsigned{t.second}, unsigned{t.milliseconds});
    return text;
}

int run(int argc, char** argv) {
    Args args(argc, argv);
    if (!args.error().empty())
        return fail("recordings: " + args.error());
    if (auto bad = args.unknownOptions({"--config"}); !bad.empty())
        return fail("recordings: unknown option " + bad.front());
    if (!args.positional().empty())
        return fail("recordings: unexpected argument '" + args.positional().front() + "'");
    const auto given = args.value("--config");
    const std::filesystem::path file =
        given ? std::filesystem::path(*given) : platform::ConfigFilePath();
    std::error_code ec;
    if (given && !std::filesystem::is_regular_file(file, ec))
        return fail("recordings: " + file.string() + ": no such configuration file");
    // Without a file the window starts from the defaults, and so does this.
    Configuration config;
    config.load(file);

    const UsableDirectory usable = UsableMovieDirectory(config.path);
    TakeReplacedDirectoryNotice(usable);
    const std::string directory = usable.path.string();
    RecordedFileList list;
    list.SetMaximumAndRescan(config.path.maxSizeGB, directory);

    Json j;
    j.beginObject();
    j.key("directory").value(directory);
    j.key("files").beginArray();
    for (const AVIFileElement& e : list.Files()) {
        j.beginObject();
        j.key("path").value(e.path.string());
        j.key("bytes").value(static_cast<long long>(e.size));
        j.key("frames").value(e.frameCount);
        j.key("width").value(e.width);
        j.key("height").value(e.height);
        j.key("firstFrameTime").value(formatTime(e.firstFrameTime));
        j.key("lastFrameTime").value(formatTime(e.lastFrameTime));
        j.endObject();
    }
    j.endArray();
    j.key("totalBytes").value(static_cast<long long>(list.totalBytes()));
    j.key("maximumBytes").value(static_cast<long long>(list.maximumBytes()));
    j.key("roomBytes").value(static_cast<long long>(list.Room()));
    j.endObject();
    std::cout << j.str() << std::endl;
    return 0;
}

const CommandRegistrar registrar({
    "recordings",
    "recordings [--config FILE]",
    run,
});

}  // namespace
}  // namespace halvue::cli
