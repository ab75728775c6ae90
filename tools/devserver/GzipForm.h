#pragma once
// The gzip form of a text file, as an update server sends it to a client that accepts gzip
// (and as a static server's gzip_static finds it beside the file, NAME.gz).
#include <string>

namespace devserver {

// Text: no zero byte, and no control byte but tab, line breaks, form feed, backspace and
// escape. Scripts, JSON and the like are; pictures, sounds and compiled Lua are not.
bool isText(const std::string& bytes);
// The gzip member of `bytes` (RFC 1952), the same bytes for the same input (no time, no name).
std::string gzipOf(const std::string& bytes);
// The gzip form worth sending for `bytes`: its gzip member when it is text of 1 KiB or more
// and the member is smaller by a tenth at least; empty otherwise.
std::string gzipFormOf(const std::string& bytes);
// Whether an Accept-Encoding value takes gzip ("gzip", "x-gzip", "*", not with q=0).
bool acceptsGzip(const std::string& acceptEncoding);

} // namespace devserver
