// The text viewer that shows the compile failure report: in the user's editor when there is a
// terminal, in a desktop message box when there is a display, otherwise on standard error.
// A headless run of the program (BRANDWAKE_HEADLESS=1 in the environment) always gets the
// standard error: nothing may wait for a user there.
#pragma once

#include <string>
#include <vector>

namespace bw::viewer {

enum class ViewMode { Editor, Desktop, Stream };

// The report is written in code page 932 (Shift-JIS); every way of showing it wants UTF-8.
// A byte that is no valid Shift-JIS becomes '?'.
std::string Cp932ToUtf8(const std::string& text);

// The editor command: $VISUAL, else $EDITOR; empty when neither is set to something.
std::string EditorCommand(const char* visual, const char* editor);

// The editor needs a terminal; without one, or without an editor, a display; else the stream.
ViewMode ChooseMode(bool terminal, const std::string& editorCommand, bool display);

// The editor command split at blanks into program and arguments. It is never handed to a
// shell, so quotes and other shell syntax have no meaning in it.
std::vector<std::string> SplitCommand(const std::string& command);

// Runs the command with the file as its last argument and waits for it. False when the program
// could not be started (or was not found).
bool RunEditor(const std::vector<std::string>& command, const std::string& file);

// Writes the text to a new private temporary file ending in ".txt"; its name, or empty.
std::string WriteTemporaryCopy(const std::string& text);

// A message box; false when none could be shown.
bool ShowDesktop(const std::string& title, const std::string& text);

// The whole viewer: reads the file and shows it. The process's exit code.
int ViewReport(const char* path);

} // namespace bw::viewer
