#include "online/net_client.h"

#include <algorithm>
#include <cctype>
#include <exception>
#include <iostream>
#include <optional>
#include <set>
#include <sstream>

#include "core/constants.h"
#include "online/site_address.h"
#include "platform/durable_file.h"
#include "settings/fernet.h"
#include "settings/json_values.h"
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

/// An entry as a log line may show it: never with its token.
Json without_token(Json entry) {
    if (entry.is_object()) entry.erase("auth_token");
    return entry;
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

NetClient::NetClient(const Runtime& rt)
    : NetClient(NetEnv::from(rt), site::api_base(rt.deployment)) {}

void NetClient::set_keep_waiting(http::KeepWaiting keep_waiting) {
    session_.set_keep_waiting(std::move(keep_waiting));
}

Result<Json> NetClient::send_request(const std::string& method_name, const Json& data,
                                     int timeout_ms, bool allow_queue) {
    // The transport throws nothing; this guards the queue's own work.
    try {
        return _deliver(method_name, data, timeout_ms, allow_queue).answer;
    } catch (const std::exception& e) {
        return fail(std::string("the request could not be made: ") + e.what());
    }
}

NetClient::Delivery NetClient::_deliver(const std::string& method_name, const Json& data,
                                        int timeout_ms, bool allow_queue) {
    const std::string method = upper(method_name);
    if (method == "GET") {
        auto url = site::api_address(server_url_, site::Page::leaderboard);
        if (!url) return {url.error()};
        auto primary = _request_json("GET", *url, Json(), timeout_ms);
        if (primary || cancelled()) return {primary};
        return {_curl_request_json("GET", *url, Json(), timeout_ms)};
    }
    if (method != "POST" && method != "TICKET")
        return {fail("Unsupported request method: " + method)};
    auto url = site::api_address(server_url_,
                                 method == "POST" ? site::Page::leaderboard : site::Page::ticket);

    Delivery delivery{fail("")};
    Error primary_error, fallback_error;
    if (!url) {
        primary_error = fallback_error = url.error();
    } else {
        auto primary = _primary_once("POST", *url, data, timeout_ms, &delivery.refused_for_good);
        if (primary) return {primary};
        primary_error = primary.error();
        if (cancelled()) {
            fallback_error = fail(http::kCancelledText);
        } else {
            auto fallback = _curl_request_json("POST", *url, data, timeout_ms);
            if (fallback) {
                delivery.answer = std::move(fallback);
                return delivery;
            }
            fallback_error = fallback.error();
        }
    }
    delivery.reached_nothing = true;
    if (method == "POST" && allow_queue) {
        _queue_ranking(data);
        Json queued = Json::object();
        queued["success"] = false;
        queued["queued"] = true;
        queued["error"] = primary_error.message + "; " + fallback_error.message;
        delivery.answer = queued;
        return delivery;
    }
    delivery.answer = fallback_error;
    return delivery;
}

void NetClient::sync_pending_scores(int timeout_ms) {
    try {
        _sync_pending_scores(timeout_ms);
    } catch (const std::exception& e) {
        // What was not rewritten stays queued as it was.
        std::cout << "Sending the queued scores failed: " << e.what() << std::endl;
    }
}

void NetClient::_sync_pending_scores(int timeout_ms) {
    const std::vector<Json> pending = _pop_pending();
    if (pending.empty()) return;
    Json remaining = Json::array();
    bool out_of_reach = false;
    for (const Json& score : pending) {
        // Once no transport reaches the site, the rest would only wait as
        // long again each: they stay queued, in their order.
        if (out_of_reach || cancelled()) {
            remaining.push_back(score);
            continue;
        }
        Delivery sent = _deliver("POST", score, timeout_ms, /*allow_queue=*/false);
        if (sent.answer && member_is_json_true(*sent.answer, "success")) continue;
        if (sent.refused_for_good) {
            std::cout << "Dropped a queued score that the site refuses: "
                      << canonical_form(without_token(score)) << std::endl;
            continue;
        }
        if (sent.reached_nothing) out_of_reach = true;
        remaining.push_back(score);
    }
    if (remaining.empty()) {
        _clear_pending();
        return;
    }
    _save_list(cache_file_, remaining);
    _save_list(local_file_, remaining);
}

Result<Json> NetClient::_primary_once(const std::string& method, const std::string& url,
                                      const Json& json_data, int timeout_ms,
                                      bool* refused_for_good) {
    const double seconds = http::session_timeout_seconds(timeout_ms);
    auto response = method == "GET" ? session_.get(url, seconds)
                                    : session_.post_json(url, to_json_text(json_data), seconds);
    if (!response) return response.error();
    const long status = response->status;
    if (status >= 400) {
        if (refused_for_good != nullptr && status < 500 && status != 408 && status != 429) {
            auto refusal = http::parse_json(http::trim(response->body));
            *refused_for_good =
                refusal && refusal->is_object() && !member_is_json_true(*refusal, "success");
        }
        return fail("HTTP error " + std::to_string(status) + " for url: " + url);
    }
    // A redirect that was not followed (too many, or to a place the policy
    // refuses) carries no answer of the site, whatever its body says.
    if (status >= 300)
        return fail("HTTP " + std::to_string(status) + " without an answer for url: " + url);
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
        // A site that trickled past the whole limit, or sent too much, would
        // do it again; a cancelled wait ends here.
        if (session_.cancelled() || session_.last_over_limit()) break;
        env_.clock.sleep(0.8 * attempt);
    }
    return last;
}

