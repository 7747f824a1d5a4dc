/*
 * Runs one https transfer whose answer is a redirect to a plain http server and checks that curl
 * refuses to follow it. The TLS server does its setup in its constructor: it makes a key and a
 * self-signed certificate, listens on a free port, writes the certificate out for the client and
 * serves one connection on its own thread. The test thread meanwhile performs the transfer, then
 * compares curl's result with what both servers saw.
 */
#include "core/http.h"
#include "support/gate.h"
#include "support/http_server.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>

namespace
{
// An https server on 127.0.0.1 for one connection, with a certificate of its own made here: every
// request gets a 302 to the given location. The client trusts it through CertificatePath.
class TlsRedirectServer
{
public:
    explicit TlsRedirectServer(std::string location) : location(std::move(location))
    {
        key.reset(EVP_EC_gen("P-256"));
        certificate.reset(X509_new());
        context.reset(SSL_CTX_new(TLS_server_method()));
        // Each early return leaves the thread unstarted, which is how IsRunning tells the test
        // that the setup failed.
        if (!key || !certificate || !context || !MakeCertificate() || !Listen())
            return;
        SSL_CTX_use_certificate(context.get(), certificate.get());
        SSL_CTX_use_PrivateKey(context.get(), key.get());
        // The certificate signs itself, so this one PEM file can serve the client as its list of
        // CAs.
        FILE* file = std::fopen(certificatePath.c_str(), "w");
        if (!file)
            return;
        PEM_write_X509(file, certificate.get());
        std::fclose(file);
        // Started last, because Serve uses the context, the listening socket and the location
        // without a lock.
        thread = std::thread([this] { Serve(); });
    }

    ~TlsRedirectServer()
    {
        // Set before the join: while no client has come, Serve looks at the flag between polls of
        // 50 ms and would otherwise wait on.
        stopping.store(true);
        if (thread.joinable())
            thread.join();
        // Closed only after the join, so Serve never polls a descriptor that is already closed.
        if (listenFd >= 0)
            close(listenFd);
    }

    bool IsRunning() const { return thread.joinable(); }
    std::string Url(const std::string& path) const { return "https://127.0.0.1:" + std::to_string(port) + path; }
    const std::string& CertificatePath() const { return certificatePath; }
    // True once a request arrived over TLS and got its answer.
    bool Answered() const { return answered.load(); }

private:
    struct Free
    {
        void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
        void operator()(X509* p) const { X509_free(p); }
        void operator()(SSL_CTX* p) const { SSL_CTX_free(p); }
        void operator()(SSL* p) const { SSL_free(p); }
    };

