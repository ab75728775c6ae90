/*
 * Turns a content folder into the JSON manifest a client reads. scan lists the folder's top and
 * one level below it, digests each file and stores the result; manifestText then prints whatever
 * list is stored, so scan or setFiles has to come first. The order of that list becomes the order
 * of the entries.
 */
#include "UpdateRepository.h"

#include <algorithm>
#include <dirent.h>
#include <sys/stat.h>

#include <cjson/cJSON.h>

#include "update/md5.h"

namespace devserver {

std::string fileMd5Hex(const std::string& path) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return std::string();
    MD5 md5(f);  // reads and closes
    // hex_digest hands over an array made with new[], so it is copied and released here.
    char* hex = md5.hex_digest();
    std::string out = hex ? hex : "";
    delete[] hex;
    return out;
}

namespace {

bool listRegularFiles(const std::string& dir, std::vector<std::string>& names, std::vector<std::string>& dirs) {
    DIR* d = opendir(dir.c_str());
    if (!d) return false;
    while (dirent* e = readdir(d)) {
        std::string n = e->d_name;
        if (n == "." || n == ".." || n[0] == '.') continue;
        struct stat st;
        // stat follows links, so a linked file counts as a regular one, and a dangling link is
        // passed over.
        if (stat((dir + "/" + n).c_str(), &st) != 0) continue;
        if (S_ISREG(st.st_mode)) names.push_back(n);
        if (S_ISDIR(st.st_mode)) dirs.push_back(n);
    }
    closedir(d);
    // readdir promises no order; sorting gives the same manifest for the same content.
    std::sort(names.begin(), names.end());
    std::sort(dirs.begin(), dirs.end());
    return true;
}

} // namespace

bool UpdateRepository::scan(std::string& error) {
    // Cleared first, so a failed scan leaves an empty list and not the previous one.
    files_.clear();
    std::vector<std::string> names, dirs;
    if (!listRegularFiles(options_.root, names, dirs)) {
        error = "cannot read content folder " + options_.root;
        return false;
    }
    for (const std::string& n : names) files_.push_back({n, "0", fileMd5Hex(options_.root + "/" + n), options_.root + "/" + n});
    for (const std::string& sub : dirs) {
        std::vector<std::string> subNames, ignored;
        if (!listRegularFiles(options_.root + "/" + sub, subNames, ignored)) continue;
        for (const std::string& n : subNames) {
            const std::string p = options_.root + "/" + sub + "/" + n;
            files_.push_back({n, sub, fileMd5Hex(p), p});
        }
    }
    for (RepositoryFile& f : files_) {
        struct stat st;
        if (stat(f.path.c_str(), &st) == 0) f.size = static_cast<long long>(st.st_size);
    }
    // Runs last so that it overwrites the real digest; a name matches in whichever folder it sits.
    for (RepositoryFile& f : files_)
        if (std::find(options_.wrongDigest.begin(), options_.wrongDigest.end(), f.name) != options_.wrongDigest.end())
            f.md5 = std::string(32, '0');
    return true;
}

std::string UpdateRepository::manifestText() const {
    cJSON* res = cJSON_CreateArray();
    for (const RepositoryFile& f : files_) {
        cJSON* e = cJSON_CreateObject();
        cJSON_AddStringToObject(e, "name", f.name.c_str());
        cJSON_AddStringToObject(e, "md5", f.md5.c_str());
        cJSON_AddStringToObject(e, "flag", f.flag.c_str());
        // Optional: what the file's download must come to, and the update's total to show.
        if (f.size >= 0) cJSON_AddStringToObject(e, "size", std::to_string(f.size).c_str());
        cJSON_AddItemToArray(res, e);
    }
    for (const std::string& raw : options_.extraEntries) {
        // An entry that does not parse is dropped without an error.
        if (cJSON* e = cJSON_Parse(raw.c_str())) cJSON_AddItemToArray(res, e);
    }
    char* resText = cJSON_PrintUnformatted(res);
    // The array owns the entries added to it, so this frees them too; resText is a separate
    // allocation and lives on.
    cJSON_Delete(res);

    cJSON* root = cJSON_CreateObject();
    if (!options_.omitMainVersion) cJSON_AddStringToObject(root, "main_version", options_.mainVersion.c_str());
    if (!options_.omitQuickLogin) cJSON_AddStringToObject(root, "quick_login", options_.quickLogin.c_str());
    cJSON_AddStringToObject(root, "base_url", options_.baseUrl.c_str());
    // The file list travels as a JSON text inside a string member.
    cJSON_AddStringToObject(root, "res", resText);
    cJSON_free(resText);
    if (options_.padding) cJSON_AddStringToObject(root, "padding", std::string(options_.padding, 'x').c_str());
    char* text = cJSON_Print(root);
    std::string out = text;
    cJSON_free(text);
    cJSON_Delete(root);
    return out;
}

} // namespace devserver
