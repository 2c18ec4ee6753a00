#pragma once
// The service client: the one road to the game site's API, with the curl
// child as the fallback transport and the offline score queue.
#include <filesystem>
#include <string>
#include <vector>

#include "core/clock.h"
#include "core/result.h"
#include "online/http.h"
#include "shell/runtime.h"

namespace ds {

/// What a client takes from the world.
struct NetEnv {
    Clock& clock;                    ///< the pauses between attempts
    std::filesystem::path base_dir;  ///< BASE_DIR: where the queue files lie
    std::string settings_key;        ///< protects "auth_token" in the queue files
    std::string ca_file;             ///< authority to trust for the site; empty: the system's

    static NetEnv from(const Runtime& rt);
};

/// The canonical text of a queue entry: members sorted by name, ", " and
/// ": " between parts, non-ASCII as it is. Equal texts are the same score.
std::string canonical_form(const Json& entry);

class NetClient {
public:
    /// A client of `server_url` (trailing "/" removed); opens its session and
    /// touches no file and no network.
    NetClient(NetEnv env, std::string server_url);
    /// A client of the deployment's GAME_API_URL.
    explicit NetClient(const Runtime& rt);

    /// Does nothing and returns true.
    bool connect() { return true; }
    /// "GET", "POST" or "TICKET" (any capitals): the decoded answer, or the
    /// queued answer for a "POST" that neither transport delivered. Fails with
    /// the fallback's error, or "Unsupported request method: {METHOD}".
    Result<Json> send_request(const std::string& method, const Json& data = Json::object(),
                              int timeout_ms = 5000, bool allow_queue = true);
    /// Sends every pending score again; those not delivered stay queued.
    void sync_pending_scores(int timeout_ms = 5000);
    /// The pending scores, in queue order; changes nothing.
    std::vector<Json> load_cached_scores() const { return _pop_pending(); }
    /// Closes the session.
    void disconnect() { session_.close(); }

    const std::string& server_url() const { return server_url_; }
    const std::filesystem::path& cache_file() const { return cache_file_; }
    const std::filesystem::path& local_file() const { return local_file_; }
    /// The common headers as curl options ("-H", line, ...).
    const std::vector<std::string>& curl_headers() const { return curl_headers_; }

private:
    Result<Json> _request_json(const std::string& method, const std::string& url,
                               const Json& json_data, int timeout_ms, int retries = 3);
    Result<Json> _curl_request_json(const std::string& method, const std::string& url,
                                    const Json& json_data, int timeout_ms);
    /// One attempt through the session, the status and the body judged.
    Result<Json> _primary_once(const std::string& method, const std::string& url,
                               const Json& json_data, int timeout_ms);
    void _queue_ranking(const Json& entry);
    std::vector<Json> _pop_pending() const;
    void _clear_pending();
    Json _load_list(const std::filesystem::path& path) const;
    void _save_list(const std::filesystem::path& path, const Json& list) const;

    NetEnv env_;
    std::string server_url_;
    http::Session session_;
    std::filesystem::path cache_file_;
    std::filesystem::path local_file_;
    std::vector<std::string> curl_headers_;
};

}  // namespace ds
