// Serves GET /metrics over HTTP on a thread of its own, with GNU libmicrohttpd (Debian's
// libmicrohttpd12): one epoll thread for every connection, a time limit for each, a small
// memory limit for a request, and non-blocking writes, so that idle or stalled clients
// and malformed requests neither hold up a scrape nor the runs.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

struct MHD_Daemon;

class MetricsServer {
public:
    // Returns the body of a scrape: the registry's rendering.
    using Render = std::function<std::string()>;

    explicit MetricsServer(Render render);
    ~MetricsServer();
    MetricsServer(const MetricsServer&) = delete;
    MetricsServer& operator=(const MetricsServer&) = delete;

    // Listens on the numeric address (IPv4 or IPv6) and port and starts serving. False
    // with a message such as "cannot listen on 127.0.0.1:9100: Address already in use".
    bool Start(const std::string& address, uint16_t port, std::string& error);
    // The port it listens on (the system's choice when Start was given 0).
    uint16_t Port() const { return boundPort; }

    // Called on the server's thread for each request.
    std::shared_ptr<const std::string> Scrape();

private:
    Render render;
    MHD_Daemon* daemon = nullptr;
    uint16_t boundPort = 0;
    // Scrapes close together share one rendering, so that clients that never read hold
    // one copy between them rather than one each.
    std::mutex lastLock;
    std::shared_ptr<const std::string> last;
    uint64_t lastRenderedUs = 0;
};
