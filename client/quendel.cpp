// The quendel client: placeholder until the connection set-up lands.
#include <cstdio>
#include <cstdlib>

int main(int argc, char **argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s <hostname> <checksum>\n", argv[0]);
        std::exit(1);
    }
    return 1;
}
