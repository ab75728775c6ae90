// Manifest texts and their comparison with a content folder: whatever the text, the update
// either refuses it or plans only bare file names, deletes only files it has, and fetches only
// names the manifest lists with a digest to check them against.
#include <cjson/cJSON.h>

#include <algorithm>
#include <cstring>
#include <map>

#include "FuzzSupport.h"
#include "update/ContentUpdateMD5.h"
#include "update/ManifestFiles.h"

namespace {

// No separator, no control character.
bool bare(const std::string& n) {
    if (n.empty() || n == "." || n == "..") return false;
    return std::none_of(n.begin(), n.end(), [](char c) {
        const unsigned char u = static_cast<unsigned char>(c);
        return u == '/' || u == '\\' || u < 0x20 || u == 0x7f;
    });
}

bool contains(const std::vector<std::string>& v, const std::string& s) {
    return std::find(v.begin(), v.end(), s) != v.end();
}

} // namespace

TARNWICK_FUZZ_TARGET(manifest) {
    // The folder the manifest is compared with: names the seeds use, with one digest each.
    static const std::map<std::string, std::string> local = {
        {"base.out", "8a5e0c5b2f3c4d1e9f0a1b2c3d4e5f60"},
        {"game.out", "00000000000000000000000000000000"},
        {"lobby.png", "d41d8cd98f00b204e9800998ecf8427e"},
        {"stale.out", "ffffffffffffffffffffffffffffffff"},
    };
    const std::string text(reinterpret_cast<const char*>(data), size);
    cJSON* manifest = cJSON_ParseWithLength(text.data(), text.size());
    if (!manifest) return 0;
    // The update keeps the manifest re-printed for the scripts.
    char* printed = cJSON_Print(manifest);
    cJSON_free(printed);

    ContentUpdateMD5::Comparison c;
    const int r = ContentUpdateMD5::compareManifest(manifest, local, c);
    // How often each name is listed: with repeats, the last entry's flag and digest stand.
    std::map<std::string, int> listed;
    const cJSON* resText = cJSON_GetObjectItemCaseSensitive(manifest, "res");
    cJSON* res = cJSON_IsString(resText) ? cJSON_Parse(resText->valuestring) : nullptr;
    const cJSON* e = nullptr;
    // The entries read without a tree are the JSON library's: an array of objects parses, to
    // as many entries, with the same names where the library keeps them whole.
    bool objects = cJSON_IsArray(res);
    size_t count = 0;
    cJSON_ArrayForEach(e, res) {
        objects = objects && cJSON_IsObject(e);
        ++count;
    }
    if (cJSON_IsString(resText)) {
        ManifestFiles files;
        const bool parsed = files.parse(resText->valuestring, std::strlen(resText->valuestring));
        FUZZ_CHECK(parsed == objects);
        if (parsed) {
            FUZZ_CHECK(files.count() == count);
            size_t i = 0;
            cJSON_ArrayForEach(e, res) {
                const cJSON* n = cJSON_GetObjectItemCaseSensitive(e, "name");
                const ManifestFiles::File f = files.at(i++);
                FUZZ_CHECK(f.hasName == cJSON_IsString(n));
                if (cJSON_IsString(n) && f.name.find('\0') == std::string_view::npos) FUZZ_CHECK(f.name == n->valuestring);
            }
        }
    }
    cJSON_ArrayForEach(e, res) {
        const cJSON* n = cJSON_GetObjectItemCaseSensitive(e, "name");
        if (cJSON_IsString(n)) ++listed[n->valuestring];
    }
    cJSON_Delete(res);
    cJSON_Delete(manifest);
    if (r != 0) {
        FUZZ_CHECK(r == 1);
        FUZZ_CHECK(c.downloads.empty() && c.deletes.empty() && c.files.count() == 0);
        return 0;
    }
    for (const std::string& n : c.deletes) {
        FUZZ_CHECK(bare(n));
        FUZZ_CHECK(local.count(n));
        // A file is deleted because the manifest changed it or no longer lists it (with
        // repeats, an earlier entry may have changed it).
        ManifestFiles::File d;
        const bool listedNow = c.files.find(n, d);
        FUZZ_CHECK(!listedNow || d.md5 != local.at(n) || listed[n] > 1);
        if (listedNow) FUZZ_CHECK(contains(c.downloads, n));
    }
    for (const std::string& n : c.downloads) {
        FUZZ_CHECK(bare(n));
        FUZZ_CHECK(n != "repository.json"); // would be taken for the manifest
        ManifestFiles::File f;
        FUZZ_CHECK(c.files.find(n, f) && f.hasMd5 && f.hasFlag);
        // Nothing the text had after an escaped NUL is lost: no name, digest or flag holds one.
        FUZZ_CHECK(f.md5.find('\0') == std::string_view::npos && f.flag.find('\0') == std::string_view::npos);
        auto l = local.find(n);
        if (l == local.end()) FUZZ_CHECK(f.flag == "0" || listed[n] > 1);
        else FUZZ_CHECK(contains(c.deletes, n));
    }
    for (const auto& kv : local)
        if (!c.files.has(kv.first)) FUZZ_CHECK(contains(c.deletes, kv.first));
    // A size is a whole number of bytes or none (-1).
    for (size_t i = 0; i < c.files.count(); ++i) FUZZ_CHECK(c.files.at(i).size >= -1);
    return 0;
}
