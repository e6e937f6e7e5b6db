#include "tests/support/open_files.hpp"

#include <dirent.h>
#include <unistd.h>

std::vector<std::string> nameless_open_files(const std::string& dir, pid_t pid) {
    std::vector<std::string> files;
    const std::string fds = pid == 0 ? "/proc/self/fd" : "/proc/" + std::to_string(pid) + "/fd";
    DIR* d = opendir(fds.c_str());
    if (d == nullptr) return files;
    const std::string deleted = " (deleted)";
    while (dirent* e = readdir(d)) {
        char target[4096];
        const std::string link = fds + "/" + e->d_name;
        const ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
        if (n <= 0) continue;
        const std::string t(target, static_cast<size_t>(n));
        const bool in_dir = t.rfind(dir + "/", 0) == 0 && t.find('/', dir.size() + 1) == std::string::npos;
        const bool gone =
            t.size() > deleted.size() && t.compare(t.size() - deleted.size(), deleted.size(), deleted) == 0;
        if (in_dir && gone) files.push_back(t);
    }
    closedir(d);
    return files;
}

std::vector<std::string> names_in(const std::string& dir) {
    std::vector<std::string> names;
    DIR* d = opendir(dir.c_str());
    if (d == nullptr) return names;
    while (dirent* e = readdir(d)) {
        const std::string name = e->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    closedir(d);
    return names;
}
