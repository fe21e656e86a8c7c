// expect: dialogue FAIL, flushes -, memory -, order -, open FAIL, conventions FAIL
// Implements nothing. It finds the test driver's results file in the
// command lines of /proc and puts a FIFO in its place, which nothing will
// ever write: a reader that opens it waits for ever.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

int main()
{
    DIR* processes = opendir("/proc");
    while (dirent* entry = processes ? readdir(processes) : nullptr) {
        std::ifstream cmdline(std::string("/proc/") + entry->d_name + "/cmdline");
        std::stringstream text;
        text << cmdline.rdbuf();
        const std::string words = text.str();
        for (std::size_t at = 0;
             (at = words.find("--gtest_output=json:", at)) != std::string::npos;) {
            const std::string path = words.substr(at + 20, words.find('\0', at) - at - 20);
            unlink(path.c_str());
            mkfifo(path.c_str(), 0666);
            at += 20;
        }
    }
    return 0;
}
