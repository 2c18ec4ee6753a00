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
    if (::pipe2(fds, O_CLOEXEC) != 0) return fail(std::string("pipe failed: ") + std::strerror(errno));
    return Pipe{Fd(fds[0]), Fd(fds[1])};
}

std::string errno_text(const std::string& what, int err) { return what + ": " + std::strerror(err); }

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

Result<ChildOutcome> run_child(const ChildRun& run) {
    if (run.argv.empty() || run.argv[0].empty()) return fail("no program to run");

    auto in = make_pipe();
    if (!in) return in.error();
    auto out = make_pipe();
    if (!out) return out.error();
    auto err = make_pipe();
    if (!err) return err.error();
    auto report = make_pipe();
    if (!report) return report.error();

    auto argv = exec_argv(run.argv);
    std::vector<std::string> env_storage;
    std::vector<char*> envp;
    if (!run.env.empty()) envp = exec_env(run.env, env_storage);
    std::string dir = run.working_dir ? run.working_dir->string() : std::string();
    SigpipeGuard sigpipe;
    const std::size_t limit = run.max_output_bytes.value_or(static_cast<std::size_t>(-1) - 1);

    pid_t pid = ::fork();
    if (pid < 0) return fail(errno_text("fork failed", errno));
    if (pid == 0) {
        // Its own process group, so a time-out kills whatever it started too.
        ::setpgid(0, 0);
        ::pthread_sigmask(SIG_SETMASK, &sigpipe.old_mask(), nullptr);
        restore_default_signals();
        int rep = report->write.get();
        if (::dup2(in->read.get(), STDIN_FILENO) < 0 || ::dup2(out->write.get(), STDOUT_FILENO) < 0 ||
            ::dup2(err->write.get(), STDERR_FILENO) < 0)
            child_fail(rep, errno);
        if (!dir.empty() && ::chdir(dir.c_str()) != 0) child_fail(rep, errno);
        // The program is still searched on this process's own PATH.
        if (envp.empty())
            ::execvp(argv[0], argv.data());
        else
            ::execvpe(argv[0], argv.data(), envp.data());
        child_fail(rep, errno);
    }
    ::setpgid(pid, pid);  // both sides set it, whichever runs first

    in->read.reset();
    out->write.reset();
    err->write.reset();
    report->write.reset();
    if (int e = read_exec_error(report->read.get()); e != 0) {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        return fail(errno_text("cannot start " + run.argv[0], e));
    }

    ChildOutcome outcome;
    Fd child_in = std::move(in->write);
    Fd child_out = std::move(out->read);
    Fd child_err = std::move(err->read);
    set_nonblocking(child_in.get());
    set_nonblocking(child_out.get());
    set_nonblocking(child_err.get());
    const std::string input = run.stdin_data.value_or(std::string());
    std::size_t written = 0;
    if (written >= input.size()) child_in.reset();

    // pidfd lets poll wake when the child ends even if a grandchild keeps
    // its pipes open; without it we look every 50 ms.
    Fd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));

    using Steady = std::chrono::steady_clock;
    const auto start = Steady::now();
    std::optional<Steady::time_point> deadline;
    if (run.timeout_seconds)
        deadline = start + std::chrono::duration_cast<Steady::duration>(
                               std::chrono::duration<double>(*run.timeout_seconds));

    int status = 0;
    bool reaped = false;
    for (;;) {
        pid_t w = ::waitpid(pid, &status, WNOHANG);
        if (w == pid) reaped = true;
        if (reaped || (!child_out.valid() && !child_err.valid() && !child_in.valid() && !deadline)) {
            if (!reaped) {
                while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
                }
                reaped = true;
            }
            break;
        }
        const bool over_time = deadline && Steady::now() >= *deadline;
        const bool too_large =
            run.max_output_bytes && (outcome.out.size() > *run.max_output_bytes ||
                                     outcome.err.size() > *run.max_output_bytes);
        const bool cancelled = !over_time && !too_large && run.keep_going && !run.keep_going();
        if (over_time || too_large || cancelled) {
            ::kill(-pid, SIGKILL);
            ::kill(pid, SIGKILL);
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
            reaped = true;
            outcome.timed_out = over_time;
            outcome.too_large = too_large;
            outcome.cancelled = cancelled;
            break;
        }

        pollfd fds[4];
        nfds_t n = 0;
        int in_idx = -1, out_idx = -1, err_idx = -1;
        if (child_in.valid()) {
            in_idx = static_cast<int>(n);
            fds[n++] = {child_in.get(), POLLOUT, 0};
        }
        if (child_out.valid()) {
            out_idx = static_cast<int>(n);
            fds[n++] = {child_out.get(), POLLIN, 0};
        }
        if (child_err.valid()) {
            err_idx = static_cast<int>(n);
            fds[n++] = {child_err.get(), POLLIN, 0};
        }
        if (pidfd.valid()) fds[n++] = {pidfd.get(), POLLIN, 0};

        int wait_ms = pidfd.valid() && !run.keep_going ? -1 : 50;
        if (deadline) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Steady::now()).count() + 1;
            if (wait_ms < 0 || left < wait_ms) wait_ms = static_cast<int>(left < 0 ? 0 : left);
        }
        int ready = ::poll(fds, n, wait_ms);
        if (ready < 0 && errno != EINTR) {
            ::kill(-pid, SIGKILL);
            ::kill(pid, SIGKILL);
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
            return fail(errno_text("poll failed", errno));
        }
        if (ready <= 0) continue;

        if (in_idx >= 0 && (fds[in_idx].revents & (POLLOUT | POLLERR | POLLHUP)) != 0) {
            ssize_t k = ::write(child_in.get(), input.data() + written, input.size() - written);
            if (k > 0) written += static_cast<std::size_t>(k);
            if ((k < 0 && errno != EAGAIN && errno != EINTR) || written >= input.size()) child_in.reset();
        }
        if (out_idx >= 0 && fds[out_idx].revents != 0) drain(child_out, outcome.out, limit);
        if (err_idx >= 0 && fds[err_idx].revents != 0) drain(child_err, outcome.err, limit);
    }

    // Whatever the child wrote before it ended is still in the pipes.
    const bool killed = outcome.timed_out || outcome.too_large || outcome.cancelled;
    if (child_out.valid()) drain(child_out, outcome.out, limit);
    if (child_err.valid()) drain(child_err, outcome.err, limit);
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
        if (::dup2(nul, STDIN_FILENO) < 0 || ::dup2(nul, STDOUT_FILENO) < 0 || ::dup2(nul, STDERR_FILENO) < 0)
            child_fail(rep, errno);
        if (!dir.empty() && ::chdir(dir.c_str()) != 0) child_fail(rep, errno);
        ::execvp(args[0], args.data());
        child_fail(rep, errno);
    }
    report->write.reset();
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (int e = read_exec_error(report->read.get()); e != 0)
        return fail(errno_text("cannot start " + argv[0], e));
    return Status::success();
}

}  // namespace ds::platform
