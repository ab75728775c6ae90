// tw-fileserver FILE...: serves each FILE as /files/<base name> (HEAD and Range supported) on
// 127.0.0.1, prints the port on one line, and runs until its standard input closes. The
// benchmarks run it as a separate process so its memory and threads are not counted as the
// client's.
#include <unistd.h>

#include <cstdio>
#include <string>

#include "support/LocalHttpServer.h"

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: tw-fileserver FILE...\n");
        return 2;
    }
    testsupport::LocalHttpServer server;
    for (int i = 1; i < argc; ++i) {
        std::string path = argv[i];
        server.addDiskFile(path.substr(path.rfind('/') + 1), path);
    }
    std::printf("%d\n", server.port());
    std::fflush(stdout);
    char c;
    while (read(0, &c, 1) > 0) {
    }
    return 0;
}
