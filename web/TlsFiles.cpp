#include "web/TlsFiles.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace web {

namespace {

std::string ModeText(mode_t mode) {
    char text[8];
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
    return text;
}

// Why a file cannot be used at all; empty when it can be opened for reading.
std::string Unreadable(const std::string& what, const std::string& path, struct stat& status) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        return "cannot read " + what + " " + path + ": " + std::strerror(errno);
    int statError = fstat(fd, &status) == 0 ? 0 : errno;
    close(fd);
    if (statError != 0)
        return "cannot read " + what + " " + path + ": " + std::strerror(statError);
    if (!S_ISREG(status.st_mode))
        return what + " " + path + " is not a regular file";
    return {};
}

// OpenSSL's reason for the last failure, without the key's bytes (its
// errors never hold them).
std::string OpenSslReason() {
    // The first error is the nearest to the file ("no start line"), later
    // ones are the calls above it.
    unsigned long code = ERR_peek_error();
    const char* reason = code ? ERR_reason_error_string(code) : nullptr;
    ERR_clear_error();
    return reason ? std::string(" (") + reason + ")" : std::string();
}

// No prompt for a passphrase: the server has nobody to ask.
int NoPassphrase(char*, int, int, void*) {
    return 0;
}

struct FreeKey {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};

EVP_PKEY* ReadKey(const std::string& path) {
    std::FILE* file = std::fopen(path.c_str(), "re");
    if (!file)
        return nullptr;
    EVP_PKEY* key = PEM_read_PrivateKey(file, nullptr, NoPassphrase, nullptr);
    std::fclose(file);
    return key;
}

struct FreeContext {
    void operator()(SSL_CTX* context) const { SSL_CTX_free(context); }
};

} // namespace

std::string CheckTlsFiles(const std::string& cert, const std::string& key) {
    if (cert.empty() != key.empty())
        return cert.empty() ? "the web page's key " + key + " is given without its certificate"
                            : "the web page's certificate " + cert + " is given without its key";
    if (cert.empty())
        return {};
    struct stat status {};
    if (std::string problem = Unreadable("the web page's certificate", cert, status);
        !problem.empty())
        return problem;
    if (std::string problem = Unreadable("the web page's key", key, status); !problem.empty())
        return problem;
    if ((status.st_mode & 077) != 0)
        return "the web page's key " + key + " is open to its group or others (mode " +
               ModeText(status.st_mode) +
               "); refused: make it readable by its owner only (chmod 600 " + key + ")";

    ERR_clear_error();
    std::unique_ptr<SSL_CTX, FreeContext> context(SSL_CTX_new(TLS_server_method()));
    if (!context)
        return "cannot set up TLS for the web page" + OpenSslReason();
    if (SSL_CTX_use_certificate_chain_file(context.get(), cert.c_str()) != 1)
        return "the web page's certificate " + cert + " holds no PEM certificate" + OpenSslReason();
    std::unique_ptr<EVP_PKEY, FreeKey> privateKey(ReadKey(key));
    if (!privateKey)
        return "the web page's key " + key + " holds no unencrypted PEM private key" +
               OpenSslReason();
    if (X509_check_private_key(SSL_CTX_get0_certificate(context.get()), privateKey.get()) != 1) {
        ERR_clear_error();
        return "the web page's key " + key + " does not belong to its certificate " + cert;
    }
    return {};
}

} // namespace web
