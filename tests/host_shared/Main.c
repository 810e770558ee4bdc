/* A native app's view of libvelk: the same C session as the host API test, linked against the
 * shared library alone. */
#include <stdio.h>

int velk_c_smoke(const char* data_dir);
int velk_c_struct_sizes(const char* data_dir);

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    int requests = velk_c_smoke(argv[1]);
    if (requests != 1) {
        fprintf(stderr, "expected one token request from the app, got %d\n", requests);
        return 1;
    }
    int sizes = velk_c_struct_sizes(argv[1]);
    if (sizes != 0) {
        fprintf(stderr, "struct size check %d failed\n", sizes);
        return 1;
    }
    return 0;
}
