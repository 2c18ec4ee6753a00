#include "platform/child_process.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cwchar>
#include <cwctype>
#include <utility>

#include "platform/windows/handle.h"
#include "platform/windows/text.h"

namespace ds::platform {

namespace {

using win::Handle;

// The longest command line CreateProcessW takes, its final zero included.
constexpr std::size_t kMaxCommandLine = 32767;
constexpr DWORD kPipeBuffer = 64 * 1024;

/// One argument as the C runtime's parser (and CommandLineToArgvW) will
/// split it again: quoted when needed, backslashes doubled only where they
/// stand before a quote.
void append_quoted(std::wstring& line, const std::wstring& arg) {
    if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
        line += arg;
        return;
    }
    line += L'"';
    for (std::size_t i = 0;; ++i) {
        std::size_t backslashes = 0;
        while (i < arg.size() && arg[i] == L'\\') {
            ++i;
            ++backslashes;
        }
        if (i == arg.size()) {
            line.append(backslashes * 2, L'\\');
            break;
        }
        if (arg[i] == L'"') {
            line.append(backslashes * 2 + 1, L'\\');
        } else {
            line.append(backslashes, L'\\');
        }
        line += arg[i];
    }
    line += L'"';
}

bool ends_with_nocase(const std::wstring& s, const wchar_t* suffix) {
    const std::wstring tail(suffix);
    if (s.size() < tail.size()) return false;
    return std::equal(tail.begin(), tail.end(), s.end() - static_cast<std::ptrdiff_t>(tail.size()),
                      [](wchar_t a, wchar_t b) { return std::towlower(a) == std::towlower(b); });
}

/// The command line for `argv`. The program's own name is read by other
/// rules (quotes only, no escapes), so it is quoted whole and may not hold a quote.
Result<std::wstring> command_line(const std::vector<std::string>& argv) {
    if (argv.empty() || argv[0].empty()) return fail("no program to run");
    auto program = win::widen(argv[0]);
    if (!program) return fail("cannot start " + argv[0] + ": " + program.error().message);
    if (program->find(L'"') != std::wstring::npos)
        return fail("cannot start " + argv[0] + ": a quote in its name");
    // cmd.exe would read a batch file's arguments by its own rules: children
    // are started directly, never through a shell.
    if (ends_with_nocase(*program, L".bat") || ends_with_nocase(*program, L".cmd"))
        return fail("cannot start " + argv[0] + ": batch files are not run");
    std::wstring line = L"\"" + *program + L"\"";
    for (std::size_t i = 1; i < argv.size(); ++i) {
        auto arg = win::widen(argv[i]);
        if (!arg)
            return fail("cannot start " + argv[0] + ": argument " + std::to_string(i) + ": " +
                        arg.error().message);
        line += L' ';
        append_quoted(line, *arg);
    }
    if (line.size() >= kMaxCommandLine)
        return fail("cannot start " + argv[0] + ": command line too long");
    return line;
}

/// The inherited environment with `overrides` laid over it, as CreateProcessW
/// takes it; empty when there is nothing to change (the child inherits ours).
/// Names are the same whatever their case, as Windows treats them.
Result<std::wstring> environment_block(
    const std::vector<std::pair<std::string, std::string>>& overrides) {
    if (overrides.empty()) return std::wstring();
    std::vector<std::pair<std::wstring, std::wstring>> wide;
    for (const auto& [name, value] : overrides) {
        auto n = win::widen(name);
        auto v = win::widen(value);
        if (!n || !v || n->empty() || n->find(L'=') != std::wstring::npos ||
            n->find(L'\0') != std::wstring::npos || v->find(L'\0') != std::wstring::npos)
            return fail("cannot set the environment variable '" + name + "'");
        wide.emplace_back(std::move(*n), std::move(*v));
    }
    auto same_name = [](const std::wstring& a, const wchar_t* b, int b_length) {
        return CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b, b_length, TRUE) ==
               CSTR_EQUAL;
    };
    std::wstring block;
    wchar_t* inherited = GetEnvironmentStringsW();
    for (const wchar_t* entry = inherited; entry != nullptr && *entry != L'\0';
         entry += wcslen(entry) + 1) {
        // Entries such as "=C:=C:\\games" begin with "=": their name runs to the next one.
        const wchar_t* eq = wcschr(entry + 1, L'=');
        const int name_length =
            eq != nullptr ? static_cast<int>(eq - entry) : static_cast<int>(wcslen(entry));
        bool replaced = false;
        for (const auto& [name, value] : wide)
            replaced = replaced || same_name(name, entry, name_length);
        if (!replaced) block.append(entry).push_back(L'\0');
    }
    if (inherited != nullptr) FreeEnvironmentStringsW(inherited);
    for (const auto& [name, value] : wide)
        block.append(name).append(L"=").append(value).push_back(L'\0');
    block.push_back(L'\0');
    return block;
}

