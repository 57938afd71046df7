// morvane-moviegen: writes the client's bundled movies into a data folder
// (the build's); the same program gives the same pictures and sound.
//
//   morvane-moviegen <data folder>
#include "tools/moviegen/intro.h"

#include <cstdio>
#include <string>

int main(int argc, char** argv)
{
    if (argc != 2 || !*argv[1]) {
        std::fprintf(stderr, "usage: morvane-moviegen <data folder>\n");
        return 1;
    }
    const std::string path = std::string(argv[1]) + "/" + mvmovie::kIntroFileName;
    std::string error;
    if (!mvmovie::WriteMovie(path, mvmovie::IntroMovie(), error)) {
        std::fprintf(stderr, "morvane-moviegen: %s: %s\n", path.c_str(), error.c_str());
        return 1;
    }
    return 0;
}
