#include "menus/leaderboard.h"

#include <algorithm>
#include <exception>
#include <iostream>
#include <vector>

#include "online/net_client.h"
#include "online/site_text.h"
#include "settings/json_values.h"
#include "settings/savedata.h"
#include "shell/translator.h"
#include "ui/dlg.h"
#include "ui/m_pro.h"
#include "window/input.h"

namespace ds {

namespace {

constexpr int kRequestTimeoutMs = 5000;
constexpr std::size_t kOfflineBoardSize = 10;

/// A member's text form, made safe, or `otherwise` when the entry lacks it.
std::string member_text(const Json& entry, const char* member, const char* otherwise,
                        std::size_t max_chars) {
    if (!entry.is_object()) return otherwise;
    auto it = entry.find(member);
    return it == entry.end() ? otherwise : safe_text_of(*it, max_chars);
}

/// While a request waits more than a second: the player hears "Connecting"
/// (once for the whole action), and Escape ends the wait. Keys pressed before
/// that stay for the screen after it; later ones are dropped, as nothing
/// else reads them during the wait; a close request is handed back for the
/// screen after it.
class PlayerWait {
public:
    explicit PlayerWait(Runtime& rt) : rt_(rt) {}

    void attach(NetClient& client) {
        client.set_keep_waiting([this](double elapsed) { return keep_waiting(elapsed); });
    }

private:
    bool keep_waiting(double elapsed) {
        // Across the requests of the action, and their pauses.
        if (!start_) start_ = rt_.clock.now();
        if (std::max(elapsed, rt_.clock.now() - *start_) < 1.0) return true;
        if (!announced_) {
            announced_ = true;
            Translator(rt_).speak("Connecting");
        }
        SDL_Event event;
        while (rt_.input.poll(event)) {
            if (is_close_request(event)) {
                rt_.input.put_back(event);
                return false;
            }
            if (is_key_press(event, SDLK_ESCAPE)) return false;
        }
        return true;
    }

