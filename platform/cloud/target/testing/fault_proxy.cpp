/*
 * Each connection is handled from start to end by a thread of its own: the acceptor thread takes
 * it from a loopback listener, and its thread reads the request, logs it, looks for a planned
 * fault and then either answers itself or relays the server's bytes. The planned faults, the
 * request log and the list of open clients are shared between the test's thread and these threads
 * under one mutex, which is released before an answer is sent or relayed. Ending the proxy follows
 * a fixed order: stop accepting, wake the connections, join their threads, and close the listener
 * last.
 */
#include "platform/cloud/target/testing/fault_proxy.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <stdexcept>

namespace quillary::cloud::target::testing {

namespace {

// send may take only part of the data, so the loop goes on from where it stopped. A size of 0
// succeeds at once, which is what a request without a body needs.
bool sendAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        // MSG_NOSIGNAL turns a write to a closed connection into an error return; a SIGPIPE would
        // end the whole test program.
        ssize_t put = ::send(fd, data, size, MSG_NOSIGNAL);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) return false;
        data += put;
        size -= static_cast<std::size_t>(put);
    }
    return true;
}

std::string lowerCase(std::string text) {
    // The cast to unsigned char matters: tolower is undefined for negative values, which a plain
    // char above 127 can be.
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// The head of a request, up to its blank line; false when the connection ends before.
bool readHead(int fd, std::string& head, std::string& rest) {
    char buffer[8192];
    for (;;) {
        // One recv can bring the head and the start of the body together, so what follows the
        // blank line goes to `rest` and must be counted as body already read.
        std::size_t end = head.find("\r\n\r\n");
        if (end != std::string::npos) {
            rest = head.substr(end + 4);
            head.resize(end + 4);
            return true;
        }
        // Gives up on a head that passes 1 MiB without a blank line.
        if (head.size() > 1 << 20) return false;
        ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        head.append(buffer, static_cast<std::size_t>(got));
    }
}

}  // namespace

FaultProxy::FaultProxy(std::uint16_t serverPort) : serverPort_(serverPort) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener_ < 0) throw std::runtime_error("cannot make a socket");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // The port in `address` is 0, so the kernel picks a free one and getsockname writes it back
    // for url() and port().
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0 || ::listen(listener_, 64) != 0) {
        ::close(listener_);
        throw std::runtime_error("cannot listen");
    }
    port_ = ntohs(address.sin_port);
    // Started last, when the listener and port are set and nothing after it can throw.
    acceptor_ = std::thread([this] { accept(); });
}

FaultProxy::~FaultProxy() {
    // The flag is set before the shutdown that wakes accept4. Once the acceptor is joined, no
    // client or thread can be added, so the steps below see complete lists.
    stopping_ = true;
    ::shutdown(listener_, SHUT_RDWR);
    acceptor_.join();
    {
        std::lock_guard lock(mutex_);
        // Wakes threads blocked reading from their client. Each thread closes its own descriptor.
        for (int client : clients_) ::shutdown(client, SHUT_RDWR);
    }
    // Joined without the mutex, because serve() takes it to remove its client; holding it here
    // would deadlock.
    for (std::thread& thread : threads_) thread.join();
    ::close(listener_);
}

std::string FaultProxy::url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
}

void FaultProxy::plan(PlannedFault fault) {
    std::lock_guard lock(mutex_);
    faults_.push_back(std::move(fault));
}

std::vector<std::string> FaultProxy::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

std::size_t FaultProxy::faultsPending() const {
    std::lock_guard lock(mutex_);
    return faults_.size();
}

void FaultProxy::accept() {
    for (;;) {
        int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) {
            if (errno == EINTR) continue;
            return;  // shut down
        }
        std::lock_guard lock(mutex_);
        if (stopping_) {
            ::close(client);
            return;
        }
        // Listed before its thread starts, so serve() finds the descriptor to erase.
        clients_.push_back(client);
        threads_.emplace_back([this, client] { serve(client); });
    }
}

