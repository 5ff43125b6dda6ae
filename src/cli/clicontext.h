#pragma once

#include <ostream>
#include <string>

#include <wx/filename.h>
#include <wx/string.h>

class CliSignals;

// What every command of tomeferry-cli is given: where results and
// summaries go (out) and where progress and messages go (err), the global
// options, and the signals.
struct CliContext {
    std::ostream& out;
    std::ostream& err;
    bool quiet = false;
    // Whether err is a terminal (live progress lines) and how wide it is.
    bool errIsTerminal = false;
    int terminalColumns = 80;
    CliSignals& signals;
};

// Text as tomeferry-cli writes it: UTF-8, whatever the locale says.
inline std::string utf8(const wxString& text) {
    const wxScopedCharBuffer bytes = text.utf8_str();
    return std::string(bytes.data(), bytes.length());
}

// A folder named on the command line, meant from where the program runs.
inline wxString absoluteFolder(const std::string& utf8Text) {
    wxFileName folder = wxFileName::DirName(wxString::FromUTF8(utf8Text.data(), utf8Text.size()));
    folder.MakeAbsolute();
    return folder.GetPath();
}
