#include "platform/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string_view>

namespace ds::platform {

namespace {

/// Closes its descriptor on destruction; move-only.
class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() { reset(); }
    Fd(Fd&& o) noexcept : fd_(o.release()) {}
    Fd& operator=(Fd&& o) noexcept {
        if (this != &o) {
            reset();
            fd_ = o.release();
        }
        return *this;
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    int release() {
        int fd = fd_;
        fd_ = -1;
        return fd;
    }
    void reset() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_ = -1;
};

struct Pipe {
    Fd read;
    Fd write;
};

Result<Pipe> make_pipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return fail(std::string("pipe failed: ") + std::strerror(errno));
    return Pipe{Fd(fds[0]), Fd(fds[1])};
}

std::string errno_text(const std::string& what, int err) {
    return what + ": " + std::strerror(err);
}

/// argv as the exec call wants it; built before fork, since the child may
/// only make async-signal-safe calls.
std::vector<char*> exec_argv(const std::vector<std::string>& argv) {
    std::vector<char*> out;
    out.reserve(argv.size() + 1);
    for (const auto& a : argv) out.push_back(const_cast<char*>(a.c_str()));
    out.push_back(nullptr);
    return out;
}

/// In the child, before its exec: a signal the program ignores (SIGPIPE,
/// see catch_stop_signals) would stay ignored in the new program.
/// Async-signal-safe, as everything between fork and exec must be.
void restore_default_signals() { ::signal(SIGPIPE, SIG_DFL); }

/// In the child: report errno through the close-on-exec pipe and end.
[[noreturn]] void child_fail(int report_fd, int err) {
    ssize_t ignored = ::write(report_fd, &err, sizeof err);
    (void)ignored;
    ::_exit(127);
}

/// Reads the errno that a child wrote before its exec failed; EOF means
/// the exec succeeded (the pipe closed on exec).
int read_exec_error(int fd) {
    int err = 0;
    ssize_t n;
    do {
        n = ::read(fd, &err, sizeof err);
    } while (n < 0 && errno == EINTR);
    return n == static_cast<ssize_t>(sizeof err) ? err : 0;
}

void set_nonblocking(int fd) { ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK); }

/// Reads what is there without blocking, stopping once `into` holds more
/// than `limit`; false once the pipe is at its end.
bool drain(Fd& fd, std::string& into, std::size_t limit) {
    char buf[4096];
    while (into.size() <= limit) {
        ssize_t n = ::read(fd.get(), buf, sizeof buf);
        if (n > 0) {
            into.append(buf, static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
        fd.reset();
        return false;
    }
    return true;
}

/// The inherited environment with `overrides` laid over it, as the exec
/// call wants it; `storage` holds the texts the pointers point into.
std::vector<char*> exec_env(const std::vector<std::pair<std::string, std::string>>& overrides,
                            std::vector<std::string>& storage) {
    for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
        const std::string_view entry(*e);
        const auto eq = entry.find('=');
        bool replaced = false;
        for (const auto& [name, value] : overrides)
            if (eq != std::string_view::npos && entry.substr(0, eq) == name) replaced = true;
        if (!replaced) storage.emplace_back(entry);
    }
    for (const auto& [name, value] : overrides) storage.push_back(name + "=" + value);
    std::vector<char*> out;
    out.reserve(storage.size() + 1);
    for (auto& s : storage) out.push_back(s.data());
    out.push_back(nullptr);
    return out;
}

int exit_code_of(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : -1; }

/// Blocks SIGPIPE on this thread while we write to a child that may have
/// closed its input, and swallows a SIGPIPE that this raised.
class SigpipeGuard {
public:
    SigpipeGuard() {
        sigset_t pipe_set;
        sigemptyset(&pipe_set);
        sigaddset(&pipe_set, SIGPIPE);
        sigset_t pending;
        sigpending(&pending);
        was_pending_ = sigismember(&pending, SIGPIPE) == 1;
        pthread_sigmask(SIG_BLOCK, &pipe_set, &old_);
    }
    ~SigpipeGuard() {
        if (!was_pending_) {
            sigset_t pipe_set;
            sigemptyset(&pipe_set);
            sigaddset(&pipe_set, SIGPIPE);
            timespec zero{0, 0};
            while (sigtimedwait(&pipe_set, nullptr, &zero) > 0) {
            }
        }
        pthread_sigmask(SIG_SETMASK, &old_, nullptr);
    }
    SigpipeGuard(const SigpipeGuard&) = delete;
    SigpipeGuard& operator=(const SigpipeGuard&) = delete;
    const sigset_t& old_mask() const { return old_; }

private:
    sigset_t old_;
    bool was_pending_ = false;
};

}  // namespace

