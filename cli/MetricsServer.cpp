/*
 * Serves the metrics text over HTTP with libmicrohttpd. Start opens the listening socket through
 * Listen and hands it to the daemon, which calls Answer for requests with the server object as its
 * context. Answer takes the text from Scrape, which renders anew only when the last rendering is
 * too old, and wraps it in a Body that ReadBody reads piece by piece and FreeBody releases. Other
 * paths and methods get a short fixed text from Queue.
 */
#include "cli/MetricsServer.h"

#include <microhttpd.h>

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// An idle or stalled connection is closed after this long; Prometheus's scrape timeout
// defaults to 10 s.
constexpr unsigned CONNECTION_TIMEOUT_S = 15;
// The request line and headers of one connection; a request that does not fit is refused.
constexpr size_t CONNECTION_MEMORY_BYTES = size_t(32) * 1024;
// Kept well below a raised descriptor limit; beyond it new connections wait in the backlog.
constexpr unsigned CONNECTION_LIMIT = 4096;
// Scrapes within this time of each other get the same rendering.
constexpr uint64_t SHARED_RENDERING_US = uint64_t(200) * 1000;

const char METRICS_TYPE[] = "text/plain; version=0.0.4; charset=utf-8";

// A steady clock does not go back when the system time is set, so the unsigned difference in
// Scrape cannot wrap.
uint64_t NowUs()
{
    return uint64_t(
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

// Carries a shared_ptr through the library's void pointer. Each response owns one, which keeps its
// rendering alive for a slow client after Scrape has moved on to a newer one.
struct Body {
    std::shared_ptr<const std::string> text;
};

// Called repeatedly with a growing position; it copies what fits in `buffer` and returns the
// number of bytes.
ssize_t ReadBody(void* cls, uint64_t position, char* buffer, size_t capacity)
{
    const std::string& text = *static_cast<Body*>(cls)->text;
    if (position >= text.size())
        return MHD_CONTENT_READER_END_OF_STREAM;
    const size_t n = std::min(capacity, size_t(text.size() - position));
    text.copy(buffer, n, size_t(position));
    return ssize_t(n);
}

void FreeBody(void* cls)
{
    delete static_cast<Body*>(cls);
}

// The response refers to `text` without copying it, so the text must outlive the response; the
// callers pass string literals. Returning MHD_NO makes the library close the connection.
MHD_Result Queue(MHD_Connection* connection, unsigned status, const char* text, const char* allow = nullptr)
{
    MHD_Response* response =
        MHD_create_response_from_buffer(std::strlen(text), const_cast<char*>(text), MHD_RESPMEM_PERSISTENT);
    if (response == nullptr)
        return MHD_NO;
    MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, "text/plain; charset=utf-8");
    if (allow != nullptr)
        MHD_add_response_header(response, MHD_HTTP_HEADER_ALLOW, allow);
    const MHD_Result result = MHD_queue_response(connection, status, response);
    // This gives up only our own reference; a queued response is kept by the connection until it
    // is sent.
    MHD_destroy_response(response);
    return result;
}

MHD_Result Answer(void* cls, MHD_Connection* connection, const char* url, const char* method, const char*, const char*,
                  size_t* uploadSize, void**)
{
    // Whatever a request carries is not read: the answer comes at once and the body is dropped.
    *uploadSize = 0;
    const bool get = std::strcmp(method, MHD_HTTP_METHOD_GET) == 0;
    const bool head = std::strcmp(method, MHD_HTTP_METHOD_HEAD) == 0;
    // The path is judged before the method, so a POST to an unknown path, or to "/", gets 404 and
    // not 405.
    if (std::strcmp(url, "/metrics") != 0) {
        if (std::strcmp(url, "/") == 0 && (get || head))
            return Queue(connection, MHD_HTTP_OK, "nelvar-cli: the metrics are at /metrics\n");
        return Queue(connection, MHD_HTTP_NOT_FOUND, "not found; the metrics are at /metrics\n");
    }
    if (!get && !head)
        return Queue(connection, MHD_HTTP_METHOD_NOT_ALLOWED, "only GET and HEAD\n", "GET, HEAD");
    // Once the response exists it owns the Body and releases it through FreeBody. Only when its
    // creation fails must the Body be deleted here.
    auto* body = new Body{static_cast<MetricsServer*>(cls)->Scrape()};
    MHD_Response* response =
        MHD_create_response_from_callback(body->text->size(), size_t(64) * 1024, ReadBody, body, FreeBody);
    if (response == nullptr) {
        delete body;
        return MHD_NO;
    }
    MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, METRICS_TYPE);
    const MHD_Result result = MHD_queue_response(connection, MHD_HTTP_OK, response);
    MHD_destroy_response(response);
    return result;
}

