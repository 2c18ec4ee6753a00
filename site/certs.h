#pragma once
// A local certificate authority and a server certificate for loopback, so
// the site can be reached over verified HTTPS on one machine.
#include <filesystem>
#include <string>

namespace ds::site {

/// Writes `dir`/ca.pem (the authority's certificate), `dir`/server.pem and
/// `dir`/server-key.pem (readable by the owner only); the server certificate
/// names 127.0.0.1, ::1 and localhost. The authority's key is thrown away,
/// so it can sign nothing else. Gives the empty text, or what went wrong.
std::string make_certs(const std::filesystem::path& dir);

}  // namespace ds::site
