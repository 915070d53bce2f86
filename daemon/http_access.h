// What the access rules need of an HTTP request, read from its header: the one mapping the
// server and the request fuzzer share.
#pragma once

#include <boost/beast/http.hpp>
#include <boost/beast/websocket/rfc6455.hpp>
#include <string>

#include "access.h"
#include "api_router.h"

namespace dalvexd {

// `queryToken` keeps the "token" query parameter the result points into.
template <class Body>
AccessRequest AccessRequestOf(const boost::beast::http::request<Body>& request, bool peerIsLoopback,
                              std::string& queryToken) {
    namespace http = boost::beast::http;
    AccessRequest access;
    access.method = request.method_string();
    access.host = request[http::field::host];
    access.hostCount = request.count(http::field::host);
    access.origin = request[http::field::origin];
    access.authorization = request[http::field::authorization];
    queryToken = QueryParameter(request.target(), "token");
    access.queryToken = queryToken;
    access.peerIsLoopback = peerIsLoopback;
    access.webSocketUpgrade = boost::beast::websocket::is_upgrade(request);
    access.preflight = request.method() == http::verb::options &&
                       request.count(http::field::access_control_request_method) > 0;
    return access;
}

}  // namespace dalvexd
