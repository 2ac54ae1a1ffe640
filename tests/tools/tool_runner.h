// Runs mp2dec as a user does: a separate process with its own arguments, standard input from a file
// or a pipe, standard output and error captured through pipes, no shell in between.
#pragma once

#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>
#include <cerrno>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace mp2dec_test {

struct RunSetup {
    std::vector<std::string> args;            // without the program
    std::string stdin_file;                   // read standard input from this file ...
    const std::string *stdin_data = nullptr;  // ... or through a pipe from this text
    std::string stdout_file;                  // standard output into this file instead of a pipe (truncated) ...
    bool stdout_read_write = false;           // ... or opened for reading and writing, not truncated (1<>FILE)
    std::string cwd;                          // working folder of the child
    long stdout_keep = -1;                    // >= 0: close the reading end after this many bytes
    long file_size_limit = -1;     // >= 0: RLIMIT_FSIZE of the child (SIGXFSZ at its default: mp2dec ignores it)
    std::vector<std::string> env;  // NAME=VALUE settings added to the child's environment
};

struct RunResult {
    int status = -1;  // exit status; 128 + signal when killed
    std::string out, err;
};

inline RunResult run_tool(const std::string &program, const RunSetup &setup) {
    int out_pipe[2], err_pipe[2], in_pipe[2] = {-1, -1};
    RunResult r;
    if (pipe(out_pipe) != 0 || pipe(err_pipe) != 0) return r;
    if (setup.stdin_data != nullptr && pipe(in_pipe) != 0) return r;
    std::vector<char *> argv;
    argv.push_back(const_cast<char *>(program.c_str()));
    for (const std::string &a : setup.args) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid < 0) return r;
    if (pid == 0) {
        if (!setup.cwd.empty() && chdir(setup.cwd.c_str()) != 0) _exit(125);
        int in_fd = -1;
        if (setup.stdin_data != nullptr)
            in_fd = in_pipe[0];
        else if (!setup.stdin_file.empty())
            in_fd = open(setup.stdin_file.c_str(), O_RDONLY);
        else
            in_fd = open("/dev/null", O_RDONLY);
        if (in_fd < 0) _exit(125);
        dup2(in_fd, 0);
        if (!setup.stdout_file.empty()) {
            const int flags = setup.stdout_read_write ? O_RDWR : O_WRONLY | O_CREAT | O_TRUNC;
            const int fd = open(setup.stdout_file.c_str(), flags, 0644);
            if (fd < 0) _exit(125);
            dup2(fd, 1);
        } else {
            dup2(out_pipe[1], 1);
        }
        dup2(err_pipe[1], 2);
        for (int fd : {out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1], in_pipe[0], in_pipe[1]})
            if (fd > 2) close(fd);
        signal(SIGPIPE, SIG_DFL);
        signal(SIGXFSZ, SIG_DFL);
        if (setup.file_size_limit >= 0) {
            struct rlimit lim = {rlim_t(setup.file_size_limit), rlim_t(setup.file_size_limit)};
            setrlimit(RLIMIT_FSIZE, &lim);
        }
        for (const std::string &e : setup.env) putenv(const_cast<char *>(e.c_str()));
        execv(argv[0], argv.data());
        _exit(127);
    }
    close(out_pipe[1]);
    close(err_pipe[1]);
    std::thread feeder;
    if (setup.stdin_data != nullptr) {
        close(in_pipe[0]);
        const int fd = in_pipe[1];
        const std::string *data = setup.stdin_data;
        feeder = std::thread([fd, data] {
            signal(SIGPIPE, SIG_IGN);
            size_t done = 0;
            while (done < data->size()) {
                const ssize_t n = write(fd, data->data() + done, data->size() - done);
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0) break;
                done += size_t(n);
            }
            close(fd);
        });
    }
    struct pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
    std::string *sinks[2] = {&r.out, &r.err};
    int open_count = 2;
    char buf[65536];
    while (open_count > 0) {
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            const ssize_t n = read(fds[i].fd, buf, sizeof buf);
            if (n > 0) sinks[i]->append(buf, size_t(n));
            const bool keep_done = i == 0 && setup.stdout_keep >= 0 && long(r.out.size()) >= setup.stdout_keep;
            if (n <= 0 || keep_done) {
                if (keep_done) r.out.resize(size_t(setup.stdout_keep));
                close(fds[i].fd);
                fds[i].fd = -1;
                --open_count;
            }
        }
    }
    int status = 0;
    waitpid(pid, &status, 0);
    if (feeder.joinable()) feeder.join();
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return r;
}

}  // namespace mp2dec_test
