// Who may talk to the daemon: the access token, the Host check against DNS rebinding and the
// Origin check against pages of other sites open in the user's browser.
#pragma once

#include <boost/asio/ip/address.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "options.h"

namespace dalvexd {

// True for 127.0.0.0/8, ::1, their IPv4-mapped IPv6 forms (::ffff:127.0.0.1, as a client
// of 127.0.0.1 appears on a "::" listener) and "localhost".
bool IsLoopbackHost(std::string_view host);
// The same for a peer's address.
bool IsLoopbackAddress(const boost::asio::ip::address& address);
// An IPv4-mapped IPv6 address as the IPv4 address it stands for; others as they are.
boost::asio::ip::address Unmapped(const boost::asio::ip::address& address);

// Reads the token from `path`: the file must be a regular file owned by this user and
// readable by nobody else (mode 0600 or stricter), its first line the token (at least 16
// characters). False with `error` otherwise.
bool LoadToken(const std::string& path, std::string& token, std::string& error);

struct AccessRequest {
    std::string_view method;
    std::string_view host;           // the Host header ("" when absent)
    std::string_view origin;         // the Origin header ("" when absent)
    std::string_view authorization;  // the Authorization header
    std::string_view queryToken;     // a "token" query parameter (browsers' WebSockets)
    bool peerIsLoopback = true;
    bool webSocketUpgrade = false;
    // An OPTIONS request with Access-Control-Request-Method: a browser asking whether the
    // request it is about to make may be sent (it never sends credentials with this one).
    bool preflight = false;
    std::size_t hostCount = 1;  // how many Host headers the request has
};

struct AccessVerdict {
    unsigned status = 0;  // 0 allowed, else 400, 401 or 403
    std::string reason;
};

class AccessPolicy {
  public:
    AccessPolicy(const Options& options, std::string token);

    AccessVerdict Check(const AccessRequest& request) const;
    // Whether a cross-origin page may read answers (CORS): a configured origin.
    bool IsConfiguredOrigin(std::string_view origin) const;
    bool HasToken() const { return !token_.empty(); }
    // The port the daemon listens on, once known (the configured one may be 0).
    void SetPort(uint16_t port) { port_ = port; }

  private:
    bool HostAllowed(std::string_view host) const;
    bool OriginAllowed(std::string_view origin, std::string_view host) const;
    bool TokenMatches(std::string_view authorization, std::string_view queryToken) const;

    std::string listenHost_;
    uint16_t port_ = 0;
    bool loopbackOnly_ = true;
    std::vector<std::string> allowedHosts_;
    std::vector<std::string> allowedOrigins_;
    std::string token_;
};

}  // namespace dalvexd