Result<std::wstring> folder_of(const std::optional<std::filesystem::path>& dir) {
    if (!dir) return std::wstring();
    return dir->native();
}

/// The child's inheritable handles, handed to CreateProcessW as the only
/// ones it inherits (another thread may be starting a child at the same time).
class InheritList {
public:
    explicit InheritList(std::vector<HANDLE> handles) : handles_(std::move(handles)) {}
    ~InheritList() {
        if (list_ != nullptr) DeleteProcThreadAttributeList(list_);
    }
    InheritList(const InheritList&) = delete;
    InheritList& operator=(const InheritList&) = delete;

    Result<LPPROC_THREAD_ATTRIBUTE_LIST> build() {
        SIZE_T size = 0;
        InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
        storage_.resize(size);
        auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.data());
        if (!InitializeProcThreadAttributeList(list, 1, 0, &size))
            return fail(win::last_error_text("InitializeProcThreadAttributeList"));
        list_ = list;
        if (!UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles_.data(),
                                       handles_.size() * sizeof(HANDLE), nullptr, nullptr))
            return fail(win::last_error_text("UpdateProcThreadAttribute"));
        return list;
    }

private:
    std::vector<HANDLE> handles_;
    std::vector<unsigned char> storage_;
    LPPROC_THREAD_ATTRIBUTE_LIST list_ = nullptr;
};

struct Started {
    Handle process;
    Handle thread;
};

/// CreateProcessW with the given standard handles (inherited, and nothing else).
Result<Started> create_process(const std::vector<std::string>& argv,
                               const std::optional<std::filesystem::path>& dir,
                               const std::vector<std::pair<std::string, std::string>>& env,
                               HANDLE in, HANDLE out, HANDLE err, DWORD flags) {
    auto line = command_line(argv);
    if (!line) return line.error();
    auto folder = folder_of(dir);
    if (!folder) return folder.error();
    auto environment = environment_block(env);
    if (!environment) return environment.error();
    void* env_block = environment->empty() ? nullptr : environment->data();

    std::vector<HANDLE> inherit{in};
    if (out != in) inherit.push_back(out);
    if (err != in && err != out) inherit.push_back(err);
    InheritList list(inherit);
    auto attributes = list.build();
    if (!attributes) return attributes.error();

    STARTUPINFOEXW si{};
    si.StartupInfo.cb = sizeof si;
    si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    si.StartupInfo.hStdInput = in;
    si.StartupInfo.hStdOutput = out;
    si.StartupInfo.hStdError = err;
    si.lpAttributeList = *attributes;
    PROCESS_INFORMATION pi{};
    flags |= EXTENDED_STARTUPINFO_PRESENT | CREATE_UNICODE_ENVIRONMENT;
    BOOL ok = CreateProcessW(nullptr, line->data(), nullptr, nullptr, TRUE, flags, env_block,
                             folder->empty() ? nullptr : folder->c_str(), &si.StartupInfo, &pi);
    if (!ok && (flags & CREATE_BREAKAWAY_FROM_JOB) != 0 && GetLastError() == ERROR_ACCESS_DENIED) {
        // Our job does not let children leave it; then the child stays in it.
        ok = CreateProcessW(nullptr, line->data(), nullptr, nullptr, TRUE,
                            flags & ~CREATE_BREAKAWAY_FROM_JOB, env_block,
                            folder->empty() ? nullptr : folder->c_str(), &si.StartupInfo, &pi);
    }
    if (!ok) return fail(win::last_error_text("cannot start " + argv[0]));
    return Started{Handle(pi.hProcess), Handle(pi.hThread)};
}

/// Our end of a pipe (overlapped, so one thread serves all three) and the
/// child's end (inheritable, blocking, as programs expect).
struct PipePair {
    Handle ours;
    Handle theirs;
};

