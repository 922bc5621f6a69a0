// Stands in for the external compiler in the pipeline tests. It records the arguments it was
// given and writes the listing, object output and exit code the test chose, all through the
// environment it inherits:
//   FAKE_CGC_RECORD   file that receives one argument per line
//   FAKE_CGC_SOURCE   file that receives a copy of the source file it was given
//   FAKE_CGC_LISTING  text written to the listing file (-l)
//   FAKE_CGC_OBJECT   text written to the object output file (-o)
//   FAKE_CGC_EXIT     exit code (default 0)
//   FAKE_CGC_PID      file that receives its process id, first of all
//   FAKE_CGC_SLEEP_MS milliseconds it waits before it writes its outputs
//   FAKE_CGC_SIGNAL   signal it ends itself with after writing its outputs, as a crash would
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <unistd.h>

static void WriteText(const char* path, const char* text) {
    if (path == nullptr || text == nullptr) return;
    FILE* fp = fopen(path, "wb");
    if (fp == nullptr) return;
    fputs(text, fp);
    fclose(fp);
}

static void CopyFile(const char* from, const char* to) {
    if (from == nullptr || to == nullptr) return;
    FILE* in = fopen(from, "rb");
    FILE* out = fopen(to, "wb");
    if (in != nullptr && out != nullptr) {
        char buffer[4096];
        size_t got;
        while ((got = fread(buffer, 1, sizeof buffer, in)) > 0)
            fwrite(buffer, 1, got, out);
    }
    if (in != nullptr) fclose(in);
    if (out != nullptr) fclose(out);
}

int main(int argc, char** argv) {
    if (const char* pidFile = getenv("FAKE_CGC_PID")) {
        if (FILE* fp = fopen(pidFile, "wb")) {
            fprintf(fp, "%d\n", (int)getpid());
            fclose(fp);
        }
    }
    if (const char* sleepMs = getenv("FAKE_CGC_SLEEP_MS")) {
        const long ms = atol(sleepMs);
        timespec pause{ms / 1000, (ms % 1000) * 1000000L};
        while (nanosleep(&pause, &pause) != 0) {
        }
    }
    const char* object = nullptr;
    const char* listing = nullptr;
    for (int i = 2; i + 1 < argc; i++) {
        if (strcmp(argv[i], "-o") == 0)
            object = argv[i + 1];
        else if (strcmp(argv[i], "-l") == 0)
            listing = argv[i + 1];
    }
    if (const char* record = getenv("FAKE_CGC_RECORD")) {
        if (FILE* fp = fopen(record, "wb")) {
            for (int i = 0; i < argc; i++)
                fprintf(fp, "%s\n", argv[i]);
            fclose(fp);
        }
    }
    if (argc > 1) CopyFile(argv[1], getenv("FAKE_CGC_SOURCE"));
    WriteText(listing, getenv("FAKE_CGC_LISTING"));
    WriteText(object, getenv("FAKE_CGC_OBJECT"));
    if (const char* signalNumber = getenv("FAKE_CGC_SIGNAL")) {
        // A sanitizer's own handler would turn the crash into an exit.
        const int sig = atoi(signalNumber);
        signal(sig, SIG_DFL);
        raise(sig);
    }
    const char* code = getenv("FAKE_CGC_EXIT");
    return code != nullptr ? atoi(code) : 0;
}
