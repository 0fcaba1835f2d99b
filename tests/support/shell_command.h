// A command line run through the shell, for tests of the command-line programs.
#pragma once

#include <sys/wait.h>

#include <cstdio>
#include <string>

namespace halvue::test {

struct CommandRun {
    std::string out;
    int exitCode = -1;
};

// Runs `command` through the shell; standard error goes to standard output.
inline CommandRun RunCommand(const std::string& command) {
    CommandRun run;
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr)
        return run;
    char buffer[4096];
    size_t n = 0;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) run.out.append(buffer, n);
    const int status = pclose(pipe);
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

}  // namespace halvue::test
