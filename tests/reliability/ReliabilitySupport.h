#pragma once
// Shared by the reliability tests: folder digests, free and refused ports, random content.
#include <map>
#include <string>

#include "support/LocalHttpServer.h"

namespace reliability {

// name -> MD5 hex of every regular file directly in `folder` (empty when it is missing).
std::map<std::string, std::string> folderDigests(const std::string& folder);
// A port on 127.0.0.1 that nothing listens on: connections to it are refused.
inline int refusedPort() { return testsupport::LocalHttpServer::refusedPort(); }
// Reproducible pseudo-random bytes.
inline std::string randomBytes(size_t size, unsigned seed) {
    return testsupport::LocalHttpServer::randomBytes(size, seed);
}

} // namespace reliability