Result<PipePair> make_pipe(bool child_reads) {
    static std::atomic<unsigned long> counter{0};
    const std::wstring name = L"\\\\.\\pipe\\dunestomp-" + std::to_wstring(GetCurrentProcessId()) +
                              L"-" + std::to_wstring(counter++);
    const DWORD our_access = child_reads ? PIPE_ACCESS_OUTBOUND : PIPE_ACCESS_INBOUND;
    Handle ours(CreateNamedPipeW(
        name.c_str(), our_access | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
        PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1,
        kPipeBuffer, kPipeBuffer, 0, nullptr));
    if (!ours.valid()) return fail(win::last_error_text("cannot make a pipe"));
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    Handle theirs(CreateFileW(name.c_str(), child_reads ? GENERIC_READ : GENERIC_WRITE, 0, &inherit,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!theirs.valid()) return fail(win::last_error_text("cannot open a pipe"));
    return PipePair{std::move(ours), std::move(theirs)};
}

/// One overlapped transfer at a time on our end of a pipe.
class PipeEnd {
public:
    explicit PipeEnd(Handle pipe)
        : pipe_(std::move(pipe)), event_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {
        overlapped_.hEvent = event_.get();
    }
    ~PipeEnd() { close(); }
    PipeEnd(const PipeEnd&) = delete;
    PipeEnd& operator=(const PipeEnd&) = delete;

    bool open() const { return pipe_.valid(); }
    bool pending() const { return pending_; }
    HANDLE event() const { return event_.get(); }

    /// Reads into `into` until a read has to wait; false once the pipe is at its end.
    bool read_some(std::string& into) {
        while (open()) {
            DWORD n = 0;
            if (pending_) {
                if (!GetOverlappedResult(pipe_.get(), &overlapped_, &n, FALSE)) {
                    if (GetLastError() == ERROR_IO_INCOMPLETE) return true;
                    pending_ = false;
                    close();
                    return false;
                }
                pending_ = false;
                into.append(buffer_, n);
                continue;
            }
            ResetEvent(event_.get());
            if (ReadFile(pipe_.get(), buffer_, sizeof buffer_, &n, &overlapped_)) {
                // Done at once; the completion is reported through the
                // overlapped result all the same.
                pending_ = true;
                continue;
            }
            if (GetLastError() == ERROR_IO_PENDING) {
                pending_ = true;
                return true;
            }
            close();
            return false;
        }
        return false;
    }

    /// Writes what is left of `data` from `*offset` until a write has to wait.
    void write_some(const std::string& data, std::size_t* offset) {
        while (open()) {
            DWORD n = 0;
            if (pending_) {
                if (!GetOverlappedResult(pipe_.get(), &overlapped_, &n, FALSE)) {
                    if (GetLastError() == ERROR_IO_INCOMPLETE) return;
                    pending_ = false;
                    close();  // the child closed its input: it has all it wants
                    return;
                }
                pending_ = false;
                *offset += n;
            }
            if (*offset >= data.size()) {
                close();
                return;
            }
            const std::size_t left = data.size() - *offset;
            const DWORD chunk = left > kPipeBuffer ? kPipeBuffer : static_cast<DWORD>(left);
            ResetEvent(event_.get());
            if (WriteFile(pipe_.get(), data.data() + *offset, chunk, &n, &overlapped_) ||
                GetLastError() == ERROR_IO_PENDING) {
                pending_ = true;
                continue;
            }
            close();
            return;
        }
    }

    /// After the child has ended: what it wrote is in the pipe already.
    void finish_reading(std::string& into) {
        if (!open()) return;
        if (pending_ && !HasOverlappedIoCompleted(&overlapped_))
            CancelIoEx(pipe_.get(), &overlapped_);
        if (pending_) {
            DWORD n = 0;
            if (GetOverlappedResult(pipe_.get(), &overlapped_, &n, TRUE)) into.append(buffer_, n);
            pending_ = false;
        }
        // A grandchild may still hold the pipe open: take only what is there.
        for (;;) {
            DWORD available = 0;
            if (!PeekNamedPipe(pipe_.get(), nullptr, 0, nullptr, &available, nullptr) ||
                available == 0)
                break;
            DWORD n = 0;
            ResetEvent(event_.get());
            const DWORD chunk = available > sizeof buffer_ ? sizeof buffer_ : available;
            if (!ReadFile(pipe_.get(), buffer_, chunk, &n, &overlapped_) &&
                GetLastError() != ERROR_IO_PENDING)
                break;
            if (!GetOverlappedResult(pipe_.get(), &overlapped_, &n, TRUE)) break;
            into.append(buffer_, n);
        }
        close();
    }

    void close() {
        if (!pipe_.valid()) return;
        if (pending_) {
            CancelIoEx(pipe_.get(), &overlapped_);
            DWORD n = 0;
            GetOverlappedResult(pipe_.get(), &overlapped_, &n, TRUE);
            pending_ = false;
        }
        pipe_.reset();
    }

private:
    Handle pipe_;
    Handle event_;
    OVERLAPPED overlapped_{};
    bool pending_ = false;
    char buffer_[4096];
};

Result<Handle> null_device() {
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    Handle nul(CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                           &inherit, OPEN_EXISTING, 0, nullptr));
    if (!nul.valid()) return fail(win::last_error_text("cannot open NUL"));
    return nul;
}

}  // namespace