    bool MakeCertificate()
    {
        X509* cert = certificate.get();
        // The version field counts from zero, so 2 means X.509 v3, the version that has
        // extensions.
        X509_set_version(cert, 2);
        ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
        X509_gmtime_adj(X509_getm_notBefore(cert), -60);
        X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
        X509_set_pubkey(cert, key.get());
        X509_NAME* name = X509_get_subject_name(cert);
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1,
                                   -1, 0);
        // Issuer and subject are the same name, as a self-signed certificate needs.
        X509_set_issuer_name(cert, name);
        X509V3_CTX extensions;
        X509V3_set_ctx_nodb(&extensions);
        X509V3_set_ctx(&extensions, cert, cert, nullptr, nullptr, 0);
        // The client connects to an IP address, so the name check needs an IP entry; CA:TRUE lets
        // the certificate act as its own issuer.
        for (const auto& [nid, value] : {std::pair<int, const char*>{NID_subject_alt_name, "IP:127.0.0.1"},
                                         {NID_basic_constraints, "critical,CA:TRUE"}})
        {
            X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &extensions, nid, value);
            if (!extension)
                return false;
            // X509_add_ext stores a copy, so the extension is still ours to free.
            X509_add_ext(cert, extension, -1);
            X509_EXTENSION_free(extension);
        }
        // Signing comes last because the signature covers every field set above; X509_sign returns
        // the signature's length, or 0 on failure.
        return X509_sign(cert, key.get(), EVP_sha256()) > 0;
    }

    bool Listen()
    {
        listenFd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        // The port stays 0, so the system picks a free one, and getsockname reads it back for Url.
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof(address);
        if (listenFd < 0 || bind(listenFd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
            listen(listenFd, 4) != 0 || getsockname(listenFd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            return false;
        port = ntohs(address.sin_port);
        return true;
    }

    void Serve()
    {
        pollfd waiting{listenFd, POLLIN, 0};
        // A poll result of 0 is a time-out, after which the flag is read again; a connection or an
        // error ends the loop.
        while (!stopping.load() && poll(&waiting, 1, 50) == 0)
            continue;
        if (stopping.load())
            return;
        const int fd = accept(listenFd, nullptr, nullptr);
        if (fd < 0)
            return;
        std::unique_ptr<SSL, Free> ssl(SSL_new(context.get()));
        // The SSL object does not own the descriptor, hence the separate close at the end.
        SSL_set_fd(ssl.get(), fd);
        if (SSL_accept(ssl.get()) == 1)
        {
            std::string request;
            char buffer[1024];
            int got = 0;
            // The search runs over all bytes so far, so a blank line split between two reads is
            // still found.
            while (request.find("\r\n\r\n") == std::string::npos &&
                   (got = SSL_read(ssl.get(), buffer, sizeof(buffer))) > 0)
                request.append(buffer, static_cast<size_t>(got));
            const std::string answer =
                "HTTP/1.1 302 Found\r\nLocation: " + location + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
            if (SSL_write(ssl.get(), answer.data(), static_cast<int>(answer.size())) > 0)
                answered.store(true);
            SSL_shutdown(ssl.get());
        }
        close(fd);
    }

    std::string location;
    TempDir directory;
    // The initializer uses directory, which must therefore be declared before it.
    std::string certificatePath = directory.File("server.pem");
    std::unique_ptr<EVP_PKEY, Free> key;
    std::unique_ptr<X509, Free> certificate;
    std::unique_ptr<SSL_CTX, Free> context;
    int listenFd = -1;
    uint16_t port = 0;
    std::atomic<bool> stopping{false};
    std::atomic<bool> answered{false};
    std::thread thread;
};
} // namespace

// A transfer that began over TLS follows no redirect to plain http, so the key in its query never
// travels in clear; the TLS leg itself is trusted and answered.
TEST(HttpRedirects, FromHttpsOnlyToHttps)
{
    HttpTestServer plain;
    ASSERT_TRUE(plain.IsRunning());
    plain.Route("/tile", HttpTestResponse::Ok("tile"));
    TlsRedirectServer tls(plain.Url("/tile?access_token=SECRET"));
    ASSERT_TRUE(tls.IsRunning());

    HttpHandleRules rules;
    // Redirects are allowed here, so the refusal comes from the target's protocol and not from a
    // limit of zero.
    rules.maxRedirects = 5;
    rules.totalTimeoutMs = static_cast<long>(std::chrono::milliseconds(kGateTimeout).count());
    std::unique_ptr<CURL, void (*)(CURL*)> handle(CreateHttpHandle(rules), curl_easy_cleanup);
    ASSERT_NE(handle, nullptr);
    curl_easy_setopt(handle.get(), CURLOPT_CAINFO, tls.CertificatePath().c_str());
    HttpBodySink sink;
    PrepareHttpTransfer(handle.get(), tls.Url("/tile?access_token=SECRET"), sink, 1000);
    EXPECT_EQ(curl_easy_perform(handle.get()), CURLE_UNSUPPORTED_PROTOCOL);
    EXPECT_TRUE(tls.Answered());
    // A followed redirect would get a 200 from this route and show up as a request here and as
    // bytes in the sink.
    EXPECT_EQ(plain.RequestCount("/tile"), 0);
    EXPECT_TRUE(sink.bytes.empty());
}
