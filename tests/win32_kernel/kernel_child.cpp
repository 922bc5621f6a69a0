// Started by the process tests: writes its arguments, one per line, to the file named by
// KERNEL_CHILD_RECORD, its working folder to KERNEL_CHILD_CWD, and exits with the code in
// KERNEL_CHILD_EXIT; with KERNEL_CHILD_SLEEP_MS it first sleeps, with KERNEL_CHILD_ABORT it
// ends by a signal.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

int main(int argc, char** argv) {
    if (const char* ms = getenv("KERNEL_CHILD_SLEEP_MS")) usleep((useconds_t)atoi(ms) * 1000);
    if (const char* record = getenv("KERNEL_CHILD_RECORD")) {
        if (FILE* fp = fopen(record, "wb")) {
            for (int i = 0; i < argc; i++)
                fprintf(fp, "%s\n", argv[i]);
            fclose(fp);
        }
    }
    if (const char* cwdRecord = getenv("KERNEL_CHILD_CWD")) {
        char cwd[4096];
        if (getcwd(cwd, sizeof cwd) != nullptr)
            if (FILE* fp = fopen(cwdRecord, "wb")) {
                fputs(cwd, fp);
                fclose(fp);
            }
    }
    if (getenv("KERNEL_CHILD_ABORT") != nullptr) raise(SIGKILL);
    if (getenv("KERNEL_CHILD_STDOUT") != nullptr) fputs("to stdout\n", stdout);
    const char* code = getenv("KERNEL_CHILD_EXIT");
    return code != nullptr ? atoi(code) : 0;
}
