/*
 * Turns a socket's ends into text through the error_code overloads, so a peer already gone gives a
 * placeholder instead of an exception.
 */
#include "devlib/net/AsioTCPServer.h"

namespace vesk {

namespace {

std::string text(const boost::asio::ip::tcp::endpoint& endpoint,
                 const boost::system::error_code& ec) {
    if (ec)
        return "?";
    // IPv6 gets no brackets: ::1 with port 80 gives ::1:80.
    return endpoint.address().to_string() + ":" + std::to_string(endpoint.port());
}

}  // namespace

std::string localEndpointText(const boost::asio::ip::tcp::socket& socket) {
    boost::system::error_code ec;
    const auto endpoint = socket.local_endpoint(ec);
    return text(endpoint, ec);
}

std::string remoteEndpointText(const boost::asio::ip::tcp::socket& socket) {
    boost::system::error_code ec;
    const auto endpoint = socket.remote_endpoint(ec);
    return text(endpoint, ec);
}

std::string remoteAddressText(const boost::asio::ip::tcp::socket& socket) {
    boost::system::error_code ec;
    const auto endpoint = socket.remote_endpoint(ec);
    // Without the port, two connections from one host give equal text.
    return ec ? std::string("?") : endpoint.address().to_string();
}

}  // namespace vesk
