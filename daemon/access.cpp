#include "access.h"

#include <algorithm>
#include <boost/asio/ip/address.hpp>
#include <cctype>

namespace dalvexd {
namespace {

std::string Lower(std::string_view text) {
    std::string lower(text);
    // The unsigned char parameter matters: std::tolower is undefined for negative values, which a
    // plain char holding a non-ASCII byte can have.
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return lower;
}

// The host name of a Host header value: "name:port" or "[v6]:port" without the port.
std::string_view HostName(std::string_view host, std::string_view& port) {
    port = {};
    if (!host.empty() && host.front() == '[') {
        const auto close = host.find(']');
        if (close == std::string_view::npos) return {};
        if (close + 1 < host.size() && host[close + 1] == ':') port = host.substr(close + 2);
        // "[::1]:8080" has its bracket at index 4, so this yields "::1" and port "8080". An
        // unclosed bracket yields an empty name, which HostAllowed refuses.
        return host.substr(1, close - 1);
    }
    const auto colon = host.rfind(':');
    if (colon != std::string_view::npos) {
        port = host.substr(colon + 1);
        return host.substr(0, colon);
    }
    return host;
}

// Methods are compared case-sensitively and unknown ones count as changing, so they get the
// stricter checks.
bool IsChangingMethod(std::string_view method) {
    return method != "GET" && method != "HEAD" && method != "OPTIONS";
}

// Compares without an early exit, so the time taken does not tell how much of a guess was
// right.
bool SameSecret(std::string_view a, std::string_view b) {
    unsigned char difference = a.size() == b.size() ? 0 : 1;
    for (std::size_t i = 0; i < a.size(); ++i) {
        // The loop runs over the guess `a`; the modulo wraps the index when the guess is longer
        // than the token. Unequal lengths have already set `difference`, so a repeated token
        // cannot match.
        difference |= static_cast<unsigned char>(a[i] ^ b[i % (b.empty() ? 1 : b.size())]);
    }
    return difference == 0 && !b.empty();
}

}  // namespace

boost::asio::ip::address Unmapped(const boost::asio::ip::address& address) {
    if (address.is_v6() && address.to_v6().is_v4_mapped()) {
        return boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, address.to_v6());
    }
    return address;
}

bool IsLoopbackAddress(const boost::asio::ip::address& address) {
    return Unmapped(address).is_loopback();
}

bool IsLoopbackHost(std::string_view host) {
    if (Lower(host) == "localhost") return true;
    boost::system::error_code error;
    const auto address = boost::asio::ip::make_address(std::string(host), error);
    return !error && IsLoopbackAddress(address);
}

bool LoadToken(const std::string& path, std::string& token, std::string& error) {
    std::string text;
    if (!ReadPrivateFirstLine(path, "the token file", text, error)) return false;
    if (text.size() < 16 || text.find_first_of(" \t") != std::string::npos) {
        error = "the token in " + path + " must be one word of at least 16 characters";
        return false;
    }
    token = text;
    return true;
}

AccessPolicy::AccessPolicy(const Options& options, std::string token)
    : listenHost_(Lower(options.listen.host)),
      port_(options.listen.port),
      loopbackOnly_(IsLoopbackHost(options.listen.host)),
      allowedOrigins_(options.allowedOrigins),
      token_(std::move(token)) {
    for (const auto& host : options.allowedHosts) allowedHosts_.push_back(Lower(host));
}

bool AccessPolicy::HostAllowed(std::string_view host) const {
    std::string_view port;
    const std::string name = Lower(HostName(host, port));
    if (name.empty()) return false;
    // A Host without a port passes whatever port_ is. A given port is compared as text, so "08080"
    // does not match 8080.
    if (!port.empty() && port != std::to_string(port_)) return false;
    if (IsLoopbackHost(name)) return true;
    if (name == listenHost_) return true;
    // On a wildcard address any literal IP address is the daemon itself; a name is not,
    // unless configured (a rebinding attacker's name resolves to it too).
    boost::system::error_code error;
    boost::asio::ip::make_address(name, error);
    if (!error && (listenHost_ == "0.0.0.0" || listenHost_ == "::")) return true;
    return std::find(allowedHosts_.begin(), allowedHosts_.end(), name) != allowedHosts_.end();
}

bool AccessPolicy::IsConfiguredOrigin(std::string_view origin) const {
    return std::find(allowedOrigins_.begin(), allowedOrigins_.end(), origin) !=
           allowedOrigins_.end();
}

bool AccessPolicy::OriginAllowed(std::string_view origin, std::string_view host) const {
    if (origin.empty()) return true;  // not a browser, or a same-origin GET
    // Configured origins are compared exactly, case included, while allowed hosts were lowercased
    // by the constructor.
    if (IsConfiguredOrigin(origin)) return true;
    // The daemon's own page.
    return Lower(origin) == "http://" + Lower(host);
}

bool AccessPolicy::TokenMatches(std::string_view authorization, std::string_view queryToken) const {
    constexpr std::string_view kBearer = "Bearer ";
    if (authorization.size() > kBearer.size() &&
        Lower(authorization.substr(0, kBearer.size())) == "bearer ") {
        // A bearer header with a value decides alone: if it is wrong, the query token is not
        // tried.
        return SameSecret(authorization.substr(kBearer.size()), token_);
    }
    return !queryToken.empty() && SameSecret(queryToken, token_);
}

AccessVerdict AccessPolicy::Check(const AccessRequest& r) const {
    if (r.host.empty()) return {400, "the request has no Host header"};
    // Two Host headers may name two hosts; which one a proxy on the way took is unknown.
    if (r.hostCount > 1) return {400, "the request has more than one Host header"};
    if (!HostAllowed(r.host)) return {403, "host not allowed: " + std::string(r.host)};
    const bool changing = IsChangingMethod(r.method);
    if ((r.webSocketUpgrade || changing) && !OriginAllowed(r.origin, r.host)) {
        return {403, "origin not allowed: " + std::string(r.origin)};
    }
    // A configured origin's preflight is answered without the token, which browsers never
    // send with it; the request that follows needs it as any other.
    if (r.preflight && IsConfiguredOrigin(r.origin)) return {};
    // Off loopback every request needs the token; on loopback none does.
    const bool needsToken = !loopbackOnly_ && (!r.peerIsLoopback || changing);
    if (needsToken && (token_.empty() || !TokenMatches(r.authorization, r.queryToken))) {
        return {401, "a valid access token is required"};
    }
    return {};
}

}  // namespace dalvexd