Result<Json> NetClient::_curl_request_json(const std::string& method, const std::string& url,
                                           const Json& json_data, int timeout_ms) {
    const int seconds = http::curl_timeout_seconds(timeout_ms);
    http::CurlRun run;
    run.args = {"-s",
                "--http1.1",
                "--compressed",
                "--connect-timeout",
                std::to_string(seconds),
                "--max-time",
                std::to_string(seconds)};
    if (method == "GET") {
        run.args.push_back(url);
    } else {
        run.args.insert(run.args.end(), {"-X", method, url});
        run.args.insert(run.args.end(), curl_headers_.begin(), curl_headers_.end());
        run.args.insert(run.args.end(), {"-H", http::kJsonContentType, "--data-binary", "@-"});
        run.stdin_data = http::json_body(json_data.is_null() ? Json::object() : json_data);
    }
    run.time_limit_seconds = seconds + kCurlGraceSeconds;
    run.ca_file = env_.ca_file;
    run.keep_waiting = session_.keep_waiting();
    auto ran = http::run_curl(run);
    if (!ran) return ran.error();
    if (ran->cancelled) {
        cancelled_ = true;
        return fail(http::kCancelledText);
    }
    if (ran->timed_out) return fail("curl did not end within " + std::to_string(seconds) + " s");
    if (ran->too_large)
        return fail("curl's answer from " + url + " is larger than " +
                    std::to_string(http::kMaxJsonBytes / (1024 * 1024)) + " MiB");
    const std::string_view out = http::trim(ran->out);
    if (out.empty()) {
        const std::string_view err = http::trim(ran->err);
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
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) return Json::array();
    auto text = platform::read_whole_file(path);
    if (!text) return Json::array();
    auto parsed = http::parse_json(*text);
    if (!parsed) {
        // Kept aside, as a damaged config.dat is: what it held is not lost,
        // and the next queued score starts a fresh file.
        std::filesystem::path damaged = path;
        damaged += ".damaged";
        std::filesystem::rename(path, damaged, ec);
        std::cout << "Damaged score queue " << path.filename().string() << " ("
                  << parsed.error().message.substr(0, 200) << ")"
                  << (ec ? "; it could not be kept aside"
                         : "; kept as " + damaged.filename().string())
                  << std::endl;
        return Json::array();
    }
    Json list = std::move(parsed.value());
    if (!list.is_array()) return Json::array();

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
        if (token == entry.end() || !token->is_string() ||
            token->get_ref<const std::string&>().empty())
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
