#pragma once

#include <string>

namespace web {

// The page's certificate and key, looked at before the library loads them,
// so that what is wrong is said in the operator's words and names the file.
// Empty when the pair can serve; otherwise one line. Never holds anything
// read from the key.
//
// Refused: only one of the two given; a file that is missing, unreadable or
// not a regular file; a key open to its group or others (mode & 077); a
// certificate or key that is not PEM (an encrypted key included: nobody is
// there to type its passphrase); a key that does not belong to the
// certificate.
std::string CheckTlsFiles(const std::string& cert, const std::string& key);

} // namespace web
