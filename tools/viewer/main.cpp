// viewer FILE: shows a text file and returns when the user is done with it.
#include <cstdio>

#include "ReportView.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: viewer FILE\n");
        return 2;
    }
    return bw::viewer::ViewReport(argv[1]);
}
