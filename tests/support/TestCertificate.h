#pragma once

#include "tests/support/TempDir.h"

#include <stdexcept>
#include <string>

#include <stdlib.h>
#include <sys/stat.h>

namespace test {

// A self-signed certificate for 127.0.0.1 and its key, made by Debian's
// openssl in `dir` (cert.pem, key.pem), the key at `keyMode`.
struct TestCertificate {
    std::string cert;
    std::string key;

    explicit TestCertificate(const TempDir& dir, mode_t keyMode = 0600)
        : cert(dir.File("cert.pem")), key(dir.File("key.pem")) {
        std::string command = "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 "
                              "-nodes -days 2 -subj /CN=127.0.0.1 "
                              "-addext subjectAltName=IP:127.0.0.1 -keyout '" +
                              key + "' -out '" + cert + "' >/dev/null 2>&1";
        if (::system(command.c_str()) != 0)
            throw std::runtime_error("openssl req failed");
        ::chmod(key.c_str(), keyMode);
    }
};

} // namespace test
