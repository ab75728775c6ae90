#pragma once
// Where the update server keeps what the client fetches, as paths under the server's address.
// The development server and the publisher lay out content files under kContentFolder; the
// client learns that address only from the manifest's "base_url".
namespace repository {

constexpr const char* kVersionPath = "/static/kestrel3/android/version_1.0.html";
constexpr const char* kManifestPath = "/static/kestrel3/android/repository_1.0.json";
// The manifest's detached signature, beside it.
constexpr const char* kSignaturePath = "/static/kestrel3/android/repository_1.0.json.sig";
constexpr const char* kContentFolder = "/content/";

} // namespace repository
