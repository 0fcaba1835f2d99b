// The three programs as a user meets them on the command line: --help and --version, the help
// of every halvue-cli command, exit codes, and one-line errors that name what was wrong.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "halvue/build_config.h"
#include "platform/temp_dir.h"

namespace {

// Starts the built programs through the shell and judges them by exit code, standard output and
// standard error. Each run works in the test's own temporary folder, so a file made by one run can
// be used by the next run of the same test. The list of commands is taken from the tool's own help
// text, which ties these tests to its layout. Prefixes are tested with rfind(text, 0) == 0, which
// is true only when the string starts with text.
struct Result {
    int exitCode;
    std::string out;
    std::string err;
};

// The paths below are built from kBin, so it has to stay first: constants in one file are
// initialised in the order they are written.
const std::string kBin = HALVUE_BINARY_DIR;
const std::string kHalvue = kBin + "/app/halvue";
const std::string kCli = kBin + "/tools/cli/halvue-cli";
const std::string kCamsim = kBin + "/tools/camsim/halvue-camsim";

class CommandLine : public ::testing::Test {
protected:
    // Runs `program` with `args` (shell-quoted where needed) in the temporary folder.
    Result run(const std::string& program, const std::string& args) {
        // Both files are overwritten by each run, so their contents are copied into the Result
        // before returning.
        const auto out = dir_ / "stdout.txt";
        const auto err = dir_ / "stderr.txt";
        // The shell splits args, so paths inside it need their own quotes. Changing folder first
        // makes a relative name such as cams.dat land in the temporary folder, and the empty input
        // keeps a program from waiting for a terminal.
        const std::string command = "cd '" + dir_.path().string() + "' && '" + program + "' " +
                                    args + " </dev/null >'" + out.string() + "' 2>'" +
                                    err.string() + "'";
        const int status = std::system(command.c_str());
        // system() returns a wait status, not an exit code. The result is -1 when the shell itself
        // did not exit normally.
        return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, TempDir::read(out),
                TempDir::read(err)};
    }

    // The command names listed by `halvue-cli --help`, so that new commands are covered too.
    std::vector<std::string> cliCommands() {
        const Result help = run(kCli, "--help");
        std::vector<std::string> names;
        std::istringstream lines(help.out);
        std::string line;
        bool inList = false;
        while (std::getline(lines, line)) {
            // Lines before the heading are ignored, so the usage line at the top is not taken for
            // a command.
            if (line == "commands:") {
                inList = true;
            } else if (inList && line.rfind("  halvue-cli ", 0) == 0) {
                // The prefix is 13 characters long: two spaces, ten for the name and one space.
                // The first word after it is the command, and a command listed on two lines
                // appears twice.
                std::istringstream words(line.substr(13));
                std::string name;
                words >> name;
                names.push_back(name);
            }
        }
        return names;
    }

    TempDir dir_;
};

bool isOneLine(const std::string& text) {
    // The first line break must also be the last character: "a\n" passes, "a" and "a\nb\n" do not.
    // The check for empty text is needed because find() and size() - 1 would then both give the
    // largest value and compare equal.
    return !text.empty() && text.find('\n') == text.size() - 1;
}