Result<ChildOutcome> run_child(const ChildRun& run) {
    if (auto line = command_line(run.argv); !line) return line.error();
    auto in = make_pipe(true);
    if (!in) return in.error();
    auto out = make_pipe(false);
    if (!out) return out.error();
    auto err = make_pipe(false);
    if (!err) return err.error();

    // Started suspended, so that it is in its job before it can start
    // anything of its own: a time-out ends the whole tree, as on other systems.
    auto started =
        create_process(run.argv, run.working_dir, run.env, in->theirs.get(), out->theirs.get(),
                       err->theirs.get(), CREATE_SUSPENDED | CREATE_NO_WINDOW);
    if (!started) return started.error();
    Handle job(CreateJobObjectW(nullptr, nullptr));
    if (job.valid() && !AssignProcessToJobObject(job.get(), started->process.get())) job.reset();
    ResumeThread(started->thread.get());
    started->thread.reset();
    in->theirs.reset();
    out->theirs.reset();
    err->theirs.reset();

    PipeEnd child_in(std::move(in->ours));
    PipeEnd child_out(std::move(out->ours));
    PipeEnd child_err(std::move(err->ours));
    const std::string input = run.stdin_data.value_or(std::string());
    std::size_t written = 0;

    using Steady = std::chrono::steady_clock;
    std::optional<Steady::time_point> deadline;
    if (run.timeout_seconds)
        deadline = Steady::now() + std::chrono::duration_cast<Steady::duration>(
                                       std::chrono::duration<double>(*run.timeout_seconds));

    ChildOutcome outcome;
    HANDLE process = started->process.get();
    for (;;) {
        child_in.write_some(input, &written);
        child_out.read_some(outcome.out);
        child_err.read_some(outcome.err);

        HANDLE waits[4];
        DWORD n = 0;
        waits[n++] = process;
        for (PipeEnd* end : {&child_in, &child_out, &child_err})
            if (end->open() && end->pending()) waits[n++] = end->event();
        const bool too_large =
            run.max_output_bytes && (outcome.out.size() > *run.max_output_bytes ||
                                     outcome.err.size() > *run.max_output_bytes);
        const bool cancelled = !too_large && run.keep_going && !run.keep_going();
        if (too_large || cancelled) {
            if (job.valid()) TerminateJobObject(job.get(), 1);
            TerminateProcess(process, 1);
            WaitForSingleObject(process, INFINITE);
            outcome.too_large = too_large;
            outcome.cancelled = cancelled;
            break;
        }
        DWORD wait_ms = run.keep_going ? 50 : INFINITE;
        if (deadline) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Steady::now())
                    .count();
            wait_ms = std::min(
                wait_ms,
                left <= 0 ? 0 : static_cast<DWORD>(std::min<long long>(left + 1, INFINITE - 1)));
        }
        const DWORD woke = WaitForMultipleObjects(n, waits, FALSE, wait_ms);
        if (woke == WAIT_OBJECT_0) break;  // the child has ended
        if (woke == WAIT_FAILED) {
            const std::string why = win::last_error_text("waiting for " + run.argv[0]);
            if (job.valid()) TerminateJobObject(job.get(), 1);
            TerminateProcess(process, 1);
            WaitForSingleObject(process, INFINITE);
            return fail(why);
        }
        if (woke == WAIT_TIMEOUT && deadline && Steady::now() >= *deadline) {
            if (job.valid()) TerminateJobObject(job.get(), 1);
            TerminateProcess(process, 1);
            WaitForSingleObject(process, INFINITE);
            outcome.timed_out = true;
            break;
        }
    }

    child_in.close();
    child_out.finish_reading(outcome.out);
    child_err.finish_reading(outcome.err);
    cap_output(run, outcome);
    DWORD code = 0;
    const bool killed = outcome.timed_out || outcome.too_large || outcome.cancelled;
    if (!killed && GetExitCodeProcess(process, &code)) outcome.exit_code = static_cast<int>(code);
    return outcome;
}

Status start_detached(const std::vector<std::string>& argv,
                      const std::optional<std::filesystem::path>& working_dir) {
    auto nul = null_device();
    if (!nul) return nul.error();
    // Its own process group and no console of ours; out of our job when the
    // job allows, so that it outlives us even when the job would not.
    auto started =
        create_process(argv, working_dir, {}, nul->get(), nul->get(), nul->get(),
                       CREATE_NEW_PROCESS_GROUP | DETACHED_PROCESS | CREATE_BREAKAWAY_FROM_JOB);
    if (!started) return started.error();
    return Status::success();
}

}  // namespace ds::platform
