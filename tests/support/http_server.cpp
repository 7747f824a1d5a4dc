/*
 * Serves canned HTTP/1.1 answers to tests over loopback sockets. One thread accepts, and each
 * connection gets a thread that parses a request, answers it and loops for the next on the same
 * socket. Tests and connection threads meet in the route, hold and count tables, all guarded by
 * one mutex, with one condition variable announcing changes to them. An answer is recorded first,
 * then waits out its holds, is copied under the lock and is sent without it. Shutdown needs two
 * signals, since a thread may be blocked either on the condition variable or in poll; the stop
 * flag serves the first and a pipe the second.
 */
#include "support/http_server.h"

#include <zlib.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

std::string GzipCompress(const std::string& data)
{
    z_stream stream{};
    // 16 added to the window bits asks for the gzip wrapper.
    if (deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        return {};
    // deflateBound is the worst case for this input and these settings, so the single Z_FINISH
    // call below has room to reach Z_STREAM_END and no output loop is needed.
    std::string out(deflateBound(&stream, data.size()), '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    stream.avail_in = static_cast<uInt>(data.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    int result = deflate(&stream, Z_FINISH);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return result == Z_STREAM_END ? out : std::string();
}

namespace
{
// Tested before each read, not after, so a buffer of exactly 65536 bytes still takes one more
// chunk of up to 4096 before the connection is dropped.
constexpr size_t kMaxHeaderBytes = 64 * 1024;

// Fed in blocks, so the zeros never exist at once.
std::string GzipZeros(size_t count)
{
    z_stream stream{};
    if (deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        return {};
    // The same 1 MiB of zeros is handed to zlib again and again, and the output is collected
    // through a 64 KiB block.
    const std::vector<unsigned char> zeros(size_t{1} << 20, 0);
    std::vector<unsigned char> block(size_t{1} << 16);
    std::string out;
    size_t left = count;
    int result = Z_OK;
    while (result != Z_STREAM_END)
    {
        const size_t take = std::min(left, zeros.size());
        stream.next_in = const_cast<unsigned char*>(zeros.data());
        stream.avail_in = static_cast<uInt>(take);
        left -= take;
        // The last piece must carry Z_FINISH, or the stream never ends. For 2.5 MiB the pieces are
        // 1, 1 and 0.5 MiB, the third one finishing; for a count of 0 the first, empty piece
        // finishes at once and gives a valid gzip stream of nothing.
        const int flush = left == 0 ? Z_FINISH : Z_NO_FLUSH;
        // A full output block means zlib may have more to give for the same input, so it is called
        // again before the next piece. While finishing, Z_OK also means more is to come, even if
        // the block is not full.
        do
        {
            stream.next_out = block.data();
            stream.avail_out = static_cast<uInt>(block.size());
            result = deflate(&stream, flush);
            out.append(reinterpret_cast<const char*>(block.data()), block.size() - stream.avail_out);
        } while (stream.avail_out == 0 || (flush == Z_FINISH && result == Z_OK));
        // Z_BUF_ERROR must not end the loop: it only says that a call could make no progress, as
        // happens when the previous call filled the block exactly and had nothing left over.
        if (result == Z_STREAM_ERROR)
            break;
    }
    deflateEnd(&stream);
    return result == Z_STREAM_END ? out : std::string();
}

const char* Reason(int status)
{
    switch (status)
    {
    case 200:
        return "OK";
    case 204:
        return "No Content";
    case 301:
        return "Moved Permanently";
    case 302:
        return "Found";
    case 304:
        return "Not Modified";
    case 400:
        return "Bad Request";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 500:
        return "Internal Server Error";
    case 503:
        return "Service Unavailable";
    default:
        return "Status";
    }
}

bool SendAll(int fd, const std::string& data)
{
    size_t sent = 0;
    while (sent < data.size())
    {
        // send may take only part of the data, hence the running offset. MSG_NOSIGNAL turns a
        // write to a connection the client has closed into an error return; otherwise SIGPIPE
        // would by default end the whole test process.
        ssize_t n = send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        sent += static_cast<size_t>(n);
    }
    return true;
}

std::string Trim(const std::string& text)
{
    size_t begin = text.find_first_not_of(" \t");
    if (begin == std::string::npos)
        return {};
    size_t end = text.find_last_not_of(" \t\r");
    return text.substr(begin, end - begin + 1);
}

// Parses the request line and headers; false for anything that is not a plausible request.
bool ParseHead(const std::string& head, HttpTestRequest& request)
{
    size_t lineEnd = head.find("\r\n");
    std::string line = head.substr(0, lineEnd);
    size_t space1 = line.find(' ');
    // With no first space the search starts at npos and finds nothing; npos + 1 would wrap to 0.
    // For "GET /a?x=1 HTTP/1.1" the spaces are at 3 and 10, which gives the target "/a?x=1" and
    // the path "/a".
    size_t space2 = line.find(' ', space1 == std::string::npos ? space1 : space1 + 1);
    if (space1 == std::string::npos || space2 == std::string::npos)
        return false;
    request.method = line.substr(0, space1);
    request.target = line.substr(space1 + 1, space2 - space1 - 1);
    request.path = request.target.substr(0, request.target.find('?'));
    // lineEnd stands on the CRLF that ends the previous line, so the next header starts two bytes
    // on. The head keeps its last CRLF, and the loop ends when nothing follows it; a request
    // without headers never enters it.
    while (lineEnd != std::string::npos && lineEnd + 2 < head.size())
    {
        size_t start = lineEnd + 2;
        lineEnd = head.find("\r\n", start);
        std::string header = head.substr(start, lineEnd == std::string::npos ? std::string::npos : lineEnd - start);
        size_t colon = header.find(':');
        if (colon != std::string::npos)
            request.headers.emplace_back(Trim(header.substr(0, colon)), Trim(header.substr(colon + 1)));
    }
    return true;
}
} // namespace

HttpTestResponse HttpTestResponse::Ok(std::string body)
{
    HttpTestResponse response;
    response.body = std::move(body);
    return response;
}

HttpTestResponse HttpTestResponse::Status(int status, std::string body)
{
    HttpTestResponse response;
    response.status = status;
    response.body = std::move(body);
    return response;
}

HttpTestResponse HttpTestResponse::Redirect(std::string location, int status)
{
    HttpTestResponse response;
    response.status = status;
    response.body = "moved";
    response.headers.emplace_back("Location", std::move(location));
    return response;
}

// Only sets the flag: the body is kept plain, and Answer compresses it afresh for each request.
HttpTestResponse HttpTestResponse::Gzip(std::string body)
{
    HttpTestResponse response = Ok(std::move(body));
    response.gzip = true;
    return response;
}

// The stored body is compressed already, so the header is added by hand and the gzip flag stays
// false; with the flag set Answer would compress it a second time. The leading :: picks the free
// function over this member of the same name.
HttpTestResponse HttpTestResponse::GzipZeros(size_t decodedBytes)
{
    HttpTestResponse response = Ok(::GzipZeros(decodedBytes));
    response.headers.emplace_back("Content-Encoding", "gzip");
    return response;
}

HttpTestResponse HttpTestResponse::Held(std::string body)
{
    HttpTestResponse response = Ok(std::move(body));
    response.held = true;
    return response;
}

HttpTestResponse HttpTestResponse::HeldAfter(std::string body, size_t sentBeforeHold)
{
    HttpTestResponse response = Held(std::move(body));
    response.sentBeforeHold = sentBeforeHold;
    return response;
}

HttpTestResponse HttpTestResponse::Drip(std::string body, size_t bytes, std::chrono::milliseconds interval)
{
    HttpTestResponse response = Ok(std::move(body));
    response.dripBytes = bytes;
    response.dripInterval = interval;
    return response;
}

std::string HttpTestRequest::Header(const std::string& name) const
{
    for (const auto& [key, value] : headers)
    {
        if (strcasecmp(key.c_str(), name.c_str()) == 0)
            return value;
    }
    return {};
}

// Any failure returns with listenFd still -1 and no thread started, a state the destructor copes
// with.
HttpTestServer::HttpTestServer()
{
    if (pipe2(stopPipe, O_CLOEXEC) != 0)
    {
        std::perror("test server: pipe");
        return;
    }
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
    {
        std::perror("test server: socket");
        return;
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel choose a free port, which getsockname then reads back into address.
    address.sin_port = 0;
    socklen_t length = sizeof(address);
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 || listen(fd, 64) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
    {
        std::perror("test server: bind");
        close(fd);
        return;
    }
    port = ntohs(address.sin_port);
    // Set only once bind and listen have worked, as IsRunning judges by it, and before the thread
    // starts, because AcceptLoop reads it without the lock.
    listenFd = fd;
    acceptThread = std::thread(&HttpTestServer::AcceptLoop, this);
}

HttpTestServer::~HttpTestServer()
{
    {
        // The flag is set under the mutex so that a waiter cannot test it, find it false and then
        // go to sleep just after the notification has passed.
        std::lock_guard<std::mutex> lock(mutex);
        stopping = true;
    }
    changed.notify_all();
    if (stopPipe[1] >= 0)
    {
        // Never read: the pipe stays readable and every poll of the server returns.
        ssize_t ignored = write(stopPipe[1], "x", 1);
        (void)ignored;
    }
    // The accept thread goes first because it is the one that adds to connections. The descriptors
    // are closed only after all the joins, since the threads poll them until they end.
    if (acceptThread.joinable())
        acceptThread.join();
    // The accept thread has ended, so nothing adds connections any more.
    for (std::thread& connection : connections)
        connection.join();
    if (listenFd >= 0)
        close(listenFd);
    for (int fd : stopPipe)
    {
        if (fd >= 0)
            close(fd);
    }
}

std::string HttpTestServer::Url(const std::string& path) const
{
    return "http://127.0.0.1:" + std::to_string(port) + path;
}

void HttpTestServer::Route(const std::string& path, HttpTestResponse response)
{
    std::lock_guard<std::mutex> lock(mutex);
    // Replacing a route wakes nobody. A request already held on this path goes on waiting for a
    // Release, and if none of its answer has gone out yet, it then sends the new response.
    routes[path] = RouteEntry{std::move(response), false};
}

void HttpTestServer::RoutePrefix(const std::string& prefix, HttpTestResponse response)
{
    // Release marks entries of routes, and a prefix answer has none. If held stayed set with a
    // first part to send, WaitForRelease would find no route for the path and the answer would be
    // cut off.
    response.held = false;
    std::lock_guard<std::mutex> lock(mutex);
    prefixRoutes[prefix] = std::move(response);
}

void HttpTestServer::Release(const std::string& path)
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        auto route = routes.find(path);
        // Only an existing entry can be marked, so a Release before the Route call has no effect:
        // Route creates its entry unreleased.
        if (route != routes.end())
            route->second.released = true;
    }
    changed.notify_all();
}

void HttpTestServer::HoldPrefix(const std::string& prefix)
{
    std::lock_guard<std::mutex> lock(mutex);
    // emplace leaves an existing entry alone, so holding a prefix twice keeps the count of the
    // answers already waiting. One ReleasePrefix then undoes both calls.
    heldPrefixes.emplace(prefix, 0);
}

void HttpTestServer::ReleasePrefix(const std::string& prefix)
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        heldPrefixes.erase(prefix);
    }
    changed.notify_all();
}

