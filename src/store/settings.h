#pragma once

#include <vector>

#include <wx/string.h>

// The user's settings and the search history, kept in SettingsFile (an INI
// file in wxFileConfig's format, UTF-8): group "Sysoption" with SaveTo,
// SaveFormat, AutoClean and TaskCount, group "History" with word1 … word8.
// Written only on the main thread; workers read the values without a lock.

extern wxString SaveTo;  // folder the books go to; the home folder by default
extern long SaveFormat;  // 0 plain text, 1 EPUB, anything else no book
extern bool AutoClean;   // remove a task with its files once it completes
extern long TaskCount;   // how many tasks may download at once, 0 to 8
// Check every complete task for new chapters once after start-up.
// Sysoption/CheckUpdatesAtStart, stored only while it is on, so that a file
// of a program that never turned it on stays as it was.
extern bool CheckUpdatesAtStart;
// How many connections a site gets at most, shared by every task, search
// and check on it (1 to 8). Sysoption/MaxConnections, stored only when it
// is not the default.
extern long MaxConnections;
constexpr long DefaultMaxConnections = 4;
// How TXT books are written: "gbk" (as always; characters GBK lacks are
// left out), "gb18030" (every character) or "utf-8" (with a byte-order
// mark). Sysoption/TextEncoding.
extern wxString TextEncoding;
// Simplified/Traditional conversion of books as they are written: "none",
// "s" (Traditional to Simplified), "t" (Simplified to Traditional), "tw"
// (Taiwan), "hk" (Hong Kong). Sysoption/ChineseConversion.
extern wxString ChineseConversion;
// The proxy every request goes through, "" for the environment's:
// http://, https:// or socks5h:// with host (an IPv6 address in brackets)
// and port, and an optional user and password, percent-escaped as in any
// URL ("http://me:p%40ss@[::1]:3128"). Sysoption/Proxy; a file that holds
// a user and password is written readable by its owner only. Read by the
// fetch operations at the start of every transfer.
extern wxString Proxy;
// The proxy as it may be shown: its password as ***. Also any text that
// merely looks like an address, so that a refused one can be shown.
wxString proxyForDisplay(const wxString& proxy);
// Why a proxy address is refused, or "" when it is taken. One line, never
// with the password.
wxString proxyRefusal(const wxString& proxy);

// The search box's keywords, most recent first; kept by the search page.
extern std::vector<wxString> SearchHistory;
// How many keywords the settings file keeps.
constexpr int HistoryWords = 8;

// The settings file; the task list sets it to defaultSettingsFile().
extern wxString SettingsFile;
// DataFolder + separator + "TMF.ini".
wxString defaultSettingsFile();

// The settings by the names the settings file gives them (SaveTo,
// SaveFormat, AutoClean, TaskCount, CheckUpdatesAtStart, MaxConnections,
// TextEncoding, ChineseConversion, Proxy), for the command line.
std::vector<wxString> settingNames();
// A setting's value as the file stores it (SaveFormat 0 or 1, AutoClean 0 or
// 1; a proxy's password as ***); empty for a name that is none of them.
wxString settingText(const wxString& name);
// Sets one setting from text with the settings dialog's checks: SaveTo any
// folder (not empty), SaveFormat "txt", "epub", "0" or "1", AutoClean "0" or
// "1", TaskCount a whole number from 1 to 8, CheckUpdatesAtStart "0" or
// "1", MaxConnections a whole number from 1 to 8, TextEncoding gbk,
// gb18030 or utf-8, ChineseConversion none, s, t, tw or hk, Proxy an
// address as above or "". Returns why the name or text is
// refused (the setting unchanged), or an empty text. Nothing is saved.
wxString setSettingFromText(const wxString& name, const wxString& text);

// Reads the settings; a missing file or entry gives the default.
void loadSettings();
// The settings a file holds only when they differ from their defaults, back
// to those defaults.
void resetOptionalSettings();
// Appends the file's non-empty words 1…8, in order, to SearchHistory.
void loadHistory();
// Write the four settings, or the first eight history words (the slots up
// to word8 beyond the history's length emptied), into the file. Everything
// else the file holds stays. The file is replaced atomically; a file that
// exists but cannot be read is left alone. False when nothing was written.
bool saveSettings();
bool saveHistory();
