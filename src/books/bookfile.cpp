#include "books/bookfile.h"

#include <algorithm>
#include <fstream>
#include <vector>

#include <uuid/uuid.h>
#include <wx/filefn.h>

#include "books/bookconversion.h"
#include "store/disksync.h"
#include "store/settings.h"
#include "store/textfile.h"
#include "store/zipreader.h"
#include "text/gbk.h"

const char* const FolderCreateFailedText =
    "\xCE\xC4\xBC\xFE\xBC\xD0\xB4\xB4\xBD\xA8\xCA\xA7\xB0\xDC";  // 文件夹创建失败
const char* const ChapterMissingText = "ERROR";
const char* const BookWriteFailedText =
    "\xCE\xC4\xBC\xFE\xD0\xB4\xC8\xEB\xCA\xA7\xB0\xDC";  // 文件写入失败

namespace {

const char* const FallbackIdentifier = "44a4fc28-b374-4af0-bd18-559e8261f16c";

// The longest file name most Linux file systems take, in bytes.
constexpr size_t MaxFileNameBytes = 255;

// The characters file names on the systems the program serves cannot hold.
// A NUL (a title from a page may carry one) would end the name where the
// system reads it: the book would lose its site and extension, replace a
// file of that shorter name, or (a NUL first) never be written at all.
bool isReservedInFileName(wxUniChar c) {
    static const wxString reserved = "\"'*/:<>?\\|";
    return c == 0 || reserved.Find(c) != wxNOT_FOUND;
}

// Replaces reserved characters with '_' and keeps only what the program's
// stored form holds (gbk.h), so that a name is the same whether it comes
// from the task file or from the page. Works on whole characters, so a GBK
// character whose second byte is 0x5C or 0x7C stays intact.
wxString fileNamePart(const wxString& text) {
    wxString replaced;
    replaced.reserve(text.length());
    for (wxString::const_iterator it = text.begin(); it != text.end(); ++it)
        replaced += isReservedInFileName(*it) ? wxUniChar('_') : *it;
    return gbkToWide(wideToGbk(replaced));
}

size_t fileNameBytes(const wxString& name) { return nativePath(name).size(); }

void makeFolder(const wxString& folder) {
    if (!DiskSync::makeFolders(nativePath(folder))) throw FolderCreateFailedText;
}

}  // namespace

wxString bookFileNameFor(const wxString& title, const wxString& site, const wxString& extension) {
    // The name follows the title the book shows, so that a reader finds it.
    wxString titlePart = fileNamePart(BookConversion().wide(title));
    wxString sitePart = fileNamePart(site);
    // Every character takes at least one byte, so a title longer than the
    // limit in characters never fits: cut to the limit first, the loop below
    // measures the whole name once per character it removes, and a page's
    // title of a few hundred thousand characters kept it going for hours.
    if (titlePart.length() > MaxFileNameBytes) titlePart.Truncate(MaxFileNameBytes);
    // A long title is shortened (then the site name) so that the name fits
    // the file system; the extension always stays.
    while (fileNameBytes(titlePart + sitePart + extension) > MaxFileNameBytes) {
        if (!titlePart.empty())
            titlePart.RemoveLast();
        else if (!sitePart.empty())
            sitePart.RemoveLast();
        else
            break;
    }
    return titlePart + sitePart + extension;
}

std::string makeBookIdentifier() {
    uuid_t uuid;
    uuid_generate_random(uuid);
    if (uuid_is_null(uuid)) return FallbackIdentifier;
    char text[37];
    uuid_unparse_lower(uuid, text);
    return text;
}

bool sameBytes(const std::string& a, const std::string& b) {
    std::ifstream first(a, std::ios::binary), second(b, std::ios::binary);
    if (!first || !second) return false;
    std::vector<char> x(64 * 1024), y(64 * 1024);
    for (;;) {
        first.read(x.data(), static_cast<std::streamsize>(x.size()));
        second.read(y.data(), static_cast<std::streamsize>(y.size()));
        if (first.gcount() != second.gcount() ||
            !std::equal(x.begin(), x.begin() + first.gcount(), y.begin()))
            return false;
        if (first.gcount() == 0) return true;
    }
}

bool sameEntries(const std::string& a, const std::string& b) {
    ZipReader first(wxString::FromUTF8(a.c_str())), second(wxString::FromUTF8(b.c_str()));
    if (!first.isOpen() || !second.isOpen() || first.names() != second.names()) return false;
    constexpr size_t MaxEntryBytes = 1u << 30;
    std::string x, y;
    for (const std::string& name : first.names())
        if (!first.read(name, x, MaxEntryBytes) || !second.read(name, y, MaxEntryBytes) || x != y)
            return false;
    return true;
}

wxString prepareBookPath(const wxString& title, const wxString& site, const wxString& extension) {
    const wxString folder = SaveTo;
    makeFolder(folder);
    return folder + wxFILE_SEP_PATH + bookFileNameFor(title, site, extension);
}