int HttpTestServer::HeldCount(const std::string& prefix) const
{
    std::lock_guard<std::mutex> lock(mutex);
    auto held = heldPrefixes.find(prefix);
    return held == heldPrefixes.end() ? 0 : held->second;
}

int HttpTestServer::RequestCount(const std::string& path) const
{
    std::lock_guard<std::mutex> lock(mutex);
    auto count = counts.find(path);
    return count == counts.end() ? 0 : count->second;
}

bool HttpTestServer::WaitForRequests(const std::string& path, int count, std::chrono::milliseconds timeout) const
{
    std::unique_lock<std::mutex> lock(mutex);
    // Woken by Answer, which notifies after each count. A path gets its entry with its first
    // request, so even a count of 0 waits for one to arrive.
    return changed.wait_for(lock, timeout, [&] {
        auto found = counts.find(path);
        return found != counts.end() && found->second >= count;
    });
}

std::vector<HttpTestRequest> HttpTestServer::Requests() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return requests;
}

bool HttpTestServer::WaitReadable(int fd) const
{
    pollfd fds[2] = {{fd, POLLIN, 0}, {stopPipe[0], POLLIN, 0}};
    for (;;)
    {
        int n = poll(fds, 2, -1);
        if (n < 0 && errno == EINTR)
            continue;
        // The stop pipe is looked at before the fd, so a stopping server returns false even when a
        // busy client still has data ready.
        if (n < 0 || fds[1].revents != 0)
            return false;
        // A hang-up or socket error counts as readable too; the recv that follows then reports it
        // and the caller closes the connection.
        return fds[0].revents != 0;
    }
}

