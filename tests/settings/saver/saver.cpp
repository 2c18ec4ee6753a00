// Saves the settings again and again until it is killed, for the test of a
// save cut short.
//   saver KEY        (config.dat in the working folder)
#include <string>

#include "settings/savedata.h"

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    ds::SaveData store(argv[1]);
    for (long i = 0;; ++i) {
        store.set("player_name", "player " + std::to_string(i));
        store.set("music_volume", static_cast<double>(i % 21) / 20.0);
    }
}