// A listening socket of our own, so that a port in use is named plainly.
int Listen(const std::string& address, uint16_t port, uint16_t& bound, std::string& error)
{
    sockaddr_storage storage{};
    socklen_t length = 0;
    // Both pointers view the same storage; ss_family, set by the branch that parsed the address,
    // tells which one is valid.
    auto* in = reinterpret_cast<sockaddr_in*>(&storage);
    auto* in6 = reinterpret_cast<sockaddr_in6*>(&storage);
    if (inet_pton(AF_INET, address.c_str(), &in->sin_addr) == 1) {
        in->sin_family = AF_INET;
        in->sin_port = htons(port);
        length = sizeof *in;
    } else if (inet_pton(AF_INET6, address.c_str(), &in6->sin6_addr) == 1) {
        in6->sin6_family = AF_INET6;
        in6->sin6_port = htons(port);
        length = sizeof *in6;
    } else {
        error = "'" + address + "' is not a numeric address";
        return -1;
    }
    // Brackets keep an IPv6 address apart from the port: [::1]:9100.
    const std::string shown =
        (storage.ss_family == AF_INET6 ? "[" + address + "]" : address) + ":" + std::to_string(port);
    const int fd = socket(storage.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        error = "cannot listen on " + shown + ": " + std::strerror(errno);
        return -1;
    }
    const int one = 1;
    // Lets a restarted program bind the port while old connections still linger in TIME_WAIT.
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    // Keeps a socket on "::" to IPv6 whatever the system's default, so it does not claim the IPv4
    // port as well.
    if (storage.ss_family == AF_INET6)
        setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
    if (bind(fd, reinterpret_cast<sockaddr*>(&storage), length) != 0 || listen(fd, 1024) != 0) {
        // The message is made before close, which may change errno.
        error = "cannot listen on " + shown + ": " + std::strerror(errno);
        close(fd);
        return -1;
    }
    // Asks for the actual port, since port 0 lets the system choose one. `length` is reset because
    // the call takes the buffer's size in it.
    length = sizeof storage;
    getsockname(fd, reinterpret_cast<sockaddr*>(&storage), &length);
    bound = ntohs(storage.ss_family == AF_INET6 ? in6->sin6_port : in->sin_port);
    return fd;
}

}  // namespace

MetricsServer::MetricsServer(Render renderMetrics) : render(std::move(renderMetrics)) {}

MetricsServer::~MetricsServer()
{
    // Stopping the daemon ends its thread before the members that Answer uses through `this` are
    // destroyed.
    if (daemon != nullptr)
        MHD_stop_daemon(daemon);
}

std::shared_ptr<const std::string> MetricsServer::Scrape()
{
    // Held while rendering too, so a scrape arriving meanwhile waits and shares the result.
    const std::lock_guard<std::mutex> guard(lastLock);
    const uint64_t now = NowUs();
    // A text rendered at 0 ms is still handed out at 199 ms and replaced at 200 ms.
    if (last == nullptr || now - lastRenderedUs >= SHARED_RENDERING_US) {
        last = std::make_shared<const std::string>(render());
        lastRenderedUs = now;
    }
    return last;
}

bool MetricsServer::Start(const std::string& address, uint16_t port, std::string& error)
{
    const int fd = Listen(address, port, boundPort, error);
    if (fd < 0)
        return false;
    // The descriptor is the daemon's from here; it closes it when it stops.
    daemon = MHD_start_daemon(MHD_USE_EPOLL_INTERNAL_THREAD, 0, nullptr, nullptr, Answer, this,
                              MHD_OPTION_LISTEN_SOCKET, fd, MHD_OPTION_CONNECTION_LIMIT, CONNECTION_LIMIT,
                              MHD_OPTION_CONNECTION_TIMEOUT, CONNECTION_TIMEOUT_S, MHD_OPTION_CONNECTION_MEMORY_LIMIT,
                              CONNECTION_MEMORY_BYTES, MHD_OPTION_END);
    if (daemon == nullptr) {
        close(fd);
        error = "the HTTP server did not start";
        return false;
    }
    return true;
}
