#pragma once
#include <string>

namespace engine {
// Percent-encodes everything but RFC 3986's unreserved characters, so a value placed in an
// address (a query value, a path segment) cannot change what the address asks for.
std::string percentEncode(const std::string& value);
} // namespace engine