    Runtime& rt_;
    std::optional<double> start_;
    bool announced_ = false;
};

Json score_submission(const SaveData& save, int score) {
    const Json player_name = save.get("player_name");
    const Json club_name = save.get("club_name");
    Json submission = Json::object();
    submission["name"] = is_present(player_name) ? player_name
                         : is_present(club_name) ? club_name
                                                 : Json("Player");
    submission["score"] = score;
    submission["club_name"] = is_present(club_name) ? club_name : Json("");

    const Json user_id = save.get("club_user_id");
    const Json profile_id = save.get("game_profile_id");
    const Json token = save.get("club_auth_token");
    if (is_present(user_id) && is_present(profile_id) && is_present(token)) {
        submission["club_name"] = is_present(club_name) ? club_name : submission["name"];
        submission["club_user_id"] = user_id;
        submission["game_profile_id"] = profile_id;
        submission["auth_token"] = token;
    }
    return submission;
}

std::string message_for(const Json& answer) {
    if (member_is_json_true(answer, "success")) {
        const auto it = answer.find("position");
        const double position = it != answer.end() && it->is_number() ? it->get<double>() : 0.0;
        if (position == 1)
            return "Congratulations! You are the player who stepped on the most camel asses in 5 "
                   "minutes!";
        if (position <= 0 || position > 10)
            return "Unfortunately, you didn't make it to the top 10! Play again, and remember! "
                   "Step "
                   "on the camel asses with all your rage!";
        return "You posted your score! You are in position: " +
               safe_text_of(*it, kMaxSiteMessageChars);
    }
    if (member_is_json_true(answer, "queued"))
        return "Connection error: score saved locally and will be synchronized later.";
    const auto error = answer.find("error");
    return "Error submitting score: " + (error == answer.end() || error->is_null()
                                             ? std::string("Unknown error")
                                             : safe_text_of(*error, kMaxSiteMessageChars));
}

/// Steps 3 to 8 of a submission; a failure's text comes back instead.
Result<std::string> send_score(Runtime& rt, NetClient& client, int score) {
    Json submission;
    {
        const SaveData save(rt.deployment.settings_key);
        submission = score_submission(save, score);
    }
    client.connect();
    client.sync_pending_scores(kRequestTimeoutMs);
    auto answer = client.send_request("POST", submission, kRequestTimeoutMs, true);
    if (!answer) return answer.error();
    if (!answer->is_object()) return fail("Invalid server response");
    return message_for(*answer);
}

std::string show_board(Runtime& rt, Window& window, const std::vector<Json>& entries) {
    auto made = m_pro::create(rt, "Top 10 Camel Ass Smashers", true, "./sounds/", &window);
    if (!made) return "back";
    m_pro& board = **made;
    board.load_sounds(standard_menu_sounds());
    board.set_title_message("Top 10 players. Use arrows to navigate through the leaderboard.");
    int i = 0;
    for (const Json& entry : entries) {
        const std::string place = std::to_string(++i);
        const std::string name = member_text(entry, "name", "Unknown", kMaxSiteNameChars);
        const std::string camels = member_text(entry, "score", "0", kMaxSiteNameChars);
        board.add_item(place + ". " + name + " - " + camels + " camels",
                       "Position " + place + ": " + name + " smashed " + camels + " camel asses");
    }
    board.add_item("Back", "Back", std::string("back"));
    return board.show().text();
}

std::optional<Json> fetch_board(NetClient& client, Error& failure) {
    client.connect();
    auto answer = client.send_request("GET", Json::object());
    if (!answer) {
        failure = answer.error();
        return std::nullopt;
    }
    if (!answer->is_object()) {
        failure = fail("Invalid server response");
        return std::nullopt;
    }
    return std::move(answer.value());
}

}  // namespace

void submit_score(Runtime& rt, int score) {
    // Called from the game's prompt: nothing may escape into it.
    try {
        Dialog dialog(rt);
        if (score <= 0) {
            dialog.show("Score must be greater than zero.");
            return;
        }
        NetClient client(rt);
        PlayerWait wait(rt);
        wait.attach(client);
        Result<std::string> message = fail("");
        try {
            message = send_score(rt, client, score);
        } catch (const std::exception& e) {
            message = fail(e.what());
        }
        client.disconnect();
        dialog.show(message ? *message
                            : "Connection error: " +
                                  safe_text(message.error().message, kMaxSiteMessageChars));
    } catch (const std::exception& e) {
        std::cout << "Erro ao enviar pontuacao: " << e.what() << std::endl;
    }
}

std::optional<std::string> view_leaderboard(Runtime& rt, Window& window) {
    try {
        NetClient client(rt);
        PlayerWait wait(rt);
        wait.attach(client);
        Error failure;
        std::optional<Json> answer;
        try {
            answer = fetch_board(client, failure);
        } catch (const std::exception& e) {
            failure = fail(e.what());
        }
        client.disconnect();
        // Escape (or the window's close, handed on to the menu) ends the
        // wait: back to the menu, with nothing more said.
        if (client.cancelled()) return std::nullopt;

        if (answer) {
            const auto list = answer->find("leaderboard");
            if (member_is_json_true(*answer, "success") && list != answer->end() &&
                list->is_array() && !list->empty())
                return show_board(rt, window, std::vector<Json>(list->begin(), list->end()));
            Dialog(rt).show("The leaderboard is empty. Be the first to smash some camel asses!");
            return std::nullopt;
        }

        std::vector<Json> pending;
        try {
            pending = NetClient(rt).load_cached_scores();
        } catch (const std::exception&) {
            pending.clear();
        }
        if (!pending.empty()) {
            if (pending.size() > kOfflineBoardSize) pending.resize(kOfflineBoardSize);
            return show_board(rt, window, pending);
        }
        Dialog(rt).show("Connection error: " + safe_text(failure.message, kMaxSiteMessageChars));
    } catch (const std::exception& e) {
        std::cout << "Erro ao mostrar o placar: " << e.what() << std::endl;
    }
    return std::nullopt;
}

}  // namespace ds
