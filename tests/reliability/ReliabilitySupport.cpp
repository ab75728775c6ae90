/*
 * Fingerprints a folder's files by bare name, leaving out subfolders, so two folders can be
 * compared as maps.
 */
#include "reliability/ReliabilitySupport.h"

#include <filesystem>

#include "UpdateRepository.h"

namespace reliability {

std::map<std::string, std::string> folderDigests(const std::string& folder) {
    std::map<std::string, std::string> out;
    // With an error code, a folder that cannot be opened gives an end iterator and the loop is
    // skipped.
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(folder, ec))
        if (e.is_regular_file()) out[e.path().filename().string()] = devserver::fileMd5Hex(e.path().string());
    return out;
}

} // namespace reliability
