#include "online/net_client.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>

#include "core/constants.h"
#include "platform/durable_file.h"
#include "settings/fernet.h"
#include "text/json_text.h"

namespace ds {

namespace {

constexpr std::size_t kQueueLimit = 50;
// Marks an "auth_token" that the queue files hold in its protected form; a
// value without it is a plain token (from a file written by hand or by an
// older program) and is read as it stands.
constexpr std::string_view kProtectedMark = "fernet:";
// The child's own --max-time ends it; this only guards against a curl that
// hangs regardless, since nothing may block the program without a limit.
constexpr double kCurlGraceSeconds = 5.0;

std::string upper(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return text;
}

std::string without_trailing_slashes(std::string url) {
    while (!url.empty() && url.back() == '/') url.pop_back();
    return url;
}

std::optional<Fernet> cipher_for(const std::string& key) {
    auto made = Fernet::from_key(key);
    if (!made) return std::nullopt;
    return std::move(made.value());
}

bool is_true(const Json& answer, const char* member) {
    if (!answer.is_object()) return false;
    auto it = answer.find(member);
    return it != answer.end() && it->is_boolean() && it->get<bool>();
}

}  // namespace

NetEnv NetEnv::from(const Runtime& rt) {
    return NetEnv{rt.clock, rt.speech.base_dir, rt.deployment.settings_key,
                  rt.deployment.site_ca_file};
}

std::string canonical_form(const Json& entry) {
    return to_json_text(entry, {.escape_non_ascii = false, .sort_members = true});
}

NetClient::NetClient(NetEnv env, std::string server_url)
    : env_(std::move(env)),
      server_url_(without_trailing_slashes(std::move(server_url))),
      session_(env_.ca_file),
      cache_file_(env_.base_dir / constants::RANKING_CACHE_FILE),
      local_file_(env_.base_dir / constants::RANKING_LOCAL_FILE),
      curl_headers_(http::curl_header_options()) {}

NetClient::NetClient(const Runtime& rt) : NetClient(NetEnv::from(rt), rt.deployment.api_url()) {}

Result<Json> NetClient::send_request(const std::string& method_name, const Json& data,
                                     int timeout_ms, bool allow_queue) {
    const std::string method = upper(method_name);
    if (method == "GET") {
        const std::string url = server_url_ + "/leaderboard.php";
        auto primary = _request_json("GET", url, Json(), timeout_ms);
        if (primary) return primary;
        return _curl_request_json("GET", url, Json(), timeout_ms);
    }
    std::string url;
    if (method == "POST")
        url = server_url_ + "/leaderboard.php";
    else if (method == "TICKET")
        url = server_url_ + "/ticket.php";
    else
        return fail("Unsupported request method: " + method);

    auto primary = _primary_once("POST", url, data, timeout_ms);
    if (primary) return primary;
    auto fallback = _curl_request_json("POST", url, data, timeout_ms);
    if (fallback) return fallback;
    if (method == "POST" && allow_queue) {
        _queue_ranking(data);
        Json queued = Json::object();
        queued["success"] = false;
        queued["queued"] = true;
        queued["error"] = primary.error().message + "; " + fallback.error().message;
        return queued;
    }
    return fallback.error();
}

void NetClient::sync_pending_scores(int timeout_ms) {
    const std::vector<Json> pending = _pop_pending();
    if (pending.empty()) return;
    Json remaining = Json::array();
    for (const Json& score : pending) {
        auto answer = send_request("POST", score, timeout_ms, /*allow_queue=*/false);
        if (!answer || !is_true(*answer, "success")) remaining.push_back(score);
    }
    if (remaining.empty()) {
        _clear_pending();
        return;
    }
    _save_list(cache_file_, remaining);
    _save_list(local_file_, remaining);
}

Result<Json> NetClient::_primary_once(const std::string& method, const std::string& url,
                                      const Json& json_data, int timeout_ms) {
    const double seconds = http::session_timeout_seconds(timeout_ms);
    auto response = method == "GET" ? session_.get(url, seconds)
                                    : session_.post_json(url, to_json_text(json_data), seconds);
    if (!response) return response.error();
    if (response->status >= 400)
        return fail("HTTP error " + std::to_string(response->status) + " for url: " + url);
    const std::string_view body = http::trim(response->body);
    if (body.empty()) return Json::object();
    return http::parse_json(body);
}

Result<Json> NetClient::_request_json(const std::string& method, const std::string& url,
                                      const Json& json_data, int timeout_ms, int retries) {
    Error last = fail("no attempt was made");
    for (int attempt = 1; attempt <= retries; ++attempt) {
        auto answer = _primary_once(method, url, json_data, timeout_ms);
        if (answer) return answer;
        last = answer.error();
        env_.clock.sleep(0.8 * attempt);
    }
    return last;
}

Result<Json> NetClient::_curl_request_json(const std::string& method, const std::string& url,
                                           const Json& json_data, int timeout_ms) {
    const int seconds = http::curl_timeout_seconds(timeout_ms);
    std::vector<std::string> args = {"-s",         "--http1.1", "--compressed",
                                     "--connect-timeout", std::to_string(seconds),
                                     "--max-time", std::to_string(seconds)};
    std::optional<std::string> body;
    if (method == "GET") {
        args.push_back(url);
    } else {
        args.insert(args.end(), {"-X", method, url});
        args.insert(args.end(), curl_headers_.begin(), curl_headers_.end());
        args.insert(args.end(), {"-H", http::kJsonContentType, "--data-binary", "@-"});
        body = http::json_body(json_data.is_null() ? Json::object() : json_data);
    }
    auto run = http::run_curl(args, std::move(body), seconds + kCurlGraceSeconds, env_.ca_file);
    if (!run) return run.error();
    if (run->timed_out)
        return fail("curl did not end within " + std::to_string(seconds) + " s");
    const std::string_view out = http::trim(run->out);
    if (out.empty()) {
        const std::string_view err = http::trim(run->err);
        return fail(err.empty() ? "Empty curl response" : std::string(err));
    }
    auto decoded = http::parse_json(out);
    if (!decoded) return decoded.error();
    if (decoded->is_object()) return decoded;
    return Json::object();
}

void NetClient::_queue_ranking(const Json& entry) {
    for (const auto& path : {cache_file_, local_file_}) {
        Json list = _load_list(path);
        list.push_back(entry);
        if (list.size() > kQueueLimit) list.erase(list.begin(), list.end() - kQueueLimit);
        _save_list(path, list);
    }
}

std::vector<Json> NetClient::_pop_pending() const {
    std::vector<Json> pending;
    std::set<std::string> seen;
    for (const auto& path : {cache_file_, local_file_}) {
        for (const Json& entry : _load_list(path))
            if (seen.insert(canonical_form(entry)).second) pending.push_back(entry);
    }
    return pending;
}

void NetClient::_clear_pending() {
    for (const auto& path : {cache_file_, local_file_}) {
        std::error_code ec;
        std::filesystem::remove(path, ec);
    }
}

Json NetClient::_load_list(const std::filesystem::path& path) const {
    std::ifstream in(path, std::ios::binary);
    if (!in) return Json::array();
    std::stringstream text;
    text << in.rdbuf();
    Json list = Json::parse(text.str(), nullptr, /*allow_exceptions=*/false);
    if (!in || !list.is_array()) return Json::array();

    const auto cipher = cipher_for(env_.settings_key);
    for (Json& entry : list) {
        if (!entry.is_object()) continue;
        auto token = entry.find("auth_token");
        if (token == entry.end() || !token->is_string()) continue;
        const std::string& stored = token->get_ref<const std::string&>();
        if (!cipher || !stored.starts_with(kProtectedMark)) continue;
        auto plain = cipher->decrypt(std::string_view(stored).substr(kProtectedMark.size()));
        if (plain) *token = std::move(plain.value());
    }
    return list;
}

void NetClient::_save_list(const std::filesystem::path& path, const Json& list) const {
    Json stored = list;
    const auto cipher = cipher_for(env_.settings_key);
    for (Json& entry : stored) {
        if (!entry.is_object()) continue;
        auto token = entry.find("auth_token");
        if (token == entry.end() || !token->is_string() || token->get_ref<const std::string&>().empty())
            continue;
        auto sealed = cipher ? cipher->encrypt(token->get_ref<const std::string&>())
                             : Result<std::string>(fail("no settings key"));
        // Never in the clear: without a usable key the token is not kept.
        if (sealed)
            *token = std::string(kProtectedMark) + sealed.value();
        else
            entry.erase(token);
    }
    const std::string text =
        stored.dump(2, ' ', /*ensure_ascii=*/false, Json::error_handler_t::replace);
    // Whole or not at all: a crash mid-write must not leave half a queue.
    (void)platform::replace_file_durably(path, text);
}

}  // namespace ds
