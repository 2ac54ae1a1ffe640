// External programs for the stream-level tests (encoders, peer decoders, mp2dec), run with fixed
// arguments and no shell in between.
#pragma once

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace mp2l2_test {

// Finds a program on PATH.
inline bool have_program(const std::string &name) {
    const char *path = std::getenv("PATH");
    std::string all = path ? path : "/usr/bin:/bin";
    size_t start = 0;
    while (start <= all.size()) {
        size_t end = all.find(':', start);
        if (end == std::string::npos) end = all.size();
        std::filesystem::path candidate = std::filesystem::path(all.substr(start, end - start)) / name;
        if (access(candidate.c_str(), X_OK) == 0) return true;
        start = end + 1;
    }
    return false;
}

// Starts a program with fixed arguments, no shell in between: standard input and error on
// /dev/null, standard output on stdout_fd (/dev/null when -1). Returns its process id, or -1.
inline pid_t start_program(const std::vector<std::string> &args, int stdout_fd) {
    std::vector<char *> argv;
    for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid != 0) return pid;
    const int null_fd = open("/dev/null", O_RDWR);
    if (null_fd >= 0) {
        dup2(null_fd, 0);
        dup2(null_fd, 2);
    }
    if (dup2(stdout_fd >= 0 ? stdout_fd : null_fd, 1) < 0) _exit(126);
    execvp(argv[0], argv.data());
    _exit(127);
}

// The exit status of a started program, or -1 when it could not run or did not exit.
inline int wait_program(pid_t pid) {
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) < 0) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Runs a program with fixed arguments, no shell in between; stdout goes to stdout_path when given,
// stderr is discarded. Returns the exit status, or -1 when the program could not run.
inline int run_program(const std::vector<std::string> &args, const std::string &stdout_path = "") {
    int out = -1;
    if (!stdout_path.empty()) {
        out = open(stdout_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (out < 0) return -1;
    }
    const pid_t pid = start_program(args, out);
    if (out >= 0) close(out);
    return wait_program(pid);
}

// Runs a program as run_program does, its standard output read through a pipe (a program that
// seeks in a regular output file cannot); returns the bytes it wrote, or -1 unless it exits 0.
inline int64_t program_output_bytes(const std::vector<std::string> &args) {
    int fds[2];
    if (pipe(fds) != 0) return -1;
    const pid_t pid = start_program(args, fds[1]);
    close(fds[1]);
    int64_t total = 0;
    char buf[65536];
    for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) != 0;) {
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) break;
        total += n;
    }
    close(fds[0]);
    return wait_program(pid) == 0 ? total : -1;
}

}  // namespace mp2l2_test