namespace {

using Steady = std::chrono::steady_clock;

/// Waits for the child to end; its wait status.
int reap(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
}

/// The one way a child is stopped early: it and its process group, then reaped.
int kill_and_reap(pid_t pid) {
    ::kill(-pid, SIGKILL);
    ::kill(pid, SIGKILL);
    return reap(pid);
}

struct ChildPipes {
    Pipe in, out, err, report;
};

Result<ChildPipes> make_child_pipes() {
    ChildPipes p;
    for (Pipe* pipe : {&p.in, &p.out, &p.err, &p.report}) {
        auto made = make_pipe();
        if (!made) return made.error();
        *pipe = std::move(*made);
    }
    return p;
}

/// In the child after fork: its own standard streams, folder and program.
[[noreturn]] void exec_child(ChildPipes& pipes, std::vector<char*>& argv, std::vector<char*>& envp,
                             const std::string& dir, const sigset_t& old_mask) {
    // Its own process group, so a time-out kills whatever it started too.
    ::setpgid(0, 0);
    ::pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
    restore_default_signals();
    const int rep = pipes.report.write.get();
    if (::dup2(pipes.in.read.get(), STDIN_FILENO) < 0 ||
        ::dup2(pipes.out.write.get(), STDOUT_FILENO) < 0 ||
        ::dup2(pipes.err.write.get(), STDERR_FILENO) < 0)
        child_fail(rep, errno);
    if (!dir.empty() && ::chdir(dir.c_str()) != 0) child_fail(rep, errno);
    // The program is still searched on this process's own PATH.
    if (envp.empty())
        ::execvp(argv[0], argv.data());
    else
        ::execvpe(argv[0], argv.data(), envp.data());
    child_fail(rep, errno);
}

/// The started child's side of the talk: its input to write, its output
/// and errors to read.
struct Exchange {
    Fd in, out, err;
    std::string input;
    std::size_t limit = static_cast<std::size_t>(-1) - 1;
    bool polled = false;  ///< someone asks every 50 ms, so poll never waits longer
    std::size_t written = 0;

    bool open() const { return in.valid() || out.valid() || err.valid(); }

    /// One poll's worth of writing and reading; false when poll failed.
    bool step(const Fd& pidfd, std::optional<Steady::time_point> deadline, ChildOutcome& outcome) {
        pollfd fds[4];
        nfds_t n = 0;
        int in_idx = -1, out_idx = -1, err_idx = -1;
        const auto add = [&](const Fd& fd, short events, int* idx) {
            if (!fd.valid()) return;
            if (idx) *idx = static_cast<int>(n);
            fds[n++] = {fd.get(), events, 0};
        };
        add(in, POLLOUT, &in_idx);
        add(out, POLLIN, &out_idx);
        add(err, POLLIN, &err_idx);
        add(pidfd, POLLIN, nullptr);

        int wait_ms = pidfd.valid() && !polled ? -1 : 50;
        if (deadline) {
            auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Steady::now())
                    .count() +
                1;
            if (wait_ms < 0 || left < wait_ms) wait_ms = static_cast<int>(left < 0 ? 0 : left);
        }
        const int ready = ::poll(fds, n, wait_ms);
        if (ready < 0) return errno == EINTR;
        if (ready == 0) return true;

        if (in_idx >= 0 && (fds[in_idx].revents & (POLLOUT | POLLERR | POLLHUP)) != 0) {
            ssize_t k = ::write(in.get(), input.data() + written, input.size() - written);
            if (k > 0) written += static_cast<std::size_t>(k);
            if ((k < 0 && errno != EAGAIN && errno != EINTR) || written >= input.size()) in.reset();
        }
        if (out_idx >= 0 && fds[out_idx].revents != 0) drain(out, outcome.out, limit);
        if (err_idx >= 0 && fds[err_idx].revents != 0) drain(err, outcome.err, limit);
        return true;
    }
};

}  // namespace

