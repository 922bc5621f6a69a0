// The program's automation options: run headless, stop after a number of frames, use a fixed
// clock, replay a script of input messages, write frames and render targets as PNG files, and
// report frame times. All of it is off unless the command line asks for it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "windows.h"

namespace bw::automation {

// One scripted message: delivered through the queue before frame `frame` is rendered.
struct ScriptedMessage {
    int frame = 0;
    UINT message = 0; // WM_*; WM_CLOSE for "close"
    WPARAM wparam = 0;
    LPARAM lparam = 0;
};

struct Capture {
    int frame = 0;
    std::string path;
    bool written = false;
};

struct Options {
    bool headless = false;
    int frames = 0;  // 0: no limit
    int stepMs = -1; // -1: the real clock
    std::string inputFile;
    std::vector<ScriptedMessage> script; // sorted by frame, file order within a frame
    std::vector<Capture> captures;
    int dumpFrame = 0; // 0: no dump
    std::string dumpDir;
    int threads = 0; // 0: all cores
    bool stats = false;
    bool help = false;
};

// Parses the command line (argv[0] is the program). Returns true on success; otherwise error
// holds one line that says what is wrong.
bool ParseOptions(int argc, const char* const* argv, Options& out, std::string& error);

// Parses an input script (text of lines "FRAME MESSAGE ARGS..."). name is used in messages.
bool ParseScript(const std::string& text, const std::string& name,
                 std::vector<ScriptedMessage>& out, std::string& error);

// Writes the bytes as the file path: through a temporary name in the same folder that is
// renamed over path once everything is written and synced, or in place when path is a device
// or a pipe. False, with error saying why, when anything failed; no partial file is left then.
bool WriteWholeFile(const std::string& path, const std::vector<unsigned char>& bytes,
                    std::string* error);

// The usage text printed for --help and after a bad option.
const char* Usage();

// Headless means no window from any process of the run: the programs it starts (the report
// viewer among them) find no display, and BRANDWAKE_HEADLESS=1 in their environment tells the
// viewer to write the report to standard error rather than wait in an editor.
void KeepChildrenOffTheDisplay();

// Makes the options the ones in force for the process.
void Install(const Options& options);
const Options& Current();

// Frames presented so far.
int FramesPresented();

// Messages the script has for the frame after the ones already presented, moved into the queue
// (each addressed to the first window). Called by PeekMessageA before it looks at the queue.
void DeliverScriptedMessages();

// The fixed clock's value, or false when the real clock is in use.
bool FixedClock(DWORD* ms);

// Called once after WinMain returns (or when the process exits early): prints the statistics
// line when asked for, reports captures that never happened. Returns the exit code the process
// should end with given the program's own code.
int Finish(int programExitCode);

// Frame wall times in milliseconds, for the statistics line.
struct FrameStats {
    int frames = 0;
    double medianMs = 0;
    double p95Ms = 0;
};
FrameStats ComputeStats(std::vector<double> frameMs);

} // namespace bw::automation
