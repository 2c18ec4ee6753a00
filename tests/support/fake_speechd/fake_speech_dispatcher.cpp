// Stands in for speech-dispatcher in tests: a Unix socket that speaks enough
// of SSIP for libspeechd to connect, set its client name and priority, say
// texts and cancel them. It can stop answering, as a service that lost its
// audio output does, so the program's behaviour with a hung voice shows.
//
//   fake_speech_dispatcher --socket PATH [--log FILE] [--commands FILE]
//                          [--by-client FILE] [--answer N] [--refuse]
//
// --log      every text it is given: "<unix ms> <text>", one line each
// --by-client the same with who said it and at which priority:
//            "<unix ms> <client name>\t<priority>\t<text>" (a client that set
//            no name is "unknown", the priority is "text" until one is set)
// --commands every command line it reads: "<unix ms> <line>"
// --answer   gives the first N answers (over all connections; a text takes
//            two: to SPEAK and to its end), then keeps
//            reading but never answers again
// --refuse   closes every connection at once (a service that is not there,
//            without libspeechd starting a real one in its place)
// It prints "ready" once the socket listens, and ends on SIGTERM, SIGINT or
// when its parent ends.
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

volatile sig_atomic_t g_stop = 0;
void on_signal(int) { g_stop = 1; }

long long unix_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

void append_line(const std::string& path, const std::string& line) {
    if (path.empty()) return;
    if (std::FILE* f = std::fopen(path.c_str(), "a")) {
        std::fprintf(f, "%lld %s\n", unix_ms(), line.c_str());
        std::fclose(f);
    }
}

struct Client {
    int id = 0;
    std::string name = "unknown";
    std::string priority = "text";
    std::string in;
    bool receiving = false;  // between SPEAK and the lone "."
    std::vector<std::string> text;
};

std::string last_word(const std::string& line) {
    const auto space = line.find_last_of(' ');
    std::string word = space == std::string::npos ? line : line.substr(space + 1);
    if (word.size() >= 2 && word.front() == '"' && word.back() == '"')
        word = word.substr(1, word.size() - 2);
    return word;
}

struct Options {
    std::string socket, log, commands, by_client;
    long answer = -1;  // -1: always
    bool refuse = false;
};

class Service {
public:
    explicit Service(Options o) : o_(std::move(o)) {}

    // The reply to one command, or nothing once the answers have run out.
    void command(int fd, Client& c, const std::string& line) {
        append_line(o_.commands, line);
        std::string upper = line;
        for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
        const bool quit = upper == "QUIT";
        std::string reply;
        if (upper == "SPEAK") {
            c.receiving = true;
            c.text.clear();
            reply = "230 OK RECEIVING DATA\r\n";
        } else if (upper.rfind("SET ", 0) == 0 && upper.find("CLIENT_NAME") != std::string::npos) {
            c.name = last_word(line);
            reply = "208 OK CLIENT NAME SET\r\n";
        } else if (upper.rfind("SET ", 0) == 0 && upper.find("PRIORITY") != std::string::npos) {
            c.priority = last_word(line);
            for (char& ch : c.priority)
                ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
            reply = "202 OK PRIORITY SET\r\n";
        } else if (upper == "HISTORY GET CLIENT_ID") {
            // Asked by the Python client (the screen reader's) as it connects.
            reply = "245-" + std::to_string(c.id) + "\r\n245 OK CLIENT ID SENT\r\n";
        } else if (upper.rfind("CANCEL", 0) == 0) {
            reply = "210 OK CANCELED\r\n";
        } else if (upper.rfind("STOP", 0) == 0) {
            reply = "210 OK STOPPED\r\n";
        } else if (quit) {
            reply = "231 HAPPY HACKING\r\n";
        } else {
            reply = "200 OK\r\n";
        }
        answer(fd, reply);
        if (quit) closing_.push_back(fd);
    }

    void data_line(int fd, Client& c, const std::string& line) {
        if (line != ".") {
            // SSIP doubles a leading dot inside the data.
            c.text.push_back(line.rfind("..", 0) == 0 ? line.substr(1) : line);
            return;
        }
        c.receiving = false;
        std::string joined;
        for (std::size_t i = 0; i < c.text.size(); ++i) joined += (i ? "\n" : "") + c.text[i];
        append_line(o_.log, joined);
        append_line(o_.by_client, c.name + "\t" + c.priority + "\t" + joined);
        answer(fd, "225-" + std::to_string(++message_id_) + "\r\n225 OK MESSAGE QUEUED\r\n");
    }

