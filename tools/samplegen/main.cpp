#include "samplegen/SampleGenerator.h"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s FILE [MESSAGES [CONVERSATIONS [SEED]]]\n", argv[0]);
        return 2;
    }
    samplegen::Options options;
    if (argc > 2)
        options.messages = std::atoi(argv[2]);
    if (argc > 3)
        options.conversations = std::atoi(argv[3]);
    if (argc > 4)
        options.seed = std::strtoull(argv[4], nullptr, 10);
    try {
        samplegen::writeSampleBackup(argv[1], options);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s: %s\n", argv[1], e.what());
        return 1;
    }
    return 0;
}
