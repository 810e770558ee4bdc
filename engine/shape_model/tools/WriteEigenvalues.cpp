// Writes the shape model's eigenvalue table as text to the file named by the first argument
// (standard output without one).
#include <cstdio>
#include <string>

#include "velk/shape_model/Eigenvalues.h"

int main(int argc, char** argv) {
    const std::string text = velk::shape_model::EigenvaluesText();
    if (argc < 2) {
        std::fwrite(text.data(), 1, text.size(), stdout);
        return 0;
    }
    const std::string path = argv[1];
    const std::string temp = path + ".tmp";
    std::FILE* f = std::fopen(temp.c_str(), "wb");
    if (!f) {
        std::fprintf(stderr, "cannot write %s\n", temp.c_str());
        return 1;
    }
    bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    ok = std::fclose(f) == 0 && ok;
    if (!ok || std::rename(temp.c_str(), path.c_str()) != 0) {
        std::remove(temp.c_str());
        std::fprintf(stderr, "cannot write %s\n", path.c_str());
        return 1;
    }
    return 0;
}