void HttpTestServer::AcceptLoop()
{
    while (WaitReadable(listenFd))
    {
        int fd = accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        // An answer goes out as its head and then its body: without this the body waits for the
        // client's delayed acknowledgement of the head, 40 ms a transfer that no real server costs.
        const int noDelay = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &noDelay, sizeof(noDelay));
        std::lock_guard<std::mutex> lock(mutex);
        connections.emplace_back(&HttpTestServer::Serve, this, fd);
    }
}

// Owns fd and closes it on each way out. The buffer outlives a single request, because one recv
// may bring the start of the next request along with the current one.
void HttpTestServer::Serve(int fd)
{
    std::string buffer;
    char chunk[4096];
    for (;;)
    {
        size_t headEnd;
        while ((headEnd = buffer.find("\r\n\r\n")) == std::string::npos)
        {
            if (buffer.size() > kMaxHeaderBytes || !WaitReadable(fd))
            {
                close(fd);
                return;
            }
            ssize_t n = recv(fd, chunk, sizeof(chunk), 0);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
            {
                close(fd);
                return;
            }
            buffer.append(chunk, static_cast<size_t>(n));
        }

        HttpTestRequest request;
        // headEnd is the start of the blank-line marker; adding 2 leaves the last header its CRLF,
        // which ParseHead uses to find its end.
        if (!ParseHead(buffer.substr(0, headEnd + 2), request))
            break;
        buffer.erase(0, headEnd + 4);
        // A request body is read and ignored.
        size_t bodyLength = std::strtoul(request.Header("Content-Length").c_str(), nullptr, 10);
        // Without a Content-Length header the length parses as 0 and nothing is awaited. Otherwise
        // the body must be taken off the connection, or its bytes would be read as the next
        // request line.
        while (buffer.size() < bodyLength)
        {
            if (!WaitReadable(fd))
            {
                close(fd);
                return;
            }
            ssize_t n = recv(fd, chunk, sizeof(chunk), 0);
            if (n <= 0)
            {
                close(fd);
                return;
            }
            buffer.append(chunk, static_cast<size_t>(n));
        }
        // Removes the body alone: with 12 bytes buffered and a length of 5, the remaining 7 begin
        // the next request.
        buffer.erase(0, bodyLength);

        if (!Answer(fd, request) || strcasecmp(request.Header("Connection").c_str(), "close") == 0)
            break;
    }
    close(fd);
}