void FaultProxy::serve(int client) {
    std::string head;
    std::string body;
    if (readHead(client, head, body)) {
        // For "PUT /dav/x HTTP/1.1" the spaces are at 3 and 10: the method is "PUT" and the path
        // the 6 characters from 4, "/dav/x".
        std::size_t firstSpace = head.find(' ');
        std::size_t secondSpace = head.find(' ', firstSpace + 1);
        std::string method = head.substr(0, firstSpace);
        std::string path = head.substr(firstSpace + 1, secondSpace - firstSpace - 1);
        // The body, by its length, and the head with "Connection: close" in place of its own.
        std::size_t length = 0;
        std::string rewritten;
        std::size_t at = head.find("\r\n") + 2;
        rewritten = head.substr(0, at);
        // Stops at the final CRLF, the blank line, which is added again after the new Connection
        // header.
        while (at < head.size() - 2) {
            std::size_t end = head.find("\r\n", at);
            std::string line = head.substr(at, end - at);
            at = end + 2;
            std::string name = lowerCase(line.substr(0, line.find(':')));
            if (name == "content-length") length = std::stoul(line.substr(line.find(':') + 1));
            if (name == "connection" || name == "keep-alive") continue;
            rewritten += line + "\r\n";
        }
        // Makes the server close after its answer; that close is what ends the relay loop below.
        rewritten += "Connection: close\r\n\r\n";
        char buffer[65536];
        // The body is read before any fault is answered, since closing a socket with unread data
        // can reset the connection and lose the answer.
        while (body.size() < length) {
            ssize_t got = ::recv(client, buffer, sizeof buffer, 0);
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) break;
            body.append(buffer, static_cast<std::size_t>(got));
        }
        std::optional<PlannedFault> fault;
        {
            std::lock_guard lock(mutex_);
            requests_.push_back(method + " " + path);
            // The first match in the order planned wins and is used up, so a repeated request
            // reaches the server. The size check keeps the subtraction from wrapping: for
            // "/dav/x/y.json" and "y.json" the comparison starts at 13 - 6 = 7.
            auto planned = std::find_if(faults_.begin(), faults_.end(), [&](const PlannedFault& candidate) {
                return (candidate.method.empty() || candidate.method == method) &&
                       path.size() >= candidate.pathSuffix.size() &&
                       path.compare(path.size() - candidate.pathSuffix.size(), candidate.pathSuffix.size(),
                                    candidate.pathSuffix) == 0;
            });
            if (planned != faults_.end()) {
                fault = *planned;
                faults_.erase(planned);
            }
        }
        if (fault && fault->stall) {
            // No answer: the connection stays open until the proxy ends.
            while (!stopping_) {
                // Whatever arrives is dropped. The read also ends when the client hangs up, or
                // when the destructor shuts the socket down.
                ssize_t got = ::recv(client, buffer, sizeof buffer, 0);
                if (got <= 0 && !(got < 0 && errno == EINTR)) break;
            }
        } else if (fault) {
            std::string answer = "HTTP/1.1 " + std::to_string(fault->status) + " Planned\r\n";
            for (const auto& [name, value] : fault->headers) answer += name + ": " + value + "\r\n";
            answer += "Content-Length: 0\r\nConnection: close\r\n\r\n";
            sendAll(client, answer.data(), answer.size());
        } else {
            int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            address.sin_port = htons(serverPort_);
            if (server >= 0 && ::connect(server, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                sendAll(server, rewritten.data(), rewritten.size()) && sendAll(server, body.data(), body.size())) {
                for (;;) {
                    ssize_t got = ::recv(server, buffer, sizeof buffer, 0);
                    if (got < 0 && errno == EINTR) continue;
                    if (got <= 0 || !sendAll(client, buffer, static_cast<std::size_t>(got))) break;
                }
            }
            if (server >= 0) ::close(server);
        }
    }
    {
        // Erased before the close: a closed descriptor's number can be given to a new socket, and
        // the destructor would then shut down the wrong one.
        std::lock_guard lock(mutex_);
        std::erase(clients_, client);
    }
    ::shutdown(client, SHUT_RDWR);
    ::close(client);
}

}  // namespace quillary::cloud::target::testing