TEST_F(CommandLine, HelpVersionAndUsageErrorsOfEveryProgram) {
    const std::string version = HALVUE_VERSION_TEXT;
    struct Case {
        std::string program;
        std::string args;
        int exitCode;
        std::string out;  // stdout starts with this (empty: no check)
        bool errorLine;   // exactly one line on stderr, starting with the program's name
    };
    const Case cases[] = {
        {kHalvue, "--help", 0, "usage: halvue ", false},
        {kHalvue, "--version", 0, "halvue " + version + "\n", false},
        {kHalvue, "--no-such-option", 2, "", true},
        {kHalvue, "--write-demo-config 0", 2, "", true},
        {kCli, "--help", 0, "usage: halvue-cli COMMAND", false},
        {kCli, "--version", 0, "halvue-cli " + version + "\n", false},
        {kCli, "", 2, "", false},
        {kCamsim, "--help", 0, "usage: halvue-camsim ", false},
        {kCamsim, "--version", 0, "halvue-camsim " + version + "\n", false},
        {kCamsim, "--lens 1", 2, "", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.program + " " + c.args);
        const Result r = run(c.program, c.args);
        EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
        // An empty expected text is found at position 0, so those rows pass whatever was printed.
        EXPECT_EQ(r.out.rfind(c.out, 0), 0u) << r.out;
        if (c.errorLine) {
            // Qt may add its own notes about the environment; ours is one line.
            const std::string name = c.program.substr(c.program.rfind('/') + 1);
            std::istringstream lines(r.err);
            // Counts only the lines that start with the program's name, for example "halvue: ",
            // and expects exactly one.
            int ours = 0;
            for (std::string line; std::getline(lines, line);)
                ours += line.rfind(name + ": ", 0) == 0;
            EXPECT_EQ(ours, 1) << r.err;
        }
    }
}

TEST_F(CommandLine, EveryCliCommandAnswersHelpAndRejectsUnknownOptions) {
    const std::vector<std::string> names = cliCommands();
    // With an empty list the loop below would check nothing and the test would still pass.
    ASSERT_FALSE(names.empty());
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        const std::string usage = "usage: halvue-cli " + name;
        for (const std::string& args : {name + " --help", name + " -h", "help " + name}) {
            const Result help = run(kCli, args);
            EXPECT_EQ(help.exitCode, 0) << args << ": " << help.err;
            EXPECT_EQ(help.out.rfind(usage, 0), 0u) << args << ": " << help.out;
            EXPECT_TRUE(help.err.empty()) << help.err;
        }
        // Help wins over a command's other arguments, even ones it would refuse.
        EXPECT_EQ(run(kCli, name + " --camera 99 --help").exitCode, 0);

        // Here the whole of standard error must be one line, so a usage text printed after the
        // message would fail.
        const Result bad = run(kCli, name + " --no-such-option x");
        EXPECT_EQ(bad.exitCode, 2) << bad.out;
        EXPECT_TRUE(isOneLine(bad.err)) << bad.err;
        EXPECT_EQ(bad.err.rfind("halvue-cli: ", 0), 0u) << bad.err;
    }
    const Result unknown = run(kCli, "no-such-command");
    EXPECT_EQ(unknown.exitCode, 2);
    // The expected text ends with a line break, so the first line must match in full, though more
    // lines may follow.
    EXPECT_EQ(unknown.err.rfind("halvue-cli: unknown command 'no-such-command'\n", 0), 0u)
        << unknown.err;
}

TEST_F(CommandLine, ErrorsNameTheFileOrTheCamera) {
    // The probe of camera 5 needs a readable file; without it the error would name the file and
    // not the camera.
    ASSERT_EQ(run(kCli, "config init --config cams.dat").exitCode, 0);
    // The folder is missing as well as the file, so a command that writes, such as set-camera,
    // cannot simply create it.
    const std::string missing = (dir_ / "no-such-dir/cams.dat").string();
    struct Case {
        std::string args;
        std::string named;  // the one error line contains this
    };
    const Case cases[] = {
        {"probe --config '" + missing + "' --camera 1", missing},
        {"watch --config '" + missing + "' --camera 1 --seconds 1", missing},
        {"snapshot --config '" + missing + "' --camera 1", missing},
        {"record --config '" + missing + "' --camera 1 --seconds 1", missing},
        {"config set-camera --config '" + missing + "' --slot 1", missing},
        {"probe --config cams.dat --camera 5", "camera 5"},
        {"dewarp '" + missing + "' out.png", missing},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        const Result r = run(kCli, c.args);
        // Failure is enough here; the exact code is left open.
        EXPECT_NE(r.exitCode, 0);
        EXPECT_TRUE(isOneLine(r.err)) << r.err;
        EXPECT_NE(r.err.find(c.named), std::string::npos) << r.err;
    }
}

}  // namespace