bool HttpTestServer::WaitForRelease(std::unique_lock<std::mutex>& lock, const std::string& path)
{
    // The route is looked up by path at each wake, since waiting gives up the lock and the entry
    // may have been replaced meanwhile.
    changed.wait(lock, [&] {
        auto current = routes.find(path);
        return stopping || current == routes.end() || current->second.released;
    });
    return !stopping && routes.find(path) != routes.end();
}

bool HttpTestServer::WaitForPrefixRelease(std::unique_lock<std::mutex>& lock, const std::string& path)
{
    // Finds the first held prefix in map order. With "/a" and "/a/b" both held, a request for
    // "/a/b" waits under "/a" and counts only there; once that is released, the loop finds "/a/b"
    // and waits and counts under it.
    const auto holder = [&] {
        return std::find_if(heldPrefixes.begin(), heldPrefixes.end(),
                            [&](const auto& held) { return path.compare(0, held.first.size(), held.first) == 0; });
    };
    for (auto held = holder(); held != heldPrefixes.end() && !stopping; held = holder())
    {
        // A copy, because ReleasePrefix erases the map entry, and the key with it, while this
        // thread still needs the text to test for it.
        const std::string prefix = held->first;
        ++held->second;
        changed.notify_all();
        // The release erases the prefix's entry, and its count with it; a hold of it again before
        // this answer wakes is a new entry, which holds the answer anew.
        changed.wait(lock, [&] { return stopping || heldPrefixes.count(prefix) == 0; });
    }
    return !stopping;
}

