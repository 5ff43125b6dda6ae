#include "store/settings.h"

#include <algorithm>
#include <memory>
#include <string>

#include <wx/convauto.h>
#include <wx/fileconf.h>
#include <wx/filefn.h>
#include <wx/mstream.h>
#include <wx/utils.h>

#include "store/datafolder.h"
#include "store/textfile.h"

wxString SaveTo;
long SaveFormat = 0;
bool AutoClean = false;
bool CheckUpdatesAtStart = false;
long MaxConnections = DefaultMaxConnections;
wxString TextEncoding = "gbk";
wxString ChineseConversion = "none";
wxString Proxy;
long TaskCount = 4;
std::vector<wxString> SearchHistory;
wxString SettingsFile = dataFolderInHome() + wxFILE_SEP_PATH + "TMF.ini";

namespace {

constexpr long MaxTaskCount = 8;
// The settings dialog's spin button starts here.
constexpr long FewestTaskCount = 1;

const char* const SaveToKey = "Sysoption/SaveTo";
const char* const SaveFormatKey = "Sysoption/SaveFormat";
const char* const AutoCleanKey = "Sysoption/AutoClean";
const char* const CheckUpdatesAtStartKey = "Sysoption/CheckUpdatesAtStart";
const char* const MaxConnectionsKey = "Sysoption/MaxConnections";
const char* const TaskCountKey = "Sysoption/TaskCount";
const char* const TextEncodingKey = "Sysoption/TextEncoding";
const char* const ChineseConversionKey = "Sysoption/ChineseConversion";
const char* const ProxyKey = "Sysoption/Proxy";

const char* const TextEncodings[] = {"gbk", "gb18030", "utf-8"};
const char* const ChineseConversions[] = {"none", "s", "t", "tw", "hk"};

template <size_t N>
bool oneOf(const wxString& value, const char* const (&choices)[N]) {
    for (const char* choice : choices)
        if (value == choice) return true;
    return false;
}

template <size_t N>
wxString choiceList(const char* const (&choices)[N]) {
    wxString list;
    for (const char* choice : choices) list += (list.empty() ? "" : ", ") + wxString(choice);
    return list;
}

// Where the address part of a proxy address starts: after "scheme://", or
// at the start of a text without a scheme.
size_t authorityStart(const wxString& proxy) {
    const size_t scheme = proxy.find("://");
    if (scheme == wxString::npos || scheme == 0) return 0;
    for (size_t i = 0; i < scheme; ++i) {
        const wxUniChar c = proxy[i];
        const bool schemeChar = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                                (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
        if (!schemeChar) return 0;
    }
    return scheme + 3;
}

// Where the password of a proxy address starts and ends, or false when it
// has none. Taken wide on purpose: the user part is taken to end at the
// last '@' of the whole text, so that a '@', '/' or '#' typed into a
// password unescaped is still hidden (such an address is refused, and the
// refusal shows it).
bool passwordSpan(const wxString& proxy, size_t& begin, size_t& end) {
    const size_t start = authorityStart(proxy);
    const size_t at = proxy.rfind('@');
    if (at == wxString::npos || at < start) return false;
    const size_t colon = proxy.find(':', start);
    if (colon == wxString::npos || colon > at) return false;
    begin = colon + 1;
    end = at;
    return true;
}

// Whether the address names a user (with or without a password): many
// proxies take an access key as the user name.
bool proxyHasCredentials(const wxString& proxy) {
    const size_t at = proxy.rfind('@');
    return at != wxString::npos && at >= authorityStart(proxy);
}

bool isHexDigit(wxUniChar c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Why the user part ("user" or "user:password", percent-escaped) is
// refused, or "".
wxString userInfoRefusal(const wxString& userInfo) {
    for (size_t i = 0; i < userInfo.length(); ++i) {
        if (userInfo[i] != '%') continue;
        if (i + 2 >= userInfo.length() || !isHexDigit(userInfo[i + 1]) ||
            !isHexDigit(userInfo[i + 2]))
            return "a '%' in the user or password starts two hex digits (a '%' itself is %25)";
        if (userInfo[i + 1] == '0' && userInfo[i + 2] == '0')
            return "the user or password holds %00";
    }
    return wxString();
}

// Why "host:port" is refused, or "": a host name or IPv4 address, or an
// IPv6 address in brackets, and a port from 1 to 65535.
wxString hostPortRefusal(const wxString& hostPort) {
    wxString host, port;
    if (hostPort.StartsWith("[")) {
        const size_t close = hostPort.find(']');
        if (close == wxString::npos || close == 1) return "an IPv6 address goes in [ ]";
        host = hostPort.substr(0, close + 1);
        if (close + 1 == hostPort.length() || hostPort[close + 1] != ':')
            return "a port follows the host";
        port = hostPort.substr(close + 2);
    } else {
        const size_t colon = hostPort.find(':');
        if (colon == wxString::npos) return "a port follows the host";
        host = hostPort.substr(0, colon);
        port = hostPort.substr(colon + 1);
        if (host.find_first_of("[]:") != wxString::npos) return "an IPv6 address goes in [ ]";
    }
    if (host.empty()) return "the host is missing";
    long number = 0;
    if (port.empty() || port.find_first_not_of("0123456789") != wxString::npos ||
        port.length() > 5 || !port.ToLong(&number) || number < 1 || number > 65535)
        return "the port is a number from 1 to 65535";
    return wxString();
}

wxString historyKey(int number) { return wxString::Format("History/word%d", number); }

// The settings file's bytes: empty when it does not exist; false when it
// exists but cannot be read, so that a rewrite cannot destroy it.
bool readSettingsBytes(std::string& bytes) {
    bytes.clear();
    if (!wxFileExists(SettingsFile)) return true;
    TextFileReader in(SettingsFile);
    if (!in.isOpen()) return false;
    char chunk[16384];
    for (size_t n; (n = in.read(chunk, sizeof chunk)) > 0;) bytes.append(chunk, n);
    return !in.failed();
}

// wx assertions off while the object lives. wxFileConfig asserts when a
// group header repeats (a file edited by hand may well repeat one) and then
// merges the two groups; the window program would show the assertion as a
// modal box at every start.
class WxAssertsOff {
public:
    WxAssertsOff() : m_previous(wxSetAssertHandler(nullptr)) {}
    ~WxAssertsOff() { wxSetAssertHandler(m_previous); }
    WxAssertsOff(const WxAssertsOff&) = delete;
    WxAssertsOff& operator=(const WxAssertsOff&) = delete;

private:
    wxAssertHandler_t m_previous;
};

// The file's text in UTF-8: byte-order mark detected, UTF-8 otherwise. A
// UTF-32 file can spell numbers that are no character (above U+10FFFF, or
// surrogates); they are dropped, so that every value read can be written
// back (wx asserts on them) and named as a folder.
std::string settingsText(const std::string& bytes) {
    const wxString decoded(bytes.data(), wxConvAuto(), bytes.size());
    wxString text;
    text.reserve(decoded.length());
    for (wxUniChar c : decoded) {
        const wxUniChar::value_type code = c.GetValue();
        if (code <= 0x10FFFF && (code < 0xD800 || code > 0xDFFF)) text += c;
    }
    const wxScopedCharBuffer utf8 = text.utf8_str();
    return std::string(utf8.data(), utf8.length());
}

// The configuration held by `bytes`. Values are taken literally (no
// $VARIABLE expansion).
std::unique_ptr<wxFileConfig> parseSettings(const std::string& bytes) {
    const std::string text = settingsText(bytes);
    wxMemoryInputStream in(text.data(), text.size());
    std::unique_ptr<wxFileConfig> config;
    {
        WxAssertsOff quiet;
        config.reset(new wxFileConfig(in, wxConvUTF8));
    }
    config->SetExpandEnvVars(false);
    return config;
}

bool writeSettings(wxFileConfig& config) {
    wxMemoryOutputStream out;
    if (!config.Save(out, wxConvUTF8)) return false;
    std::string bytes(out.GetLength(), '\0');
    if (!bytes.empty()) out.CopyTo(&bytes[0], bytes.size());
    // A file that holds a proxy's user and password is its owner's alone.
    const bool secret = proxyHasCredentials(config.Read(ProxyKey, wxString()));
    return replaceFileAtomically(SettingsFile, bytes, secret ? 0600 : 0);
}

// Reads the file, lets `change` write into the configuration, and writes
// it all back.
template <typename Change>
bool rewriteSettings(Change change) {
    std::string bytes;
    if (!readSettingsBytes(bytes)) return false;
    std::unique_ptr<wxFileConfig> config = parseSettings(bytes);
    change(*config);
    return writeSettings(*config);
}

wxString boolText(bool on) { return on ? "1" : "0"; }

template <size_t N>
wxString setChoice(const wxString& name, wxString& setting, const wxString& text,
                   const char* const (&choices)[N]) {
    const wxString word = text.Lower();
    if (!oneOf(word, choices))
        return name + " is " + choiceList(choices) + ", not \"" + text + "\"";
    setting = word;
    return wxString();
}

wxString setProxy(const wxString& text) {
    const wxString refusal = proxyRefusal(text);
    if (!refusal.empty()) return refusal;
    Proxy = text;
    return wxString();
}

// A setting whose default is not written, so that the file of a program
// that never changed it stays as it was.
void writeUnlessDefault(wxFileConfig& config, const char* key, const wxString& value,
                        const wxString& fallback) {
    if (value != fallback)
        config.Write(key, value);
    else
        config.DeleteEntry(key, false);
}

wxString setSaveTo(const wxString& text) {
    if (text.empty()) return "SaveTo needs a folder";
    SaveTo = text;
    return wxString();
}

wxString setSaveFormat(const wxString& text) {
    const wxString word = text.Lower();
    if (word == "txt" || word == "0")
        SaveFormat = 0;
    else if (word == "epub" || word == "1")
        SaveFormat = 1;
    else
        return "SaveFormat is txt, epub, 0 or 1, not \"" + text + "\"";
    return wxString();
}

wxString setSwitch(const wxString& name, bool& setting, const wxString& text) {
    if (text != "0" && text != "1") return name + " is 0 or 1, not \"" + text + "\"";
    setting = text == "1";
    return wxString();
}

wxString setCount(const wxString& name, long& setting, const wxString& text) {
    long count = 0;
    // Digits only: ToLong takes signs and blanks too.
    const bool digits = !text.empty() && text.find_first_not_of("0123456789") == wxString::npos;
    if (!digits || !text.ToLong(&count) || count < FewestTaskCount || count > MaxTaskCount)
        return name + wxString::Format(" is a whole number from %ld to %ld, not \"",
                                       FewestTaskCount, MaxTaskCount) +
               text + "\"";
    setting = count;
    return wxString();
}

}  // namespace

wxString proxyForDisplay(const wxString& proxy) {
    size_t begin = 0, end = 0;
    if (!passwordSpan(proxy, begin, end)) return proxy;
    return proxy.substr(0, begin) + "***" + proxy.substr(end);
}

wxString proxyRefusal(const wxString& proxy) {
    if (proxy.empty()) return wxString();
    const wxString shown = proxyForDisplay(proxy);
    const wxString form = "Proxy is http://, https:// or socks5h:// [USER[:PASSWORD]@]HOST:PORT";
    for (wxUniChar c : proxy)
        if (c < 0x21 || c == 0x7F) return "Proxy holds a blank or a control character";
    const wxString lower = proxy.Lower();
    if (!lower.StartsWith("http://") && !lower.StartsWith("https://") &&
        !lower.StartsWith("socks5h://"))
        return form + ", not \"" + shown + "\"";
    // The address part ends where a path, query or fragment would start;
    // libcurl reads it so, whatever stands in a password.
    const size_t start = authorityStart(proxy);
    size_t end = proxy.find_first_of("/?#", start);
    if (end == wxString::npos) end = proxy.length();
    const wxString rest = proxy.substr(end);
    const wxString authority = proxy.substr(start, end - start);
    const wxString escapes = "; a '@', '/', '?' or '#' in the user or password is written "
                             "%40, %2F, %3F or %23";
    if (!rest.empty() && rest != "/") return form + escapes + ", not \"" + shown + "\"";
    if (authority.Freq('@') > 1) return form + escapes + ", not \"" + shown + "\"";
    const size_t at = authority.find('@');
    wxString why;
    if (at != wxString::npos) why = userInfoRefusal(authority.substr(0, at));
    if (why.empty())
        why = hostPortRefusal(at == wxString::npos ? authority : authority.substr(at + 1));
    if (!why.empty()) return form + ": " + why + ", not \"" + shown + "\"";
    return wxString();
}

std::vector<wxString> settingNames() {
    return {"SaveTo",         "SaveFormat",   "AutoClean",         "TaskCount",
            "CheckUpdatesAtStart", "MaxConnections", "TextEncoding", "ChineseConversion",
            "Proxy"};
}

wxString settingText(const wxString& name) {
    if (name == "SaveTo") return SaveTo;
    if (name == "SaveFormat") return wxString::Format("%ld", SaveFormat);
    if (name == "AutoClean") return boolText(AutoClean);
    if (name == "TaskCount") return wxString::Format("%ld", TaskCount);
    if (name == "CheckUpdatesAtStart") return boolText(CheckUpdatesAtStart);
    if (name == "MaxConnections") return wxString::Format("%ld", MaxConnections);
    if (name == "TextEncoding") return TextEncoding;
    if (name == "ChineseConversion") return ChineseConversion;
    if (name == "Proxy") return proxyForDisplay(Proxy);
    return wxString();
}

wxString setSettingFromText(const wxString& name, const wxString& text) {
    if (name == "SaveTo") return setSaveTo(text);
    if (name == "SaveFormat") return setSaveFormat(text);
    if (name == "AutoClean") return setSwitch(name, AutoClean, text);
    if (name == "TaskCount") return setCount(name, TaskCount, text);
    if (name == "MaxConnections") return setCount(name, MaxConnections, text);
    if (name == "TextEncoding") return setChoice(name, TextEncoding, text, TextEncodings);
    if (name == "ChineseConversion")
        return setChoice(name, ChineseConversion, text, ChineseConversions);
    if (name == "Proxy") return setProxy(text);
    if (name == "CheckUpdatesAtStart") return setSwitch(name, CheckUpdatesAtStart, text);
    wxString names;
    for (const wxString& n : settingNames()) names += (names.empty() ? "" : ", ") + n;
    return "no setting \"" + name + "\" (" + names + ")";
}

wxString defaultSettingsFile() { return DataFolder + wxFILE_SEP_PATH + "TMF.ini"; }

void resetOptionalSettings() {
    CheckUpdatesAtStart = false;
    MaxConnections = DefaultMaxConnections;
    TextEncoding = "gbk";
    ChineseConversion = "none";
    Proxy.clear();
}

void loadSettings() {
    std::string bytes;
    if (!wxFileExists(SettingsFile) || !readSettingsBytes(bytes)) {
        SaveTo = wxGetHomeDir();
        resetOptionalSettings();
        return;
    }
    std::unique_ptr<wxFileConfig> config = parseSettings(bytes);
    SaveTo = config->Read(SaveToKey, wxString());
    // An empty folder name would put books at the top of the file system.
    if (SaveTo.empty()) SaveTo = wxGetHomeDir();
    SaveFormat = config->Read(SaveFormatKey, 0L);
    AutoClean = config->ReadBool(AutoCleanKey, false);
    CheckUpdatesAtStart = config->ReadBool(CheckUpdatesAtStartKey, false);
    MaxConnections =
        std::clamp(config->Read(MaxConnectionsKey, DefaultMaxConnections), 1L, MaxTaskCount);
    // A value the program does not know reads as the default.
    TextEncoding = config->Read(TextEncodingKey, "gbk").Lower();
    if (!oneOf(TextEncoding, TextEncodings)) TextEncoding = "gbk";
    ChineseConversion = config->Read(ChineseConversionKey, "none").Lower();
    if (!oneOf(ChineseConversion, ChineseConversions)) ChineseConversion = "none";
    Proxy = config->Read(ProxyKey, wxString());
    if (!proxyRefusal(Proxy).empty()) Proxy.clear();
    // A damaged value must not start thousands of downloads at once.
    TaskCount = std::clamp(config->Read(TaskCountKey, 4L), 0L, MaxTaskCount);
}

bool saveSettings() {
    return rewriteSettings([](wxFileConfig& config) {
        config.Write(SaveToKey, SaveTo);
        config.Write(SaveFormatKey, SaveFormat);
        config.Write(AutoCleanKey, AutoClean);
        config.Write(TaskCountKey, TaskCount);
        if (CheckUpdatesAtStart)
            config.Write(CheckUpdatesAtStartKey, true);
        else
            config.DeleteEntry(CheckUpdatesAtStartKey, false);
        if (MaxConnections != DefaultMaxConnections)
            config.Write(MaxConnectionsKey, MaxConnections);
        else
            config.DeleteEntry(MaxConnectionsKey, false);
        writeUnlessDefault(config, TextEncodingKey, TextEncoding, "gbk");
        writeUnlessDefault(config, ChineseConversionKey, ChineseConversion, "none");
        writeUnlessDefault(config, ProxyKey, Proxy, wxString());
    });
}

void loadHistory() {
    std::string bytes;
    if (!wxFileExists(SettingsFile) || !readSettingsBytes(bytes)) return;
    std::unique_ptr<wxFileConfig> config = parseSettings(bytes);
    if (!config->HasGroup("History")) return;
    for (int number = 1; number <= HistoryWords; ++number) {
        wxString word = config->Read(historyKey(number), wxString());
        if (!word.empty()) SearchHistory.push_back(word);
    }
}

bool saveHistory() {
    return rewriteSettings([](wxFileConfig& config) {
        size_t count = std::min(SearchHistory.size(), static_cast<size_t>(HistoryWords));
        for (size_t i = 0; i < count; ++i)
            config.Write(historyKey(static_cast<int>(i + 1)), SearchHistory[i]);
        // A word left in a later slot (a file with gaps closes up when
        // loaded) would come back as a second copy of a word saved above.
        // Emptied rather than deleted: of a slot that the file repeats, wx
        // knows only the last line, and deleting it would bring back the
        // one before.
        for (int number = static_cast<int>(count) + 1; number <= HistoryWords; ++number)
            config.Write(historyKey(number), wxString());
    });
}