Result<ChildOutcome> run_child(const ChildRun& run) {
    if (run.argv.empty() || run.argv[0].empty()) return fail("no program to run");

    auto pipes = make_child_pipes();
    if (!pipes) return pipes.error();

    auto argv = exec_argv(run.argv);
    std::vector<std::string> env_storage;
    std::vector<char*> envp;
    if (!run.env.empty()) envp = exec_env(run.env, env_storage);
    std::string dir = run.working_dir ? run.working_dir->string() : std::string();
    SigpipeGuard sigpipe;

    pid_t pid = ::fork();
    if (pid < 0) return fail(errno_text("fork failed", errno));
    if (pid == 0) exec_child(*pipes, argv, envp, dir, sigpipe.old_mask());
    ::setpgid(pid, pid);  // both sides set it, whichever runs first

    pipes->in.read.reset();
    pipes->out.write.reset();
    pipes->err.write.reset();
    pipes->report.write.reset();
    if (int e = read_exec_error(pipes->report.read.get()); e != 0) {
        reap(pid);
        return fail(errno_text("cannot start " + run.argv[0], e));
    }

    Exchange talk{std::move(pipes->in.write), std::move(pipes->out.read),
                  std::move(pipes->err.read), run.stdin_data.value_or(std::string())};
    for (const Fd* fd : {&talk.in, &talk.out, &talk.err}) set_nonblocking(fd->get());
    if (talk.input.empty()) talk.in.reset();
    if (run.max_output_bytes) talk.limit = *run.max_output_bytes;
    talk.polled = static_cast<bool>(run.keep_going);

    // pidfd lets poll wake when the child ends even if a grandchild keeps
    // its pipes open; without it we look every 50 ms.
    Fd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));

    std::optional<Steady::time_point> deadline;
    if (run.timeout_seconds)
        deadline = Steady::now() + std::chrono::duration_cast<Steady::duration>(
                                       std::chrono::duration<double>(*run.timeout_seconds));

    ChildOutcome outcome;
    int status = 0;
    for (;;) {
        if (::waitpid(pid, &status, WNOHANG) == pid) break;
        if (!talk.open() && !deadline) {
            status = reap(pid);
            break;
        }
        const bool over_time = deadline && Steady::now() >= *deadline;
        const bool too_large =
            run.max_output_bytes && (outcome.out.size() > *run.max_output_bytes ||
                                     outcome.err.size() > *run.max_output_bytes);
        const bool cancelled = !over_time && !too_large && run.keep_going && !run.keep_going();
        if (over_time || too_large || cancelled) {
            status = kill_and_reap(pid);
            outcome.timed_out = over_time;
            outcome.too_large = too_large;
            outcome.cancelled = cancelled;
            break;
        }
        if (!talk.step(pidfd, deadline, outcome)) {
            const int e = errno;
            kill_and_reap(pid);
            return fail(errno_text("poll failed", e));
        }
    }

    // Whatever the child wrote before it ended is still in the pipes.
    const bool killed = outcome.timed_out || outcome.too_large || outcome.cancelled;
    if (talk.out.valid()) drain(talk.out, outcome.out, talk.limit);
    if (talk.err.valid()) drain(talk.err, outcome.err, talk.limit);
    cap_output(run, outcome);
    outcome.exit_code = killed ? -1 : exit_code_of(status);
    return outcome;
}

Status start_detached(const std::vector<std::string>& argv,
                      const std::optional<std::filesystem::path>& working_dir) {
    if (argv.empty() || argv[0].empty()) return fail("no program to run");
    auto report = make_pipe();
    if (!report) return report.error();
    Fd devnull(::open("/dev/null", O_RDWR | O_CLOEXEC));
    if (!devnull.valid()) return fail(errno_text("cannot open /dev/null", errno));

    auto args = exec_argv(argv);
    std::string dir = working_dir ? working_dir->string() : std::string();
    sigset_t old_mask;
    pthread_sigmask(SIG_SETMASK, nullptr, &old_mask);

    pid_t pid = ::fork();
    if (pid < 0) return fail(errno_text("fork failed", errno));
    if (pid == 0) {
        // The middle child ends at once, so the program is adopted by init
        // and never left as a zombie of ours.
        int rep = report->write.get();
        ::setsid();
        pid_t grandchild = ::fork();
        if (grandchild < 0) child_fail(rep, errno);
        if (grandchild > 0) ::_exit(0);
        ::pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
        restore_default_signals();
        int nul = devnull.get();
        if (::dup2(nul, STDIN_FILENO) < 0 || ::dup2(nul, STDOUT_FILENO) < 0 ||
            ::dup2(nul, STDERR_FILENO) < 0)
            child_fail(rep, errno);
        if (!dir.empty() && ::chdir(dir.c_str()) != 0) child_fail(rep, errno);
        ::execvp(args[0], args.data());
        child_fail(rep, errno);
    }
    report->write.reset();
    reap(pid);
    if (int e = read_exec_error(report->read.get()); e != 0)
        return fail(errno_text("cannot start " + argv[0], e));
    return Status::success();
}

}  // namespace ds::platform
