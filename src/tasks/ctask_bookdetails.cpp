// What a task's site says of its book besides the chapters (the book page's
// intro and kind, its cover), learnt for the EPUB book and kept in the
// task's details file, so that writing the book again never asks the site.
#include "tasks/ctask.h"

#include <memory>

#include <curl/curl.h>
#include <wx/filefn.h>

#include "books/bookdetails.h"
#include "net/sitegate.h"
#include "sites/cengin.h"

namespace {

// The integer 2 (asked to stop) goes on; any other failure is swallowed.
template <typename Ask>
void askSite(Ask ask) {
    try {
        ask();
    } catch (int code) {
        if (code == 2) throw;
    } catch (...) {
    }
}

// What fetching a cover gives: the body of an answer that is not an error,
// else nothing.
std::string fetchCover(CURL* handle, const CDownEngin& down, const std::string& address) {
    HttpRequest request = down.coverRequest(address);
    if (request.url.empty()) return std::string();
    request.maxBodyBytes = BookDetails::MaxCoverBytes;
    HttpResponse response = CEngin::fetch(handle, request);
    return response.status < 400 ? std::move(response.body) : std::string();
}

void takeBookPage(CURL* handle, CDownEngin& down, const wxString& bookUrl, BookDetails& details) {
    askSite([&] {
        BookDescription page;
        if (down.describeBook(handle, bookUrl, page)) details.takeFromBookPage(page);
    });
}

// A cover fetch that fails is not asked for again: the book goes without.
// A stop leaves it to the next book written.
void takeCover(CURL* handle, const CDownEngin& down, BookDetails& details) {
    if (!details.coverWanted()) return;
    std::string cover;
    askSite([&] { cover = fetchCover(handle, down, details.description.coverUrl); });
    details.keepCover(cover);
}

}  // namespace

wxString CTask::detailsPath() const {
    return DataFolder + wxFILE_SEP_PATH + wxString::Format("%05ld.book", static_cast<long>(id));
}

void CTask::learnBookDetails(CURL* handle, CDownEngin& down, bool wantCover) {
    BookDetails details = BookDetails::load(detailsPath());
    const BookDetails before = details;
    takeBookPage(handle, down, bookUrl, details);
    if (wantCover) takeCover(handle, down, details);
    if (details != before) details.save(detailsPath());
}

void CTask::learnBookDetailsBeforeEpub() {
    BookDetails details = BookDetails::load(detailsPath());
    // The program's own sites describe no book: for them only a cover
    // address a hit gave is left to fetch.
    const bool pageWanted = !details.fromBookPage && !sourceUrl.empty();
    if (!pageWanted && !details.coverWanted()) return;
    GateScope passing(siteGate());
    std::unique_ptr<CURL, void (*)(CURL*)> handle(curl_easy_init(), curl_easy_cleanup);
    std::unique_ptr<CDownEngin> down(createDownEngin());
    if (!handle || !down) return;
    const BookDetails before = details;
    if (pageWanted) takeBookPage(handle.get(), *down, bookUrl, details);
    takeCover(handle.get(), *down, details);
    if (details != before) details.save(detailsPath());
}
