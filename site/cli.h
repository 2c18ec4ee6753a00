#pragma once
// The commands of the dunestomp-site program.
#include <iosfwd>
#include <string>
#include <vector>

namespace ds::site {

/// Runs one command line (without the program name); gives the exit status.
///   make-certs DIR
///   add-club-account --db FILE --email E --name N [--admin]   (password on standard input)
///   serve --db FILE --cert FILE --key FILE --update-dir DIR [--host H] [--port N]
int run_command(const std::vector<std::string>& args, std::istream& in, std::ostream& out,
                std::ostream& err);

}  // namespace ds::site
