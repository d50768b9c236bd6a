#pragma once

// The kickvane-feed executable and other programs run as a user runs them, for the feed tool's suites:
// to their end with both outputs collected, or in the background.
#include "support/TestFiles.h"

#include <chrono>
#include <csignal>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace kv::test::tool {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Hang detection only: far above what any of these runs needs, even on a loaded machine.
inline constexpr auto kRunBound = 60s;

inline const std::string kTool = KICKVANE_FEED_PATH;

inline std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            lines.push_back(text.substr(start));
            break;
        }
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

inline int ExitCode(int status)
{
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : -1;
}

inline std::vector<char*> Argv(std::vector<std::string>& args)
{
    std::vector<char*> argv;
    for (auto& arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    return argv;
}

struct Finished
{
    int exitCode = -1;
    std::string out;
    std::string err;
    long peakMemoryKiB = 0; // the program's largest resident set
};

inline std::ostream& operator<<(std::ostream& os, const Finished& run)
{
    return os << "exit " << run.exitCode << "\n--- stdout\n" << run.out << "--- stderr\n" << run.err;
}

// Runs a program to its end, collecting both outputs; killed when it outlives kRunBound.
inline Finished RunProgram(std::vector<std::string> args)
{
    Finished run;
    int out[2];
    int err[2];
    if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) {
        run.err = "pipe failed";
        return run;
    }
    std::vector<char*> argv = Argv(args);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(out[1], STDOUT_FILENO);
        ::dup2(err[1], STDERR_FILENO);
        ::execve(argv[0], argv.data(), environ);
        ::_exit(127);
    }
    ::close(out[1]);
    ::close(err[1]);
    const auto deadline = Clock::now() + kRunBound;
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    std::string* sinks[2] = {&run.out, &run.err};
    int open = 2;
    bool killed = false;
    while (open > 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) {
            ::kill(pid, SIGKILL);
            killed = true;
            break;
        }
        if (::poll(fds, 2, static_cast<int>(left)) < 0)
            continue;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0)
                continue;
            char buffer[4096];
            const ssize_t got = ::read(fds[i].fd, buffer, sizeof buffer);
            if (got > 0) {
                sinks[i]->append(buffer, static_cast<std::size_t>(got));
            } else {
                ::close(fds[i].fd);
                fds[i].fd = -1;
                --open;
            }
        }
    }
    for (const auto& fd : fds)
        if (fd.fd >= 0)
            ::close(fd.fd);
    int status = 0;
    rusage usage = {};
    ::wait4(pid, &status, 0, &usage);
    run.exitCode = killed ? -1 : ExitCode(status);
    run.peakMemoryKiB = usage.ru_maxrss;
    return run;
}

inline Finished Tool(std::vector<std::string> args)
{
    args.insert(args.begin(), kTool);
    return RunProgram(std::move(args));
}

// A program left running in its own process group, both outputs going to one file; stopped (and, if
// it lingers, killed with its whole group) when destroyed.
class Background
{
public:
    Background(std::vector<std::string> args, const std::filesystem::path& outputFile)
        : m_outputFile(outputFile)
    {
        std::vector<char*> argv = Argv(args);
        const std::string output = outputFile.string();
        m_pid = ::fork();
        if (m_pid == 0) {
            ::setpgid(0, 0);
            const int fd = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (fd >= 0) {
                ::dup2(fd, STDOUT_FILENO);
                ::dup2(fd, STDERR_FILENO);
            }
            ::execve(argv[0], argv.data(), environ);
            ::_exit(127);
        }
        if (m_pid > 0)
            ::setpgid(m_pid, m_pid);
    }
    ~Background() { Stop(); }
    Background(const Background&) = delete;
    Background& operator=(const Background&) = delete;

    // Still running? An ended program is reaped here, after whatever it left in its group (nginx
    // workers) is killed: until the reaping its id cannot be reused, so the group is still ours.
    bool Running()
    {
        if (m_pid <= 0 || m_exitCode)
            return false;
        siginfo_t info{};
        if (::waitid(P_PID, static_cast<id_t>(m_pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0 || info.si_pid != m_pid)
            return true;
        ::kill(-m_pid, SIGKILL);
        int status = 0;
        ::waitpid(m_pid, &status, 0);
        m_exitCode = ExitCode(status);
        return false;
    }

    // SIGTERM, a bounded wait, then SIGKILL for the group. The exit code, or -1 when it had to be killed.
    int Stop()
    {
        if (!Running())
            return m_exitCode.value_or(-1);
        ::kill(m_pid, SIGTERM);
        const auto deadline = Clock::now() + 10s;
        while (Running() && Clock::now() < deadline)
            std::this_thread::sleep_for(10ms);
        if (Running()) {
            ::kill(-m_pid, SIGKILL);
            int status = 0;
            ::waitpid(m_pid, &status, 0);
            m_exitCode = -1;
        }
        return *m_exitCode;
    }

    std::string Output() const { return kv::test::ReadFile(m_outputFile); }

private:
    std::filesystem::path m_outputFile;
    pid_t m_pid = -1;
    std::optional<int> m_exitCode;
};

} // namespace kv::test::tool
