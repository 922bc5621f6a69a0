// The report in a window of its own on an X11 display: scrollable, as large as the screen
// allows, with a title that says what happened and an OK button.
#pragma once

#include <string>

namespace bw::viewer {

// Shows the UTF-8 text until the user closes the window (OK, Return, Escape or the window
// manager's close). False when there is no X11 display or no font to draw with; nothing was
// shown then.
bool ShowReportWindow(const std::string& title, const std::string& utf8);

} // namespace bw::viewer
