/*
 * Holds the data and content directories as process-wide strings; setting the data directory also
 * creates its folder.
 */
#include <filesystem>

#include "velk/core/Resources.h"

namespace velk {
namespace {
std::string g_data = "velk-data";
std::string g_content = "content";
}  // namespace

void AppPaths::SetDataDirectory(std::string dir) {
    std::error_code ec;
    // Errors go to `ec`, so nothing is thrown and the path is stored even when creation fails.
    std::filesystem::create_directories(dir, ec);
    g_data = std::move(dir);
}
const std::string& AppPaths::DataDirectory() {
    return g_data;
}
void AppPaths::SetContentDirectory(std::string dir) {
    g_content = std::move(dir);
}
const std::string& AppPaths::ContentDirectory() {
    return g_content;
}
std::string AppPaths::InData(std::string_view relative) {
    return (std::filesystem::path(g_data) / std::filesystem::path(relative)).string();
}

}  // namespace velk