bool HttpTestServer::SendBody(int fd, const HttpTestResponse& response, const std::string& body, size_t offset)
{
    // Without dripping, one piece is the whole body. With 10 bytes and dripBytes 4 the pieces are
    // 4, 4 and 2, with an interval before the second and the third.
    const size_t piece = response.dripBytes == 0 ? body.size() : response.dripBytes;
    while (offset < body.size())
    {
        if (offset != 0 && response.dripBytes != 0)
        {
            std::unique_lock<std::mutex> lock(mutex);
            // A timed wait instead of a sleep, so that a stopping server cuts the interval short.
            // True means stopping; running out of time gives false and the next piece is sent.
            if (changed.wait_for(lock, response.dripInterval, [this] { return stopping; }))
                return false;
        }
        const size_t count = std::min(piece, body.size() - offset);
        if (!SendAll(fd, body.substr(offset, count)))
            return false;
        offset += count;
    }
    return true;
}

bool HttpTestServer::Answer(int fd, const HttpTestRequest& request)
{
    HttpTestResponse response;
    {
        std::unique_lock<std::mutex> lock(mutex);
        // Recorded before any hold, so a test can wait for a request to arrive while its answer is
        // still kept back.
        ++counts[request.path];
        requests.push_back(request);
        changed.notify_all();
        if (!WaitForPrefixRelease(lock, request.path))
            return false;

        auto route = routes.find(request.path);
        if (route == routes.end())
        {
            response = HttpTestResponse::Status(404, "not found");
            size_t matched = 0;
            for (const auto& [prefix, answer] : prefixRoutes)
            {
                // Keeps the longest match: for "/tiles/7/3" the prefix "/tiles/" matches with 7
                // characters and "/tiles/7/" then replaces it with 9. The >= lets an empty prefix
                // match as well, as matched starts at 0.
                if (request.path.compare(0, prefix.size(), prefix) == 0 && prefix.size() >= matched)
                {
                    response = answer;
                    matched = prefix.size();
                }
            }
        }
        else
        {
            // Held without a first part: the answer is the route's as it stands at the release.
            if (route->second.response.held && route->second.response.sentBeforeHold == 0)
            {
                if (!WaitForRelease(lock, request.path))
                    return false;
                route = routes.find(request.path);
            }
            // Copied so that compressing and sending run without the mutex; a slow client would
            // otherwise block every other request and each call from the test.
            response = route->second.response;
        }
    }

    std::string body = response.gzip ? GzipCompress(response.body) : response.body;
    std::string head = "HTTP/1.1 " + std::to_string(response.status) + " " + Reason(response.status) + "\r\n";
    head += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    if (response.gzip)
        head += "Content-Encoding: gzip\r\n";
    for (const auto& [name, value] : response.headers)
        head += name + ": " + value + "\r\n";
    head += "\r\n";
    // A HEAD answer still states the length its body would have. It has been through the waits
    // above, but a hold after a first part does not apply, as no body is sent.
    if (request.method == "HEAD")
        return SendAll(fd, head);
    size_t offset = 0;
    if (response.held && response.sentBeforeHold != 0)
    {
        // Clamped to the body, so a larger sentBeforeHold sends all of it and then still waits for
        // the release before the connection takes another request.
        offset = std::min(response.sentBeforeHold, body.size());
        if (!SendAll(fd, head + body.substr(0, offset)))
            return false;
        // The lock must end with this block: SendBody takes the same mutex between dripped pieces
        // and would deadlock if it were still held here.
        std::unique_lock<std::mutex> lock(mutex);
        if (!WaitForRelease(lock, request.path))
            return false;
    }
    else if (!SendAll(fd, head))
        return false;
    return SendBody(fd, response, body, offset);
}
