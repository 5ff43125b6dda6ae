#include "simcatalogue.h"

#include <algorithm>
#include <cctype>
#include <mutex>
#include <set>
#include <stdexcept>

#include "simtextgen.h"

namespace {

bool contains(const std::string& text, const std::string& keyword) {
    return !keyword.empty() && text.find(keyword) != std::string::npos;
}

// A title not yet in use: generated titles may collide, so retry a few
// times and then number the book.
std::string uniqueTitle(SimTextGen& gen, const std::set<std::string>& used, int index) {
    for (int attempt = 0; attempt < 20; ++attempt) {
        std::string title = gen.bookTitle();
        if (!used.count(title)) return title;
    }
    return gen.bookTitle() + "第" + std::to_string(index + 1) + "部";
}

std::string sizeOfText(const std::vector<SimChapter>& chapters) {
    size_t bytes = 0;
    for (const SimChapter& chapter : chapters) bytes += chapter.html.size();
    return std::to_string(bytes / 3);
}

}  // namespace

bool SimBook::carriedBy(const std::string& site) const {
    return std::find(sites.begin(), sites.end(), site) != sites.end();
}

SimCatalogue::SimCatalogue(const SimCatalogueOptions& options, std::vector<std::string> allSites)
    : m_seed(options.seed), m_allSites(std::move(allSites)) {
    generate(options);
}

void SimCatalogue::generate(const SimCatalogueOptions& options) {
    SimTextGen gen(SimTextGen::mix(options.seed, 1));
    std::set<std::string> titles;
    for (int i = 0; i < options.books; ++i) {
        Entry e;
        e.book.id = FirstBookId + i;
        e.book.title = uniqueTitle(gen, titles, i);
        titles.insert(e.book.title);
        e.book.author = gen.authorName();
        e.book.chapterCount = std::max(0, options.chapters);
        e.book.size = std::to_string(e.book.chapterCount * 2500 + gen.below(1000));
        e.book.sites = m_allSites;
        e.textSeed = SimTextGen::mix(options.seed, 2, static_cast<uint64_t>(e.book.id));
        if (i % 4 == 3 && e.book.chapterCount >= 2)
            e.firstVip = e.book.chapterCount - std::max(1, e.book.chapterCount / 5) + 1;
        m_books.push_back(std::move(e));
    }
}

std::vector<SimBook> SimCatalogue::books() const {
    std::shared_lock<std::shared_mutex> lock(m_mutex);
    std::vector<SimBook> out;
    out.reserve(m_books.size());
    for (const Entry& e : m_books) out.push_back(e.book);
    return out;
}

const SimCatalogue::Entry* SimCatalogue::entry(int id) const {
    if (id < FirstBookId || id - FirstBookId >= static_cast<int>(m_books.size())) return nullptr;
    return &m_books[static_cast<size_t>(id - FirstBookId)];
}

std::optional<SimBook> SimCatalogue::book(int id) const {
    std::shared_lock<std::shared_mutex> lock(m_mutex);
    const Entry* e = entry(id);
    if (!e) return std::nullopt;
    return e->book;
}

SimChapter SimCatalogue::chapter(int bookId, int number) const {
    std::shared_lock<std::shared_mutex> lock(m_mutex);
    const Entry* e = entry(bookId);
    if (!e) throw std::out_of_range("no book " + std::to_string(bookId));
    if (number < 1 || number > e->book.chapterCount)
        throw std::out_of_range("book " + std::to_string(bookId) + " has no chapter " +
                                std::to_string(number));
    if (!e->chapters.empty()) return e->chapters[static_cast<size_t>(number - 1)];
    return generatedChapter(*e, number);
}

SimChapter SimCatalogue::generatedChapter(const Entry& e, int number) const {
    SimTextGen gen(SimTextGen::mix(e.textSeed, static_cast<uint64_t>(number)));
    SimChapter c;
    c.title = gen.chapterTitle(number);
    c.html = gen.chapterHtml(number == 1);
    c.vip = e.firstVip > 0 && number >= e.firstVip;
    return c;
}

int SimCatalogue::addBook(const SimNewBook& book) {
    for (const std::string& site : book.sites)
        if (std::find(m_allSites.begin(), m_allSites.end(), site) == m_allSites.end())
            throw std::invalid_argument("no simulated site named " + site);
    std::unique_lock<std::shared_mutex> lock(m_mutex);
    Entry e;
    e.book.id = FirstBookId + static_cast<int>(m_books.size());
    e.book.title = book.title;
    e.book.author = book.author;
    e.book.sites = book.sites.empty() ? m_allSites : book.sites;
    e.chapters = book.chapters;
    e.textSeed = SimTextGen::mix(m_seed, 3, static_cast<uint64_t>(e.book.id));
    e.book.chapterCount = e.chapters.empty() ? std::max(0, book.generatedChapters)
                                             : static_cast<int>(e.chapters.size());
    if (book.size)
        e.book.size = *book.size;
    else if (!e.chapters.empty())
        e.book.size = sizeOfText(e.chapters);
    else
        e.book.size = std::to_string(e.book.chapterCount * 2500);
    m_books.push_back(std::move(e));
    return m_books.back().book.id;
}

std::vector<SimBook> SimCatalogue::find(const std::string& site, Field field,
                                        const std::string& keyword) const {
    std::shared_lock<std::shared_mutex> lock(m_mutex);
    std::vector<SimBook> hits;
    for (const Entry& e : m_books) {
        const std::string& text = field == Field::Title ? e.book.title : e.book.author;
        if (e.book.carriedBy(site) && contains(text, keyword)) hits.push_back(e.book);
    }
    return hits;
}

void SimCatalogue::setPage(const std::string& host, const std::string& path,
                           const std::string& body, const std::string& contentType) {
    SimResponse page;
    page.body = body;
    page.contentType = contentType;
    std::string key = host;
    for (char& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::unique_lock<std::shared_mutex> lock(m_mutex);
    m_pages[{key, path}] = page;
}

void SimCatalogue::clearPages() {
    std::unique_lock<std::shared_mutex> lock(m_mutex);
    m_pages.clear();
}

std::optional<SimResponse> SimCatalogue::page(const std::string& host,
                                              const std::string& pathAndQuery) const {
    std::shared_lock<std::shared_mutex> lock(m_mutex);
    auto exact = m_pages.find({host, pathAndQuery});
    if (exact != m_pages.end()) return exact->second;
    auto anyQuery = m_pages.find({host, pathAndQuery.substr(0, pathAndQuery.find('?'))});
    if (anyQuery != m_pages.end()) return anyQuery->second;
    return std::nullopt;
}