    void answer(int fd, const std::string& reply) {
        if (o_.answer >= 0 && answered_ >= o_.answer) return;  // hung: read on, say nothing
        ++answered_;
        std::size_t off = 0;
        while (off < reply.size()) {
            ssize_t n = ::send(fd, reply.data() + off, reply.size() - off, MSG_NOSIGNAL);
            if (n <= 0) return;
            off += static_cast<std::size_t>(n);
        }
    }

    int run() {
        int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        if (listener < 0 || o_.socket.size() >= sizeof addr.sun_path) {
            std::fprintf(stderr, "fake_speech_dispatcher: bad socket path\n");
            return 2;
        }
        std::memcpy(addr.sun_path, o_.socket.c_str(), o_.socket.size() + 1);
        ::unlink(o_.socket.c_str());
        if (::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
            ::listen(listener, 16) != 0) {
            std::perror("fake_speech_dispatcher: bind");
            return 2;
        }
        // A test may run the program as another user.
        ::chmod(o_.socket.c_str(), 0777);
        std::printf("ready\n");
        std::fflush(stdout);

        std::map<int, Client> clients;
        while (g_stop == 0) {
            std::vector<pollfd> fds{{listener, POLLIN, 0}};
            for (auto& [fd, _] : clients) fds.push_back({fd, POLLIN, 0});
            if (::poll(fds.data(), fds.size(), 200) < 0) continue;
            if (getppid() == 1) break;
            if ((fds[0].revents & POLLIN) != 0) {
                int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
                if (fd >= 0 && o_.refuse) {
                    ::close(fd);
                } else if (fd >= 0) {
                    clients[fd].id = ++client_ids_;
                }
            }
            for (std::size_t i = 1; i < fds.size(); ++i) {
                if ((fds[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
                const int fd = fds[i].fd;
                char buf[4096];
                ssize_t n = ::read(fd, buf, sizeof buf);
                if (n <= 0) {
                    closing_.push_back(fd);
                    continue;
                }
                Client& c = clients[fd];
                c.in.append(buf, static_cast<std::size_t>(n));
                for (std::size_t end; (end = c.in.find("\r\n")) != std::string::npos;) {
                    std::string line = c.in.substr(0, end);
                    c.in.erase(0, end + 2);
                    if (c.receiving)
                        data_line(fd, c, line);
                    else
                        command(fd, c, line);
                }
            }
            for (int fd : closing_) {
                ::close(fd);
                clients.erase(fd);
            }
            closing_.clear();
        }
        for (auto& [fd, _] : clients) ::close(fd);
        ::close(listener);
        ::unlink(o_.socket.c_str());
        return 0;
    }

private:
    Options o_;
    long answered_ = 0;
    long message_id_ = 0;
    int client_ids_ = 0;
    std::vector<int> closing_;
};

}  // namespace

int main(int argc, char** argv) {
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    struct sigaction sa {};
    sa.sa_handler = on_signal;
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);

    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const bool has_value = i + 1 < argc;
        if (a == "--socket" && has_value)
            o.socket = argv[++i];
        else if (a == "--log" && has_value)
            o.log = argv[++i];
        else if (a == "--commands" && has_value)
            o.commands = argv[++i];
        else if (a == "--by-client" && has_value)
            o.by_client = argv[++i];
        else if (a == "--answer" && has_value)
            o.answer = std::strtol(argv[++i], nullptr, 10);
        else if (a == "--refuse")
            o.refuse = true;
        else {
            std::fprintf(stderr, "fake_speech_dispatcher: unknown argument %s\n", a.c_str());
            return 2;
        }
    }
    if (o.socket.empty()) {
        std::fprintf(stderr,
                     "usage: fake_speech_dispatcher --socket PATH [--log FILE] [--commands FILE] "
                     "[--by-client FILE] "
                     "[--answer N] [--refuse]\n");
        return 2;
    }
    return Service(std::move(o)).run();
}
